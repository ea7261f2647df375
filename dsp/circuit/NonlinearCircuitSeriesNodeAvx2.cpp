// The series node's solve compiled for AVX2, taken where the forward-active solve's build is (solveSeriesNode). AVX2
// brings no fused multiply-add and none is contracted here: the SSE2 build's operations in its order, the same bits,
// its libm calls the same functions. Its three-operand forms spare the register copies that SSE2's two-operand ones
// take. The headers come first, compiled for the library's target: the pragma reaches only the solve's own templates
// and helpers.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    #pragma GCC target("avx2")
    #include "dsp/circuit/NonlinearCircuitSeriesNode.h"

namespace talvik::dsp::circuit
{

template bool NonlinearCircuit::solveSeriesNodeOf<true> (int, GroupWork&);

} // namespace talvik::dsp::circuit
#endif
