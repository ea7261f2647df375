// The lone OTA's solve compiled for AVX2, taken where the forward-active solve's build is (solveLoneOta). AVX2 brings
// no fused multiply-add and none is contracted here: the SSE2 build's operations in its order, the same bits, its libm
// calls the same functions. The headers come first, compiled for the library's target: the pragma reaches only the
// solve itself.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <cmath>

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    #pragma GCC target("avx2")
    #include "dsp/circuit/NonlinearCircuitLoneOta.h"

namespace talvik::dsp::circuit
{

template bool NonlinearCircuit::solveLoneOtaOf<true> (int, GroupWork&);

} // namespace talvik::dsp::circuit
#endif
