/*
 * Checks the module that places a mono or stereo path in the stereo image, with a position and a
 * level, working in place on two channel buffers. The fixture attaches the module to a host; tests
 * set parameters there, call run and compare the result with PanGains or a closed form. The module
 * keeps the gains of the last block and glides from them to new ones within the next. After
 * prepare or reset there is nothing to glide from, so a change applies at once.
 */
#include "ModuleHost.h"
#include "ampsim/rig/PanModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace talvik::ampsim
{
namespace
{
class PanModuleTest : public ::testing::Test
{
protected:
    // Runs n samples of a constant 1 on the left (mono) or on both channels (stereo through
    // the given channel values) and returns the pair.
    struct Pair
    {
        std::vector<float> left, right;
    };

    // The buffers are input and output in one. For a mono path the right one starts at 123, a
    // value that must neither enter the result nor remain in it.
    Pair run (int n, bool stereo, float leftValue = 1.0f, float rightValue = 0.5f)
    {
        Pair pair { std::vector<float> (static_cast<size_t> (n), leftValue),
                    std::vector<float> (static_cast<size_t> (n), stereo ? rightValue : 123.0f) };
        module.pan (pair.left.data(), pair.right.data(), stereo, n);
        return pair;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    PanModule module { 0 };
    // The host takes the module's address and attaches it while being built, so it has to stay
    // below the module.
    test::ParameterHost host { &module };
};

TEST (PanModuleIdentity, IdsNamesAndType)
{
    // The numbering starts at the second module: index 1 is "pan2" and "Pan B", index 3 is "pan4"
    // and "Pan D".
    const char* ids[] = { "pan", "pan2", "pan3", "pan4" };
    const char* names[] = { "Pan", "Pan B", "Pan C", "Pan D" };
    for (int index = 0; index < 4; ++index)
    {
        const PanModule module (index);
        const auto& info = module.getInfo();
        EXPECT_EQ (info.id, ids[index]);
        EXPECT_EQ (info.name, names[index]);
        EXPECT_EQ (info.kind, "pan");
        EXPECT_EQ (info.index, index);
        EXPECT_EQ (info.description, "Places a path in the stereo image");
        EXPECT_EQ (info.type, ModuleType::routing);
        EXPECT_FALSE (info.postCapable);
        EXPECT_EQ (module.getLatencySamples(), 0);
    }
}

TEST (PanModuleIdentity, ParametersAndPanel)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PanModule module (2);
    test::ParameterHost host { &module };

    // Position comes before level, and the comparison holds that order.
    EXPECT_EQ (host.parameterIds(), juce::StringArray ({ "pan3.pan", "pan3.level" }));

    auto* position = dynamic_cast<juce::AudioParameterFloat*> (host.state.getParameter ("pan3.pan"));
    auto* level = dynamic_cast<juce::AudioParameterFloat*> (host.state.getParameter ("pan3.level"));
    ASSERT_NE (position, nullptr);
    ASSERT_NE (level, nullptr);
    EXPECT_EQ (position->getName (100), "Pan C Position");
    EXPECT_EQ (level->getName (100), "Pan C Level");
    EXPECT_EQ (position->getLabel(), "");
    EXPECT_EQ (level->getLabel(), "dB");
    EXPECT_EQ (position->range.start, -1.0f);
    EXPECT_EQ (position->range.end, 1.0f);
    EXPECT_FLOAT_EQ (position->range.interval, 0.01f);
    EXPECT_EQ (level->range.start, -60.0f);
    EXPECT_EQ (level->range.end, 12.0f);
    EXPECT_FLOAT_EQ (level->range.interval, 0.1f);
    EXPECT_EQ (position->get(), 0.0f);
    EXPECT_EQ (level->get(), 0.0f);
    EXPECT_EQ (position->getVersionHint(), 1);

    const auto panel = module.describe();
    EXPECT_EQ (panel.title, "Pan C");
    ASSERT_EQ (panel.sections.size(), 1u);
    EXPECT_EQ (panel.sections[0].title, "Pan");
    ASSERT_EQ (panel.sections[0].controls.size(), 2u);
    EXPECT_EQ (panel.sections[0].controls[0].kind, plugins::ui::Control::parameter);
    EXPECT_EQ (panel.sections[0].controls[0].parameterId, "pan3.pan");
    EXPECT_EQ (panel.sections[0].controls[0].help, "Position in the stereo image: left, centre, right");
    EXPECT_EQ (panel.sections[0].controls[1].parameterId, "pan3.level");
    EXPECT_TRUE (panel.sections[0].controls[1].help.isEmpty());
    EXPECT_TRUE (panel.sections[0].controls[1].label.isEmpty());
}

TEST_F (PanModuleTest, MonoPathLeavesStereoWithBothChannelsWritten)
{
    // Position 0.5 is an angle of 67.5 degrees, with a cosine of 0.383 and a sine of 0.924. The
    // input of 0.5 thus becomes 0.191 on the left and 0.462 on the right.
    host.set ("pan.pan", 0.5f);
    const auto pair = run (64, false, 0.5f);
    const auto expected = PanGains::make (1.0f, 0.5f, false);
    for (size_t i = 0; i < pair.left.size(); ++i)
    {
        // The incoming right channel (123) is ignored.
        EXPECT_FLOAT_EQ (pair.left[i], 0.5f * expected.leftToLeft) << i;
        EXPECT_FLOAT_EQ (pair.right[i], 0.5f * expected.leftToRight) << i;
    }
}

TEST_F (PanModuleTest, StereoPathMixesBothChannels)
{
    // Turned to the left, the left channel stays put and the right one crosses over: its own
    // position is 2 x -0.4 + 1 = 0.2, or 54 degrees. With -6 dB, a factor of 0.501, the left
    // output is 0.501 x 0.75 - 0.295 x 0.25 = 0.302.
    host.set ("pan.pan", -0.4f);
    host.set ("pan.level", -6.0f);
    const auto pair = run (32, true, 0.75f, -0.25f);
    const auto g = PanGains::make (std::pow (10.0f, -0.3f), -0.4f, true);
    EXPECT_FLOAT_EQ (pair.left.back(), g.leftToLeft * 0.75f + g.rightToLeft * -0.25f);
    EXPECT_FLOAT_EQ (pair.right.back(), g.leftToRight * 0.75f + g.rightToRight * -0.25f);
    // This is the module's first block, so its first sample already has the final gains.
    EXPECT_FLOAT_EQ (pair.left.front(), pair.left.back());
}

TEST_F (PanModuleTest, ChangeGlidesAcrossExactlyOneBlock)
{
    module.prepare (48000.0, 512);
    host.set ("pan.pan", -1.0f);

    // First block after prepare: no glide from the identity, the new position at once.
    auto pair = run (100, false);
    for (size_t i = 0; i < 100; ++i)
    {
        EXPECT_EQ (pair.left[i], 1.0f) << i;
        EXPECT_EQ (pair.right[i], 0.0f) << i;
    }

    // The left gain now falls from 1 to about 0 while the right one rises from 0 to 1: sample 0
    // gets 0.99 and 0.01, sample 49 half of each, sample 99 the target.
    host.set ("pan.pan", 1.0f);
    const int n = 100;
    pair = run (n, false);
    const auto target = PanGains::make (1.0f, 1.0f, false);
    for (int i = 0; i < n; ++i)
    {
        // gain(i) = start + (target - start)(i + 1)/n; float arithmetic stays within 1e-6 of it.
        const double t = double (i + 1) / n;
        EXPECT_NEAR (pair.left[size_t (i)], 1.0 + (target.leftToLeft - 1.0) * t, 1e-6) << i;
        EXPECT_NEAR (pair.right[size_t (i)], 0.0 + (target.leftToRight - 0.0) * t, 1e-6) << i;
    }
    // The last sample must equal the target exactly, not just within rounding, so that the next
    // block continues without a step.
    EXPECT_EQ (pair.left.back(), target.leftToLeft);
    EXPECT_EQ (pair.right.back(), target.leftToRight);

    // Settled: the next block holds the target throughout.
    pair = run (10, false);
    EXPECT_EQ (pair.left.front(), target.leftToLeft);
    EXPECT_EQ (pair.right.front(), 1.0f);

    // reset forgets the last gains: the next change applies at once.
    module.reset();
    // From the hard right to the centre, a glide over ten samples would start with a left gain
    // near 0.07. Without one the first sample has the full 0.7071.
    host.set ("pan.pan", 0.0f);
    pair = run (10, false);
    EXPECT_FLOAT_EQ (pair.left.front(), 0.70710677f);
}

TEST_F (PanModuleTest, BottomOfTheLevelRangeSilences)
{
    struct Case
    {
        float levelDb;
        double expected; // left gain at the centre
    };
    // -60 dB is silence, while -59.9 dB still follows the level law: 0.00101 x 0.7071 = 0.000715.
    // The top of the range gives 3.98 x 0.7071 = 2.815, and a level that is not a number is
    // treated as silence.
    const Case cases[] = {
        { -60.0f, 0.0 },
        { -59.9f, std::pow (10.0, -59.9 / 20.0) * std::sqrt (0.5) },
        { 12.0f, std::pow (10.0, 0.6) * std::sqrt (0.5) },
        { std::numeric_limits<float>::quiet_NaN(), 0.0 },
    };
    for (const auto& c : cases)
    {
        // Stores the raw value directly, since a NaN is not meant to pass through the host's 0 to
        // 1 conversion. The reset after it keeps the block from gliding out of the previous case.
        host.state.getRawParameterValue ("pan.level")->store (c.levelDb);
        module.reset();
        const auto pair = run (8, false);
        // Relative: single-precision pow and the pan gain each round to about 1e-7.
        EXPECT_NEAR (pair.left.back(), c.expected, 2e-6 * c.expected + 1e-12) << c.levelDb;
    }
}

TEST_F (PanModuleTest, EmptyBlockChangesNothing)
{
    module.reset();
    host.set ("pan.pan", 1.0f);
    float left = 7.0f, right = 8.0f;
    // A count of zero or less is an empty block: the samples keep their 7 and 8 even though the
    // position has changed.
    module.pan (&left, &right, false, 0);
    module.pan (&left, &right, false, -5);
    EXPECT_EQ (left, 7.0f);
    EXPECT_EQ (right, 8.0f);
    // No gains were stored: the next block starts at its target without a glide.
    const auto pair = run (4, false);
    EXPECT_EQ (pair.left.front(), pair.left.back());
}

TEST (PanModuleUnattached, PassesAMonoSignalToTheCentreAtUnityGain)
{
    PanModule module (1);
    module.prepare (44100.0, 64);
    std::vector<float> left (16, 1.0f), right (16, 0.0f);
    // Without a host the position is the centre and the level 0 dB. A mono 1 becomes 0.7071 on
    // both sides, whose squares add up to 1, so the power is kept.
    module.pan (left.data(), right.data(), false, 16);
    EXPECT_FLOAT_EQ (left.back(), 0.70710677f);
    EXPECT_FLOAT_EQ (right.back(), 0.70710677f);
}

} // namespace
} // namespace talvik::ampsim
