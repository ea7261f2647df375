/*
 * Feeds hand-written JSON to AmpModel::fromJson and checks the model or the error that comes back.
 * Many tests are tables: record() wraps the keys under test in a valid record, read() parses it,
 * and a lambda picks one field out as a double, so that flags, indices and enum values can share a
 * table with real numbers. The tests go from top-level keys through stages, channels and tone
 * circuits to the power section. Values of the wrong type mostly fall back to a default and
 * numbers out of range are clamped, while faults in the record's structure give an error. The only
 * state kept between calls is the static text behind network().
 */
#include "ampsim/amp/AmpModel.h"
#include "dsp/nonlinear/TriodeStage.h"
#include "dsp/nonlinear/TubeSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace talvik::ampsim
{
namespace
{
using Field = std::function<double (const AmpModel&)>;

// A valid record: one channel read from the top level, plus the keys under test.
juce::String record (const std::string& extra)
{
    // The extra text is a list of JSON members without braces. The comma is added only when there
    // is such text. The two stages matter to the channel tests, where they set the highest valid
    // stage index.
    return juce::String (R"({"id": "test-amp", "name": "Test Amp", "stages": [{}, {}])") + (extra.empty() ? "" : ", ")
        + extra + "}";
}

// ASSERT cannot be used in a function that returns a value, so a failed read is recorded as a test
// failure and a default model is returned. The caller then carries on, and its own checks may fail
// as well.
AmpModel read (const juce::String& text)
{
    auto model = AmpModel::fromJson (text);
    EXPECT_TRUE (model.has_value()) << (model ? "" : model.error().message);
    return model ? *model : AmpModel {};
}

// One row of a table: the members to add to the record, the field to look at and the value it
// should have. The added text also labels the row when it fails.
struct KeyCase
{
    std::string extra;
    // Flags arrive as 0 or 1 and enums as their underlying number. A 32-bit colour also fits a
    // double exactly.
    Field field;
    double expected;
};

// Each row parses a record of its own, so no row depends on the ones before it. The comparison
// allows for the last few bits of rounding, which computed values such as milliamps turned into
// amps may need.
void runCases (const std::vector<KeyCase>& cases)
{
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (c.field (read (record (c.extra))), c.expected) << c.extra;
}

// at() throws on an empty list, so a model without channels fails the test instead of being read
// past its end. The reference is into the model passed in and must not outlive it.
const auto& firstChannel (const AmpModel& m) { return m.channels.at (0); }
const auto& firstStage (const AmpModel& m) { return m.channels.at (0).stages.at (0); }

// A key counts only when its JSON type fits: the string "2" and the value true both leave
// inputVolts at 1. Names are matched exactly, so "Original" with a capital gives 0, as if no
// origin were given, and the unknown taper "reverse" keeps the default of 1. Numbers of the right
// type are clamped instead of refused: gainCurve to 0.2 to 5 and masterRange to 0.05 to 1.
TEST (AmpReader, TopLevelKeysDefaultsAndClamps)
{
    // Rows with several flags pack them into one number. By default bass and master are on and
    // resonance and the rectifier switch are off, so 0 + 0 + 4 + 8 = 12; turning all four round
    // gives 1 + 2 = 3. In the row with "mid": 0 and "treble": "no" neither value is a boolean, so
    // both flags stay on, and only presence goes off: 1 + 2 + 0 = 3.
    runCases ({
        { "", [] (auto& m) { return m.inputVolts; }, 1.0 },
        { R"("inputVolts": 2)", [] (auto& m) { return m.inputVolts; }, 2.0 },
        { R"("inputVolts": "2")", [] (auto& m) { return m.inputVolts; }, 1.0 },
        { R"("inputVolts": true)", [] (auto& m) { return m.inputVolts; }, 1.0 },
        { "", [] (auto& m) { return m.masterFixed; }, 0.7 },
        { R"("masterFixed": 0.25)", [] (auto& m) { return m.masterFixed; }, 0.25 },
        { R"("outputTrimDb": -6.5)", [] (auto& m) { return m.outputTrimDb; }, -6.5 },
        { R"("minimumInnerRateHz": 176400)", [] (auto& m) { return m.minimumInnerRateHz; }, 176400.0 },
        { "", [] (auto& m) { return m.gainPotOhms; }, 1.0e6 },
        { R"("gainPotOhms": 250000)", [] (auto& m) { return m.gainPotOhms; }, 250000.0 },
        { "", [] (auto& m) { return m.origin; }, 0.0 },
        { R"("origin": "inspired")", [] (auto& m) { return m.origin; }, 1.0 },
        { R"("origin": "original")", [] (auto& m) { return m.origin; }, 2.0 },
        { R"("origin": "Original")", [] (auto& m) { return m.origin; }, 0.0 },
        { R"("origin": 2)", [] (auto& m) { return m.origin; }, 0.0 },
        { "", [] (auto& m) { return m.gainTaper; }, 1.0 },
        { R"("gainTaper": "linear")", [] (auto& m) { return m.gainTaper; }, 0.0 },
        { R"("gainTaper": "reverse")", [] (auto& m) { return m.gainTaper; }, 1.0 },
        { R"("masterTaper": "linear")", [] (auto& m) { return m.masterTaper; }, 0.0 },
        { "", [] (auto& m) { return m.gainCurve; }, 1.0 },
        { R"("gainCurve": 0.1)", [] (auto& m) { return m.gainCurve; }, 0.2 },
        { R"("gainCurve": 7)", [] (auto& m) { return m.gainCurve; }, 5.0 },
        { R"("gainCurve": 2.5)", [] (auto& m) { return m.gainCurve; }, 2.5 },
        { R"("masterRange": 0)", [] (auto& m) { return m.masterRange; }, 0.05 },
        { R"("masterRange": 2)", [] (auto& m) { return m.masterRange; }, 1.0 },
        { R"("masterRange": 0.6)", [] (auto& m) { return m.masterRange; }, 0.6 },
        { "", [] (auto& m) { return m.hasResonance + 2 * m.hasRectifierSwitch + 4 * m.hasBass + 8 * m.hasMaster; },
          12.0 },
        { R"("controls": {"resonance": true, "rectifier": true, "bass": false, "master": false})",
          [] (auto& m) { return m.hasResonance + 2 * m.hasRectifierSwitch + 4 * m.hasBass + 8 * m.hasMaster; }, 3.0 },
        { R"("controls": {"mid": 0, "treble": "no", "presence": false})",
          [] (auto& m) { return m.hasMid + 2 * m.hasTreble + 4 * m.hasPresence; }, 3.0 },
        { R"("face": {"labelColour": "ff102030"})", [] (auto& m) { return m.labelColour.getARGB(); }, 0xff102030u },
        { R"("face": {"labelColour": 5})", [] (auto& m) { return m.labelColour.getARGB(); }, 0xffe8e8eau },
    });

    // The JSON key "switch" lands in switchAsset, because switch is a reserved word in C++.
    const auto faced = read (record (R"("face": {"knob": "knob/a", "lamp": "lamp/b", "switch": "switch/c"})"));
    EXPECT_EQ (faced.knob, "knob/a");
    EXPECT_EQ (faced.lamp, "lamp/b");
    EXPECT_EQ (faced.switchAsset, "switch/c");
    // The additional "notes" and "source" keys do not make the record fail. Without a "face"
    // object the three asset names keep their defaults.
    const auto plain = read (record (R"("description": "Words", "notes": "ignored", "source": 3)"));
    EXPECT_EQ (plain.description, "Words");
    EXPECT_EQ (plain.knob, "knob/chicken-head-black");
    EXPECT_EQ (plain.lamp, "lamp/jewel-red");
    EXPECT_EQ (plain.switchAsset, "switch/toggle-chrome");
}

// Index limits differ: gainAfterStage runs from 0, while secondGainAfterStage and
// toneStackAfterStage may go down to -1. 1e300 does not fit an int, and C++ leaves such a
// conversion undefined, so it has to be limited while still a double. A channel's gainCurve is 0
// unless set; -1 also gives 0, but a positive 0.1 is raised to 0.2. The default of -1 for
// feedbackDb keeps a given 0 apart from a missing key. In the last row the channel's trim must be
// 0: reading -2 twice would add up to -4.
TEST (AmpReader, ChannelKeysAndIndexClamps)
{
    // The record's own object is the channel: two stages, so indices clamp to 1.
    runCases ({
        { "", [] (auto& m) { return firstChannel (m).gainAfterStage; }, 0.0 },
        { R"("gainAfterStage": 5)", [] (auto& m) { return firstChannel (m).gainAfterStage; }, 1.0 },
        { R"("gainAfterStage": -3)", [] (auto& m) { return firstChannel (m).gainAfterStage; }, 0.0 },
        { R"("gainAfterStage": 1.9)", [] (auto& m) { return firstChannel (m).gainAfterStage; }, 1.0 },
        { R"("gainAfterStage": 1e300)", [] (auto& m) { return firstChannel (m).gainAfterStage; }, 1.0 },
        { "", [] (auto& m) { return firstChannel (m).secondGainAfterStage; }, -1.0 },
        { R"("secondGainAfterStage": -5)", [] (auto& m) { return firstChannel (m).secondGainAfterStage; }, -1.0 },
        { R"("secondGainAfterStage": 0)", [] (auto& m) { return firstChannel (m).secondGainAfterStage; }, 0.0 },
        { R"("toneStackAfterStage": 7)", [] (auto& m) { return firstChannel (m).toneStackAfterStage; }, 1.0 },
        { R"("toneStackAfterStage": -9)", [] (auto& m) { return firstChannel (m).toneStackAfterStage; }, -1.0 },
        { "", [] (auto& m) { return firstChannel (m).gainCurve; }, 0.0 },
        { R"("gainCurve": -1)", [] (auto& m) { return firstChannel (m).gainCurve; }, 0.0 },
        { R"("gainCurve": 0.1)", [] (auto& m) { return firstChannel (m).gainCurve; }, 0.2 },
        { R"("gainCurve": 9)", [] (auto& m) { return firstChannel (m).gainCurve; }, 5.0 },
        { R"("gainCurve": 3)", [] (auto& m) { return firstChannel (m).gainCurve; }, 3.0 },
        { "", [] (auto& m) { return firstChannel (m).presenceMaxDb; }, -1.0 },
        { R"("presenceMaxDb": 4)", [] (auto& m) { return firstChannel (m).presenceMaxDb; }, 4.0 },
        { "", [] (auto& m) { return firstChannel (m).feedbackDb; }, -1.0 },
        { R"("feedbackDb": 0)", [] (auto& m) { return firstChannel (m).feedbackDb; }, 0.0 },
        { R"("brightShelfDb": 6, "brightSwitchable": true)",
          [] (auto& m) { return firstChannel (m).brightShelfDb + firstChannel (m).brightSwitchable; }, 7.0 },
        { R"("brightFarads": 1.2e-10)", [] (auto& m) { return firstChannel (m).brightFarads; }, 1.2e-10 },
        { R"("brightShuntOhms": 2200)", [] (auto& m) { return firstChannel (m).brightShuntOhms; }, 2200.0 },
        { R"("tightHz": 120)", [] (auto& m) { return firstChannel (m).tightHz; }, 120.0 },
        { R"("hasToneStack": false)", [] (auto& m) { return firstChannel (m).hasToneStack; }, 0.0 },
        // The design's trim applies once, though the record is also read as the channel.
        { R"("outputTrimDb": -2)", [] (auto& m) { return firstChannel (m).outputTrimDb + m.outputTrimDb; }, -2.0 },
    });
}

// Tube names are found whatever their case, so "12at7" gives the 12AT7 with a mu of 60. A flag
// needs a real boolean: "cathodeBypassed": 0 is a number and leaves the flag on.
TEST (AmpReader, StageKeys)
{
    // record() has a fixed list of stages, so these cases build their own record with the given
    // text as its single stage.
    const auto stageRecord = [] (const std::string& stage)
    { return juce::String (R"({"id": "s", "name": "S", "stages": [)") + stage + "]}"; };
    // Both the record builder and the field lookup stay in one full expression, so the temporary
    // model is still alive while the field is read.
    const auto stageField = [&] (const std::string& stage, const Field& field)
    { return field (read (stageRecord (stage))); };

    // The rows hold a whole stage object instead of extra record members. In the row with grid
    // keys the sum is the default leak of 1e6 plus 0; had the record's values been taken it would
    // be 5 + 5 = 10. The last two rows show that "intoGainPot" counts inside "network" and is
    // ignored directly on the stage.
    const struct
    {
        std::string stage;
        Field field;
        double expected;
    } cases[] {
        { "{}", [] (auto& m) { return firstStage (m).tube.mu; }, 100.0 },
        { R"({"tube": "12at7"})", [] (auto& m) { return firstStage (m).tube.mu; }, 60.0 },
        { R"({"tube": "EF86"})", [] (auto& m) { return firstStage (m).tube.kG2; }, 4044.0 },
        { R"({"inputGain": 0.5})", [] (auto& m) { return firstStage (m).inputGain; }, 0.5 },
        { R"({"supplyVolts": 250})", [] (auto& m) { return firstStage (m).design.supplyVolts; }, 250.0 },
        { R"({"plateResistorOhms": 220000})", [] (auto& m) { return firstStage (m).design.plateResistorOhms; },
          220000.0 },
        { R"({"cathodeResistorOhms": 820})", [] (auto& m) { return firstStage (m).design.cathodeResistorOhms; },
          820.0 },
        { R"({"cathodeBypassed": false})", [] (auto& m) { return firstStage (m).design.cathodeBypassed; }, 0.0 },
        { R"({"cathodeBypassed": 0})", [] (auto& m) { return firstStage (m).design.cathodeBypassed; }, 1.0 },
        { R"({"cathodeBypassHz": 700})", [] (auto& m) { return firstStage (m).design.cathodeBypassHz; }, 700.0 },
        { R"({"cathodeBypassFarads": 1e-6})", [] (auto& m) { return firstStage (m).design.cathodeBypassFarads; },
          1e-6 },
        { R"({"couplingHz": 7})", [] (auto& m) { return firstStage (m).design.couplingHz; }, 7.0 },
        { R"({"millerHz": 8000})", [] (auto& m) { return firstStage (m).design.millerHz; }, 8000.0 },
        { R"({"gridConductionVolts": 0.5})", [] (auto& m) { return firstStage (m).design.gridConductionVolts; }, 0.5 },
        { R"({"biasShiftAmount": 0.2})", [] (auto& m) { return firstStage (m).design.biasShiftAmount; }, 0.2 },
        { R"({"biasShiftReleaseMs": 40})", [] (auto& m) { return firstStage (m).design.biasShiftReleaseMs; }, 40.0 },
        { R"({"gridStopperOhms": 68000})", [] (auto& m) { return firstStage (m).design.gridStopperOhms; }, 68000.0 },
        { R"({"sourceOhms": 38000})", [] (auto& m) { return firstStage (m).design.sourceOhms; }, 38000.0 },
        { R"({"followerHeadroomVolts": 60})", [] (auto& m) { return firstStage (m).design.followerHeadroomVolts; },
          60.0 },
        { R"({"plateBypassFarads": 5e-10})", [] (auto& m) { return firstStage (m).design.plateBypassFarads; }, 5e-10 },
        { R"({"referencePlateVolts": 180})", [] (auto& m) { return firstStage (m).design.referencePlateVolts; },
          180.0 },
        { R"({"screenResistorOhms": 1e6})", [] (auto& m) { return firstStage (m).design.screenResistorOhms; }, 1e6 },
        // The engine sets these two; a record cannot.
        { R"({"gridLeakOhms": 5, "inputCouplingHz": 5, "gridCouplingHz": 5})",
          [] (auto& m) { return firstStage (m).design.gridLeakOhms + firstStage (m).design.gridCouplingHz; }, 1e6 },
        { "{}", [] (auto& m) { return firstStage (m).network.shuntOhms; }, 1e6 },
        { R"({"network": {"seriesOhms": 470000, "seriesBypassFarads": 4.7e-10, "shuntOhms": 1e5, "shuntBypassFarads": 1e-9}})",
          [] (auto& m)
          {
              const auto& n = firstStage (m).network;
              // One comparison covers all four parts, in the order series ohms, series bypass,
              // shunt ohms, shunt bypass. The result is a bool, hence the expected 1.0.
              return n == dsp::filters::DividerComponents { 470000, 4.7e-10, 1e5, 1e-9 };
          },
          1.0 },
        { R"({"network": {"intoGainPot": true}})", [] (auto& m) { return firstStage (m).intoGainPot; }, 1.0 },
        { R"({"intoGainPot": true})", [] (auto& m) { return firstStage (m).intoGainPot; }, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (stageField (c.stage, c.field), c.expected) << c.stage;
}

// Messages are compared word for word, so rewording one in the reader means changing it here too.
TEST (AmpReader, FailuresCarryCodeOneAndTheirText)
{
    // Empty text, an array and cut-off JSON share one message. "Channel Channel 2" is no slip: an
    // unnamed channel is called "Channel 2", counting from 1, and the message puts the word in
    // front of the name. A record read as its own channel appears under the design's name, Solo.
    // The number 7 in "channels" has no members and so is reported as a channel without stages.
    // One stage plus 16 repeats makes 17, one over the limit, which holds for driver stages as
    // well.
    const std::pair<juce::String, std::string> cases[] {
        { "", "Amp record is not a JSON object" },
        { "[1, 2]", "Amp record is not a JSON object" },
        { "{\"id\": ", "Amp record is not a JSON object" },
        { R"({"name": "N", "stages": [{}]})", "Amp record needs an id and a name" },
        { R"({"id": "i", "name": "", "stages": [{}]})", "Amp record needs an id and a name" },
        { R"({"id": "i", "name": 4, "stages": [{}]})", "Amp record needs an id and a name" },
        { R"({"id": "solo", "name": "Solo"})", "Channel Solo of solo has no stages" },
        { R"({"id": "solo", "name": "Solo", "stages": {}})", "Channel Solo of solo has no stages" },
        { R"({"id": "two", "name": "Two", "channels": [{"stages": [{}]}, {"stages": []}]})",
          "Channel Channel 2 of two has no stages" },
        { R"({"id": "two", "name": "Two", "channels": [{"name": "Lead"}]})", "Channel Lead of two has no stages" },
        { R"({"id": "two", "name": "Two", "channels": [7]})", "Channel Channel 1 of two has no stages" },
        { juce::String (R"({"id": "long", "name": "Long", "stages": [{})") + juce::String::repeatedString (",{}", 16)
              + "]}",
          "Amp record long has more than 16 stages in a row" },
        { juce::String (R"({"id": "deep", "name": "Deep", "stages": [{}], "powerAmp": {"driverStages": [{})")
              + juce::String::repeatedString (",{}", 16) + "]}}",
          "Amp record deep has more than 16 stages in a row" },
    };
    for (const auto& [text, message] : cases)
    {
        const auto model = AmpModel::fromJson (text);
        // The checks below read the error, which exists only when the read failed, so the test
        // must stop here otherwise.
        ASSERT_FALSE (model.has_value()) << text;
        EXPECT_EQ (model.error().code, core::ErrorCode::invalidInput);
        EXPECT_EQ (model.error().message, message) << text;
    }
}

// The reader has to measure size and depth on the raw text, since a record like the deep one must
// never reach the JSON parser.
TEST (AmpReader, DeepOrHugeTextIsRefusedBeforeParsing)
{
    // Opening and closing brackets are equal in number, so the text is well formed and its depth
    // is the one reason to refuse it. The value sits under "notes", a key that does not otherwise
    // affect the read.
    const auto nested = [] (int depth)
    { return record ("\"notes\": " + std::string ((size_t)depth, '[') + std::string ((size_t)depth, ']')); };
    // 40 lists inside the record's own object are 41 levels, which the limit must still let
    // through.
    EXPECT_TRUE (AmpModel::fromJson (nested (40)).has_value());
    // Deep enough to exhaust the stack in a recursive parser if it ever got there.
    const auto deep = AmpModel::fromJson (nested (200000));
    ASSERT_FALSE (deep.has_value());
    EXPECT_EQ (deep.error().code, core::ErrorCode::invalidInput);
    // Size and depth share this one message.
    EXPECT_EQ (deep.error().message, "Amp record is too large or too deeply nested");

    // Brackets inside strings (with escaped quotes) are text, not nesting.
    EXPECT_TRUE (AmpModel::fromJson (record ("\"notes\": \"\\\"" + std::string (500, '[') + "\"")).has_value());

    // The filler alone is 1024 * 1024 = 1048576 characters and the rest of the record comes on
    // top. It is one flat string, so the nesting cannot be what gets it refused.
    const auto huge = AmpModel::fromJson (record ("\"notes\": \"" + std::string (1024 * 1024, 'x') + "\""));
    ASSERT_FALSE (huge.has_value());
    EXPECT_EQ (huge.error().code, core::ErrorCode::invalidInput);
}

TEST (AmpReader, ChannelsAndTheirNames)
{
    // One stage plus 15 repeats is 16, the most that is allowed; the failure cases above cover 17.
    const auto sixteen = read (juce::String (R"({"id": "a", "name": "A", "stages": [{})")
                               + juce::String::repeatedString (",{}", 15) + "]}");
    EXPECT_EQ (firstChannel (sixteen).stages.size(), 16u);

    // A missing, an empty and a wrongly typed "channels" all mean the same: the record itself is
    // the one channel and takes the design's name. The texts end in a comma of their own because
    // they stand in front of "id".
    for (const char* channels : { "", R"("channels": [],)", R"("channels": 3,)" })
    {
        const auto model = read (juce::String ("{") + channels + R"("id": "a", "name": "Solo", "stages": [{}]})");
        // Stops before the index below when the list came out empty.
        ASSERT_EQ (model.channels.size(), 1u) << channels;
        EXPECT_EQ (model.channels[0].name, "Solo");
    }
    // Default names go by position in the list, not by a count of unnamed channels: the third
    // channel is "Channel 3" although it is only the second without a name.
    const auto unnamed = read (
        R"({"id": "a", "name": "A", "channels": [{"stages": [{}]}, {"name": "Lead", "stages": [{}, {}]}, {"stages": [{}]}]})");
    ASSERT_EQ (unnamed.channels.size(), 3u);
    // With a "channels" list the two trims are separate values. The design keeps -3 and the
    // channel 2; neither is added to or replaces the other.
    const auto trimmed = read (
        R"({"id": "a", "name": "A", "outputTrimDb": -3, "channels": [{"stages": [{}], "outputTrimDb": 2}]})");
    EXPECT_EQ (trimmed.outputTrimDb, -3.0);
    EXPECT_EQ (trimmed.channels[0].outputTrimDb, 2.0);
    EXPECT_EQ (unnamed.channels[0].name, "Channel 1");
    EXPECT_EQ (unnamed.channels[1].name, "Lead");
    EXPECT_EQ (unnamed.channels[1].stages.size(), 2u);
    EXPECT_EQ (unnamed.channels[2].name, "Channel 3");
    // A top-level "stages" is not a channel once "channels" has entries.
    const auto both = read (R"({"id": "a", "name": "A", "stages": [{}, {}, {}], "channels": [{"stages": [{}]}]})");
    ASSERT_EQ (both.channels.size(), 1u);
    // The top level has three stages and the channel one, so the size tells which list was used.
    EXPECT_EQ (both.channels[0].stages.size(), 1u);
}

// Builds a tone network of three elements between nodes 0 to 2, with the given members added to
// the last one, the pot. The added text may also repeat a key the pot already has, which the "var"
// cases below use.
const char* network (const char* control)
{
    // Static so that the returned pointer stays valid after the call. The next call overwrites the
    // text, so callers must copy it first, as they do here by joining it to a std::string at once.
    static std::string text;
    // The comma before the added members is fixed, so an empty argument leaves it in front of the
    // closing brace. The parser accepts that, and the test of inherited circuits depends on it.
    text = std::string (
               R"({"nodes": 3, "input": 1, "output": 2, "elements": [{"kind": "R", "from": 1, "to": 2, "value": 1e5},
        {"kind": "C", "from": 2, "to": 0, "value": 1e-8}, {"kind": "pot", "from": 2, "to": 0, "wiper": 1, "value": 1e6, )")
        + control + "}]}";
    return text.c_str();
}

TEST (AmpReader, ToneNetworkKeys)
{
    // The positions of the controls are fixed numbers: treble is 2 here, and bass and mid follow
    // below as 0 and 1.
    const auto model = read (
        record (std::string (R"("toneNetwork": )") + network (R"("control": "treble", "taper": "audio")")));
    // A reference into the model above, which therefore has to be a named variable and not a
    // temporary.
    const auto& topology = firstChannel (model).toneNetwork;
    ASSERT_TRUE (topology.has_value());
    EXPECT_EQ (topology->nodes, 3);
    EXPECT_EQ (topology->output, 2);
    ASSERT_EQ (topology->elements.size(), 3u);
    EXPECT_EQ (topology->elements[0].kind, dsp::filters::PassiveElement::resistor);
    // An element without a "control" key gets -1, the same value as one with an unknown control.
    EXPECT_EQ (topology->elements[0].control, -1);
    EXPECT_EQ (topology->elements[1].kind, dsp::filters::PassiveElement::capacitor);
    EXPECT_DOUBLE_EQ (topology->elements[1].value, 1e-8);
    const auto& pot = topology->elements[2];
    EXPECT_EQ (pot.kind, dsp::filters::PassiveElement::pot);
    EXPECT_EQ (pot.wiper, 1);
    EXPECT_EQ (pot.control, 2);
    EXPECT_EQ (pot.taper, dsp::filters::PassiveElement::audio);

    // A name that is not a tone control ("gain"), a number in place of a name and a missing key
    // all give -1. The number 1 is not taken as an index, although mid has that position.
    const std::pair<const char*, int> controls[] { { R"("control": "bass")", 0 },
                                                   { R"("control": "mid")", 1 },
                                                   { R"("control": "gain")", -1 },
                                                   { R"("control": 1)", -1 },
                                                   { R"("kind": "var")", -1 } };
    for (const auto& [extra, control] : controls)
    {
        const auto m = read (record (std::string (R"("toneNetwork": )") + network (extra)));
        EXPECT_EQ (firstChannel (m).toneNetwork->elements[2].control, control) << extra;
        // None of these rows gives a taper, and the default is linear.
        EXPECT_EQ (firstChannel (m).toneNetwork->elements[2].taper, dsp::filters::PassiveElement::linear) << extra;
    }
    // The added "kind" follows the pot's own, and the later of two equal keys wins. The temporary
    // model lives until the end of the statement, so the reference from firstChannel() may be used
    // within it but not kept.
    EXPECT_EQ (firstChannel (read (record (std::string (R"("toneNetwork": )") + network (R"("kind": "var")"))))
                   .toneNetwork->elements[2]
                   .kind,
               dsp::filters::PassiveElement::variableResistor);

    // A network without elements is dropped altogether, so a channel never holds an empty one from
    // such a record.
    EXPECT_FALSE (firstChannel (read (record (R"("toneNetwork": {"nodes": 3, "elements": []})"))).toneNetwork);
    EXPECT_FALSE (firstChannel (read (record (R"("toneNetwork": {"nodes": 3})"))).toneNetwork);
}

TEST (AmpReader, ChannelsInheritTheDesignsToneCircuit)
{
    // The design's network has three elements and the second channel's own has one, so the element
    // count shows which of them a channel received.
    const std::string top = std::string (R"("toneStack": {"r1": 1, "c3": 3}, "toneNetwork": )") + network ("");
    // The four channels cover the cases in turn: nothing of its own, only a network, only a stack,
    // and a stack key of the wrong type.
    const auto model = read (juce::String ("{") + top + R"(, "id": "t", "name": "T", "channels": [
        {"stages": [{}]},
        {"stages": [{}], "toneNetwork": {"elements": [{"kind": "R", "from": 1, "to": 0, "value": 5}]}},
        {"stages": [{}], "toneStack": {"r2": 2}},
        {"stages": [{}], "toneStack": 0}]})");
    ASSERT_EQ (model.channels.size(), 4u);
    // The baseline for stack values that a record leaves out.
    const auto tweed = dsp::filters::ToneStackComponents::tweed();

    // Neither own stack nor network: both the design's; missing stack keys stay tweed.
    EXPECT_EQ (model.channels[0].toneStack.r1, 1.0);
    // The second of the two given keys; r2 on the next line was not given and comes from the
    // baseline.
    EXPECT_EQ (model.channels[0].toneStack.c3, 3.0);
    EXPECT_EQ (model.channels[0].toneStack.r2, tweed.r2);
    ASSERT_TRUE (model.channels[0].toneNetwork);
    EXPECT_EQ (model.channels[0].toneNetwork->elements.size(), 3u);

    // Own network, no own stack: the design's stack, its own network.
    EXPECT_EQ (model.channels[1].toneStack.r1, 1.0);
    ASSERT_TRUE (model.channels[1].toneNetwork);
    EXPECT_EQ (model.channels[1].toneNetwork->elements.size(), 1u);

    // Own stack: tweed plus its own keys, and not the design's network.
    EXPECT_EQ (model.channels[2].toneStack.r2, 2.0);
    EXPECT_EQ (model.channels[2].toneStack.r1, tweed.r1);
    EXPECT_FALSE (model.channels[2].toneNetwork);

    // A "toneStack" key of another type still counts as the channel's own.
    EXPECT_EQ (model.channels[3].toneStack.r1, tweed.r1);
    EXPECT_FALSE (model.channels[3].toneNetwork);

    // A single top-level channel reads the record's circuit as its own.
    const auto solo = read (record (top));
    // The same circuit text, now in a record without "channels". The given r1 is taken and r3,
    // which is missing, is filled in from tweed as before.
    EXPECT_EQ (firstChannel (solo).toneStack.r1, 1.0);
    EXPECT_EQ (firstChannel (solo).toneStack.r3, tweed.r3);
    EXPECT_TRUE (firstChannel (solo).toneNetwork);
}

// Takes the members of the "powerAmp" object without its braces, just as record() does for the
// record as a whole.
juce::String powerRecord (const std::string& powerAmp) { return record ("\"powerAmp\": {" + powerAmp + "}"); }

TEST (AmpReader, PowerAmpWithoutTube)
{
    // A record without "powerAmp" and one with an empty tube name must both end up without a tube.
    // Giving a driver gain and a supply voltage does not change that, nor does it bring in a phase
    // inverter.
    for (const auto& text : { record (""), powerRecord (R"("driverGain": 12, "supplyVolts": 380, "tube": "")") })
    {
        const auto model = read (text);
        EXPECT_FALSE (model.powerAmp.hasPowerTubes);
        EXPECT_FALSE (model.powerAmp.hasPhaseInverter);
        EXPECT_TRUE (model.powerAmp.power.deviations.empty());
        // The ratio is worked out from the tube, so it stays 0 without one.
        EXPECT_EQ (model.outputImpedanceRatio, 0.0);
        EXPECT_TRUE (model.powerTube.isEmpty());
    }
    // The drive, supply, sag, presence and feedback values, the rectifier and the driver stages
    // are read with or without a power tube.
    const auto model = read (powerRecord (R"("driverGain": 12, "supplyVolts": 380, "sagAmount": 0.4,
        "presenceHz": 2500, "feedbackDb": 6, "supply": {"rectifier": "GZ34"},
        "driverStages": [{"tube": "12AT7"}, {}], "tubesPerSide": 3)"));
    EXPECT_EQ (model.powerAmp.driverGain, 12.0);
    EXPECT_EQ (model.powerAmp.supplyVolts, 380.0);
    EXPECT_EQ (model.powerAmp.sagAmount, 0.4);
    EXPECT_EQ (model.powerAmp.presenceHz, 2500.0);
    EXPECT_EQ (model.powerAmp.feedbackDb, 6.0);
    // Not given in the record, so this is the default.
    EXPECT_EQ (model.powerAmp.fullSwingVolts, 40.0);
    EXPECT_EQ (model.rectifier, "GZ34");
    ASSERT_EQ (model.driverStages.size(), 2u);
    // Driver stages look up their tube as preamp stages do: 60 is the mu of the 12AT7.
    EXPECT_EQ (model.driverStages[0].tube.mu, 60.0);
    // Without a tube the rest of the power section is not read.
    EXPECT_EQ (model.powerAmp.power.tubesPerSide, dsp::nonlinear::PowerStageDesign {}.tubesPerSide);
}

// For push-pull the ratio is the tube's figure * 2 / (tubes per side * load). Two EL34 per side
// into 1700 ohms give 15000 * 2 / (2 * 1700) = 15000 / 1700. Single-ended drops the factor 2:
// 38000 / 8000 = 4.75. A load of 10 ohms is first raised to 100, which also keeps the division
// away from zero. A missing load is filled in according to tube and layout, such as 3800 ohms for
// one 6L6GC per side.
TEST (AmpReader, PowerTubeKeys)
{
    // Plate and screen volts fall back to supplyVolts, and the added inverter runs at 0.8 of the
    // plate volts, 312 for 390. A positive biasVolts wins over the idle current, which then
    // becomes 0. A value of -5 does not count as a bias, so 55 mA stands as 0.055 A. Tubes per
    // side lose their fraction, 2.7 becoming 2, and are held between 1 and 16. "Cathode" with a
    // capital is not recognised and leaves the mode at 0.
    runCases ({
        // One 6L6GC per side into 4000 ohms: 22500 * 2 / 4000.
        { R"("powerAmp": {"tube": "6L6GC", "tubesPerSide": 1, "plateLoadOhms": 4000})",
          [] (auto& m) { return m.outputImpedanceRatio; }, 11.25 },
        { R"("powerAmp": {"tube": "6L6GC"})", [] (auto& m) { return m.powerAmp.power.idleAmps; }, 0.035 },
        { R"("powerAmp": {"tube": "6L6GC"})", [] (auto& m) { return m.powerAmp.power.biasVolts; }, 0.0 },
        { R"("powerAmp": {"tube": "6L6GC"})", [] (auto& m) { return m.powerAmp.power.tubesPerSide; }, 1.0 },
        { R"("powerAmp": {"tube": "6L6GC"})", [] (auto& m) { return m.powerAmp.power.plateLoadOhms; }, 3800.0 },
        { R"("powerAmp": {"tube": "EL34", "tubesPerSide": 2})", [] (auto& m) { return m.powerAmp.power.plateLoadOhms; },
          1700.0 },
        { R"("powerAmp": {"tube": "EL34", "tubesPerSide": 2})", [] (auto& m) { return m.outputImpedanceRatio; },
          15000.0 / 1700.0 },
        { R"("powerAmp": {"tube": "EL84", "topology": "single-ended"})",
          [] (auto& m) { return m.outputImpedanceRatio; }, 38000.0 / 8000.0 },
        { R"("powerAmp": {"tube": "EL84", "topology": "single-ended"})",
          [] (auto& m) { return m.powerAmp.power.topology; }, 1.0 },
        { R"("powerAmp": {"tube": "EL84", "topology": "push-pull"})",
          [] (auto& m) { return m.powerAmp.power.topology; }, 0.0 },
        { R"("powerAmp": {"tube": "EL84", "plateLoadOhms": 10})", [] (auto& m) { return m.outputImpedanceRatio; },
          38000.0 * 2 / 100.0 },
        { R"("powerAmp": {"tube": "6V6", "supplyVolts": 410})", [] (auto& m) { return m.powerAmp.power.plateVolts; },
          410.0 },
        { R"("powerAmp": {"tube": "6V6", "supplyVolts": 410})", [] (auto& m) { return m.powerAmp.power.screenVolts; },
          410.0 },
        { R"("powerAmp": {"tube": "6V6", "plateVolts": 390, "screenVolts": 380})",
          [] (auto& m) { return m.powerAmp.power.screenVolts; }, 380.0 },
        { R"("powerAmp": {"tube": "6V6", "plateVolts": 390})", [] (auto& m) { return m.powerAmp.inverter.supplyVolts; },
          0.8 * 390.0 },
        { R"("powerAmp": {"tube": "KT88", "idleMilliamps": 55})", [] (auto& m) { return m.powerAmp.power.idleAmps; },
          0.055 },
        { R"("powerAmp": {"tube": "KT88", "biasVolts": 50, "idleMilliamps": 55})",
          [] (auto& m) { return m.powerAmp.power.idleAmps; }, 0.0 },
        { R"("powerAmp": {"tube": "KT88", "biasVolts": 50})", [] (auto& m) { return m.powerAmp.power.biasVolts; },
          50.0 },
        { R"("powerAmp": {"tube": "KT88", "biasVolts": -5, "idleMilliamps": 55})",
          [] (auto& m) { return m.powerAmp.power.idleAmps; }, 0.055 },
        { R"("powerAmp": {"tube": "EL84", "biasMode": "cathode"})", [] (auto& m) { return m.powerAmp.power.biasMode; },
          1.0 },
        { R"("powerAmp": {"tube": "EL84", "biasMode": "Cathode"})", [] (auto& m) { return m.powerAmp.power.biasMode; },
          0.0 },
        { R"("powerAmp": {"tube": "EL84", "tubesPerSide": 2.7})",
          [] (auto& m) { return m.powerAmp.power.tubesPerSide; }, 2.0 },
        // Beyond any real amp; bounded so that a record cannot ask for a billion tubes.
        { R"("powerAmp": {"tube": "EL84", "tubesPerSide": 1e9, "matching": "typical"})",
          [] (auto& m) { return m.powerAmp.power.tubesPerSide; }, 16.0 },
        { R"("powerAmp": {"tube": "EL84", "tubesPerSide": -2})", [] (auto& m) { return m.powerAmp.power.tubesPerSide; },
          1.0 },
    });

    // Several names lead to one table row, and lower case is accepted. The model stores the row's
    // name and not the one given, so "5881" reads back as "6L6GC".
    for (const auto& [given, row] : { std::pair { "5881", "6L6GC" }, { "6550", "6L6GC" }, { "el34", "EL34" } })
    {
        const auto model = read (powerRecord (std::string (R"("tube": ")") + given + "\""));
        EXPECT_EQ (model.powerTube, row);
        EXPECT_TRUE (model.powerAmp.hasPowerTubes);
        // Compares with the table itself, so a changed tube fit needs no change here.
        EXPECT_EQ (model.powerAmp.power.tube, AmpModel::powerTubeForName (row).tube);
    }

    // The usual long-tailed pair is added when the record names none.
    const auto model = read (powerRecord (R"("tube": "6L6GC", "driverGain": 17, "plateVolts": 400)"));
    // The given driver gain of 17 stays, because the record has no "phaseInverter"; the next test
    // shows the opposite case.
    EXPECT_TRUE (model.powerAmp.hasPhaseInverter);
    EXPECT_EQ (model.powerAmp.driverGain, 17.0);
    // The supply is 0.8 * 400 = 320 volts. The other values are the defaults: both plate
    // resistors, the cathode and tail resistors and the load, in that order.
    EXPECT_EQ (model.powerAmp.inverter,
               (dsp::nonlinear::LongTailedPairDesign { 320.0, 82000.0, 100000.0, 470.0, 10000.0, 220000.0 }));
    EXPECT_EQ (model.powerAmp.inverterTube, AmpModel::tubeForName ("12AX7"));
}

// An explicit inverter decides the driver gain, whatever "driverGain" says.
TEST (AmpReader, PhaseInverterReplacesTheDriverGain)
{
    // Runs once with a power tube and once without, as the inverter is read in both cases. The
    // tube text brings its own comma because the other members follow it.
    for (const char* tube : { R"("tube": "6L6GC", )", "" })
    {
        const auto model = read (
            powerRecord (std::string (tube) + R"("driverGain": 99, "phaseInverter": {"supplyVolts": 330,
            "plateResistorOhms": 82000, "otherPlateResistorOhms": 100000, "cathodeResistorOhms": 820,
            "tailResistorOhms": 22000, "loadOhms": 470000, "tube": "12AT7",
            "inputNetwork": {"seriesOhms": 1e6, "shuntOhms": 1e6, "seriesBypassFarads": 1e-12}})"));
        // The same values as in the record above, in the order of the struct's members.
        const dsp::nonlinear::LongTailedPairDesign pair { 330.0, 82000.0, 100000.0, 820.0, 22000.0, 470000.0 };
        // The expected gain comes from the calculation in TriodeStage, so a change to its tube
        // maths does not break the exact comparison below.
        const auto point = dsp::nonlinear::TriodeStage::longTailedPair (pair, AmpModel::tubeForName ("12AT7"));
        EXPECT_EQ (model.powerAmp.inverter, pair);
        EXPECT_EQ (model.powerAmp.inverterTube.mu, 60.0);
        EXPECT_TRUE (model.powerAmp.hasPhaseInverter);
        // The two halves of the pair have unequal plate resistors and may differ in gain, so the
        // mean of both is used.
        EXPECT_DOUBLE_EQ (model.powerAmp.driverGain, 0.5 * (point.gainA + point.gainB));
        // A 12AT7 pair with these values gains some tens; far from the record's 99.
        EXPECT_GT (model.powerAmp.driverGain, 5.0);
        EXPECT_LT (model.powerAmp.driverGain, 60.0);
        // The shunt bypass is not given and stays 0.
        EXPECT_EQ (model.inverterInput, (dsp::filters::DividerComponents { 1e6, 1e-12, 1e6, 0.0 }));
    }
}

TEST (AmpReader, TubeSets)
{
    using dsp::nonlinear::makeTubeSet;
    using dsp::nonlinear::TubeMatching;
    // Two tubes per side in push-pull make a set of four. The keys are added after other members,
    // so a text that is not empty has to begin with a comma.
    const auto deviations = [] (const std::string& keys)
    { return read (powerRecord (R"("tube": "EL34", "tubesPerSide": 2)" + keys)).powerAmp.power.deviations; };

    // A list with one entry per tube takes precedence over the matching tier, here "unmatched".
    // Members left out of an entry are neutral: a scale of 1 or an offset of 0.
    const std::string four = R"(, "matching": "unmatched", "tubes": [{"currentScale": 1.1}, {"biasOffsetVolts": -0.5},
        {"muScale": 0.9}, {}])";
    const auto listed = deviations (four);
    // Stops before the indexing below if the list was not taken over.
    ASSERT_EQ (listed.size(), 4u);
    EXPECT_EQ (listed[0], (dsp::nonlinear::TubeDeviation { 1.1, 0.0, 1.0 }));
    EXPECT_EQ (listed[1], (dsp::nonlinear::TubeDeviation { 1.0, -0.5, 1.0 }));
    EXPECT_EQ (listed[2], (dsp::nonlinear::TubeDeviation { 1.0, 0.0, 0.9 }));
    EXPECT_EQ (listed[3], dsp::nonlinear::TubeDeviation {});

    // The largest seed there is, to which 1e300 is limited.
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    // Without a tier, or with "ideal", there are no deviations at all, whatever the seed. An
    // unknown tier counts as typical. The seed is 1 when missing or not a number, loses its
    // fraction (7.9 gives 7) and is held between 0 and the largest 64-bit value. The comparison
    // works because makeTubeSet() gives the same set for the same seed, count and tier.
    const struct
    {
        std::string keys;
        std::vector<dsp::nonlinear::TubeDeviation> expected;
    } cases[] {
        { "", {} },
        { R"(, "matching": "ideal", "toleranceSeed": 5)", {} },
        { R"(, "matching": "typical")", makeTubeSet (1, 4, TubeMatching::typical) },
        { R"(, "matching": "whatever", "toleranceSeed": 9)", makeTubeSet (9, 4, TubeMatching::typical) },
        { R"(, "matching": "matched", "toleranceSeed": 7.9)", makeTubeSet (7, 4, TubeMatching::matched) },
        { R"(, "matching": "unmatched", "toleranceSeed": -3)", makeTubeSet (0, 4, TubeMatching::unmatched) },
        { R"(, "matching": "unmatched", "toleranceSeed": 1e300)", makeTubeSet (top, 4, TubeMatching::unmatched) },
        { R"(, "matching": "unmatched", "toleranceSeed": "12")", makeTubeSet (1, 4, TubeMatching::unmatched) },
        // Three entries for four tubes: the list is ignored and the tier applies.
        { R"(, "matching": "typical", "tubes": [{}, {}, {"currentScale": 2}])",
          makeTubeSet (1, 4, TubeMatching::typical) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (deviations (c.keys), c.expected) << c.keys;

    // Single-ended with the default of one per side is a set of one tube, not two, and the seed is
    // again 1.
    const auto single = read (powerRecord (R"("tube": "EL84", "topology": "single-ended", "matching": "unmatched")"));
    EXPECT_EQ (single.powerAmp.power.deviations, makeTubeSet (1, 1, TubeMatching::unmatched));
}

} // namespace
} // namespace talvik::ampsim
