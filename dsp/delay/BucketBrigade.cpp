#include "dsp/delay/BucketBrigade.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::delay
{

void BucketBrigade::prepare (double sampleRate, BucketBrigadeModel newModel)
{
    model = newModel;
    // A rate that is not positive and finite leaves the clock standing rather than running backwards.
    samplePeriod = std::isfinite (sampleRate) && sampleRate > 0.0 ? 1.0 / sampleRate : 0.0;

    const bool tooShort = model.stages < 2;
    buckets.assign (tooShort ? 3u : static_cast<std::size_t> (model.stages / 2) + 2u, 0.0);
    tap = tooShort ? 1u : static_cast<std::size_t> (model.stages / 2);

    reset ((model.lowLimit + model.highLimit) * 0.5);
}

void BucketBrigade::reset (double level) noexcept
{
    std::fill (buckets.begin(), buckets.end(), level);
    lastInput = level;
    writeIndex = 0;
    phase = 0.0;
    heldOutput = level * model.outputGain;
}

void BucketBrigade::setRange (double a, double b) noexcept
{
    // A NaN bound would pass the clamp and fill the chain with NaN from then on.
    if (std::isnan (a) || std::isnan (b))
        return;

    if (a < b)
    {
        model.lowLimit = a;
        model.highLimit = b;
    }
    else if (b < a)
    {
        model.lowLimit = b;
        model.highLimit = a;
    }
    else
    {
        model.lowLimit = a;
        model.highLimit = a;
    }
}

double BucketBrigade::process (double x, double clockHz) noexcept
{
    if (buckets.empty())
        return 0.0;

    // An infinite input would be clamped to a limit at every tick anyway; substituting the limit
    // keeps the interpolation free of inf - inf.
    if (std::isnan (x))
        x = 0.0;
    else if (std::isinf (x))
        x = x > 0.0 ? model.highLimit : model.lowLimit;

    double e = clockHz * samplePeriod;

    if (! std::isfinite (e) || clockHz < 0.0)
    {
        lastInput = x;
        return heldOutput;
    }

    e = std::min (e, maxTicksPerSample);

    if (e <= 0.0 || phase + e < 1.0)
    {
        phase += e;
        lastInput = x;
        return heldOutput;
    }

    const std::size_t n = buckets.size();
    double r = 0.0;
    double accumulated = 0.0;
    double p = phase;
    double b = 0.0;
    phase = 0.0;

    // The two buckets the output reads sit tap and tap + 1 behind the one written, and move on with it: their places
    // wrap by a comparison each tick instead of a division (a flanger's clock ticks several times a sample).
    const auto next = [n] (std::size_t index) { return index + 1 == n ? std::size_t { 0 } : index + 1; };
    std::size_t older = (writeIndex + n - tap - 1) % n;

    // The tick count is bounded by e + 1; the counter only guards against rounding.
    for (int tick = 0; tick <= static_cast<int> (maxTicksPerSample) + 1; ++tick)
    {
        b = r + (1.0 - p) / e;
        accumulated += (b - r) * heldOutput;

        const double v = std::min (model.highLimit, std::max (model.lowLimit, lastInput + (x - lastInput) * b));
        buckets[writeIndex] = v;

        const std::size_t newer = next (older);
        heldOutput = (buckets[older] + buckets[newer]) * 0.5 * model.outputGain;
        older = newer;
        writeIndex = next (writeIndex);

        if (e * (1.0 - b) < 1.0)
            break;

        r = b;
        p = 0.0;
    }

    phase = e * (1.0 - b);
    lastInput = x;
    return (1.0 - b) * heldOutput + accumulated;
}

} // namespace talvik::dsp::delay
