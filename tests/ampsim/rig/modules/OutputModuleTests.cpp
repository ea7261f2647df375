/*
 * Checks the output stage: a gain, a limiter with a look-ahead delay, and readings of level and
 * gain reduction. Tests set parameters on the host, prepare the module, pass a signal through
 * process, which works in place, and then look at the buffer and the readings. The delayed samples
 * stay in the module from one block to the next, so a signal comes out late and its tail appears
 * in whatever is processed next, unless a reset comes between.
 */
#include "ModuleHost.h"
#include "ampsim/rig/OutputModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvik::ampsim
{
namespace
{
// Consecutive calls of run feed one continuous stream, since the module lives as long as the test
// and keeps its look-ahead.
class OutputModuleTest : public ::testing::Test
{
protected:
    // Runs a stereo signal (the same on both sides unless given) through the module in blocks of
    // 512 and returns the buffer.
    juce::AudioBuffer<float> run (const std::vector<float>& left, const std::vector<float>* right = nullptr)
    {
        const int n = static_cast<int> (left.size());
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, left[size_t (i)]);
            buffer.setSample (1, i, right != nullptr ? (*right)[size_t (i)] : left[size_t (i)]);
        }
        // The last block may be short: 1000 samples go through as 512 and 488. An empty signal
        // would lead to no process call at all, so the test for an empty block calls process
        // itself.
        for (int start = 0; start < n; start += 512)
        {
            // The block only refers to the memory of the buffer, so the processed samples end up
            // in the buffer that is returned.
            juce::dsp::AudioBlock<float> block (buffer);
            module.process (block.getSubBlock (size_t (start), size_t (std::min (512, n - start))));
        }
        return buffer;
    }

    // Takes the largest magnitude over all channels from the given sample on. With no samples in
    // that span the result is 0.
    static float peakOf (const juce::AudioBuffer<float>& buffer, int from = 0)
    {
        float peak = 0.0f;
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = from; i < buffer.getNumSamples(); ++i)
                peak = std::max (peak, std::abs (buffer.getSample (channel, i)));
        return peak;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    OutputModule module;
    test::ParameterHost host { &module };
};

TEST (OutputModuleIdentity, IdentityParametersAndPanel)
{
    juce::ScopedJuceInitialiser_GUI gui;
    OutputModule module;
    const auto& info = module.getInfo();
    EXPECT_EQ (info.id, "output");
    EXPECT_TRUE (info.kind.isEmpty());
    EXPECT_EQ (info.index, 0);
    EXPECT_EQ (info.name, "Output");
    EXPECT_EQ (info.description, "Output level and limiter");
    EXPECT_EQ (info.type, ModuleType::output);
    EXPECT_FALSE (info.postCapable);
    // Before any audio the readings rest at their ends: -100 dB for the level and 0 dB for the
    // reduction. Neither needs prepare or a host.
    EXPECT_EQ (module.getLevelDb(), -100.0f);
    EXPECT_EQ (module.getGainReductionDb(), 0.0f);

    test::ParameterHost host { &module };
    EXPECT_EQ (host.parameterIds(), juce::StringArray ({ "output.gain", "output.limiter" }));
    auto* gain = dynamic_cast<juce::AudioParameterFloat*> (host.state.getParameter ("output.gain"));
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getName (100), "Output");
    EXPECT_EQ (gain->getLabel(), "dB");
    EXPECT_EQ (gain->range.start, -36.0f);
    EXPECT_EQ (gain->range.end, 12.0f);
    EXPECT_FLOAT_EQ (gain->range.interval, 0.1f);
    EXPECT_EQ (gain->range.skew, 1.0f);
    EXPECT_EQ (gain->get(), -3.0f);
    auto* limiter = dynamic_cast<juce::AudioParameterBool*> (host.state.getParameter ("output.limiter"));
    ASSERT_NE (limiter, nullptr);
    EXPECT_EQ (limiter->getName (100), "Limiter");
    EXPECT_TRUE (limiter->get());

    const auto panel = module.describe();
    EXPECT_EQ (panel.title, "Output");
    ASSERT_EQ (panel.sections.size(), 1u);
    EXPECT_EQ (panel.sections[0].title, "Output");
    const auto& controls = panel.sections[0].controls;
    ASSERT_EQ (controls.size(), 4u);
    EXPECT_EQ (controls[0].kind, plugins::ui::Control::parameter);
    EXPECT_EQ (controls[0].parameterId, "output.gain");
    EXPECT_EQ (controls[1].kind, plugins::ui::Control::parameter);
    EXPECT_EQ (controls[1].parameterId, "output.limiter");
    EXPECT_EQ (controls[2].kind, plugins::ui::Control::reductionMeter);
    EXPECT_EQ (controls[2].label, "GR");
    EXPECT_EQ (controls[3].kind, plugins::ui::Control::levelMeter);
    EXPECT_EQ (controls[3].label, "Level");
    for (const auto& control : controls)
        EXPECT_TRUE (control.help.isEmpty());

    // The meters read the module's readings.
    module.prepare (48000.0, 512);
    // The meters need a signal that moves both readings away from rest. 12 dB is a factor of 3.98,
    // so 0.9 becomes 3.58, some 11 dB above the ceiling of 0.966. The bound of -1 dB below is
    // loose on purpose of this margin.
    host.set ("output.gain", 12.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.9f, 512);
    module.process (juce::dsp::AudioBlock<float> (buffer));
    // Both readers must be set before they can be called.
    ASSERT_TRUE (controls[2].value && controls[3].value);
    EXPECT_EQ (controls[2].value(), module.getGainReductionDb());
    EXPECT_EQ (controls[3].value(), module.getLevelDb());
    EXPECT_LT (controls[2].value(), -1.0f);
}

TEST_F (OutputModuleTest, LatencyIsTheLookAheadWithTheLimiterOnOrOff)
{
    struct Case
    {
        double rate;
        int latency;
    };
    // ceil(2 ms x rate): 88.2 -> 89 and 96.
    const Case cases[] = { { 44100.0, 89 }, { 48000.0, 96 } };
    for (const auto& c : cases)
    {
        // The delay stays in place with the limiter off, so switching it does not shift the signal
        // in time.
        for (const bool limiterOn : { true, false })
        {
            host.set ("output.limiter", limiterOn ? 1.0f : 0.0f);
            // The default of -3 dB would scale the impulse; 0 dB lets it be compared exactly.
            host.set ("output.gain", 0.0f);
            module.prepare (c.rate, 512);
            EXPECT_EQ (module.getLatencySamples(), c.latency) << c.rate << " " << limiterOn;

            // A unit impulse comes out that many samples later, as it went in.
            std::vector<float> impulse (1024, 0.0f);
            // At 0.5 the impulse stays below the ceiling, so the limiter must return it bit for
            // bit. From sample 3 it moves to 92 at 44.1 kHz and to 99 at 48 kHz.
            impulse[3] = 0.5f;
            const auto out = run (impulse);
            for (int i = 0; i < 1024; ++i)
            {
                const float expected = i == 3 + c.latency ? 0.5f : 0.0f;
                ASSERT_EQ (out.getSample (0, i), expected) << c.rate << " " << limiterOn << " " << i;
                ASSERT_EQ (out.getSample (1, i), expected) << c.rate << " " << limiterOn << " " << i;
            }
            EXPECT_EQ (module.getLatencySamples(), c.latency);
        }
    }
}

TEST_F (OutputModuleTest, DefaultsLeaveAFullScaleSineUnlimited)
{
    module.prepare (48000.0, 512);
    // 1 kHz at 48 kHz has 48 samples per cycle, so a sample falls on the crest and the measured
    // peak is the true amplitude. Measuring from 1024 on skips the 96 silent samples of the delay.
    const auto out = run (test::sine (1000.0, 48000.0, 4096));
    // -3 dB is 0.7079 of full scale; the limiter at -0.3 dB does not touch it.
    EXPECT_NEAR (peakOf (out, 1024), std::pow (10.0, -0.15), 1e-4);
    EXPECT_EQ (module.getGainReductionDb(), 0.0f);
    // The level is a peak reading; the RMS of this sine would be about 3 dB lower.
    EXPECT_NEAR (module.getLevelDb(), -3.0f, 0.01f);
}

TEST_F (OutputModuleTest, LimiterKeepsBoostedPeaksBelowTheCeiling)
{
    module.prepare (48000.0, 512);
    // The sine now peaks at 3.98. Bringing that down to 0.966 takes about 12.3 dB of reduction,
    // hence the bound of -10 dB below.
    host.set ("output.gain", 12.0f);
    const auto out = run (test::sine (1000.0, 48000.0, 8192));
    const float ceiling = std::pow (10.0f, -0.3f / 20.0f); // 0.9661
    // The peak is taken from the first sample on, so the onset may not overshoot either: the
    // look-ahead lets the gain drop before the loud samples leave the delay.
    EXPECT_LE (peakOf (out), ceiling);
    // It limits, not mutes: the level sits within a dB of the ceiling.
    EXPECT_GT (module.getLevelDb(), -1.3f);
    EXPECT_LE (module.getLevelDb(), -0.3f + 1e-4f);
    EXPECT_LT (module.getGainReductionDb(), -10.0f);
}

TEST_F (OutputModuleTest, WithTheLimiterOffPeaksPassAboveFullScale)
{
    module.prepare (48000.0, 512);
    host.set ("output.gain", 12.0f);
    host.set ("output.limiter", 0.0f);
    const auto out = run (test::sine (1000.0, 48000.0, 8192));
    // 10^0.6 is 3.98: the samples are neither limited nor clipped at 1, and the level reads above
    // 0 dB.
    EXPECT_NEAR (peakOf (out), std::pow (10.0, 0.6), 1e-3);
    EXPECT_EQ (module.getGainReductionDb(), 0.0f);
    EXPECT_NEAR (module.getLevelDb(), 12.0f, 0.01f);
}

TEST_F (OutputModuleTest, SilentOrEmptyBlockReadsTheFloor)
{
    module.prepare (48000.0, 512);
    run (test::sine (1000.0, 48000.0, 1024));
    EXPECT_GT (module.getLevelDb(), -10.0f);
    // After the sine, 96 of its samples are still in the delay and come out in this block. The
    // next block is the first to hold nothing but silence.
    run (std::vector<float> (512, 0.0f)); // pushes the look-ahead out
    run (std::vector<float> (512, 0.0f));
    EXPECT_EQ (module.getLevelDb(), -100.0f);

    // Raises the reading again, so that the empty block has something to bring down: it must read
    // the floor, not hold the last level.
    run (test::sine (1000.0, 48000.0, 1024));
    juce::AudioBuffer<float> empty (2, 0);
    module.process (juce::dsp::AudioBlock<float> (empty));
    EXPECT_EQ (module.getLevelDb(), -100.0f);
}

TEST_F (OutputModuleTest, ResetClearsDelayAndReadings)
{
    module.prepare (48000.0, 512);
    host.set ("output.gain", 12.0f);
    // The last 96 of these samples are still inside the module when reset is called.
    run (test::sine (1000.0, 48000.0, 1000));
    EXPECT_LT (module.getGainReductionDb(), 0.0f);
    module.reset();
    EXPECT_EQ (module.getLevelDb(), -100.0f);
    EXPECT_EQ (module.getGainReductionDb(), 0.0f);
    // Nothing of the old signal is left in the look-ahead.
    const auto out = run (std::vector<float> (512, 0.0f));
    EXPECT_EQ (peakOf (out), 0.0f);
}

TEST_F (OutputModuleTest, ALoneChannelIsLimitedToo)
{
    module.prepare (48000.0, 512);
    host.set ("output.gain", 12.0f);
    const auto tone = test::sine (1000.0, 48000.0, 512);
    // run builds two channels, so this test calls process directly. Of the 512 samples the first
    // 96 are silent delay, which leaves more than eight cycles of the boosted tone to measure.
    juce::AudioBuffer<float> buffer (1, 512);
    buffer.copyFrom (0, 0, tone.data(), 512);
    module.process (juce::dsp::AudioBlock<float> (buffer));
    EXPECT_LE (peakOf (buffer), std::pow (10.0f, -0.3f / 20.0f));
    EXPECT_GT (peakOf (buffer), 0.9f);
}

TEST (OutputModuleUnattached, UnityGainAndLimiterOn)
{
    OutputModule module;
    module.prepare (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < 512; ++i)
    {
        buffer.setSample (0, i, i == 0 ? 0.5f : 0.0f);
        buffer.setSample (1, i, i == 0 ? 2.0f : 0.0f);
    }
    module.process (juce::dsp::AudioBlock<float> (buffer));
    // 0 dB, not the -3 dB default; the over-full right channel is caught at the ceiling and the
    // linked left channel goes down with it.
    const float ceiling = std::pow (10.0f, -0.3f / 20.0f);
    // Sample 0 comes out at 89, the latency at 44.1 kHz. The right channel needs a gain of 0.966 /
    // 2 = 0.483, and the same factor takes the left from 0.5 to 0.2415.
    EXPECT_NEAR (buffer.getSample (1, 89), ceiling, 1e-6f);
    EXPECT_NEAR (buffer.getSample (0, 89), 0.5f * ceiling / 2.0f, 1e-6f);
}

} // namespace
} // namespace talvik::ampsim
