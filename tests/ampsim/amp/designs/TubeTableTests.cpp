/*
 * Pins down how tube names resolve to table rows, what a fresh AmpModel holds and how it copies,
 * and how doubles become bounded integers. Several results are compared with default-constructed
 * parameter structs, so a table row and the matching stage default cannot drift apart unnoticed.
 * The tests share no state and can run in any order.
 */
#include "ampsim/amp/AmpModel.h"
#include "ampsim/module/ParameterIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace talvik::ampsim
{
namespace
{
struct PreampTubeCase
{
    const char* name;
    double mu;
    bool pentode;
    double kG2;
};

TEST (AmpModelTubes, PreampNamesPickTheirRowCaseInsensitively)
{
    const PreampTubeCase cases[] {
        { "12AX7", 100.0, false, 0.0 }, { "ecc83", 100.0, false, 0.0 }, { "", 100.0, false, 0.0 },
        { "12ay7", 44.0, false, 0.0 },  { "6072", 44.0, false, 0.0 },   { "ECC81", 60.0, false, 0.0 },
        { "12at7", 60.0, false, 0.0 },  { "ecc82", 21.5, false, 0.0 },  { "12AU7", 21.5, false, 0.0 },
        { "EF86", 38.0, true, 4044.0 }, { "6267", 38.0, true, 4044.0 },
    };
    for (const auto& c : cases)
    {
        const auto row = AmpModel::tubeForName (c.name);
        // Compared exactly, without a tolerance, so a changed table value has to be changed here
        // too.
        EXPECT_EQ (row.mu, c.mu) << c.name;
        EXPECT_EQ (row.pentode, c.pentode) << c.name;
        EXPECT_EQ (row.kG2, c.kG2) << c.name;
    }
    // The default stage tube and the 12AX7 row are one and the same.
    EXPECT_EQ (AmpModel::tubeForName ("12AX7"), dsp::nonlinear::TriodeParameters {});
}

TEST (AmpModelTubes, PowerTubeLookup)
{
    const std::pair<const char*, const char*> cases[] {
        { "6L6GC", "6L6GC" }, { "5881", "6L6GC" }, { "el84", "EL84" },  { "El34", "EL34" }, { "6v6", "6V6" },
        { "KT88", "KT88" },   { "kt66", "KT66" },  { "6550", "6L6GC" }, { "", "6L6GC" },
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ (AmpModel::powerTubeForName (given).name, juce::String (expected)) << given;

    ASSERT_EQ (AmpModel::powerTubes().size(), 6u);
    EXPECT_EQ (&AmpModel::powerTubes(), &AmpModel::powerTubes());
    // The power stage's default pentode is the first row, so a design without a tube and one
    // with a 6L6GC share their constants.
    EXPECT_EQ (AmpModel::powerTubes().front().tube, dsp::nonlinear::PentodeParameters {});
}

TEST (AmpModelRecord, DefaultAndIndependentCopies)
{
    AmpModel model;
    EXPECT_TRUE (model.channels.empty());
    EXPECT_FALSE (model.powerAmp.hasPowerTubes);
    EXPECT_EQ (model.powerAmp.power.tube, AmpModel::powerTubeForName ("6L6GC").tube);
    EXPECT_EQ (model.labelColour.getARGB(), 0xffe8e8eau);

    AmpModel::Channel channel;
    EXPECT_EQ (channel.toneStack.r4, dsp::filters::ToneStackComponents::tweed().r4);
    channel.stages.resize (2);
    channel.toneNetwork = dsp::filters::PassiveNetwork::Topology {};
    channel.toneNetwork->elements.resize (3);
    model.channels.push_back (channel);

    // The edits reach a stage inside a channel and the element list inside its tone network. Were
    // either shared through a pointer, the original would show 1.0 ohm or no elements below.
    auto copy = model;
    copy.channels[0].stages[1].design.plateResistorOhms = 1.0;
    copy.channels[0].toneNetwork->elements.clear();
    EXPECT_EQ (model.channels[0].stages[1].design.plateResistorOhms, 100000.0);
    EXPECT_EQ (model.channels[0].toneNetwork->elements.size(), 3u);
}

TEST (ParameterIndex, ClampsBeforeTruncating)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // A count of 4 keeps the result in 0 to 3: 2.9 loses its fraction and gives 2, 9.0 is held at
    // 3, NaN gives 0. Casting NaN, infinity or 1e300 straight to int would be undefined behaviour.
    const std::pair<double, int> cases[] { { 0.0, 0 }, { 2.9, 2 }, { -0.5, 0 }, { 3.0, 3 },  { 9.0, 3 },
                                           { nan, 0 }, { inf, 3 }, { -inf, 0 }, { 1e300, 3 } };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ (parameterIndex (value, 4), expected) << value;
    // With a count of 0 there is no valid index, yet the result is 0 and not -1.
    EXPECT_EQ (parameterIndex (5.0, 0), 0);

    // As a double this limit rounds up to 2^64, which no longer fits the type, so the clamp has to
    // yield the integer limit itself.
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ (clampTruncate<std::uint64_t> (1e30, 0, top), top);
    EXPECT_EQ (clampTruncate<std::uint64_t> (-7.0, 0, top), 0u);
    EXPECT_EQ (clampTruncate<std::uint64_t> (nan, 0, top), 0u);
    EXPECT_EQ (clampTruncate<std::uint64_t> (12345.9, 0, top), 12345u);
    EXPECT_EQ (clampTruncate (-2.5, -1, 5), -1);
    // -0.7 is already within -1 to 5, and truncation goes toward zero.
    EXPECT_EQ (clampTruncate (-0.7, -1, 5), 0);
}

} // namespace
} // namespace talvik::ampsim
