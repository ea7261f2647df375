#include "dsp/nonlinear/Oversampler.h"

#include "dsp/FiniteSample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The taps are symmetric (c[k] = c[2e - 1 - k]), so each output needs only e multiplies:
//     sum[j] = sum over k < e of c[k] * (run[j + k] + run[j + 2e - 1 - k]),
// where run[j ... j + 2e - 1] is the window of output j, oldest first. Outputs are computed a group
// at a time with the taps in the outer loop, the group's sums held in vector registers: one vector
// operation per tap and four outputs, no horizontal sum, and each output adds its terms in the same
// order wherever it falls in a block, so any split of the signal gives the same samples. The last
// group runs whole and only its first outputs are kept: `run` must be readable to
// roundUp (n) + 2e - 2.
using Vector = float __attribute__ ((vector_size (16)));
constexpr std::size_t vectorLanes = sizeof (Vector) / sizeof (float);
constexpr std::size_t vectorsPerGroup = 4;
constexpr std::size_t lanes = vectorLanes * vectorsPerGroup;

constexpr std::size_t roundUp (std::size_t n) noexcept { return (n + lanes - 1) / lanes * lanes; }

inline Vector load (const float* p) noexcept
{
    Vector v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void store (float* p, Vector v) noexcept { std::memcpy (p, &v, sizeof v); }

// Hands each group's four sums to `emit (j, count, sums)`, count being how many of its outputs count.
template <typename Emit>
inline void foldedSums (const float* taps, std::size_t e, const float* run, std::size_t n, Emit&& emit) noexcept
{
    const std::size_t last = 2 * e - 1;
    for (std::size_t j = 0; j < n; j += lanes)
    {
        // Four named sums: an array of them would live in memory and cost a store per tap.
        Vector s0 {}, s1 {}, s2 {}, s3 {};
        for (std::size_t k = 0; k < e; ++k)
        {
            const float c = taps[k];
            const float* older = run + j + k;
            const float* newer = run + j + last - k;
            s0 += c * (load (older) + load (newer));
            s1 += c * (load (older + vectorLanes) + load (newer + vectorLanes));
            s2 += c * (load (older + 2 * vectorLanes) + load (newer + 2 * vectorLanes));
            s3 += c * (load (older + 3 * vectorLanes) + load (newer + 3 * vectorLanes));
        }
        const Vector sums[vectorsPerGroup] = { s0, s1, s2, s3 };
        emit (j, std::min (lanes, n - j), sums);
    }
}

// finiteSample over a run, four samples at a time (the scalar form branches on every sample).
inline void holdFinite (float* x, std::size_t n) noexcept
{
    const Vector zero {};
    const Vector high = zero + sampleLimit;
    const Vector low = zero - sampleLimit;
    std::size_t i = 0;
    for (; i + vectorLanes <= n; i += vectorLanes)
    {
        Vector v = load (x + i);
        v = v == v ? v : zero;
        v = v > high ? high : v;
        v = v < low ? low : v;
        store (x + i, v);
    }
    for (; i < n; ++i)
        x[i] = finiteSample (x[i], sampleLimit);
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

    prepare (inputs);
}

void Oversampler::HalfBandStage::prepare (std::size_t newMaxInputs)
{
    maxInputs = newMaxInputs;
    // Up: 2e - 1 inputs of history, then the block; down: the second samples of the last 2e pairs,
    // then the block's. Both lines run on by a group of outputs so the last group reads in bounds.
    const auto twoE = static_cast<std::size_t> (2 * e);
    const std::size_t run = e > 0 ? roundUp (maxInputs) + twoE : 0;
    upLine.assign (run, 0.0f);
    downSeconds.assign (run, 0.0f);
    downFirsts.assign (run > 0 ? roundUp (maxInputs) + static_cast<std::size_t> (e) : 0, 0.0f);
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
    const auto delay = static_cast<std::size_t> (e);
    if (delay == 0)
    {
        for (std::size_t j = 0; j < n; ++j)
        {
            output[2 * j] = input[j];
            output[2 * j + 1] = 0.0f;
        }
        return;
    }

    // The window of input j (the 2e inputs ending with it) starts at upLine[j]; its centre sample
    // x[n - e] is the even output (the centre tap 0.5 times the interpolation gain 2).
    const std::size_t history = 2 * delay - 1;
    std::copy_n (input.begin(), n, upLine.begin() + static_cast<std::ptrdiff_t> (history));
    const float* line = upLine.data();
    foldedSums (coefficients.data(), delay, line, n,
                [&] (std::size_t j, std::size_t count, const Vector* sums)
                {
                    float odd[lanes];
                    std::memcpy (odd, sums, sizeof odd);
                    const float* centre = line + j + delay - 1;
                    for (std::size_t l = 0; l < count; ++l)
                    {
                        output[2 * (j + l)] = centre[l];
                        output[2 * (j + l) + 1] = 2.0f * odd[l];
                    }
                });
    std::copy_n (upLine.begin() + static_cast<std::ptrdiff_t> (n), history, upLine.begin());
}

void Oversampler::HalfBandStage::downsample (const float* input, std::span<float> output) noexcept
{
    const std::size_t m = std::min (output.size(), maxInputs);
    if (m == 0)
        return;
    const auto delay = static_cast<std::size_t> (e);
    if (delay == 0)
    {
        for (std::size_t j = 0; j < m; ++j)
            output[j] = input[2 * j];
        return;
    }

    // Of pair j, the first sample meets the centre tap e pairs later; the odd taps meet the second
    // samples of the 2e pairs before it (the high-rate samples 1, 3, ..., 4e - 1 steps before its
    // first), which start at downSeconds[j]. Each line holds its phase's history, then the block.
    const std::size_t history = 2 * delay;
    for (std::size_t j = 0; j < m; ++j)
    {
        downFirsts[delay + j] = input[2 * j];
        downSeconds[history + j] = input[2 * j + 1];
    }
    const float* firsts = downFirsts.data();
    float* out = output.data();
    foldedSums (coefficients.data(), delay, downSeconds.data(), m,
                [&] (std::size_t j, std::size_t count, const Vector* sums)
                {
                    Vector result[vectorsPerGroup];
                    for (std::size_t v = 0; v < vectorsPerGroup; ++v)
                        result[v] = 0.5f * load (firsts + j + v * vectorLanes) + sums[v];
                    if (count == lanes)
                        std::memcpy (out + j, result, sizeof result);
                    else
                        std::memcpy (out + j, result, count * sizeof (float));
                });
    std::copy_n (downSeconds.begin() + static_cast<std::ptrdiff_t> (m), history, downSeconds.begin());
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

    std::copy_n (input.begin(), n, work.begin());
    holdFinite (work.data(), n);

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
        holdFinite (work.data(), m);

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
