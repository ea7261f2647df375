#pragma once

#include "ampsim/module/Module.h"

#include <array>
#include <atomic>

namespace talvik::ampsim
{

// The rig's ten-band graphic equaliser: octave-spaced cookbook peaking filters from 31 Hz to
// 16 kHz, +-12 dB each, then an output level. Post-capable: it equalises the first two channels
// of whatever block it is given, with shared coefficients and separate states.
// The coefficients are floats, as the curve shows them; the transposed direct form runs in
// double, since in float its rounding, raised by the low bands' poles near z = 1, bends the
// response by 0.06 dB at 25 Hz with every band cut.
//
// Threads: process on the audio thread; getMagnitudeDb on the message thread, reading only the
// parameters and the sample rate, never the audio thread's filters.
class GraphicEqModule : public Module
{
public:
    static constexpr int numBands = 10;
    static constexpr std::array<double, numBands> bandHz { 31.0,   63.0,   125.0,  250.0,  500.0,
                                                           1000.0, 2000.0, 4000.0, 8000.0, 16000.0 };
    // Quality factor 1.41 of every band: alpha = sin(w0) / (2 Q).
    static constexpr double bandQ = 1.41;
    // A band is held below the Nyquist frequency: at 32 kHz the 16 kHz band sits at 14.4 kHz.
    static constexpr double highestCentre = 0.45;

    explicit GraphicEqModule (int index);

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;

    // "band0" ... "band9": the parameter name of a band.
    static juce::String bandName (int index);
    // The response the audio path plays at the current knob settings, in dB.
    float getMagnitudeDb (float frequencyHz) const;

    // b0, b1, b2, a1, a2 with a0 normalised to 1; the identity when default-made.
    struct Coefficients
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    // The cookbook peaking filter (R. Bristow-Johnson, "Cookbook formulae for audio EQ biquad
    // filter coefficients") of a band at a gain, computed in double and stored as float.
    static Coefficients bandFilter (int band, float gainDb, double sampleRate) noexcept;

private:
    float bandGainDb (int band) const noexcept;
    float levelDb() const noexcept;

    ModuleInfo info;
    std::array<std::atomic<float>*, numBands> bandValues {};
    std::atomic<float>* levelValue = nullptr;
    std::atomic<double> sampleRate { 48000.0 };
    // Outside the knobs' range, so that the next block computes every band.
    static constexpr float unappliedGain = -99.0f;
    std::array<float, numBands> appliedGainDb {};
    std::array<Coefficients, numBands> coefficients {};
    struct State
    {
        double s1 = 0.0, s2 = 0.0;
    };
    using ChannelState = std::array<State, numBands>;
    std::array<ChannelState, 2> states {};

    // One sample through the ten bands of one channel, transposed direct form II.
    double filterSample (double x, ChannelState& state) const noexcept
    {
        for (std::size_t band = 0; band < numBands; ++band)
        {
            const auto& c = coefficients[band];
            auto& s = state[band];
            const double y = c.b0 * x + s.s1;
            s.s1 = c.b1 * x - c.a1 * y + s.s2;
            s.s2 = c.b2 * x - c.a2 * y;
            x = y;
        }
        return x;
    }
};

} // namespace talvik::ampsim
