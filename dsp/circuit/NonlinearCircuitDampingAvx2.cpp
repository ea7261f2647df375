// The halves, the damped step and sample and the routed sample's ends compiled for AVX2, taken where the routed
// sample's AVX2 build is (solveInHalves, solveDamped, solveDampedSample, and that build's calls), whose step answers
// they call straight. AVX2 brings no fused multiply-add and none is contracted here:
// the SSE2 build's operations in its order, the same bits. The headers come first, compiled for the library's target:
// the pragma reaches only the steps' own templates.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    #pragma GCC target("avx2")
    #include "dsp/circuit/NonlinearCircuitDamping.h"
    #include "dsp/circuit/NonlinearCircuitSampleEnd.h"

namespace talvik::dsp::circuit
{

template bool NonlinearCircuit::solveDampedOf<true> (const double*);
template bool NonlinearCircuit::junctionTurnedOn<true>();
template bool NonlinearCircuit::solveInHalvesOf<false, true> (const double*, double);
template bool NonlinearCircuit::solveInHalvesOf<true, true> (const double*, double);
template double NonlinearCircuit::finishSolvedSampleOf<true> (const double*, const PortArray&);
template double NonlinearCircuit::finishDepartedSampleOf<true> (const double*, const PortArray&, bool);
template double NonlinearCircuit::endHalvedSampleOf<true> (const double*);
template double NonlinearCircuit::solveDampedSampleOf<true> (const double*, const double*, double);

} // namespace talvik::dsp::circuit
#endif
