#include "dsp/analysis/PitchDetector.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvik::dsp::analysis
{

namespace
{
// A ratio truncated to a lag, kept within [0, limit] whatever the ratio (NaN and infinity included).
std::size_t truncatedLag (double ratio, std::size_t limit) noexcept
{
    if (! (ratio >= 0.0))
        return 0;

    if (ratio >= static_cast<double> (limit))
        return limit;

    return static_cast<std::size_t> (ratio);
}
} // namespace

void PitchDetector::prepare (double newSampleRate, std::size_t newWindowSize, double minFrequency, double maxFrequency)
{
    sampleRate = newSampleRate;
    windowSize = newWindowSize;

    const std::size_t halfWindow = windowSize / 2;
    maxLag = truncatedLag (sampleRate / minFrequency, halfWindow);

    // Lags beyond maxLag all mean "no range", so maxLag + 1 is a safe stand-in for anything larger.
    minLag = truncatedLag (sampleRate / maxFrequency, maxLag + 1);

    if (minLag < 2)
        minLag = 2;

    difference.assign (maxLag + 1, 0.0f);
    wide.assign (windowSize / 2 + maxLag + 1, 0.0);
}

std::optional<Pitch> PitchDetector::detect (std::span<const float> x) noexcept
{
    if (difference.empty() || x.size() < windowSize)
        return std::nullopt;

    double sumOfSquares = 0.0;

    for (const float v : x)
        sumOfSquares += static_cast<double> (v) * static_cast<double> (v);

    // A NaN level fails this test too and falls through to a difference function of NaN, which no
    // lag passes, so a corrupt window gives nothing.
    const double rms = x.empty() ? 0.0 : std::sqrt (sumOfSquares / static_cast<double> (x.size()));

    if (rms < static_cast<double> (gate))
        return std::nullopt;

    // YIN eq. (6): squared difference over the first half window.
    const std::size_t half = windowSize / 2;

    // Four lags at a time: four independent sums hide the latency of the additions, which bounds
    // a single running sum. Each lag still sums its terms in the same order, so the result is the same.
    constexpr std::size_t lagsAtOnce = 4;
    std::size_t lag = 0;

    const std::size_t used = std::min (x.size(), half + maxLag + 1);
    for (std::size_t i = 0; i < used; ++i)
        wide[i] = static_cast<double> (x[i]);

    for (; lag + lagsAtOnce <= maxLag + 1; lag += lagsAtOnce)
    {
        std::array<double, lagsAtOnce> sums {};

        for (std::size_t i = 0; i < half; ++i)
        {
            const double xi = wide[i];
            const double* lagged = wide.data() + i + lag;

            for (std::size_t k = 0; k < lagsAtOnce; ++k)
            {
                const double d = xi - lagged[k];
                sums[k] += d * d;
            }
        }

        for (std::size_t k = 0; k < lagsAtOnce; ++k)
            difference[lag + k] = static_cast<float> (sums[k]);
    }

    for (; lag <= maxLag; ++lag)
    {
        double sum = 0.0;

        for (std::size_t i = 0; i < half; ++i)
        {
            const double d = static_cast<double> (x[i]) - static_cast<double> (x[i + lag]);
            sum += d * d;
        }

        difference[lag] = static_cast<float> (sum);
    }

    // YIN eq. (8): cumulative mean normalisation.
    difference[0] = 1.0f;
    double runningSum = 0.0;

    for (std::size_t tau = 1; tau <= maxLag; ++tau)
    {
        runningSum += static_cast<double> (difference[tau]);
        difference[tau] = runningSum > 0.0
            ? static_cast<float> (static_cast<double> (tau) * static_cast<double> (difference[tau]) / runningSum)
            : 1.0f;
    }

    if (minLag >= maxLag)
        return std::nullopt;

    // YIN step 4: the first dip under the absolute threshold, followed down to its minimum.
    std::size_t tau = minLag;

    while (tau < maxLag && ! (difference[tau] < threshold))
        ++tau;

    if (tau >= maxLag)
        return std::nullopt;

    while (tau + 1 < maxLag && difference[tau + 1] < difference[tau])
        ++tau;

    // YIN step 5: parabolic interpolation, trusted only for a parabola that opens upwards and
    // whose vertex lies within one lag of the minimum found.
    const double a = difference[tau - 1];
    const double b = difference[tau];
    const double c = difference[tau + 1];
    const double denominator = a - 2.0 * b + c;
    double period = static_cast<double> (tau);

    if (denominator > 1.0e-12)
    {
        const double offset = 0.5 * (a - c) / denominator;

        if (std::abs (offset) <= 1.0)
            period += offset;
    }

    const auto frequency = static_cast<float> (sampleRate / period);

    if (! (std::isfinite (frequency) && frequency > 0.0f))
        return std::nullopt;

    return Pitch::fromFrequency (frequency);
}

} // namespace talvik::dsp::analysis
