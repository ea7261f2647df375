#include "dsp/nonlinear/Oversampler.h"

#include "dsp/FiniteSample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::nonlinear
{

namespace
{
// I0 by its power series sum ((z/2)^k / k!)^2, stopped once a term no longer counts.
double besselI0 (double z)
{
    const double half = 0.5 * z;
    double term = half;
    double sum = 1.0 + half * half;
    for (int k = 2; k < 60; ++k)
    {
        term *= half / k;
        const double square = term * term;
        sum += square;
        if (square < 1e-18 * sum)
            break;
    }
    return sum;
}

// Kaiser's beta for a stop-band attenuation (Kaiser 1974; Oppenheim & Schafer eq. 7.62).
// Below 21 dB the formula has no meaning; a rectangular window (beta 0) is the limit there.
double kaiserBeta (double attenuationDb)
{
    if (attenuationDb > 50.0)
        return 0.1102 * (attenuationDb - 8.7);
    if (attenuationDb > 21.0)
        return 0.5842 * std::pow (attenuationDb - 21.0, 0.4) + 0.07886 * (attenuationDb - 21.0);
    return 0.0;
}

// Samples enter the rings finite and within this magnitude, so that every filter sum stays far
// from float overflow.
constexpr float ringLimit = 1.0e30f;

// Sum of c[k] * x[2k]; four partial sums break the dependency chain of one accumulator (the
// contiguous sum of the up direction is left to the compiler, which does better with it).
inline float dotStrideTwo (const float* c, const float* x, std::size_t n) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4)
    {
        s0 += c[k] * x[2 * k];
        s1 += c[k + 1] * x[2 * k + 2];
        s2 += c[k + 2] * x[2 * k + 4];
        s3 += c[k + 3] * x[2 * k + 6];
    }
    for (; k < n; ++k)
        s0 += c[k] * x[2 * k];
    return (s0 + s1) + (s2 + s3);
}

int stageCount (int factor) noexcept
{
    int stages = 0;
    for (int f = factor; f >= 2; f >>= 1)
        ++stages;
    return stages;
}
} // namespace

void Oversampler::HalfBandStage::design (double transitionWidth, double attenuationDb)
{
    const double beta = kaiserBeta (attenuationDb);
    // Kaiser's order estimate (Oppenheim & Schafer eq. 7.63), rounded up to a multiple of 4 so
    // that the filter is a half-band filter with an integer low-rate delay.
    const double order = (attenuationDb - 8.0) / (2.285 * 2.0 * std::numbers::pi * transitionWidth);
    const double quarter = std::ceil (order / 4.0);
    e = std::isfinite (quarter) && quarter > 0.0 ? static_cast<int> (std::min (quarter, 4096.0)) : 0;

    const auto twoE = static_cast<std::size_t> (2 * e);
    coefficients.assign (twoE, 0.0f);
    const double i0Beta = besselI0 (beta);
    const double span = 4.0 * e;
    for (std::size_t k = 0; k < twoE; ++k)
    {
        const double j = static_cast<double> (2 * k + 1);
        const double d = j - 2.0 * e;
        const double x = 2.0 * j / span - 1.0;
        const double window = besselI0 (beta * std::sqrt (std::max (1.0 - x * x, 0.0))) / i0Beta;
        const double arg = std::numbers::pi * d / 2.0;
        const double sinc = std::abs (d / 2.0) < 1e-12 ? 1.0 : std::sin (arg) / arg;
        coefficients[k] = static_cast<float> (0.5 * sinc * window);
    }

    upLength = twoE;
    downLength = 4 * static_cast<std::size_t> (e) + 1;
    upRing.assign (2 * upLength, 0.0f);
    downRing.assign (2 * downLength, 0.0f);
    reset();
}

void Oversampler::HalfBandStage::reset() noexcept
{
    std::fill (upRing.begin(), upRing.end(), 0.0f);
    std::fill (downRing.begin(), downRing.end(), 0.0f);
    upPosition = 0;
    downPosition = 0;
}

void Oversampler::HalfBandStage::upsample (float input, float& first, float& second) noexcept
{
    if (upLength == 0)
    {
        first = input;
        second = 0.0f;
        return;
    }

    upRing[upPosition] = input;
    upRing[upPosition + upLength] = input;
    // run[i] = x[n - 2e + 1 + i]: the last 2e inputs, oldest first.
    const float* run = upRing.data() + upPosition + 1;
    first = run[e - 1];

    // The taps are symmetric, so pairing c[k] with the oldest-first run equals c[k] * x[n - k].
    float sum = 0.0f;
    const float* c = coefficients.data();
    for (std::size_t k = 0; k < upLength; ++k)
        sum += c[k] * run[k];
    second = 2.0f * sum;

    if (++upPosition == upLength)
        upPosition = 0;
}

float Oversampler::HalfBandStage::downsample (float first, float second) noexcept
{
    const std::size_t length = downLength;
    if (length <= 1)
        return first;

    std::size_t q = downPosition;
    downRing[q] = first;
    downRing[q + length] = first;
    std::size_t next = q + 1 == length ? 0 : q + 1;
    downRing[next] = second;
    downRing[next + length] = second;

    // newest[-i] is the high-rate sample i steps before `first`; indices q + 2 ... q + L are
    // the mirrored run, untouched by `second`.
    const float* newest = downRing.data() + q + length;
    // The odd taps meet s[-1], s[-3], ..., s[-(4e - 1)]; by symmetry that is the same sum read
    // forwards from the oldest, s[-(4e - 1)], in steps of two.
    const auto twoE = static_cast<std::size_t> (2 * e);
    const float sum = dotStrideTwo (coefficients.data(), newest - (2 * twoE - 1), twoE);
    const float out = 0.5f * newest[-static_cast<std::ptrdiff_t> (twoE)] + sum;

    downPosition = next + 1 == length ? 0 : next + 1;
    return out;
}

void Oversampler::prepare (int newFactor, std::size_t maxBlockSize, double attenuationDb)
{
    const int stages = stageCount (newFactor);
    // A factor that is not a power of two is run (and reported) as the power of two its
    // stages give, so that buffer sizes, block lengths and latency always agree.
    factor = 1 << stages;

    upStages.assign (static_cast<std::size_t> (stages), {});
    downStages.assign (static_cast<std::size_t> (stages), {});
    for (int i = 0; i < stages; ++i)
    {
        // The stage at the base rate is the sharp one; above it the images are far away.
        const double width = i == 0 ? 0.1 : 0.25;
        upStages[static_cast<std::size_t> (i)].design (width, attenuationDb);
        downStages[static_cast<std::size_t> (i)].design (width, attenuationDb);
    }

    work.assign (maxBlockSize * static_cast<std::size_t> (factor), 0.0f);
    scratch.assign (work.size(), 0.0f);
    blockLength = 0;
}

void Oversampler::reset() noexcept
{
    for (auto& stage : upStages)
        stage.reset();
    for (auto& stage : downStages)
        stage.reset();
    std::fill (work.begin(), work.end(), 0.0f);
}

std::span<float> Oversampler::upsample (std::span<const float> input) noexcept
{
    const std::size_t capacity = work.size() / static_cast<std::size_t> (factor);
    std::size_t n = std::min (input.size(), capacity);
    blockLength = n;

    for (std::size_t j = 0; j < n; ++j)
        work[j] = finiteSample (input[j], ringLimit);

    for (auto& stage : upStages)
    {
        for (std::size_t j = 0; j < n; ++j)
            stage.upsample (work[j], scratch[2 * j], scratch[2 * j + 1]);
        n *= 2;
        std::copy_n (scratch.begin(), n, work.begin());
    }
    return { work.data(), n };
}

void Oversampler::downsample (std::span<float> output) noexcept
{
    std::size_t m = blockLength * static_cast<std::size_t> (factor);
    if (! upStages.empty())
        for (std::size_t j = 0; j < m; ++j)
            work[j] = finiteSample (work[j], ringLimit);

    for (auto stage = downStages.rbegin(); stage != downStages.rend(); ++stage)
    {
        m /= 2;
        for (std::size_t j = 0; j < m; ++j)
            scratch[j] = stage->downsample (work[2 * j], work[2 * j + 1]);
        std::copy_n (scratch.begin(), m, work.begin());
    }
    std::copy_n (work.begin(), std::min (blockLength, output.size()), output.begin());
}

int Oversampler::getLatencySamples() const noexcept
{
    int latency = 0;
    for (std::size_t i = 0; i < upStages.size(); ++i)
    {
        const int scale = 1 << i;
        latency += (scale + 2 * upStages[i].getDelayLowRate() - 1) / scale;
    }
    return latency;
}

} // namespace talvik::dsp::nonlinear
