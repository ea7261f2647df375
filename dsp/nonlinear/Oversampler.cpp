#include "dsp/nonlinear/Oversampler.h"

#include "dsp/ProcessorHasAvx2.h"
#include "dsp/nonlinear/HalfBandKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace talvik::dsp::nonlinear
{

#if TALVIK_HALF_BAND_AVX2
const bool halfBandAvx2Available = processorHasAvx2();
#else
const bool halfBandAvx2Available = false;
#endif

namespace
{
// Lanes of a and b (b's numbered from 4) picked into one vector; GCC and Clang name the same shuffle differently.
template <int I0, int I1, int I2, int I3>
inline HalfBandVector4 shuffle (HalfBandVector4 a, HalfBandVector4 b) noexcept
{
#if defined(__clang__)
    return __builtin_shufflevector (a, b, I0, I1, I2, I3);
#else
    using Mask = int __attribute__ ((vector_size (16)));
    return __builtin_shuffle (a, b, Mask { I0, I1, I2, I3 });
#endif
}
} // namespace

template <>
void storeInterleaved (float* out, HalfBandVector4 even, HalfBandVector4 odd) noexcept
{
    HalfBandKernels<HalfBandVector4>::store (out, shuffle<0, 4, 1, 5> (even, odd));
    HalfBandKernels<HalfBandVector4>::store (out + 4, shuffle<2, 6, 3, 7> (even, odd));
}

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

using Kernels = HalfBandKernels<HalfBandVector4>;
using Vector = Kernels::Vector;
constexpr std::size_t vectorLanes = Kernels::vectorLanes;

// The lines run on past a block by a group of outputs of the widest build (32-byte vectors), so that its last group
// reads in bounds.
constexpr std::size_t widestLanes = 8 * Kernels::vectorsPerGroup;
constexpr std::size_t roundUp (std::size_t n) noexcept { return (n + widestLanes - 1) / widestLanes * widestLanes; }

inline Vector load (const float* p) noexcept { return Kernels::load (p); }
inline void store (float* p, Vector v) noexcept { Kernels::store (p, v); }

// finiteSample over a run, four samples at a time (the scalar form branches on every sample).
inline void holdFinite (float* x, std::size_t n) noexcept { Kernels::holdFinite (x, n, sampleLimit); }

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

    setWideKernels (true);
    prepare (inputs);
}

bool Oversampler::HalfBandStage::setWideKernels (bool allowed) noexcept
{
    wide = allowed && halfBandAvx2Available;
    return wide;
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

    // The window of input j (the 2e inputs ending with it) starts at upLine[j].
    const std::size_t history = 2 * delay - 1;
    std::copy_n (input.begin(), n, upLine.begin() + static_cast<std::ptrdiff_t> (history));
#if TALVIK_HALF_BAND_AVX2
    if (wide)
        halfBandUpsampleAvx2 (coefficients.data(), delay, upLine.data(), n, output);
    else
#endif
        Kernels::upsample (coefficients.data(), delay, upLine.data(), n, output);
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
    float* firsts = downFirsts.data() + delay;
    float* seconds = downSeconds.data() + history;
    std::size_t j = 0;
    for (; j + vectorLanes <= m; j += vectorLanes)
    {
        const Vector a = load (input + 2 * j), b = load (input + 2 * j + vectorLanes);
        store (firsts + j, shuffle<0, 2, 4, 6> (a, b));
        store (seconds + j, shuffle<1, 3, 5, 7> (a, b));
    }
    for (; j < m; ++j)
    {
        firsts[j] = input[2 * j];
        seconds[j] = input[2 * j + 1];
    }
#if TALVIK_HALF_BAND_AVX2
    if (wide)
        halfBandDownsampleAvx2 (coefficients.data(), delay, downSeconds.data(), downFirsts.data(), m, output.data());
    else
#endif
        Kernels::downsample (coefficients.data(), delay, downSeconds.data(), downFirsts.data(), m, output.data());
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

    wide = halfBandAvx2Available;
    work.assign (maxBlockSize * static_cast<std::size_t> (factor), 0.0f);
    scratch.assign (work.size(), 0.0f);
    blockLength = 0;
}

bool Oversampler::setWideKernels (bool allowed) noexcept
{
    wide = allowed && halfBandAvx2Available;
    for (auto& stage : upStages)
        wide = stage.setWideKernels (allowed) && wide;
    for (auto& stage : downStages)
        wide = stage.setWideKernels (allowed) && wide;
    return wide;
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

    // The stages take the block from one buffer to the other in turn, started where the last ends in work.
    float* from = upStages.size() % 2 == 0 ? work.data() : scratch.data();
    float* to = from == work.data() ? scratch.data() : work.data();
    std::copy_n (input.begin(), n, from);
    holdFinite (from, n);

    for (auto& stage : upStages)
    {
        stage.upsample ({ from, n }, to);
        n *= 2;
        std::swap (from, to);
    }
    return { work.data(), n };
}

void Oversampler::downsample (std::span<float> output) noexcept
{
    std::size_t m = blockLength * static_cast<std::size_t> (factor);
    if (! upStages.empty())
    {
#if TALVIK_HALF_BAND_AVX2
        if (wide)
            halfBandHoldFiniteAvx2 (work.data(), m, sampleLimit);
        else
#endif
            holdFinite (work.data(), m);
    }

    float* from = work.data();
    float* to = scratch.data();
    for (auto stage = downStages.rbegin(); stage != downStages.rend(); ++stage)
    {
        m /= 2;
        stage->downsample (from, { to, m });
        std::swap (from, to);
    }
    std::copy_n (from, std::min (blockLength, output.size()), output.begin());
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
