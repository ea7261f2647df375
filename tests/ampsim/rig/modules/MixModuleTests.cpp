/*
 * Checks the mixer that sums two sources, each mono or stereo, into one stereo pair with a level,
 * pan and mute per input. The fixture holds a module attached to a parameter host; tests set
 * parameters there, call mix, mostly through run, and compare the output with PanGains or
 * closed-form values. The module remembers its gains between mix calls: the first block after a
 * reset takes the new gains at once, a later one glides to them from the previous block's. The
 * order of set, reset and run therefore decides what a test measures.
 */
#include "ModuleHost.h"
#include "ampsim/rig/MixModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace talvik::ampsim
{
namespace
{
using Source = MixModule::Source;

class MixModuleTest : public ::testing::Test
{
protected:
    struct Pair
    {
        std::vector<float> left, right;
    };

    // The sides may differ. Where a test hands over a null right pointer, the right value is mere
    // filler.
    static Pair constantPair (int n, float left, float right)
    {
        return { std::vector<float> (size_t (n), left), std::vector<float> (size_t (n), right) };
    }

    // The output starts at 99, so a sample that mix skips, or adds to instead of overwriting,
    // fails the comparison. In a Source the pointers are left, then right: a null right makes the
    // input mono, and {} stands for an input with nothing connected.
    Pair run (Source a, Source b, int n)
    {
        auto out = constantPair (n, 99.0f, 99.0f);
        module.mix (a, b, out.left.data(), out.right.data(), n);
        return out;
    }

    // Declaration order is construction order: JUCE has to be up before the host builds its
    // parameter state, and the module has to exist before the host collects its parameters and
    // attaches it.
    juce::ScopedJuceInitialiser_GUI gui;
    MixModule module { 0 };
    test::ParameterHost host { &module };
};

TEST (MixModuleIdentity, IdsNamesAndType)
{
    // Index 0 has the bare id and name; after that the id counts from 2 and the name from B, so
    // index 1 is "mix2" and "Mixer B".
    const char* ids[] = { "mix", "mix2", "mix3" };
    const char* names[] = { "Mixer", "Mixer B", "Mixer C" };
    for (int index = 0; index < 3; ++index)
    {
        const MixModule module (index);
        const auto& info = module.getInfo();
        EXPECT_EQ (info.id, ids[index]);
        EXPECT_EQ (info.name, names[index]);
        EXPECT_EQ (info.kind, "mix");
        EXPECT_EQ (info.index, index);
        EXPECT_EQ (info.description, "Brings two paths together: level, pan and mute per input");
        EXPECT_EQ (info.type, ModuleType::routing);
        EXPECT_FALSE (info.postCapable);
    }
}

TEST (MixModuleIdentity, ParametersAndPanel)
{
    // There is no fixture here, so the test brings JUCE up itself, ahead of the host.
    juce::ScopedJuceInitialiser_GUI gui;
    MixModule module (1);
    test::ParameterHost host { &module };

    // The comparison includes the order: all of input A, then all of input B, each as level, pan,
    // mute.
    EXPECT_EQ (
        host.parameterIds(),
        juce::StringArray ({ "mix2.aLevel", "mix2.aPan", "mix2.aMute", "mix2.bLevel", "mix2.bPan", "mix2.bMute" }));

    struct Expected
    {
        const char* id;
        const char* name;
        const char* label;
        float start, end, interval, defaultValue;
    };
    const Expected floats[] = {
        { "mix2.aLevel", "Mixer B A Level", "dB", -60.0f, 12.0f, 0.1f, 0.0f },
        { "mix2.aPan", "Mixer B A Pan", "", -1.0f, 1.0f, 0.01f, 0.0f },
        { "mix2.bLevel", "Mixer B B Level", "dB", -60.0f, 12.0f, 0.1f, 0.0f },
        { "mix2.bPan", "Mixer B B Pan", "", -1.0f, 1.0f, 0.01f, 0.0f },
    };
    for (const auto& e : floats)
    {
        // The cast gives null for an unknown id as well as for a parameter of another type, so the
        // assertion has to come before the first use.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (host.state.getParameter (e.id));
        ASSERT_NE (parameter, nullptr) << e.id;
        EXPECT_EQ (parameter->getName (100), e.name);
        EXPECT_EQ (parameter->getLabel(), e.label);
        EXPECT_EQ (parameter->range.start, e.start);
        EXPECT_EQ (parameter->range.end, e.end);
        EXPECT_FLOAT_EQ (parameter->range.interval, e.interval);
        // A skew of 1 keeps the mapping between the range and the host's 0 to 1 linear.
        EXPECT_EQ (parameter->range.skew, 1.0f);
        EXPECT_EQ (parameter->get(), e.defaultValue);
    }
    for (const char* id : { "mix2.aMute", "mix2.bMute" })
    {
        auto* mute = dynamic_cast<juce::AudioParameterBool*> (host.state.getParameter (id));
        ASSERT_NE (mute, nullptr) << id;
        EXPECT_FALSE (mute->get());
        EXPECT_EQ (mute->getVersionHint(), 1);
    }
    EXPECT_EQ (host.state.getParameter ("mix2.aMute")->getName (100), "Mixer B A Mute");

    const auto panel = module.describe();
    EXPECT_EQ (panel.title, "Mixer B");
    // The sizes are asserted, not just expected, because the loop below indexes sections and
    // controls directly.
    ASSERT_EQ (panel.sections.size(), 2u);
    const char* titles[] = { "Input A", "Input B" };
    const char* prefixes[] = { "mix2.a", "mix2.b" };
    for (size_t s = 0; s < 2; ++s)
    {
        const auto& section = panel.sections[s];
        EXPECT_EQ (section.title, titles[s]);
        EXPECT_FALSE (section.component);
        ASSERT_EQ (section.controls.size(), 3u);
        EXPECT_EQ (section.controls[0].parameterId, juce::String (prefixes[s]) + "Level");
        EXPECT_EQ (section.controls[0].help, "Level of this path. Two equal signals in the centre add up to +3 dB");
        EXPECT_EQ (section.controls[1].parameterId, juce::String (prefixes[s]) + "Pan");
        EXPECT_EQ (section.controls[1].help, "Position in the stereo image: left, centre, right");
        EXPECT_EQ (section.controls[2].parameterId, juce::String (prefixes[s]) + "Mute");
        EXPECT_TRUE (section.controls[2].help.isEmpty());
        for (const auto& control : section.controls)
        {
            EXPECT_EQ (control.kind, plugins::ui::Control::parameter);
            EXPECT_TRUE (control.label.isEmpty());
        }
    }
}

TEST_F (MixModuleTest, TwoEqualMonoInputsAtTheCentreAddUpToPlusThreeDecibels)
{
    // A mono 0.5 in the centre gives 0.5 x 0.7071 = 0.3536 on each side. Two of them add up to
    // 0.7071, which is 3 dB above 0.5.
    const auto a = constantPair (16, 0.5f, 0.0f);
    const auto b = constantPair (16, 0.5f, 0.0f);
    const auto out = run ({ a.left.data(), nullptr }, { b.left.data(), nullptr }, 16);
    for (size_t i = 0; i < 16; ++i)
    {
        EXPECT_NEAR (out.left[i], 0.5 * std::sqrt (2.0), 1e-6);
        EXPECT_NEAR (out.right[i], 0.5 * std::sqrt (2.0), 1e-6);
    }
}

TEST_F (MixModuleTest, StereoInputAtTheCentrePassesUnchanged)
{
    // Different values with opposite signs on the two sides would reveal swapped or blended
    // channels.
    const auto a = constantPair (8, 0.25f, -0.75f);
    const auto out = run ({ a.left.data(), a.right.data() }, {}, 8);
    // The law's hard right leaks cos(pi/2) in single precision, about 4e-8 of the right channel.
    EXPECT_NEAR (out.left.back(), 0.25f, 1e-7f);
    EXPECT_FLOAT_EQ (out.right.back(), -0.75f);
}

TEST_F (MixModuleTest, WithoutSourcesTheOutputIsSilent)
{
    // Having no input is not a reason to leave the buffers alone: the 99 from run must turn into
    // an exact 0 over the whole block.
    const auto out = run ({}, {}, 300);
    for (size_t i = 0; i < 300; ++i)
    {
        EXPECT_EQ (out.left[i], 0.0f) << i;
        EXPECT_EQ (out.right[i], 0.0f) << i;
    }
}

TEST_F (MixModuleTest, EmptyBlockWritesNothingAndKeepsTheGains)
{
    const auto a = constantPair (4, 1.0f, 0.0f);
    host.set ("mix.aPan", -1.0f);
    run ({ a.left.data(), nullptr }, {}, 4); // stores the gains of pan -1

    host.set ("mix.aPan", 1.0f);
    float left = 5.0f, right = 6.0f;
    // Zero and negative counts both count as empty. If either call stored the gains of pan 1, the
    // next block would start with a right gain of 1 instead of 0.25.
    module.mix ({ a.left.data(), nullptr }, {}, &left, &right, 0);
    module.mix ({ a.left.data(), nullptr }, {}, &left, &right, -1);
    EXPECT_EQ (left, 5.0f);
    EXPECT_EQ (right, 6.0f);

    // The glide still starts at pan -1: the first of four samples is three quarters of the way
    // from the left to the right.
    const auto out = run ({ a.left.data(), nullptr }, {}, 4);
    EXPECT_NEAR (out.right.front(), 0.25, 1e-6);
}

TEST_F (MixModuleTest, LevelMuteAndTheBottomOfTheRange)
{
    struct Case
    {
        float levelDb;
        bool mute;
        double expected; // left output for a mono 1 at the centre
    };
    // The lowest level is true silence, not a gain of 0.001. One step above it the level law
    // applies again: -59.9 dB is 0.00101, times 0.7071 for the centre gives 0.000715. Mute wins
    // over any level, and a level that is not a number counts as silence.
    const Case cases[] = {
        { -60.0f, false, 0.0 },
        { -59.9f, false, std::pow (10.0, -2.995) * std::sqrt (0.5) },
        { 6.0f, false, std::pow (10.0, 0.3) * std::sqrt (0.5) },
        { 6.0f, true, 0.0 },
        { std::numeric_limits<float>::quiet_NaN(), false, 0.0 },
    };
    const auto a = constantPair (8, 1.0f, 0.0f);
    for (const auto& c : cases)
    {
        // Writes the raw value the module reads. host.set would send the level through the
        // conversion to 0 to 1 first, which is no way to deliver a NaN.
        host.state.getRawParameterValue ("mix.aLevel")->store (c.levelDb);
        host.set ("mix.aMute", c.mute ? 1.0f : 0.0f);
        // Drops the gains of the previous case, so the block does not glide from them.
        module.reset();
        const auto out = run ({ a.left.data(), nullptr }, {}, 8);
        // Relative: single-precision pow and the pan gain each round to about 1e-7.
        EXPECT_NEAR (out.left.back(), c.expected, 2e-6 * c.expected + 1e-12) << c.levelDb << " " << c.mute;
        EXPECT_NEAR (out.right.back(), c.expected, 2e-6 * c.expected + 1e-12) << c.levelDb << " " << c.mute;
    }
}

TEST_F (MixModuleTest, GainsGlideLinearlyAcrossTheBlockAndItsChunks)
{
    // Long enough for three chunks, the last one short.
    const int n = 2 * MixModule::chunkSize + 77;
    const auto ones = constantPair (n, 1.0f, 1.0f);
    // One mono and one stereo source together exercise both kinds of gains: two for a, four for b.
    const Source a { ones.left.data(), nullptr };
    const Source b { ones.left.data(), ones.right.data() };

    module.reset();
    host.set ("mix.aPan", -1.0f);
    // -12 dB is a factor of 10^(-12/20) = 10^-0.6, about 0.251. With a at the hard left, the right
    // output is 0 + 0 + 0.251 from the first sample on.
    host.set ("mix.bLevel", -12.0f);
    auto out = run (a, b, n);
    // First block after reset: the new gains throughout.
    const auto aStart = PanGains::make (1.0f, -1.0f, false);
    const auto bStart = PanGains::make (std::pow (10.0f, -0.6f), 0.0f, true);
    for (int i = 0; i < n; i += 37)
        EXPECT_FLOAT_EQ (out.right[size_t (i)], aStart.leftToRight + bStart.leftToRight + bStart.rightToRight) << i;

    // Input a changes position and level at once, while b changes its position and keeps its -12
    // dB.
    host.set ("mix.aPan", 1.0f);
    host.set ("mix.aLevel", -6.0f);
    host.set ("mix.bPan", -0.5f);
    out = run (a, b, n);
    const auto aTarget = PanGains::make (std::pow (10.0f, -0.3f), 1.0f, false);
    const auto bTarget = PanGains::make (std::pow (10.0f, -0.6f), -0.5f, true);

    // The gains themselves move linearly, not the pan position or the decibels. Sample i has
    // covered (i + 1) / n of the way: in a block of 4 that is 0.25, 0.5, 0.75 and 1. The fraction
    // runs over the whole block, so a glide that restarted at a chunk border would miss these
    // values.
    auto law = [n] (float start, float target, int i) { return start + (target - start) * double (i + 1) / n; };
    for (int i = 0; i < n; ++i)
    {
        const double left = law (aStart.leftToLeft, aTarget.leftToLeft, i)
            + law (bStart.leftToLeft, bTarget.leftToLeft, i) + law (bStart.rightToLeft, bTarget.rightToLeft, i);
        const double right = law (aStart.leftToRight, aTarget.leftToRight, i)
            + law (bStart.leftToRight, bTarget.leftToRight, i) + law (bStart.rightToRight, bTarget.rightToRight, i);
        // Chunked evaluation in single precision: a few roundings of values below 2.
        EXPECT_NEAR (out.left[size_t (i)], left, 2e-6) << i;
        EXPECT_NEAR (out.right[size_t (i)], right, 2e-6) << i;
    }
    // The last sample uses the targets exactly.
    EXPECT_EQ (out.left.back(), aTarget.leftToLeft + (bTarget.leftToLeft + bTarget.rightToLeft));
    EXPECT_EQ (out.right.back(), aTarget.leftToRight + (bTarget.leftToRight + bTarget.rightToRight));
}

TEST_F (MixModuleTest, FirstBlockAfterResetJumpsThenTheNextGlides)
{
    const int n = 64;
    const auto ones = constantPair (n, 1.0f, 0.0f);
    const Source a { ones.left.data(), nullptr };

    module.reset();
    // At the hard left a mono signal has a right gain of exactly 0, so a glide from any other
    // position would leave a trace in this block.
    host.set ("mix.aPan", -1.0f);
    auto out = run (a, {}, n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (out.right[size_t (i)], 0.0f) << i;

    // The right gain now runs from 0 to 1 over 64 samples: the first one gets 1/64 = 0.0156, the
    // last one 1.
    host.set ("mix.aPan", 1.0f);
    out = run (a, {}, n);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR (out.right[size_t (i)], double (i + 1) / n, 1e-6) << i;
    // Mono at hard right: the left side keeps cos(pi/2) in single precision.
    EXPECT_FLOAT_EQ (out.left.back(), std::cos (1.5707964f));
    EXPECT_EQ (out.right.back(), 1.0f);
}

TEST_F (MixModuleTest, OutputMayBeAnInputPair)
{
    const int n = 600;
    auto a = constantPair (n, 0.0f, 0.0f);
    auto b = constantPair (n, 0.0f, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        a.left[size_t (i)] = std::sin (0.01f * float (i));
        a.right[size_t (i)] = std::cos (0.013f * float (i));
        b.left[size_t (i)] = 0.3f * std::sin (0.05f * float (i));
    }
    host.set ("mix.aPan", 0.3f);
    host.set ("mix.bPan", -0.7f);

    // A second module with the same settings writes to buffers of its own and serves as the
    // reference. Its index differs, hence the "mix3" prefix on its parameters.
    MixModule separate (2);
    test::ParameterHost separateHost { &separate };
    separateHost.set ("mix3.aPan", 0.3f);
    separateHost.set ("mix3.bPan", -0.7f);

    for (int block = 0; block < 2; ++block)
    {
        Pair expected = constantPair (n, 0.0f, 0.0f);
        // The reference has to go first, because the call after it overwrites a. That result is
        // then the input of both modules in the second block, and the samples must match bit for
        // bit.
        separate.mix ({ a.left.data(), a.right.data() }, { b.left.data(), nullptr }, expected.left.data(),
                      expected.right.data(), n);
        module.mix ({ a.left.data(), a.right.data() }, { b.left.data(), nullptr }, a.left.data(), a.right.data(), n);
        EXPECT_EQ (a.left, expected.left);
        EXPECT_EQ (a.right, expected.right);
        // Moving a from 0.3 to -0.2 makes the second block glide, so mixing in place is covered
        // with changing gains too.
        host.set ("mix.aPan", -0.2f);
        separateHost.set ("mix3.aPan", -0.2f);
    }
}

TEST (MixModuleUnattached, UnityGainAtTheCentre)
{
    MixModule module (0);
    module.prepare (48000.0, 512);
    const std::vector<float> in (8, 1.0f);
    std::vector<float> left (8), right (8);
    // Without a host the module uses 0 dB, centre and no mute. The mono input adds 0.7071 to each
    // side and the stereo input 1, which makes 1.7071. All the sources may share one buffer.
    module.mix ({ in.data(), nullptr }, { in.data(), in.data() }, left.data(), right.data(), 8);
    EXPECT_NEAR (left.back(), std::sqrt (0.5) + 1.0, 1e-6);
    EXPECT_NEAR (right.back(), std::sqrt (0.5) + 1.0, 1e-6);
}

} // namespace
} // namespace talvik::ampsim
