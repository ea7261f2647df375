/*
 * Produces a stereo reverb tail from the mono sum of its inputs. Each sample passes the pre-delay,
 * the low cut and the diffusers, then enters eight delay lines whose damped, attenuated outputs
 * are mixed back into all of them. Two sign patterns over the same outputs form left and right.
 * prepare sizes the buffers and must come before process, while setSettings turns the settings
 * into the delays and gains that process reads.
 */
#include "dsp/reverb/FdnReverb.h"

#include "dsp/FiniteSample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::reverb
{

namespace
{
constexpr std::array<double, FdnReverb::numLines> lineMs { 29.7, 37.1, 41.1, 43.7, 53.3, 59.9, 67.7, 73.1 };
constexpr std::array<double, 4> diffuserMs { 4.77, 3.59, 12.73, 9.31 };

// A decaying tail would otherwise sink through the subnormal range over minutes of silence;
// anything below -600 dB is inaudible and is stored as 0.
constexpr float flushLimit = 1.0e-30f;

// NaN compares false here and passes through unchanged, so this only removes tiny values.
inline float flush (float x) noexcept { return std::abs (x) < flushLimit ? 0.0f : x; }

inline bool isSubnormal (float x) noexcept { return std::fpclassify (x) == FP_SUBNORMAL; }

// std::clamp passes NaN through; here NaN takes the lower bound.
inline float clampOrLow (float x, float low, float high) noexcept { return x >= low ? (x <= high ? x : high) : low; }
} // namespace

void FdnReverb::Allpass::prepare (std::size_t length)
{
    // At least one cell is kept, because processSample reads the buffer before it advances.
    buffer.assign (std::max<std::size_t> (length, 1), 0.0f);
    position = 0;
}

void FdnReverb::Allpass::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    position = 0;
}

// The buffer length is the delay: the cell read here was written one full lap ago. Storing v
// rather than x lets a single buffer serve both the feedback and the feedforward path.
float FdnReverb::Allpass::processSample (float x, float g) noexcept
{
    const float s = buffer[position];
    const float v = x + g * s;
    buffer[position] = flush (v);
    if (++position == buffer.size())
        position = 0;
    return s - g * v;
}

bool FdnReverb::Allpass::holdsSubnormals() const noexcept
{
    return std::any_of (buffer.begin(), buffer.end(), isSubnormal);
}

void FdnReverb::prepare (double newRate)
{
    // Sizes below come from the rate by integer conversion: keep it finite and sensible.
    rate = newRate >= 1000.0 ? std::min (newRate, 1.0e6) : 1000.0;

    // The spare cells keep the longest pre-delay shorter than the ring. At 48 kHz that is 12000
    // samples in 12003 cells; a delay equal to the length would read back the sample just written.
    preDelayRing.assign (static_cast<std::size_t> (0.25 * rate) + 3, 0.0f);
    preDelayPosition = 0;
    for (std::size_t k = 0; k < diffusers.size(); ++k)
        diffusers[k].prepare (static_cast<std::size_t> (0.001 * diffuserMs[k] * rate));
    for (std::size_t j = 0; j < lines.size(); ++j)
        // Room for the largest size plus the deepest modulation.
        lines[j].prepare (static_cast<std::size_t> ((1.5 * lineMs[j] + 0.6) * 0.001 * rate) + 8);

    for (auto& d : damping)
    {
        d.prepare (rate);
        d.setMode (filters::OnePole::lowPass);
    }
    lowCut.prepare (rate);
    lowCut.setMode (filters::OnePole::highPass);

    // Delays, gains and modulation depth are held in terms of the rate, so the stored settings are
    // applied again once it has changed.
    setSettings (settings);
    reset();
}

void FdnReverb::setSettings (const Settings& newSettings) noexcept
{
    settings = newSettings;
    settings.size = clampOrLow (settings.size, 0.5f, 1.5f);
    settings.decaySeconds = clampOrLow (settings.decaySeconds, 0.2f, 20.0f);

    // The 250 ms ceiling matches the ring sized in prepare, and a negative or NaN value falls
    // through to no pre-delay.
    const double preDelaySeconds = settings.preDelayMs > 250.0f ? 0.25
        : settings.preDelayMs >= 0.0f                           ? settings.preDelayMs * 0.001
                                                                : 0.0;
    preDelaySamples = static_cast<std::size_t> (preDelaySeconds * rate);

    lowCut.setCutoff (settings.lowCutHz);

    // Full modulation swings a delay by 0.6 ms, the margin prepare adds to every line, so raising
    // one means raising the other.
    const double depth = settings.modulation > 1.0f ? 0.0006
        : settings.modulation >= 0.0f               ? settings.modulation * 0.6 * 0.001
                                                    : 0.0;
    modulationDepth = static_cast<float> (rate * depth);

    for (std::size_t j = 0; j < lines.size(); ++j)
    {
        lineDelays[j] = static_cast<float> (settings.size * lineMs[j] * 0.001 * rate);
        // Each pass through line j must lose delay / (rate T60) of the 60 dB (Jot 1991).
        lineGains[j] = static_cast<float> (std::pow (10.0, -3.0 * lineDelays[j] / (rate * settings.decaySeconds)));
        damping[j].setCutoff (settings.dampingHz);
    }
}

void FdnReverb::reset() noexcept
{
    std::fill (preDelayRing.begin(), preDelayRing.end(), 0.0f);
    preDelayPosition = 0;
    lowCut.reset();
    for (auto& d : diffusers)
        d.reset();
    for (auto& line : lines)
        line.reset();
    for (auto& d : damping)
        d.reset();
    modulationPhase = 0.0;
}

void FdnReverb::process (std::span<const float> inLeft, std::span<const float> inRight, std::span<float> outLeft,
                         std::span<float> outRight) noexcept
{
    const std::size_t n = std::min ({ inLeft.size(), inRight.size(), outLeft.size(), outRight.size() });
    // Capping the coefficient at 0.75 keeps the all-pass feedback below 1, so the diffusers ring
    // out.
    const float diffusion = 0.75f * clampOrLow (settings.diffusion, 0.0f, 1.0f);
    const float width = clampOrLow (settings.width, 0.0f, 1.0f);
    const double phaseIncrement = 2.324778563656447 / rate; // 0.37 Hz
    constexpr double twoPi = 2.0 * std::numbers::pi;
    const std::size_t preDelayLength = preDelayRing.size();

    for (std::size_t i = 0; i < n; ++i)
    {
        // Held where the network's sums stay finite.
        float x = flush (finiteSample ((inLeft[i] + inRight[i]) * 0.5f, 1.0e30f));

        if (preDelaySamples > 0)
        {
            preDelayRing[preDelayPosition] = x;
            // The write comes first, so a delay of D finds the sample from D calls ago. Adding the
            // length before subtracting keeps the unsigned index from wrapping below zero.
            x = preDelayRing[(preDelayPosition + preDelayLength - preDelaySamples) % preDelayLength];
            if (++preDelayPosition == preDelayLength)
                preDelayPosition = 0;
        }

        x = lowCut.processSample (x);
        lowCut.state = flush (lowCut.state);
        for (auto& d : diffusers)
            x = d.processSample (x, diffusion);

        const float m = static_cast<float> (std::sin (modulationPhase)) * modulationDepth;
        modulationPhase += phaseIncrement;
        // One subtraction is enough, since even at the lowest rate of 1000 Hz the phase moves by
        // only about 0.0023 per sample.
        if (modulationPhase > twoPi)
            modulationPhase -= twoPi;

        std::array<float, numLines> y;
        float sum = 0.0f;
        for (std::size_t j = 0; j < lines.size(); ++j)
        {
            const float offset = j == 1 ? m : (j == 5 ? -m : 0.0f);
            float v = damping[j].processSample (lines[j].read (lineDelays[j] + offset));
            damping[j].state = flush (damping[j].state);
            v *= lineGains[j];
            y[j] = v;
            sum += v;
        }

        // Householder reflection I - 1/4 * 1 1^T (lossless), plus the input with alternating sign.
        for (std::size_t j = 0; j < lines.size(); ++j)
            lines[j].push (flush (y[j] - 0.25f * sum + ((j & 1) != 0 ? -x : x)));

        // The two sign patterns agree on four lines and differ on four, which makes them
        // orthogonal and keeps left and right distinct.
        const float left = y[0] - y[1] + y[2] - y[3] + y[4] - y[5] + y[6] - y[7];
        const float right = y[0] + y[1] - y[2] - y[3] + y[4] + y[5] - y[6] - y[7];
        constexpr float c = 0.35714287f;
        const float mid = c * (left + right);
        // At width 1 the sums reduce to c * left and c * right; at width 0 the side vanishes and
        // both channels carry the same average.
        const float side = (c * left - c * right) * 0.5f * width;
        // Both inputs at i were read at the top of the loop, which is what lets the outputs share
        // their buffers.
        outLeft[i] = 0.5f * mid + side;
        outRight[i] = 0.5f * mid - side;
    }
}

// Scans every stored sample of the pre-delay, diffusers and lines, so its cost grows with the
// sample rate.
bool FdnReverb::holdsSubnormals() const noexcept
{
    if (std::any_of (preDelayRing.begin(), preDelayRing.end(), isSubnormal))
        return true;
    if (isSubnormal (lowCut.state))
        return true;
    for (const auto& d : diffusers)
        if (d.holdsSubnormals())
            return true;
    for (const auto& d : damping)
        if (isSubnormal (d.state))
            return true;
    for (const auto& line : lines)
        for (std::size_t i = 0; i < line.getBufferLength(); ++i)
            if (isSubnormal (line.at (i)))
                return true;
    return false;
}

} // namespace talvik::dsp::reverb
