#include "dsp/filters/TwoStepResampler.h"

namespace talvik::dsp::filters
{

void TwoStepResampler::reset() noexcept
{
    inputs.fill (0.0);
    laterSteps.fill (0.0);
    earlierSteps.fill (0.0);
    start = 0;
}

} // namespace talvik::dsp::filters
