/*
 * Implements the sound blocks of a built pedal, and the factory that turns a type id into one. A
 * block receives its parameters as numbered doubles through setValue, which raises a dirty flag;
 * process either converts them to coefficients when the flag is up or reads them afresh on each
 * run. prepare sets the rate, sizes buffers and builds the fixed designs, so values have to be in
 * place before it. reset clears audio memory and leaves the parameters alone. Blocks work in place
 * on one channel, and BlendBlock alone uses the second span.
 */
#include "ampsim/builders/PedalBlocks.h"

#include "dsp/delay/FractionalDelayLine.h"
#include "dsp/dynamics/Compressor.h"
#include "dsp/dynamics/EnvelopeFollower.h"
#include "dsp/dynamics/NoiseGate.h"
#include "dsp/filters/OnePole.h"
#include "dsp/filters/StateVariableFilter.h"
#include "dsp/nonlinear/DiodeClipper.h"
#include "dsp/nonlinear/OpAmpStage.h"
#include "dsp/reverb/FdnReverb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>

namespace talvik::ampsim
{
namespace
{
using dsp::filters::OnePole;
using dsp::filters::StateVariableFilter;
using dsp::nonlinear::DiodeClipper;
using dsp::nonlinear::DiodeParameters;

constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

float gainFromDb (double db) noexcept
{
    const auto d = static_cast<float> (db);
    // At -100 dB and below the gain is exactly 0, a true mute, and NaN ends there too because the
    // comparison fails. Above that 20 dB gives 10.
    return d > -100.0f ? std::pow (10.0f, 0.05f * d) : 0.0f;
}

// Choice values round halves away from zero.
int choiceOf (double value) noexcept { return static_cast<int> (std::lround (std::clamp (value, -1.0e6, 1.0e6))); }

// Moves a phase counted in cycles, not radians, and wraps it: 0.75 plus 0.5 gives 1.25, which
// becomes 0.25. Wrapping keeps the float small, so its precision does not fade over a long run.
float advance (float phase, double increment) noexcept
{
    phase += static_cast<float> (increment);
    return phase - std::floor (phase);
}

// Diode counts by arrangement: {positive side, negative side}.
std::pair<int, int> diodeCounts (int arrangement) noexcept
{
    switch (arrangement)
    {
        case 0: return { 1, 1 };
        case 2: return { 2, 2 };
        // Arrangement 1 and unknown numbers land here: one diode against two, so the two halves of
        // the wave clip at different levels.
        default: return { 1, 2 };
    }
}

// Shared store for block parameters. Neither the values nor the flag is atomic, so setValue must
// not overlap process on another thread.
class ValueBlock : public PedalEngine::Block
{
public:
    void setValue (int index, double value) noexcept final
    {
        // An index outside 0 to 7 is ignored. An unchanged value still raises the flag, which
        // costs a recalculation but does no harm to the result.
        if (index < 0 || index >= 8)
            return;
        values[static_cast<size_t> (index)] = value;
        dirty = true;
    }

protected:
    double value (size_t index) const noexcept { return values[index]; }
    // A value a block builds with, held to its catalogue range: a value missing from the model
    // reads 0, where a rail or a resistor of 0 would divide by zero.
    double held (size_t index, double minimum, double maximum) const noexcept
    {
        return std::clamp (values[index], minimum, maximum);
    }

    std::array<double, 8> values {};
    bool dirty = true;
    double sampleRate = 48000.0;
};

// One-pole filter whose cutoff in Hz is value 0. The mode is fixed by the constructor, and prepare
// leaves it alone.
class FilterOnePoleBlock : public ValueBlock
{
public:
    explicit FilterOnePoleBlock (OnePole::Mode mode) { filter.mode = mode; }

    void prepare (double fs, int) override
    {
        sampleRate = fs;
        filter.sampleRate = fs;
        filter.setCutoff (value (0));
        filter.state = 0.0f;
        // The cutoff has just been set, so the first run need not repeat it.
        dirty = false;
    }

    void reset() noexcept override { filter.state = 0.0f; }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        if (dirty)
        {
            // Only the coefficient changes here; the filter state carries on, so a cutoff move
            // does not restart the sound.
            filter.setCutoff (value (0));
            dirty = false;
        }
        for (auto& x : io)
            x = filter.processSample (x);
    }

private:
    OnePole filter;
};

class InputBlock final : public FilterOnePoleBlock
{
public:
    InputBlock() : FilterOnePoleBlock (OnePole::highPass) {}
};

class ToneBlock final : public FilterOnePoleBlock
{
public:
    ToneBlock() : FilterOnePoleBlock (OnePole::lowPass) {}
};

// The caller passes the choice number of each diode type because the numbering differs: the op-amp
// block has "no diodes" at 0 and so counts one higher than the diode block. A number that matches
// none gives silicon.
DiodeParameters diodeOf (int index, int germanium, int led, int mosfet) noexcept
{
    if (index == germanium)
        return DiodeParameters::germanium();
    if (index == led)
        return DiodeParameters::led();
    if (index == mosfet)
        return DiodeParameters::mosfet();
    return DiodeParameters::silicon();
}

// Op-amp gain stage with optional clipping diodes. Gain follows value 0 while playing; the diode
// type, arrangement, gain bandwidth and rail are read in prepare, so a change to them is heard
// after the next prepare.
class OpAmpBlock final : public ValueBlock
{
public:
    void prepare (double fs, int) override
    {
        sampleRate = fs;
        dsp::nonlinear::OpAmpStage::Design design;
        design.gainDb = value (0);
        design.gainBandwidth = held (3, 1.0e5, 1.0e7);
        design.rail = held (4, 2.0, 15.0);
        const int diodes = choiceOf (value (1));
        // Choice 0 means no diodes. With value 1 at 3 and value 2 at 1, clipping is on with LEDs,
        // one on the positive side and two on the negative.
        design.clipping = diodes > 0;
        design.clipper.diode = diodeOf (diodes, 2, 3, 4);
        std::tie (design.clipper.positiveDiodes, design.clipper.negativeDiodes) = diodeCounts (choiceOf (value (2)));
        design.clipper.seriesOhms = 10000.0;
        design.clipper.inputRange = 12.0;
        stage.prepare (fs, design);
        dirty = false;
    }

    void reset() noexcept override { stage.reset(); }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        if (dirty)
        {
            stage.setGainDb (value (0));
            dirty = false;
        }
        for (auto& x : io)
            x = stage.processSample (x);
    }

private:
    dsp::nonlinear::OpAmpStage stage;
};

// Diode clipper behind a drive gain. It has no memory from sample to sample, so reset has nothing
// to clear. The clipper is built in prepare from values 0, 1 and 3, and only the drive follows its
// value while playing.
class DiodeBlock final : public ValueBlock
{
public:
    void prepare (double fs, int) override
    {
        sampleRate = fs;
        DiodeClipper::Design design;
        design.diode = diodeOf (choiceOf (value (0)), 1, 2, 3);
        std::tie (design.positiveDiodes, design.negativeDiodes) = diodeCounts (choiceOf (value (1)));
        design.seriesOhms = held (3, 100.0, 100000.0);
        design.inputRange = 12.0;
        clipper.build (design);
        // The drive is not computed here; the raised flag makes the first run do it.
        dirty = true;
    }

    void reset() noexcept override {}

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        if (dirty)
        {
            drive = gainFromDb (value (2));
            dirty = false;
        }
        for (auto& x : io)
            x = clipper.processSample (x * drive);
    }

private:
    DiodeClipper clipper;
    float drive = 1.0f;
};

// High-pass coupling, gain, then a limiter with separate ceilings for the two halves of the wave.
// The filter comes first, so a constant offset in the input is not amplified into the limiter.
class TransistorBlock final : public ValueBlock
{
public:
    void prepare (double fs, int) override
    {
        sampleRate = fs;
        coupling.sampleRate = fs;
        coupling.mode = OnePole::highPass;
        coupling.setCutoff (value (3));
        coupling.state = 0.0f;
        dirty = true;
    }

    void reset() noexcept override { coupling.state = 0.0f; }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        if (dirty)
        {
            gain = gainFromDb (value (1));
            germanium = choiceOf (value (0)) == 1;
            // Held inside the catalogue range so that neither limit reaches 0 or turns negative.
            const auto bias = static_cast<float> (held (2, -0.9, 0.9));
            // Bias shifts headroom from one half to the other while their sum stays 9: a bias of
            // 0.2 gives 5.4 above and 3.6 below.
            positiveLimit = 4.5f * (1.0f + bias);
            negativeLimit = 4.5f * (1.0f - bias);
            coupling.setCutoff (value (3));
            dirty = false;
        }
        // Slope of the negative half near zero. The positive half has slope 1 there, so the halves
        // differ even with no bias.
        const float c = germanium ? 0.7f : 1.3f;
        for (auto& x : io)
        {
            const float u = coupling.processSample (x) * gain;
            // Both curves approach positiveLimit without reaching it in exact arithmetic, but the
            // germanium one bends earlier: with a limit of 4.5 and u at 4.5 it gives 2.25, where
            // tanh gives about 3.43. The denominator cannot be 0, as u and the limit are both
            // positive here.
            if (u > 0.0f)
                x = germanium ? positiveLimit * u / (positiveLimit + u) : positiveLimit * std::tanh (u / positiveLimit);
            else
                x = -negativeLimit * std::tanh (-u / negativeLimit * c);
        }
    }

private:
    OnePole coupling;
    float gain = 1.0f;
    float positiveLimit = 4.5f;
    float negativeLimit = 4.5f;
    bool germanium = false;
};

class FilterBlock final : public ValueBlock
{
public:
    void prepare (double fs, int) override
    {
        sampleRate = fs;
        filter.prepare (fs);
        dirty = true;
    }

    void reset() noexcept override { filter.reset(); }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        if (dirty)
        {
            // Choice 1 is high-pass and 2 is band-pass; other numbers fall back to low-pass.
            const int mode = choiceOf (value (0));
            filter.setMode (mode == 1       ? StateVariableFilter::highPass
                                : mode == 2 ? StateVariableFilter::bandPass
                                            : StateVariableFilter::lowPass);
            filter.setCutoff (value (1), static_cast<float> (held (2, 0.0, 0.95)));
            dirty = false;
        }
        filter.process (io);
    }

private:
    StateVariableFilter filter;
};

// Band-pass filter whose centre follows the loudness of its own input. There is no use of the
// dirty flag: the values are read on each run, and the cutoff is set again as the envelope moves.
class EnvelopeFilterBlock final : public ValueBlock
{
public:
    void prepare (double fs, int) override
    {
        sampleRate = fs;
        filter.prepare (fs);
        filter.setMode (StateVariableFilter::bandPass);
        follower.prepare (fs);
        follower.setAttackMs (4.0);
        follower.setReleaseMs (120.0);
    }

    void reset() noexcept override
    {
        filter.reset();
        follower.reset();
    }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        const auto sensitivity = static_cast<float> (value (0));
        // Held to the catalogue ranges, so the sweep never runs downward or from 0 Hz.
        const double low = held (1, 100.0, 1000.0);
        // The top stays at least 10 Hz above the low end even where the two ranges overlap: low at
        // 1000 and top at 800 give 1010.
        const double top = std::max (low + 10.0, held (2, 800.0, 6000.0));
        const auto resonance = static_cast<float> (held (3, 0.0, 0.95));
        for (size_t j = 0; j < io.size(); ++j)
        {
            const float x = io[j];
            const float e = follower.processSample (std::abs (x));
            // Sweep position from 0 to 1: a sensitivity of 0.5 and an envelope of 0.1 give 0.4,
            // and louder input stops at 1.
            const float p = std::min (sensitivity * 8.0f * e, 1.0f);
            // Updated once in 16 samples to spare the power function. The count restarts with each
            // run, so sample 0 sets a cutoff before the filter is used. The sweep is even in
            // octaves: from 200 to 3200 Hz, position 0.5 gives 800 Hz.
            if (j % 16 == 0)
                filter.setCutoff (low * std::pow (top / low, static_cast<double> (p)), resonance);
            io[j] = 1.5f * filter.processSample (x);
        }
    }

private:
    StateVariableFilter filter;
    dsp::dynamics::EnvelopeFollower follower;
};

// Compressor with fixed characters chosen by value 0 and a single amount control, value 1, which
// sets the threshold and, through it, the makeup gain.
class CompressorBlock final : public ValueBlock
{
public:
    void prepare (double fs, int maximumBlock) override
    {
        sampleRate = fs;
        compressor.prepare (fs);
        // Sized here because process runs on the audio thread and must not allocate.
        key.assign (static_cast<size_t> (std::max (maximumBlock, 0)), 0.0f);
        dirty = true;
    }

    void reset() noexcept override { compressor.reset(); }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        if (dirty)
        {
            struct Cell
            {
                float ratio, kneeDb, attackMs, releaseMs;
            };
            static constexpr std::array<Cell, 4> cells {
                { { 4, 12, 10, 400 }, { 8, 4, 0.5f, 80 }, { 3, 4, 3, 150 }, { 4, 4, 3, 150 } }
            };
            const int index = choiceOf (value (0));
            // Choices 0 to 2 pick their own row; other numbers use the last one.
            const auto& cell = cells[static_cast<size_t> (index >= 0 && index <= 2 ? index : 3)];
            // More amount lowers the threshold: 0 gives -10 dB, 0.5 gives -30 dB and 1 gives -50
            // dB.
            const auto threshold = static_cast<float> (-10.0 - 40.0 * held (1, 0.0, 1.0));
            compressor.setThresholdDb (threshold);
            compressor.setRatio (cell.ratio);
            compressor.setKneeDb (cell.kneeDb);
            compressor.setAttackMs (cell.attackMs);
            compressor.setReleaseMs (cell.releaseMs);
            // Makeup is half the reduction that a 0 dB signal would get from the ratio: at ratio 4
            // and threshold -30 dB that reduction is 22.5 dB, so 11.25 dB is added back.
            compressor.setMakeupGainDb ((1.0f - 1.0f / cell.ratio) * -threshold * 0.5f);
            dirty = false;
        }
        // The key buffer bounds the work: samples past the prepared maximum pass through
        // unchanged.
        const size_t n = std::min (io.size(), key.size());
        std::copy_n (io.begin(), n, key.begin());
        // The key copy doubles as the unused second channel: each key sample is read before the
        // compressor writes that channel's sample.
        const auto k = std::span<float> (key).first (n);
        compressor.process (io.first (n), k, k, k);
    }

private:
    dsp::dynamics::Compressor compressor;
    std::vector<float> key;
};

// Noise gate keyed by its own input, with value 0 as the threshold in dB.
class GateBlock final : public ValueBlock
{
public:
    void prepare (double fs, int maximumBlock) override
    {
        sampleRate = fs;
        gate.prepare (fs);
        key.assign (static_cast<size_t> (std::max (maximumBlock, 0)), 0.0f);
        dirty = true;
    }

    void reset() noexcept override { gate.reset(); }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        if (dirty)
        {
            gate.setThresholdDb (static_cast<float> (value (0)));
            dirty = false;
        }
        const size_t n = std::min (io.size(), key.size());
        // The gate writes into io, so it listens to a copy that still holds the ungated input.
        std::copy_n (io.begin(), n, key.begin());
        gate.process (io.first (n), std::span<const float> (key).first (n));
    }

private:
    dsp::dynamics::NoiseGate gate;
    std::vector<float> key;
};

// Short delay line swept by a sine, with value 1 as the rate in Hz and value 0 choosing base time,
// sweep, feedback and mix.
class ModulatedDelayBlock final : public ValueBlock
{
public:
    void prepare (double fs, int) override
    {
        sampleRate = fs;
        // Room for 50 ms plus a small margin; at depth 1 the longest delay set below is 12 + 6 =
        // 18 ms.
        line.prepare (static_cast<size_t> (std::floor (0.05 * fs)) + 4);
        phase = 0.0f;
    }

    void reset() noexcept override
    {
        line.reset();
        phase = 0.0f;
    }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        const auto depth = static_cast<float> (value (2));
        // These settings serve mode 0 and unknown modes: a longer delay without feedback.
        float base = 12.0f, sweep = 6.0f * depth, feedback = 0.0f, mix = static_cast<float> (value (4));
        switch (choiceOf (value (0)))
        {
            case 1:
                base = 1.0f;
                sweep = 3.0f * depth;
                // Kept below 1 in size, so what circulates in the line dies away.
                feedback = static_cast<float> (held (3, -0.9, 0.9));
                break;
            case 2:
                base = 3.0f;
                sweep = 2.5f * depth;
                // Full mix removes the dry signal, so the moving delay is heard alone as a pitch
                // wobble and value 4 has no effect.
                mix = 1.0f;
                break;
            default: break;
        }
        const double increment = value (1) / sampleRate;
        const auto samplesPerMs = static_cast<float> (sampleRate / 1000.0);
        for (auto& x : io)
        {
            const float lfo = std::sin (twoPi * phase);
            phase = advance (phase, increment);
            // The sine is shifted to 0 to 1, so the delay never drops under the base time. In mode
            // 0 at depth 0.5 it moves between 12 and 15 ms, which at 96 samples per ms is 1152 to
            // 1440 samples.
            const float delay = ((lfo + 1.0f) * 0.5f * sweep + base) * samplesPerMs;
            // Read before push, because the sample pushed next contains this output as feedback.
            const float w = line.read (delay);
            line.push (x + w * feedback);
            x = (1.0f - mix) * x + mix * w;
        }
    }

private:
    dsp::delay::FractionalDelayLine line;
    float phase = 0.0f;
};

// Moves the level with a slow wave: value 0 is the rate in Hz, value 1 the depth and value 2 the
// wave shape.
class TremoloBlock final : public ValueBlock
{
public:
    void prepare (double fs, int) override
    {
        sampleRate = fs;
        phase = 0.0f;
    }

    void reset() noexcept override { phase = 0.0f; }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        const auto depth = static_cast<float> (value (1));
        const int wave = choiceOf (value (2));
        const double increment = value (0) / sampleRate;
        for (auto& x : io)
        {
            float shape = 0.0f;
            // Each shape stays within 0 to 1. The triangle gives 0.5 at phase 0.25 and again at
            // 0.75; the tanh version is nearly square, with sloped edges that avoid a hard jump in
            // level.
            if (wave == 1)
                shape = phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
            else if (wave == 2)
                shape = (std::tanh (8.0f * std::sin (twoPi * phase)) + 1.0f) * 0.5f;
            else
                shape = (std::sin (twoPi * phase) + 1.0f) * 0.5f;
            phase = advance (phase, increment);
            // Modulation only lowers the level: at depth 0.6 the gain runs from 1 down to 0.4.
            x *= 1.0f - depth * shape;
        }
    }

private:
    float phase = 0.0f;
};

// Chain of first-order all-pass stages mixed with the dry signal. The stages leave the level of
// each frequency alone and turn its phase, so the notches arise in the final sum.
class PhaserBlock final : public ValueBlock
{
public:
    void prepare (double fs, int) override
    {
        sampleRate = fs;
        reset();
    }

    void reset() noexcept override
    {
        states.fill (0.0f);
        phase = 0.0f;
        lastOutput = 0.0f;
    }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        const int stageChoice = choiceOf (value (0));
        // Choices give 4, 6 or 8 stages, and 8 is also the size of the states array; a longer
        // chain needs a larger array.
        const size_t stages = stageChoice <= 0 ? 4 : stageChoice == 1 ? 6 : 8;
        const double depth = value (2);
        const auto feedback = static_cast<float> (held (3, 0.0, 0.9));
        const double increment = value (1) / sampleRate;
        for (size_t j = 0; j < io.size(); ++j)
        {
            if (j % 16 == 0)
            {
                // The corner sweeps from 200 Hz up to 200 times 10 to the power of depth: 2000 Hz
                // at depth 1, about 632 Hz at 0.5. It is worked out once in 16 samples, while the
                // phase still advances on each one.
                const double f = 200.0
                    * std::pow (10.0, (std::sin (2.0 * std::numbers::pi * phase) + 1.0) * 0.5 * depth);
                // Keeps the corner below half the sample rate, where the tangent on the next line
                // would run off to infinity.
                const double fc = std::min (f, 0.45 * sampleRate);
                const double t = std::tan (std::numbers::pi * fc / sampleRate);
                a = static_cast<float> ((t - 1.0) / (t + 1.0));
            }
            phase = advance (phase, increment);
            const float x = io[j];
            // Feedback uses the previous sample's output, as the current one is not known yet.
            // Held to 0.9 around stages of unity gain, the loop decays.
            float u = x + feedback * lastOutput;
            for (size_t s = 0; s < stages; ++s)
            {
                // One state serves both the delayed input and the delayed output. The new state
                // needs this y, so the two lines cannot be swapped.
                const float y = a * u + states[s];
                states[s] = u - a * y;
                u = y;
            }
            lastOutput = u;
            // Frequencies that the chain has turned by half a cycle cancel against x. Without
            // feedback each pair of stages adds one notch, so four stages make two.
            io[j] = (u + x) * 0.5f;
        }
    }

private:
    std::array<float, 8> states {};
    float phase = 0.0f;
    float lastOutput = 0.0f;
    float a = 0.0f;
};

// Echo with feedback in three kinds: 0 is the brightest and has no saturation, 1 is the darkest,
// and 2 and above saturate with a ceiling of 4500 Hz. The wobble in delay time belongs to kind 2
// alone.
class DelayBlock final : public ValueBlock
{
public:
    void prepare (double fs, int) override
    {
        sampleRate = fs;
        // Room for 1.6 seconds plus a margin. Value 1 is in milliseconds, so 400 ms at 96000 Hz
        // reads 38400 samples back.
        line.prepare (static_cast<size_t> (std::floor (1.6 * fs)) + 4);
        tone.sampleRate = fs;
        tone.mode = OnePole::lowPass;
        tone.setCutoff (value (4));
        tone.state = 0.0f;
        phase = 0.0f;
        current = 0.0f;
        dirty = true;
    }

    void reset() noexcept override
    {
        line.reset();
        tone.state = 0.0f;
        phase = 0.0f;
        current = 0.0f;
    }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        const int kind = choiceOf (value (0));
        if (dirty)
        {
            const double hz = value (4);
            tone.setCutoff (kind == 0 ? std::max (hz, 9000.0) : std::clamp (hz, 1.0, kind == 1 ? 3000.0 : 4500.0));
            dirty = false;
        }
        const auto target = static_cast<float> (0.001 * value (1) * sampleRate);
        // A time of 0 means none has been set since prepare or reset, so the first run jumps to
        // the target instead of gliding up from nothing.
        if (current <= 0.0f)
            current = target;
        const float wowDepth = kind == 2 ? static_cast<float> (0.0004 * sampleRate) : 0.0f;
        const double wowIncrement = 0.6 / sampleRate;
        const auto feedback = static_cast<float> (held (2, 0.0, 0.95));
        const auto mix = static_cast<float> (value (3));
        for (auto& x : io)
        {
            // Closes 0.05 percent of the gap per sample, so a changed time glides, with a bend in
            // pitch, rather than clicking. At 96000 Hz the time constant is about 21 ms.
            current += (target - current) * 0.0005f;
            const float lfo = std::sin (twoPi * phase);
            phase = advance (phase, wowIncrement);
            // The filter sits inside the feedback loop, so each repeat passes it again and grows
            // darker.
            float r = tone.processSample (line.read (current + lfo * wowDepth));
            if (kind != 0)
                r = std::tanh (1.2f * r) / 1.2f;
            // Pushed before x is changed on the next line; otherwise the mixed output would enter
            // the line and the mix control would alter the feedback.
            line.push (x + r * feedback);
            x += mix * r;
        }
    }

private:
    dsp::delay::FractionalDelayLine line;
    OnePole tone;
    float phase = 0.0f;
    float current = 0.0f;
};

// Feeds one channel to both inputs of a stereo reverb and folds the result back to one. The type,
// value 0, and the decay, value 1, go through the dirty flag; the mix, value 2, is read on each
// run.
class ReverbBlock final : public ValueBlock
{
public:
    void prepare (double fs, int maximumBlock) override
    {
        sampleRate = fs;
        reverb.prepare (fs);
        left.assign (static_cast<size_t> (std::max (maximumBlock, 0)), 0.0f);
        right.assign (left.size(), 0.0f);
        dirty = true;
    }

    void reset() noexcept override { reverb.reset(); }

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        if (dirty)
        {
            using Settings = dsp::reverb::FdnReverb::Settings;
            const auto decay = static_cast<float> (value (1));
            // These settings remain for a type outside 0 to 3. Each row passes the same decay and
            // differs in the fixed numbers.
            Settings settings { 5.0f, decay, 0.7f, 7000.0f, 80.0f, 0.7f, 0.3f, 1.0f };
            switch (choiceOf (value (0)))
            {
                case 0: settings = { 5.0f, decay, 0.6f, 7000.0f, 80.0f, 0.7f, 0.3f, 1.0f }; break;
                case 1: settings = { 25.0f, decay, 1.3f, 7000.0f, 80.0f, 0.7f, 0.3f, 1.0f }; break;
                case 2: settings = { 5.0f, decay, 0.9f, 10000.0f, 80.0f, 0.9f, 0.3f, 1.0f }; break;
                case 3: settings = { 5.0f, decay, 0.7f, 4500.0f, 80.0f, 0.4f, 0.6f, 1.0f }; break;
                default: break;
            }
            reverb.setSettings (settings);
            dirty = false;
        }
        // Limited to the wet buffers' size; samples beyond the prepared maximum stay dry.
        const size_t n = std::min (io.size(), left.size());
        const auto in = std::span<const float> (io.data(), n);
        reverb.process (in, in, std::span<float> (left).first (n), std::span<float> (right).first (n));
        const auto mix = static_cast<float> (value (2));
        for (size_t i = 0; i < n; ++i)
            io[i] += 0.5f * mix * (left[i] + right[i]);
    }

private:
    dsp::reverb::FdnReverb reverb;
    std::vector<float> left;
    std::vector<float> right;
};

class BlendBlock final : public ValueBlock
{
public:
    void prepare (double fs, int) override { sampleRate = fs; }
    void reset() noexcept override {}

    void process (std::span<float> io, std::span<const float> dry) noexcept override
    {
        const auto mix = static_cast<float> (value (0));
        // Mix 0 gives the dry signal and 1 the processed one: dry 0.2, processed 0.8 and mix 0.25
        // give 0.35. The dry span must be at least as long as io, as it is indexed without a
        // check.
        for (size_t i = 0; i < io.size(); ++i)
            io[i] = dry[i] + (io[i] - dry[i]) * mix;
    }
};

class OutputBlock final : public ValueBlock
{
public:
    void prepare (double fs, int) override { sampleRate = fs; }
    void reset() noexcept override {}

    void process (std::span<float> io, std::span<const float>) noexcept override
    {
        const float gain = gainFromDb (value (0));
        for (auto& x : io)
            x *= gain;
    }
};

// Gives the block constructors one common signature, so plain function pointers can stand in the
// table below.
template <typename T>
std::unique_ptr<PedalEngine::Block> make()
{
    return std::make_unique<T>();
}
} // namespace

// Returns a new block owned by the caller and not yet prepared, or null for an unknown type, which
// the caller has to check.
std::unique_ptr<PedalEngine::Block> makePedalBlock (const juce::String& type)
{
    using Maker = std::unique_ptr<PedalEngine::Block> (*)();
    // A new block type needs a row here, and its id must match the type string used in the pedal
    // model exactly.
    static constexpr std::pair<const char*, Maker> kinds[] = {
        { "input", make<InputBlock> },
        { "opamp", make<OpAmpBlock> },
        { "diodes", make<DiodeBlock> },
        { "transistor", make<TransistorBlock> },
        { "tone", make<ToneBlock> },
        { "filter", make<FilterBlock> },
        { "envelope-filter", make<EnvelopeFilterBlock> },
        { "compressor", make<CompressorBlock> },
        { "gate", make<GateBlock> },
        { "modulated-delay", make<ModulatedDelayBlock> },
        { "tremolo", make<TremoloBlock> },
        { "phaser", make<PhaserBlock> },
        { "delay", make<DelayBlock> },
        { "reverb", make<ReverbBlock> },
        { "blend", make<BlendBlock> },
        { "output", make<OutputBlock> },
    };
    for (const auto& [id, maker] : kinds)
        if (type == id)
            return maker();
    return nullptr;
}

} // namespace talvik::ampsim
