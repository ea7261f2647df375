#include "dsp/filters/TwoStepResampler.h"

#include <algorithm>

namespace talvik::dsp::filters
{

void TwoStepResampler::reset() noexcept
{
    inputs.fill (0.0);
    laterSteps.fill (0.0);
    earlierSteps.fill (0.0);
    start = slideLength;
}

void TwoStepResampler::rewind() noexcept
{
    // The window's older five (its newest is about to be written below them) move to the buffer's end.
    std::copy_n (inputs.begin(), historyLength - 1, inputs.begin() + std::ptrdiff_t (slideLength));
    std::copy_n (laterSteps.begin(), historyLength - 1, laterSteps.begin() + std::ptrdiff_t (slideLength));
    start = slideLength;
}

} // namespace talvik::dsp::filters
