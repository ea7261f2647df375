#include "dsp/dynamics/Limiter.h"

#include "dsp/FiniteSample.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::dynamics
{

void Limiter::prepare (double rate, double lookAheadMs)
{
    // At most one second of look-ahead; NaN or negative times, and a rate that is not a
    // finite positive number, mean none (and nothing non-finite reaches the conversion).
    const double ms = lookAheadMs > 0.0 ? std::min (lookAheadMs, 1000.0) : 0.0;
    const double samples = std::isfinite (rate) && rate > 0.0 ? std::ceil (ms * 0.001 * rate) : 0.0;
    lookAhead = samples > 0.0 && std::isfinite (samples) ? static_cast<std::size_t> (samples) : 0;

    leftRing.assign (lookAhead + 1, 0.0f);
    rightRing.assign (lookAhead + 1, 0.0f);
    peakRing.assign (lookAhead + 1, 0.0f);
    windowPeak.prepare (lookAhead + 1);
    follower.setAttackMs (0.0);
    follower.prepare (rate);
    reset();
}

void Limiter::reset() noexcept
{
    std::fill (leftRing.begin(), leftRing.end(), 0.0f);
    std::fill (rightRing.begin(), rightRing.end(), 0.0f);
    std::fill (peakRing.begin(), peakRing.end(), 0.0f);
    position = 0;
    windowPeak.reset();
    follower.reset();
    currentReductionDb = 0.0f;
    overshoots = 0;
}

void Limiter::setCeilingDb (float db) noexcept { ceiling = db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; }

float Limiter::peakInWindow() const noexcept
{
    // Four independent running maxima let the compiler keep the scan in vector registers; the
    // ring holds only finite magnitudes, so the plain comparison needs no NaN care.
    const float* p = peakRing.data();
    const std::size_t n = peakRing.size();
    float m0 = 0.0f, m1 = 0.0f, m2 = 0.0f, m3 = 0.0f;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        m0 = p[i] > m0 ? p[i] : m0;
        m1 = p[i + 1] > m1 ? p[i + 1] : m1;
        m2 = p[i + 2] > m2 ? p[i + 2] : m2;
        m3 = p[i + 3] > m3 ? p[i + 3] : m3;
    }
    for (; i < n; ++i)
        m0 = p[i] > m0 ? p[i] : m0;
    return std::max (std::max (m0, m1), std::max (m2, m3));
}

void Limiter::process (std::span<float> left, std::span<float> right) noexcept
{
    if (peakRing.empty())
        return;

    const std::size_t ringLength = lookAhead + 1;
    const std::size_t n = std::min (left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        // Held finite so that a full reduction still multiplies to 0 instead of 0 * inf = NaN.
        const float l = finiteSample (left[i], largestFinite);
        const float r = finiteSample (right[i], largestFinite);

        peakRing[position] = std::max (std::abs (l), std::abs (r));
        windowPeak.push (peakRing[position]);
        leftRing[position] = l;
        rightRing[position] = r;
        if (++position == ringLength)
            position = 0;

        const float peak = windowPeak.largest();
        const float target = peak > ceiling ? 1.0f - ceiling / peak : 0.0f;
        const float gain = 1.0f - follower.processSample (target);

        // The oldest sample of the ring, now under the position, is the one written L samples
        // ago. In exact arithmetic gain * |x| <= ceiling. Rounding 1 - c / p to float costs up to
        // 2^-24 absolute, so the gain, read back as 1 - (1 - c / p), may exceed c / p by
        // 2^-24 p / c relative: 6e-5 at 60 dB of reduction, past overshootMargin beyond 64 dB.
        // The clamp removes that; a sample beyond the margin is counted, so a gain that missed
        // its peak cannot hide behind the clamp.
        const float limitedLeft = gain * leftRing[position];
        const float limitedRight = gain * rightRing[position];
        const float tolerated = ceiling * (1.0f + overshootMargin);
        overshoots += static_cast<std::size_t> (std::abs (limitedLeft) > tolerated)
            + static_cast<std::size_t> (std::abs (limitedRight) > tolerated);
        left[i] = std::clamp (limitedLeft, -ceiling, ceiling);
        right[i] = std::clamp (limitedRight, -ceiling, ceiling);
    }

    const float gain = 1.0f - follower.getCurrentValue();
    currentReductionDb = gain > 0.0f ? std::max (20.0f * std::log10 (gain), -100.0f) : -100.0f;
}

} // namespace talvik::dsp::dynamics
