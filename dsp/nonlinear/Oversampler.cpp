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

// Samples enter the filter lines finite and within this magnitude, so that every filter sum stays far
// from float overflow.
constexpr float sampleLimit = 1.0e30f;

// Sum of c[k] * x[k] for a tap count that is a multiple of lanes, in that many interleaved partial
// sums: the compiler keeps them in vector registers, so the filter costs taps / lanes dependent adds
// instead of one per tap.
constexpr std::size_t lanes = 8;
inline float dot (const float* c, const float* x, std::size_t n) noexcept
{
    float s[lanes] = {};
    for (std::size_t k = 0; k < n; k += lanes)
        for (std::size_t j = 0; j < lanes; ++j)
            s[j] += c[k + j] * x[k + j];
    static_assert (lanes == 8, "the sum below adds eight lanes");
    return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

int stageCount (int factor) noexcept
{
    int stages = 0;
    for (int f = factor; f >= 2; f >>= 1)
        ++stages;
    return stages;
}
} // namespace

void Oversampler::HalfBandStage::design (double transitionWidth, double attenuationDb, std::size_t inputs)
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

    // The taps again, oldest first and led by zeros up to a whole number of lanes: both directions
    // then sum one contiguous run of `length` samples of their phase.
    length = (twoE + lanes - 1) / lanes * lanes;
    paddedTaps.assign (length, 0.0f);
    std::copy (coefficients.begin(), coefficients.end(), paddedTaps.end() - static_cast<std::ptrdiff_t> (twoE));
    prepare (inputs);
}

void Oversampler::HalfBandStage::prepare (std::size_t newMaxInputs)
{
    maxInputs = newMaxInputs;
    upLine.assign (length + maxInputs, 0.0f);
    downSeconds.assign (length + maxInputs, 0.0f);
    downFirsts.assign (static_cast<std::size_t> (e) + maxInputs, 0.0f);
    reset();
}

void Oversampler::HalfBandStage::reset() noexcept
{
    std::fill (upLine.begin(), upLine.end(), 0.0f);
    std::fill (downSeconds.begin(), downSeconds.end(), 0.0f);
    std::fill (downFirsts.begin(), downFirsts.end(), 0.0f);
}

void Oversampler::HalfBandStage::upsample (std::span<const float> input, float* output) noexcept
{
    const std::size_t n = std::min (input.size(), maxInputs);
    if (n == 0)
        return;
    if (length == 0)
    {
        for (std::size_t j = 0; j < n; ++j)
        {
            output[2 * j] = input[j];
            output[2 * j + 1] = 0.0f;
        }
        return;
    }

    // upLine holds the last length - 1 inputs before the block, then the block: the run ending at
    // input j starts at j.
    const std::size_t history = length - 1;
    std::copy_n (input.begin(), n, upLine.begin() + static_cast<std::ptrdiff_t> (history));
    const float* taps = paddedTaps.data();
    for (std::size_t j = 0; j < n; ++j)
    {
        const float* run = upLine.data() + j;
        output[2 * j] = run[history - static_cast<std::size_t> (e)];
        // The taps are symmetric, so pairing them with the oldest-first run equals c[k] * x[n - k].
        output[2 * j + 1] = 2.0f * dot (taps, run, length);
    }
    std::copy_n (upLine.begin() + static_cast<std::ptrdiff_t> (n), history, upLine.begin());
}

void Oversampler::HalfBandStage::downsample (const float* input, std::span<float> output) noexcept
{
    const std::size_t m = std::min (output.size(), maxInputs);
    if (m == 0)
        return;
    if (length == 0)
    {
        for (std::size_t j = 0; j < m; ++j)
            output[j] = input[2 * j];
        return;
    }

    // Of pair j, the first sample meets the centre tap e pairs later; the odd taps meet the second
    // samples of the 2e pairs before it (the high-rate samples 1, 3, ..., 4e - 1 steps before its
    // first), which by the taps' symmetry is the same sum read from the oldest. Each line holds its
    // phase's history, then the block.
    const auto delay = static_cast<std::size_t> (e);
    for (std::size_t j = 0; j < m; ++j)
    {
        downFirsts[delay + j] = input[2 * j];
        downSeconds[length + j] = input[2 * j + 1];
    }
    const float* taps = paddedTaps.data();
    for (std::size_t j = 0; j < m; ++j)
        output[j] = 0.5f * downFirsts[j] + dot (taps, downSeconds.data() + j, length);
    std::copy_n (downSeconds.begin() + static_cast<std::ptrdiff_t> (m), length, downSeconds.begin());
    std::copy_n (downFirsts.begin() + static_cast<std::ptrdiff_t> (m), delay, downFirsts.begin());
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
        // Stage i takes maxBlockSize * 2^i samples in on the way up and gives as many out on the way down.
        const std::size_t inputs = maxBlockSize << i;
        upStages[static_cast<std::size_t> (i)].design (width, attenuationDb, inputs);
        downStages[static_cast<std::size_t> (i)].design (width, attenuationDb, inputs);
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
        work[j] = finiteSample (input[j], sampleLimit);

    for (auto& stage : upStages)
    {
        stage.upsample ({ work.data(), n }, scratch.data());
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
            work[j] = finiteSample (work[j], sampleLimit);

    for (auto stage = downStages.rbegin(); stage != downStages.rend(); ++stage)
    {
        m /= 2;
        stage->downsample (work.data(), { scratch.data(), m });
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
