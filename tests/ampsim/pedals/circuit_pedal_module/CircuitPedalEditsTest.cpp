#include "PedalRig.h"
#include "ampsim/pedals/PedalSchematic.h"
#include "tests/ampsim/GermanTables.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace talvik::ampsim
{
namespace
{
using test::PedalRig;
using K = dsp::circuit::NonlinearCircuit::ElementKind;

const juce::String unstable =
    "With this value the circuit becomes unstable (it oscillates or cannot be computed in real time).";
const juce::String unsolvable = "With this value the circuit can no longer be solved.";

// Records of one element at node 1, which is also the output: a resistor, a supply whose volts are
// the output (40 V: in range 20 V to 80 V, above 60 V it runs away), a 1N4148 (stock choice 0)
// and an inductor of a negative stock value, which the solver refuses until it is positive.
std::vector<CircuitPedal> fixtureRecords()
{
    auto diode = test::fixtureRecord ("d", K::diode, 0.0);
    diode.topology.diodes = { { 2.52e-9, 1.752 } };
    return { test::fixtureRecord ("r", K::resistor, 1e6), test::fixtureRecord ("s", K::supply, 40.0), diode,
             test::fixtureRecord ("l", K::inductor, -1e-3) };
}

struct Edits : ::testing::Test
{
    PedalRig rig { std::make_unique<CircuitPedalModule> (test::fixtureSetup(), 0, fixtureRecords()) };
    CircuitPedalModule& pedal = rig.pedal();
    EditableCircuit& circuit = pedal;

    Edits() { pedal.prepare (48000.0, 512); }
    void select (const juce::String& id)
    {
        const auto& models = pedal.getModels();
        const auto at = std::find_if (models.begin(), models.end(), [&] (const CircuitPedal& r) { return r.id == id; });
        rig.set ("fixture.model", static_cast<float> (at - models.begin()));
    }
    std::vector<float> play()
    {
        std::vector<float> block (512, 0.1f);
        test::play (pedal, block);
        return block;
    }
    // Hands the changes over and plays past the 15 ms fade, so the next one can follow.
    void apply()
    {
        circuit.applyCircuitNow();
        play();
        play();
    }
};

TEST_F (Edits, PartValuesRecordedDroppedOrRefused)
{
    struct Case
    {
        const char* model;
        const char* part;
        double value;
        bool accepted;
        const char* message; // when refused
        bool recorded; // an edit of the part afterwards
    };
    const Case cases[] = {
        { "r", "e0", 2.2e6, true, "", true },
        { "r", "e0", 1e6 * (1.0 + 5e-10), true, "", false }, // within 1e-9 of stock: no edit
        { "r", "e0", 1e9, false, "R1 must be between 20 k\xce\xa9 and 50 M\xce\xa9", false },
        { "r", "e7", 1.0, false, "This circuit has no such part", false },
        { "d", "e0.type", 1e-22, true, "", false }, // a stock choice of 0: 1e-21 absolute
        { "d", "e0.type", 1e-20, true, "", true },
        { "d", "e0.type", 2.0, true, "", true },
        { "s", "e0", 50.0, true, "", true },
        { "s", "e0", 70.0, false, unstable.toRawUTF8(), false }, // 70 V out: runs away
        { "l", "e0", -0.01, false, unsolvable.toRawUTF8(), false },
        { "l", "e0", 1e-6, true, "", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.model) + " " + c.part + " = " + juce::String (c.value));
        circuit.setCircuitEdits ({});
        select (c.model);
        const auto generation = pedal.getEditGeneration();
        const auto result = circuit.setCircuitValue (c.part, c.value);
        ASSERT_EQ (result.has_value(), c.accepted);
        if (! c.accepted)
        {
            EXPECT_EQ (juce::String::fromUTF8 (result.error().message.c_str()), juce::String::fromUTF8 (c.message));
            EXPECT_TRUE (circuit.getCircuitEdits().isEmpty());
        }
        else
            EXPECT_GT (pedal.getEditGeneration(), generation);
        EXPECT_EQ (circuit.hasCircuitEdits(), c.recorded);
        EXPECT_EQ (circuit.getCircuitEdits().has (c.model, c.part), c.recorded);
        if (const auto* shown = circuit.describeCircuit().find (c.part))
        {
            EXPECT_EQ (shown->edited, c.recorded);
        }
    }
}

TEST_F (Edits, EachRecordKeepsItsEditsAndCompareShowsTheEditedCircuit)
{
    select ("r");
    ASSERT_TRUE (circuit.setCircuitValue ("e0", 2.2e6).has_value());
    select ("s");
    EXPECT_FALSE (circuit.hasCircuitEdits());
    ASSERT_TRUE (circuit.setCircuitValue ("e0", 30.0).has_value());
    select ("r");
    EXPECT_TRUE (circuit.hasCircuitEdits());

    circuit.setCircuitCompare (true);
    EXPECT_EQ (circuit.describeCircuit().find ("e0")->value, 2.2e6);
    EXPECT_TRUE (circuit.hasCircuitEdits());
    circuit.resetCircuit();
    EXPECT_FALSE (circuit.hasCircuitEdits());
    select ("s");
    EXPECT_TRUE (circuit.hasCircuitEdits()) << "another record's edits stay";
    circuit.resetCircuitValue ("e0");
    EXPECT_TRUE (circuit.getCircuitEdits().isEmpty());

    // The one default the pedal keeps: no activity readings.
    circuit.setCircuitActivityEnabled (true);
    EXPECT_TRUE (circuit.readCircuitActivity().sections.empty());
}

// With compare on no sound check runs: the edit is kept, and the circuit runs away once it plays.
TEST_F (Edits, CompareOnTakesAValueThatRunsAwayWhenPlayed)
{
    select ("s");
    EXPECT_NEAR (play()[10], 40.0f, 1e-3f);
    circuit.setCircuitCompare (true);
    apply();
    ASSERT_TRUE (circuit.setCircuitValue ("e0", 70.0).has_value());
    EXPECT_TRUE (circuit.hasCircuitEdits());
    apply();
    EXPECT_NEAR (play()[10], 40.0f, 1e-3f) << "the stock circuit plays";
    EXPECT_FALSE (pedal.isCircuitTripped());
    EXPECT_TRUE (circuit.describeCircuit().status.isEmpty());

    circuit.setCircuitCompare (false);
    apply();
    EXPECT_TRUE (pedal.isCircuitTripped());
    EXPECT_EQ (circuit.describeCircuit().status,
               "This circuit ran away and is muted. Change or reset the modified parts.");
    circuit.resetCircuit();
    apply();
    EXPECT_FALSE (pedal.isCircuitTripped());
    EXPECT_NEAR (play()[10], 40.0f, 1e-3f);
}

TEST_F (Edits, EqualEditsRebuildNothing)
{
    select ("r");
    ASSERT_TRUE (circuit.setCircuitValue ("e0", 2.2e6).has_value());
    const auto generation = pedal.getEditGeneration();
    circuit.setCircuitEdits (circuit.getCircuitEdits());
    EXPECT_EQ (pedal.getEditGeneration(), generation);
    circuit.setCircuitCompare (false);
    EXPECT_EQ (pedal.getEditGeneration(), generation);
}

// Restored edits are outside input: what the part or the solver refuses goes, the rest plays.
TEST_F (Edits, RestoredEditsThatWouldNotPlayAreDropped)
{
    CircuitEdits restored;
    restored.set ("r", "e0", 1e9); // beyond the range
    restored.set ("r", "e3", 1.0); // no such part
    restored.set ("d", "e0", 1.0); // a diode's part is its type
    restored.set ("d", "e0.type", 2.0);
    restored.set ("l", "e0", -0.01); // the solver refuses it
    restored.set ("s", "e0", 30.0);
    restored.set ("gone", "e0", 5.0); // a record of another version stays stored
    circuit.setCircuitEdits (restored);

    CircuitEdits expected;
    expected.set ("d", "e0.type", 2.0);
    expected.set ("s", "e0", 30.0);
    expected.set ("gone", "e0", 5.0);
    EXPECT_EQ (circuit.getCircuitEdits(), expected);
    select ("l");
    EXPECT_FALSE (circuit.describeCircuit().find ("e0")->edited);
    select ("s");
    apply();
    EXPECT_NEAR (play()[10], 30.0f, 1e-3f);
}

// A clock that moves by a fixed step on every reading: the check reads it once before the first
// block and once after each block.
TEST (CircuitPedalSoundCheck, RefusesRunawayAndRenderingSlowerThanHalfOfRealTime)
{
    struct Case
    {
        double sampleRate;
        int blockSize;
        const char* record;
        double msPerBlock;
        bool passes;
        int readings;
    };
    const Case cases[] = {
        { 48000.0, 512, "r", 0.0, true, 67 }, // 16800 samples in 66 blocks of 256
        { 48000.0, 4096, "r", 0.0, true, 67 },  { 44100.0, 8, "r", 0.0, true, 966 }, // 15435 samples in blocks of 16
        { 48000.0, 512, "r", 2.65, true, 67 }, // 174.9 ms for 350 ms of sound
        { 48000.0, 512, "r", 2.66, false, 67 }, // 175.6 ms: over half
        { 48000.0, 512, "r", 100.0, false, 9 }, // past 700 ms after the eighth block: given up
        { 48000.0, 512, "s", 0.0, true, 67 },   { 48000.0, 512, "hot", 0.0, false, 2 }, // 70 V out in the first block
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, " + juce::String (c.blockSize) + ", " + c.record + ", "
                      + juce::String (c.msPerBlock) + " ms");
        auto records = fixtureRecords();
        records.push_back (test::fixtureRecord ("hot", K::supply, 70.0));
        PedalRig rig (std::make_unique<CircuitPedalModule> (test::fixtureSetup(), 0, records));
        auto& pedal = rig.pedal();
        const auto& models = pedal.getModels();
        rig.set ("fixture.model",
                 static_cast<float> (std::find_if (models.begin(), models.end(),
                                                   [&] (const CircuitPedal& r) { return r.id == c.record; })
                                     - models.begin()));
        pedal.prepare (c.sampleRate, c.blockSize);
        int readings = 0;
        pedal.setSoundCheckClock ([&] { return c.msPerBlock * readings++; });
        auto engine = pedal.buildEngine (pedal.requestedOversampling());
        EXPECT_EQ (pedal.passesSoundCheck (*engine), c.passes);
        EXPECT_EQ (readings, c.readings);
    }
}

TEST_F (Edits, ASlowSoundCheckRefusesTheValueAndKeepsTheEditsBefore)
{
    select ("r");
    ASSERT_TRUE (circuit.setCircuitValue ("e0", 2.2e6).has_value());
    const auto before = circuit.getCircuitEdits();
    int readings = 0;
    pedal.setSoundCheckClock ([&] { return 3.0 * readings++; });
    const auto result = circuit.setCircuitValue ("e0", 3.3e6);
    ASSERT_FALSE (result.has_value());
    EXPECT_EQ (result.error().code, core::ErrorCode::invalidInput);
    EXPECT_EQ (juce::String (result.error().message), unstable);
    EXPECT_EQ (circuit.getCircuitEdits(), before);
    EXPECT_EQ (circuit.describeCircuit().find ("e0")->value, 2.2e6);
}

TEST (CircuitPedalEdits, AFamilyWithoutModelsHasNoParts)
{
    PedalRig rig (std::make_unique<CircuitPedalModule> (test::fixtureSetup(), 0, std::vector<CircuitPedal> {}));
    EditableCircuit& circuit = rig.pedal();
    rig.pedal().prepare (48000.0, 64);
    const auto result = circuit.setCircuitValue ("e0", 1.0);
    ASSERT_FALSE (result.has_value());
    EXPECT_EQ (result.error().code, core::ErrorCode::nothingToActOn);
    EXPECT_EQ (result.error().message, "This circuit has no such part");
    EXPECT_TRUE (circuit.describeCircuit().sections.empty());
    EXPECT_FALSE (circuit.hasCircuitEdits());
    circuit.resetCircuit();
    circuit.resetCircuitValue ("e0");
}

TEST (CircuitPedalEdits, RefusalsAndTheRunawayStatusAreTranslated)
{
    talvik::test::useGerman (true);
    for (const auto& text :
         { unstable, unsolvable,
           juce::String ("This circuit ran away and is muted. Change or reset the modified parts.") })
        EXPECT_NE (juce::translate (text), text) << text;
    PedalRig rig (std::make_unique<CircuitPedalModule> (test::fixtureSetup(), 0, fixtureRecords()));
    rig.set ("fixture.model", 3.0f); // the inductor
    const auto result = rig.pedal().setCircuitValue ("e0", -0.01);
    ASSERT_FALSE (result.has_value());
    EXPECT_EQ (juce::String::fromUTF8 (result.error().message.c_str()),
               juce::String::fromUTF8 ("Mit diesem Wert lässt sich die Schaltung nicht mehr berechnen."));
    talvik::test::useGerman (false);
}

} // namespace
} // namespace talvik::ampsim
