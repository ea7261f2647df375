// The tabled sample compiled for AVX2, taken where the processor has it (solveTabledSample). AVX2 brings no fused
// multiply-add and none is contracted here: the SSE2 build's operations in its order, the same bits; its linear
// products in straight code over the plan's rows, where the SSE2 build calls the general kernels. The headers come
// first, compiled for the library's target: the pragma reaches only the path's own template.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/StartTable.h"

#include <algorithm>
#include <array>
#include <span>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if defined(__x86_64__)
    #include <immintrin.h>
#endif

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    #pragma GCC target("avx2")
    #include "dsp/circuit/NonlinearCircuitTabledSample.h"

namespace talvik::dsp::circuit
{

template double NonlinearCircuit::solveTabledSampleOf<true> (std::span<const double> inputs);

} // namespace talvik::dsp::circuit
#endif
