#include "dsp/delay/BucketBrigade.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::delay
{

void BucketBrigade::prepare (double sampleRate, BucketBrigadeModel newModel)
{
    model = newModel;
    halfGain = 0.5 * model.outputGain;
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
    double b = r + (1.0 - phase) / e;
    phase = 0.0;
    // Every later tick starts a whole period after the one before: (1 - 0) / e, the same quotient each time.
    const double period = 1.0 / e;

    // The two buckets the output reads sit tap and tap + 1 behind the one written; with tap = n - 2 (prepare) that is
    // one and two ahead of it, so the older of them is the next tick's bucket to write and the newer the next tick's
    // older, read once and carried in a register. Their places wrap by a comparison each tick instead of a division
    // (a flanger's clock ticks several times a sample). The limits and the held output stay in registers too: a store
    // into the chain could otherwise alias them.
    const auto next = [n] (std::size_t index) { return index + 1 == n ? std::size_t { 0 } : index + 1; };
    const double low = model.lowLimit, high = model.highLimit, half = halfGain, from = lastInput;
    double* const chain = buckets.data();
    double held = heldOutput;
    std::size_t written = writeIndex;
    std::size_t older = next (written);
    double olderCharge = chain[older];

    // The tick count is bounded by e + 1; the counter only guards against rounding.
    for (int tick = 0; tick <= static_cast<int> (maxTicksPerSample) + 1; ++tick)
    {
        accumulated += (b - r) * held;

        chain[written] = std::min (high, std::max (low, from + (x - from) * b));

        const std::size_t newer = next (older);
        const double newerCharge = chain[newer];
        // The mean of the two times the gain, in one product: halving is exact, so (a + b) * (gain / 2) rounds as
        // (a + b) / 2 * gain does.
        held = (olderCharge + newerCharge) * half;
        written = older;
        older = newer;
        olderCharge = newerCharge;

        if (e * (1.0 - b) < 1.0)
            break;

        r = b;
        b = r + period;
    }

    writeIndex = written;
    heldOutput = held;
    phase = e * (1.0 - b);
    lastInput = x;
    return (1.0 - b) * heldOutput + accumulated;
}

} // namespace talvik::dsp::delay
