#include "dsp/filters/TwoStepResampler.h"

namespace talvik::dsp::filters
{

namespace
{
// 11 taps at twice the rate, minimax over the stop band 0.375 .. 0.5 of that rate under the
// half-band constraint that the side taps sum to 0.25, so that both polyphase branches have unity
// gain at DC: 54.5 dB down in the stop band and within 0.0163 dB over 0 .. 0.125. Its even taps
// are zero but for the centre's 0.5, so each direction takes three products a sample.
constexpr double outerTap = 0.012353620577345039;
constexpr double middleTap = -0.06346989391759088;
constexpr double innerTap = 0.25 - outerTap - middleTap;
} // namespace

void TwoStepResampler::reset() noexcept
{
    inputs.fill (0.0);
    laterSteps.fill (0.0);
    earlierSteps.fill (0.0);
    inputStart = 0;
    stepStart = 0;
}

std::pair<double, double> TwoStepResampler::up (double x) noexcept
{
    // The earlier step is the filter's polyphase branch of six taps (gain two), the later one the
    // input delayed to the centre tap.
    inputStart = inputStart == 0 ? historyLength - 1 : inputStart - 1;
    inputs[inputStart] = inputs[inputStart + historyLength] = x;
    const double* in = inputs.data() + inputStart;
    const double earlier = 2.0
        * (outerTap * (in[0] + in[5]) + middleTap * (in[1] + in[4]) + innerTap * (in[2] + in[3]));
    return { earlier, in[2] };
}

double TwoStepResampler::down (double earlier, double later) noexcept
{
    stepStart = stepStart == 0 ? historyLength - 1 : stepStart - 1;
    laterSteps[stepStart] = laterSteps[stepStart + historyLength] = later;
    const double* odd = laterSteps.data() + stepStart;
    const double centre = earlierSteps[1];
    earlierSteps[1] = earlierSteps[0];
    earlierSteps[0] = earlier;
    return outerTap * (odd[0] + odd[5]) + middleTap * (odd[1] + odd[4]) + innerTap * (odd[2] + odd[3]) + 0.5 * centre;
}

} // namespace talvik::dsp::filters
