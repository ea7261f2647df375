#include "ModuleHost.h"
#include "ampsim/rig/InputModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace talvik::ampsim
{
namespace
{
constexpr double rate = 48000.0;

class InputModuleTest : public ::testing::Test
{
protected:
    InputModuleTest() { module.prepare (rate, 512); }

    // Runs the module over the signal in blocks of 512 on a two-channel buffer whose second
    // channel holds a marker; returns the buffer.
    juce::AudioBuffer<float> run (const std::vector<float>& signal, float secondChannel = 0.25f)
    {
        const int n = static_cast<int> (signal.size());
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, signal[size_t (i)]);
            buffer.setSample (1, i, secondChannel);
        }
        for (int start = 0; start < n; start += 512)
        {
            juce::dsp::AudioBlock<float> block (buffer);
            module.process (block.getSubBlock (size_t (start), size_t (std::min (512, n - start))));
        }
        return buffer;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    InputModule module;
    test::ParameterHost host { &module };
};

TEST (InputModuleIdentity, IdentityParametersAndPanel)
{
    juce::ScopedJuceInitialiser_GUI gui;
    InputModule module;
    const auto& info = module.getInfo();
    EXPECT_EQ (info.id, "input");
    EXPECT_TRUE (info.kind.isEmpty());
    EXPECT_EQ (info.index, 0);
    EXPECT_EQ (info.name, "Input");
    EXPECT_EQ (info.description, "Input level, tuner and mute for tuning");
    EXPECT_EQ (info.type, ModuleType::input);
    EXPECT_FALSE (info.postCapable);
    EXPECT_EQ (module.getLatencySamples(), 0);
    EXPECT_EQ (module.getLevelDb(), -100.0f);

    test::ParameterHost host { &module };
    EXPECT_EQ (host.parameterIds(), juce::StringArray ({ "input.gain", "input.mute" }));
    auto* gain = dynamic_cast<juce::AudioParameterFloat*> (host.state.getParameter ("input.gain"));
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getName (100), "Input");
    EXPECT_EQ (gain->getLabel(), "dB");
    EXPECT_EQ (gain->range.start, -24.0f);
    EXPECT_EQ (gain->range.end, 24.0f);
    EXPECT_FLOAT_EQ (gain->range.interval, 0.1f);
    EXPECT_EQ (gain->range.skew, 1.0f);
    EXPECT_EQ (gain->get(), 0.0f);
    auto* mute = dynamic_cast<juce::AudioParameterBool*> (host.state.getParameter ("input.mute"));
    ASSERT_NE (mute, nullptr);
    EXPECT_EQ (mute->getName (100), "Mute (tuning)");
    EXPECT_FALSE (mute->get());

    const auto panel = module.describe();
    EXPECT_EQ (panel.title, "Input");
    ASSERT_EQ (panel.sections.size(), 1u);
    EXPECT_EQ (panel.sections[0].title, "Input");
    const auto& controls = panel.sections[0].controls;
    ASSERT_EQ (controls.size(), 3u);
    EXPECT_EQ (controls[0].kind, plugins::ui::Control::parameter);
    EXPECT_EQ (controls[0].parameterId, "input.gain");
    EXPECT_EQ (controls[1].kind, plugins::ui::Control::levelMeter);
    EXPECT_EQ (controls[1].label, "Level");
    ASSERT_TRUE (controls[1].value);
    EXPECT_EQ (controls[2].kind, plugins::ui::Control::parameter);
    EXPECT_EQ (controls[2].parameterId, "input.mute");
    for (const auto& control : controls)
        EXPECT_TRUE (control.help.isEmpty());

    // The meter reads the module's level.
    module.prepare (rate, 64);
    juce::AudioBuffer<float> buffer (1, 64);
    buffer.clear();
    buffer.setSample (0, 10, 0.5f);
    module.process (juce::dsp::AudioBlock<float> (buffer));
    EXPECT_EQ (controls[1].value(), module.getLevelDb());
    // The impulse's first sample after the high-pass is 0.5 (1 - G).
    const double t = std::tan (std::numbers::pi * 25.0 / rate);
    EXPECT_NEAR (controls[1].value(), 20.0 * std::log10 (0.5 * (1.0 - t / (1.0 + t))), 1e-4);
}

TEST_F (InputModuleTest, ConstantInputDecaysWithTheDcBlocker)
{
    const auto out = run (std::vector<float> (size_t (rate), 0.5f));
    // The step passes at first, then falls as exp(-2 pi 25 t): after 50 ms to about e^-7.85. The
    // pre-warped pole ((1 - t) / (1 + t))^n and the first sample's factor 1 - G stay within 1 %
    // of the analog decay.
    EXPECT_NEAR (out.getSample (0, 0), 0.5f, 1e-3f);
    const double expected = 0.5 * std::exp (-2.0 * std::numbers::pi * 25.0 * 0.05);
    EXPECT_NEAR (out.getSample (0, int (0.05 * rate)), expected, 0.01 * expected);
    // In single precision the state stops moving once G (u - s) drops below half an ulp of s,
    // which leaves at most ulp(0.5) / (2 G), about 2e-5, of the step.
    EXPECT_LT (std::abs (out.getSample (0, out.getNumSamples() - 1)), 3e-5f);
    // Only the first channel is filtered.
    EXPECT_EQ (out.getSample (1, out.getNumSamples() - 1), 0.25f);
}

TEST_F (InputModuleTest, HighPassResponseAgainstTheAnalogCorner)
{
    // Bilinear transform with the corner pre-warped: |H| = 1/sqrt(1 + (fc/f)^2) holds exactly at
    // the corner and within 0.05 dB up to 1 kHz at 48 kHz. The level is measured over whole
    // periods after 10 time constants of settling.
    for (const double frequency : { 12.5, 25.0, 50.0, 100.0, 1000.0 })
    {
        module.reset();
        const auto length = size_t (rate);
        const auto out = run (test::sine (frequency, rate, length));
        const int periods = int (std::floor (0.5 * frequency));
        const int count = int (std::round (periods * rate / frequency));
        double sumSquares = 0.0;
        for (int i = int (length) - count; i < int (length); ++i)
            sumSquares += double (out.getSample (0, i)) * out.getSample (0, i);
        const double gainDb = 10.0 * std::log10 (sumSquares / count / 0.5);
        const double expectedDb = -10.0 * std::log10 (1.0 + std::pow (25.0 / frequency, 2.0));
        EXPECT_NEAR (gainDb, expectedDb, 0.05) << frequency;
    }
}

TEST_F (InputModuleTest, MatchesTheBilinearHighPassInDirectForm)
{
    // A second method: s / (s + wc) through the bilinear transform with the corner pre-warped
    // (t = tan(pi fc / fs)) is y[n] = ((1 - t) y[n-1] + x[n] - x[n-1]) / (1 + t), run here in
    // double precision on a signal with DC, a low tone and a step, with 6 dB of input gain.
    host.set ("input.gain", 6.0f);
    std::vector<float> signal (6000);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.3f + 0.4f * std::sin (0.01f * float (i)) + (i > 3000 ? -0.5f : 0.0f);
    const auto out = run (signal);

    const double gain = std::pow (10.0, 0.3);
    const double t = std::tan (std::numbers::pi * 25.0 / rate);
    double previousX = 0.0, previousY = 0.0;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        const double x = gain * signal[i];
        const double y = ((1.0 - t) * previousY + x - previousX) / (1.0 + t);
        previousX = x;
        previousY = y;
        // Single-precision state against double: rounding errors of a few 1e-8 per sample summed
        // through the slow pole stay below 1e-6 here; 1e-5 keeps a margin of ten.
        ASSERT_NEAR (out.getSample (0, int (i)), y, 1e-5) << i;
    }
}

TEST_F (InputModuleTest, SinePassesAndTheLevelIsItsPeak)
{
    const int length = 10 * 512;
    const auto out = run (test::sine (1000.0, rate, size_t (length), 0.5));
    double peak = 0.0;
    for (int i = length - 512; i < length; ++i)
        peak = std::max (peak, double (std::abs (out.getSample (0, i))));
    // 25 Hz corner: at 1 kHz the loss is 0.0027 dB; 48 samples a period sample the crest within
    // 0.3 % whatever the filter's phase.
    EXPECT_NEAR (peak, 0.5, 0.5 * 0.003);
    EXPECT_NEAR (module.getLevelDb(), 20.0 * std::log10 (peak), 1e-4);
    EXPECT_NEAR (module.getLevelDb(), -6.02, 0.02);
}

TEST_F (InputModuleTest, GainScalesBeforeTheFilter)
{
    host.set ("input.gain", 12.0f);
    run (test::sine (1000.0, rate, 4800, 0.1));
    EXPECT_NEAR (module.getLevelDb(), -20.0 + 12.0, 0.05);

    // The bottom of the gain's arithmetic: -100 dB and below is silence.
    host.state.getRawParameterValue ("input.gain")->store (-100.0f);
    module.reset();
    const auto out = run (test::sine (1000.0, rate, 1024, 0.5));
    EXPECT_EQ (out.getSample (0, 1023), 0.0f);
    EXPECT_EQ (module.getLevelDb(), -100.0f);
}

TEST_F (InputModuleTest, SilentOrEmptyBlockReadsTheFloor)
{
    run (test::sine (1000.0, rate, 512, 0.5));
    EXPECT_GT (module.getLevelDb(), -10.0f);
    run (std::vector<float> (512, 0.0f));
    // The filter still rings a little after the sine, so wait for a truly silent block.
    module.reset();
    run (std::vector<float> (512, 0.0f));
    EXPECT_EQ (module.getLevelDb(), -100.0f);

    run (test::sine (1000.0, rate, 512, 0.5));
    juce::AudioBuffer<float> empty (2, 0);
    module.process (juce::dsp::AudioBlock<float> (empty));
    EXPECT_EQ (module.getLevelDb(), -100.0f);

    // A tiny signal reads the floor, not less.
    module.reset();
    run (std::vector<float> (512, 1e-7f));
    EXPECT_EQ (module.getLevelDb(), -100.0f);
}

TEST_F (InputModuleTest, MuteSilencesEveryChannelWhileMeterAndTunerFollow)
{
    host.set ("input.mute", 1.0f);
    const auto out = run (test::sine (110.0, rate, 8192, 0.5), 0.25f);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (channel, i), 0.0f) << channel << " " << i;

    // The 25 Hz high-pass takes 0.22 dB off 110 Hz.
    EXPECT_NEAR (module.getLevelDb(), 20.0 * std::log10 (0.5 / std::hypot (1.0, 25.0 / 110.0)), 0.02);
    const auto pitch = module.getTuner().update (1000);
    ASSERT_TRUE (pitch.has_value());
    EXPECT_EQ (pitch->note, 45); // A2
    EXPECT_NEAR (pitch->cents, 0.0f, 1.0f);
}

TEST_F (InputModuleTest, TunerReadsTheFilteredInput)
{
    // 82.41 Hz (low E) 20 cents sharp, fed in blocks through the input.
    const double frequency = 440.0 * std::pow (2.0, (40 - 69 + 0.2) / 12.0);
    run (test::sine (frequency, rate, 4096 * 3, 0.3));
    const auto pitch = module.getTuner().update (0);
    ASSERT_TRUE (pitch.has_value());
    EXPECT_EQ (pitch->note, 40);
    // YIN with parabolic interpolation on a clean sine: within a cent.
    EXPECT_NEAR (pitch->cents, 20.0f, 1.0f);
}

TEST_F (InputModuleTest, ResetClearsTheFilterState)
{
    const auto signal = test::sine (200.0, rate, 512, 0.5);
    const auto first = run (signal);
    run (std::vector<float> (700, 0.9f)); // leaves a charged filter state
    module.reset();
    EXPECT_EQ (module.getLevelDb(), -100.0f);
    const auto again = run (signal);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (again.getSample (0, i), first.getSample (0, i)) << i;
}

TEST_F (InputModuleTest, NonFiniteInputDoesNotStickInTheFilter)
{
    std::vector<float> signal (512, 0.0f);
    signal[100] = std::numeric_limits<float>::quiet_NaN();
    run (signal);
    const auto out = run (test::sine (1000.0, rate, 1024, 0.5));
    EXPECT_TRUE (std::isfinite (out.getSample (0, 1023)));
    EXPECT_NEAR (module.getLevelDb(), -6.02, 0.05);
}

TEST (InputModuleUnattached, UnityGainAndNeverMuted)
{
    // The same signal through a module attached at 0 dB and unmuted: identical samples.
    juce::ScopedJuceInitialiser_GUI gui;
    InputModule unattached, attached;
    test::ParameterHost host { &attached };
    host.set ("input.gain", 0.0f);
    host.set ("input.mute", 0.0f);

    const auto signal = test::sine (1000.0, rate, 512, 0.5);
    juce::AudioBuffer<float> buffers[2];
    InputModule* modules[] = { &unattached, &attached };
    for (int m = 0; m < 2; ++m)
    {
        modules[m]->prepare (rate, 512);
        buffers[m].setSize (2, 512);
        buffers[m].copyFrom (0, 0, signal.data(), 512);
        buffers[m].copyFrom (1, 0, signal.data(), 512);
        modules[m]->process (juce::dsp::AudioBlock<float> (buffers[m]));
    }
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (buffers[0].getSample (0, i), buffers[1].getSample (0, i)) << i;
        ASSERT_EQ (buffers[0].getSample (1, i), signal[size_t (i)]) << i;
    }
    EXPECT_EQ (unattached.getLevelDb(), attached.getLevelDb());
}

} // namespace
} // namespace talvik::ampsim
