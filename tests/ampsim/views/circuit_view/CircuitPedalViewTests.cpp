/*
 * Edits one overdrive pedal through its CircuitView and checks the outcome in the module itself,
 * both as part values and as rendered sound. The fixture shares one processor between view and
 * pedal, so a value typed in the inspector has to show up in the circuit the module describes. One
 * test carries the edits through saved state into a second processor and then through reset and
 * undo. The other compares audio from an untouched processor with the edited pedal, with A/B
 * compare on and off.
 */
#include "ampsim/pedals/CircuitPedalModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/CircuitView.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim
{
namespace
{
constexpr double pedalRate = 48000.0;
constexpr int pedalBlock = 256;

// The overdrive's first record (resistors from 51 Ω to 1 MΩ, capacitors from 51 pF to 1 µF) has
// parts that take each of the typed values.
const juce::String overdriveId = "overdrive";

CircuitPedalModule& pedalOf (AmpSimProcessor& p)
{
    auto* pedal = dynamic_cast<CircuitPedalModule*> (p.getChain().findModule (overdriveId));
    jassert (pedal != nullptr);
    // A sound check that never finds itself too slow on a busy machine.
    pedal->setSoundCheckClock ([] { return 0.0; });
    return *pedal;
}

// A 220 Hz sine through the pedal alone, from a fresh prepare.
std::vector<float> renderPedal (AmpSimProcessor& p, int blocks)
{
    auto& pedal = pedalOf (p);
    // Preparing again before each render gives the runs the same starting point, which the exact
    // sample comparisons below depend on.
    pedal.prepare (pedalRate, pedalBlock);
    std::vector<float> out;
    std::vector<float> samples (pedalBlock);
    for (int b = 0; b < blocks; ++b)
    {
        // The phase counts from the first block, so the sine runs on across block borders: block 1
        // starts at sample 256. Processing is in place, so the input has to be written anew for
        // each block.
        for (int i = 0; i < pedalBlock; ++i)
            samples[(size_t)i] = 0.3f
                * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double)(b * pedalBlock + i)
                                   / pedalRate);
        float* channels[] = { samples.data() };
        pedal.process (juce::dsp::AudioBlock<float> (channels, 1, samples.size()));
        out.insert (out.end(), samples.begin(), samples.end());
    }
    return out;
}

// Member order matters: the pedal reference and the view both need the processor, and the view is
// destroyed before it.
struct PedalView : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    CircuitPedalModule& pedal = pedalOf (processor);
    CircuitView view { processor, overdriveId };

    PedalView() { view.setSize (1180, 640); }

    // The first editable number part whose kind and limits take the value.
    juce::String partFor (schematic::Kind kind, double value)
    {
        // A part that already holds the value is skipped, as typing it would change nothing. An
        // empty id means that no part fits.
        for (const auto& c : view.getDescription().components)
            if (c.kind == kind && c.editable && ! c.isChoice() && c.minimum <= value && value <= c.maximum
                && std::abs (c.value - value) > 1e-12)
                return c.id;
        return {};
    }
    double valueOf (const juce::String& id) { return pedal.describeCircuit().find (id)->value; }

    void type (const juce::String& text)
    {
        auto& entry = view.getInspector().getEntry();
        // Setting the text sends no change message, so Return is what commits it. The short
        // dispatch loop delivers messages queued by the key before the caller checks the result.
        entry.setText (text, false);
        entry.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
};

TEST_F (PedalView, TypedValuesSetFittingPartsAndSurviveTheState)
{
    ASSERT_TRUE (view.isElectrical());
    struct Case
    {
        const char* text;
        schematic::Kind kind;
        double value;
    };
    const Case cases[] { { "2,7k", schematic::Kind::resistor, 2700.0 },
                         { "4.7\xc2\xb5", schematic::Kind::capacitor, 4.7e-6 },
                         { "22 nF", schematic::Kind::capacitor, 2.2e-8 },
                         { "470", schematic::Kind::resistor, 470.0 } };
    juce::StringArray ids;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto id = partFor (c.kind, c.value);
        ASSERT_TRUE (id.isNotEmpty());
        view.selectComponent (id);
        type (juce::String::fromUTF8 (c.text));
        EXPECT_DOUBLE_EQ (valueOf (id), c.value);
        EXPECT_TRUE (view.getDescription().find (id)->edited);
        EXPECT_TRUE (view.getStatusText().isEmpty()) << view.getStatusText();
        ids.add (id);
    }
    EXPECT_TRUE (view.getResetButton().isEnabled());

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    AmpSimProcessor restored;
    restored.setStateInformation (saved.getData(), (int)saved.getSize());
    auto& restoredPedal = pedalOf (restored);
    // The framework's JSON writer keeps 16 significant digits of a number below 1e-5 ("22 nF" reads
    // as 2.2000000000000002e-8 and comes back as 2.2e-8): equal to a part in 1e15.
    for (const auto& id : ids)
    {
        const auto* part = restoredPedal.describeCircuit().find (id);
        EXPECT_TRUE (part->edited) << id;
        EXPECT_NEAR (part->value, valueOf (id), valueOf (id) * 1e-15) << id;
    }
    // Two cases can pick the same resistor: one just set to 2700 still qualifies for 470. It then
    // has a single edit record, so the count is taken without duplicates.
    auto distinct = ids;
    distinct.removeDuplicates (false);
    EXPECT_EQ ((int)restoredPedal.getCircuitEdits().forModel (pedal.getModels()[0].id).size(), distinct.size());

    view.resetAll();
    EXPECT_FALSE (pedal.hasCircuitEdits());
    // One undo has to bring back all the edits that the reset removed. The last typed part is
    // checked because no later case can have overwritten it.
    view.undo();
    EXPECT_DOUBLE_EQ (valueOf (ids[3]), 470.0);
}

TEST_F (PedalView, CompareOnPlaysTheUneditedPedalSampleForSample)
{
    AmpSimProcessor factory;
    const auto reference = renderPedal (factory, 40);

    view.selectComponent (partFor (schematic::Kind::resistor, 2700.0));
    ASSERT_TRUE (view.setSelectedValue (2700.0));
    const auto edited = renderPedal (processor, 40);
    view.setCompare (true);
    EXPECT_EQ (view.getStatusText(), "A/B: you hear the factory circuit. Your changes are kept.");
    const auto compared = renderPedal (processor, 40);
    // Without this check the test would also pass if the edit had no audible effect.
    EXPECT_NE (edited, reference);
    EXPECT_EQ (compared, reference);
    view.setCompare (false);
    EXPECT_EQ (renderPedal (processor, 40), edited);
}

} // namespace
} // namespace talvik::ampsim
