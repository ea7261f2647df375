// The routed sample and its groups' answers, in it and in the halves' and damped steps, compiled for AVX2, taken where
// the processor has it (solveRoutedSample). AVX2 brings no fused multiply-add and none is contracted here: the SSE2
// build's operations in its order, the same bits. The headers come first, compiled for the library's target: the pragma
// reaches only the sample's own templates.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/NonlinearCircuitForwardActiveAnswer.h"
#include "dsp/circuit/NonlinearCircuitStageOnClamp.h"
#include "dsp/circuit/PortGroupWork.h"
#include "dsp/circuit/StartTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if defined(__x86_64__)
    #include <immintrin.h>
#endif

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    #pragma GCC target("avx2")
    #include "dsp/circuit/NonlinearCircuitRoutedSample.h"

namespace talvik::dsp::circuit
{

template double NonlinearCircuit::solveRoutedSampleOf<true> (std::span<const double> inputs);
template bool NonlinearCircuit::answerStepPortsOf<true> (const PortArray& openVolts);

} // namespace talvik::dsp::circuit
#endif
