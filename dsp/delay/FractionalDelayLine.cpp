#include "dsp/delay/FractionalDelayLine.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::delay
{

void FractionalDelayLine::prepare (std::size_t maxDelay)
{
    // The smallest power of two above maxDelay + 2, so that the four taps around the longest
    // delay (up to maxDelay + 2) never meet the newest sample.
    // Far beyond any memory: the allocation below then fails as it should, instead of the
    // doubling overflowing to 0 and never ending.
    maxDelay = std::min (maxDelay, std::size_t (1) << 40);
    std::size_t length = 1;
    while (length <= maxDelay + 2)
        length <<= 1;
    buffer.assign (length, 0.0f);
    mask = length - 1;
    position = 0;
    maximumDelay = maxDelay == 0 ? 1.0f : static_cast<float> (maxDelay);
}

void FractionalDelayLine::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    position = 0;
}

float FractionalDelayLine::read (float delay) const noexcept
{
    float d = delay >= 1.0f ? delay : 1.0f;
    d = d < maximumDelay ? d : maximumDelay;
    // maximumDelay is a float of a size_t and may round up past the last safe integer delay;
    // the mask keeps any index inside the buffer regardless.
    const auto n = static_cast<std::size_t> (d);
    const float f = d - static_cast<float> (n);

    const float ym1 = at (n - 1);
    const float y0 = at (n);
    const float y1 = at (n + 1);
    const float y2 = at (n + 2);

    const float fp1 = f + 1.0f;
    const float fm1 = f - 1.0f;
    const float fm2 = f - 2.0f;
    return ym1 * (-f * fm1 * fm2 / 6.0f) + y0 * (fp1 * fm1 * fm2 / 2.0f) + y1 * (-fp1 * f * fm2 / 2.0f)
        + y2 * (fp1 * f * fm1 / 6.0f);
}

} // namespace talvik::dsp::delay
