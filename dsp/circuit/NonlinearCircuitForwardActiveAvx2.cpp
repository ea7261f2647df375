// The forward-active solve compiled for AVX2, taken where the processor has it (solveForwardActiveOn). AVX2 brings
// no fused multiply-add and none is contracted here: the SSE2 build's operations in its order, the same bits. Its
// three-operand forms spare the register copies that SSE2's two-operand ones take (round-fuzz 2,123 -> 1,947
// instructions a solver sample at Standard, mk-fuzz 2,758 -> 2,539, the compressors 3 % fewer). The headers come
// first, compiled for the library's target: the pragma reaches only the solve's own templates and helpers.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if defined(__x86_64__)
    #include <immintrin.h>
#endif

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    #pragma GCC target("avx2")
    #include "dsp/circuit/NonlinearCircuitForwardActive.h"

namespace talvik::dsp::circuit
{

template bool NonlinearCircuit::solveForwardActiveOf<2, true> (int, GroupWork&);
template bool NonlinearCircuit::solveForwardActiveOf<3, true> (int, GroupWork&);

} // namespace talvik::dsp::circuit
#endif
