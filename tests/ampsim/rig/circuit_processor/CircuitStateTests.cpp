/*
 * Follows the user's amp and pedal circuits from the editable documents into the playing modules
 * and the saved state. Changes to a document stay there until applyAmpCircuit or applyPedalCircuit
 * validates it, stores its JSON as a state property and hands the design to the modules. In the
 * other direction, replacing the state or setting the property loads the design back, and a
 * missing or invalid text leaves the previous one playing. Part edits are kept per device and
 * model id and reach the state through storeCircuitEdits or the next apply, so a design has to be
 * in place before its edits.
 */
#include "ampsim/amp/AmpModule.h"
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/AmpStageOrder.h"
#include "ampsim/builders/CustomPedalModule.h"
#include "ampsim/builders/PedalTemplates.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/ampsim/rig/routing/GraphText.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace talvik::ampsim
{
namespace
{
// The id has to name an amp: the result of the cast is dereferenced without a check.
AmpModule& ampOf (AmpSimProcessor& processor, const char* id)
{
    return *dynamic_cast<AmpModule*> (processor.getChain().findModule (id));
}

// The stored part edits of one device's model, as the state holds them (empty when none).
juce::Array<juce::var> storedEdits (AmpSimProcessor& processor, const char* device, const juce::String& model)
{
    // Looks up devices, then the device, then the model id. A missing step yields a void var, and
    // so does text that does not parse, so each of these cases ends as an empty array.
    const auto json = juce::JSON::parse (
        processor.getParameterState().state[AmpSimProcessor::circuitEditsProperty].toString());
    const auto* list = json["devices"][device][juce::Identifier (model)].getArray();
    return list != nullptr ? *list : juce::Array<juce::var>();
}

// A property that is not there reads as empty text, which the tests use to tell that nothing was
// stored.
juce::String stateText (AmpSimProcessor& processor, const char* key)
{
    return processor.getParameterState().state[key].toString();
}

// The raw value is in the parameter's own units and not scaled to 0..1, so it can be compared with
// a model index directly.
float modelChoice (AmpSimProcessor& processor)
{
    return processor.getParameterState().getRawParameterValue (AmpModule::modelParameterId())->load();
}

// A copy of the current state, as a host would save it, with a property changed or dropped.
juce::ValueTree savedState (AmpSimProcessor& processor, const char* drop = nullptr)
{
    // copyState gives a separate tree, so dropping a property here leaves the running processor's
    // state alone until the copy is passed to replaceState.
    auto copy = processor.getParameterState().copyState();
    if (drop != nullptr)
        copy.removeProperty (drop, nullptr);
    return copy;
}

class CircuitState : public ::testing::Test
{
protected:
    // Declared before the processor, so it is set up before the processor is built and torn down
    // after it.
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;

    // Changes the editable document alone; the amps keep their design until applyAmpCircuit is
    // called.
    void renameAmp (const juce::String& name) { processor.getAmpCircuit().setName (name); }
};

TEST_F (CircuitState, StartsWithTheFirstDesignAndGreenOverdrive)
{
    const auto& first = ampOf (processor, "amp").getModels().front();
    EXPECT_EQ (processor.getAmpCircuit().getName(), first.name + " " + first.channels.front().name);
    EXPECT_EQ (processor.getPedalCircuit().getName(), "Green overdrive");
    // Filling in the starting circuits must not count as a user edit, or the first undo would
    // empty them.
    EXPECT_FALSE (processor.getAmpCircuitUndo().canUndo());
    EXPECT_FALSE (processor.getPedalCircuitUndo().canUndo());
    EXPECT_TRUE (stateText (processor, "ampCircuit").isEmpty());
    ASSERT_NE (processor.getCustomPedal(), nullptr);
    // The custom pedal stands behind the first instance's EQ.
    const auto& modules = processor.getChain().getModules();
    const auto at = [&] (const char* id)
    { return std::find_if (modules.begin(), modules.end(), [&] (const auto& m) { return m->getInfo().id == id; }); };
    // Has to hold before the next line, which steps one past the position found.
    ASSERT_NE (at ("eq"), modules.end());
    EXPECT_EQ (at ("custom-pedal"), at ("eq") + 1);
}

TEST_F (CircuitState, ApplyingAnAmpStoresItFillsBothSlotsAndSelectsItOnTheFirstAmp)
{
    renameAmp ("Mine");
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    EXPECT_EQ (stateText (processor, "ampCircuit"), processor.getAmpCircuit().toJson());
    // Both amps receive the design, in last place of their model lists, although just the first
    // one is switched to it.
    for (const auto* id : { "amp", "amp2" })
    {
        EXPECT_EQ (ampOf (processor, id).getModels().back().id, "custom") << id;
        EXPECT_EQ (ampOf (processor, id).getModels().back().name, "Mine") << id;
    }
    EXPECT_EQ (modelChoice (processor), static_cast<float> (ampOf (processor, "amp").getCustomModelIndex()));
    // Applying again has to replace the custom design in its slot, so the last model is still the
    // same one.
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    EXPECT_EQ (ampOf (processor, "amp").getModels().back().name, "Mine");
}

TEST_F (CircuitState, AnAmpThatFailsValidationChangesNothing)
{
    const auto before = ampOf (processor, "amp").getModels().back().name;
    // An empty circuit has no power stage, which is enough to fail validation. The checks below
    // show that validation comes before the first write: neither the state nor the model list has
    // changed.
    circuit::buildEmpty (processor.getAmpCircuit());
    const auto result = processor.applyAmpCircuit();
    ASSERT_FALSE (result.has_value());
    EXPECT_EQ (result.error().message, "The amp needs exactly one power stage.");
    EXPECT_TRUE (stateText (processor, "ampCircuit").isEmpty());
    EXPECT_EQ (ampOf (processor, "amp").getModels().back().name, before);
}

TEST_F (CircuitState, ApplyingAPedalPlacesItInTheStompsOnce)
{
    processor.getChain().setStomps ({ "gate", "reverb" });
    // Read back from the chain instead of repeating the literal, so the expected list starts from
    // what the chain accepted.
    const auto before = processor.getChain().getStomps();
    auto placed = processor.applyPedalCircuit();
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (*placed, AmpSimProcessor::PedalPlacement::inStomps);
    auto expected = before;
    expected.add ("custom-pedal");
    EXPECT_EQ (processor.getChain().getStomps(), expected);
    EXPECT_EQ (processor.getCustomPedal()->getModel().name, "Green overdrive");
    // The knob's scale runs from 0 to 10, so 5.0 is its middle position.
    EXPECT_FLOAT_EQ (processor.getParameterState().getRawParameterValue ("custom-pedal.knob1")->load(), 5.0f);
    EXPECT_EQ (stateText (processor, "pedalCircuit"), processor.getPedalCircuit().toJson());

    // The pedal is already among the stomps, so a second apply succeeds without adding it again.
    placed = processor.applyPedalCircuit();
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (processor.getChain().getStomps(), expected);
}

TEST_F (CircuitState, AFreeRoutingLeavesThePedalUnplaced)
{
    auto& routing = processor.getChain().getRoutingDocument();
    // With the cab ahead of the amp this is no simple chain, so there is no stomp list to append
    // to. Applying still succeeds; it reports notPlaced and leaves the user's graph as it was.
    ASSERT_TRUE (
        routing.loadJson (test::graphJson ({ "input", "cab", "amp", "output" }, { "1>2", "2>3", "3>4" })).has_value());
    const auto before = routing.toJson();
    const auto placed = processor.applyPedalCircuit();
    ASSERT_TRUE (placed.has_value());
    EXPECT_EQ (*placed, AmpSimProcessor::PedalPlacement::notPlaced);
    EXPECT_EQ (routing.toJson(), before);
}

TEST_F (CircuitState, AStateRestoresBothCircuits)
{
    renameAmp ("Restored amp");
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    // Template 7 is the one named Tremolo, which differs from the Green overdrive a new processor
    // starts with, so the name below can come from the saved state alone.
    pedal::buildTemplate (processor.getPedalCircuit(), 7);
    ASSERT_TRUE (processor.applyPedalCircuit().has_value());
    // Set after the apply and away from the middle, so a knob left at its starting value would
    // show. The call takes a 0..1 value: 0.9 on a scale of 10 reads back as 9.0.
    processor.getParameterState().getParameter ("custom-pedal.knob1")->setValueNotifyingHost (0.9f);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    AmpSimProcessor restored;
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    for (const auto* id : { "amp", "amp2" })
        EXPECT_EQ (ampOf (restored, id).getModels().back().name, "Restored amp") << id;
    EXPECT_EQ (restored.getAmpCircuit().getName(), "Restored amp");
    EXPECT_EQ (restored.getCustomPedal()->getModel().name, "Tremolo");
    EXPECT_NEAR (restored.getParameterState().getRawParameterValue ("custom-pedal.knob1")->load(), 9.0f, 1e-4f);
}

TEST_F (CircuitState, AStateWithoutCircuitsKeepsWhatPlaysAndWritesItBack)
{
    renameAmp ("Kept");
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    ASSERT_TRUE (processor.applyPedalCircuit().has_value());
    const auto ampText = stateText (processor, "ampCircuit");
    const auto pedalText = stateText (processor, "pedalCircuit");

    auto state = savedState (processor, "ampCircuit");
    state.removeProperty ("pedalCircuit", nullptr);
    // The new tree has neither circuit property. The processor keeps the designs it plays and
    // writes their texts into that tree, so the next save contains them again.
    processor.getParameterState().replaceState (state);
    EXPECT_EQ (stateText (processor, "ampCircuit"), ampText);
    EXPECT_EQ (stateText (processor, "pedalCircuit"), pedalText);
    EXPECT_EQ (ampOf (processor, "amp2").getModels().back().name, "Kept");
}

TEST_F (CircuitState, AnInvalidStoredAmpKeepsThePreviousDesign)
{
    renameAmp ("Previous");
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    auto state = savedState (processor);
    // Loads as a graph, fails validation.
    state.setProperty ("ampCircuit",
                       "{\"schema\": \"talvik.amp-circuit\", \"name\": \"Broken\", \"nodes\": [{\"id\": \"n1\", "
                       "\"type\": \"input\"}], \"edges\": []}",
                       nullptr);
    processor.getParameterState().replaceState (state);
    EXPECT_EQ (ampOf (processor, "amp").getModels().back().name, "Previous");
    // This text already fails at parsing, a step earlier than the one above, and has to end the
    // same way.
    state.setProperty ("ampCircuit", "not json at all", nullptr);
    processor.getParameterState().replaceState (state);
    EXPECT_EQ (ampOf (processor, "amp").getModels().back().name, "Previous");
}

TEST_F (CircuitState, ACustomAmpSurvivesAStructureEditOfAFactoryAmpAndItsUndo)
{
    // X: the user's amp, applied.
    renameAmp ("X");
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    const auto xText = stateText (processor, "ampCircuit");

    // The circuit view plays factory design F and edits its structure: a triode more, applied.
    const auto& factory = ampOf (processor, "amp").getModels()[1];
    // Overwrites the document that held X, so X now lives on in the applied models and in xText.
    // The last argument picks the factory design's first channel.
    circuit::buildFromModel (processor.getAmpCircuit(), factory, 0);
    const auto chainNodes = circuit::chain (processor.getAmpCircuit());
    const auto positions = circuit::allowedPositions (processor.getAmpCircuit(), "triode");
    // Guards the front() below, which must not be called on an empty list.
    ASSERT_FALSE (positions.empty());
    ASSERT_TRUE (circuit::insertAt (processor.getAmpCircuit(), "triode", positions.front()).isNotEmpty());
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    // Read from the second amp, which shows that the edited structure reached both modules; the
    // inserted triode accounts for the one extra stage.
    EXPECT_EQ (ampOf (processor, "amp2").getModels().back().channels.front().stages.size(),
               factory.channels.front().stages.size() + 1);

    // Undo as the circuit view does it: the first amp back to F, X's text back into the state.
    processor.getParameterState().getParameter (AmpModule::modelParameterId())->setValueNotifyingHost (0.0f);
    // Setting the one property is enough: the processor reacts to the change by loading the text
    // into the document and into both amps, without a replaceState or an apply.
    processor.getParameterState().state.setProperty ("ampCircuit", xText, nullptr);
    EXPECT_EQ (processor.getAmpCircuit().getName(), "X");
    EXPECT_EQ (stateText (processor, "ampCircuit"), xText);
    for (const auto* id : { "amp", "amp2" })
        EXPECT_EQ (ampOf (processor, id).getModels().back().name, "X") << id;
}

TEST_F (CircuitState, ApplyingAnAmpDropsTheOldCustomDesignsEditsFromTheState)
{
    renameAmp ("X");
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    auto& amp = ampOf (processor, "amp");
    auto& amp2 = ampOf (processor, "amp2");
    // Applying switched just the first amp to the custom design, so the second still plays a
    // factory model and its edit is filed under that model's id.
    const auto factory = amp2.getPlayingModel (amp2.requestedModelIndex()).id;
    ASSERT_NE (factory, "custom");
    ASSERT_TRUE (amp.setCircuitValue ("pa.vb", 400.0).has_value()); // on X, which the first amp plays
    ASSERT_TRUE (amp2.setCircuitValue ("pa.vb", 410.0).has_value());
    // setCircuitValue changes the module; this call writes the edits of both amps into the state,
    // where storedEdits can find them.
    processor.storeCircuitEdits();
    ASSERT_EQ (storedEdits (processor, "amp", "custom").size(), 1);

    // The new design replaces X: its edit leaves the module and the state, the factory edit stays.
    renameAmp ("Y");
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    // X and Y share the id custom. An edit left under that id would be taken for one of Y's and
    // change a design it was not made for.
    EXPECT_TRUE (amp.getCircuitEdits().forModel ("custom").empty());
    EXPECT_EQ (storedEdits (processor, "amp", "custom").size(), 0);
    EXPECT_EQ (storedEdits (processor, "amp2", factory).size(), 1);

    // A save and restore therefore brings back no edit for Y.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    AmpSimProcessor restored;
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (ampOf (restored, "amp").getModels().back().name, "Y");
    EXPECT_TRUE (ampOf (restored, "amp").getCircuitEdits().forModel ("custom").empty());
}

TEST_F (CircuitState, AStateRestoresTheCustomAmpAndThenItsEdits)
{
    // The edits name parts of the custom design: restored before it, they would be dropped when
    // the design arrives.
    renameAmp ("Edited");
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    auto& amp = ampOf (processor, "amp");
    ASSERT_TRUE (amp.setCircuitValue ("pa.vb", 400.0).has_value());
    ASSERT_TRUE (ampOf (processor, "amp2").setCircuitValue ("pa.vb", 410.0).has_value());
    processor.storeCircuitEdits();
    // The edit of pa.vb appears as the plate voltage of the playing model, so this checks its
    // effect on the design and not merely its entry in the list.
    const auto playing = amp.getPlayingModel (amp.getCustomModelIndex()).powerAmp.power.plateVolts;
    ASSERT_EQ (playing, 400.0);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    AmpSimProcessor restored;
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    auto& again = ampOf (restored, "amp");
    EXPECT_EQ (again.getModels().back().name, "Edited");
    EXPECT_EQ (restored.getAmpCircuit().getName(), "Edited");
    // Held in a local because forModel is bound to a reference below, which needs an owner that
    // outlives this statement.
    const auto restoredEdits = again.getCircuitEdits();
    const auto& edits = restoredEdits.forModel ("custom");
    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (edits[0].value, 400.0);
    // Reading the voltage from the restored model shows that the edit was applied to the restored
    // design, not just listed beside it.
    EXPECT_EQ (again.getPlayingModel (again.getCustomModelIndex()).powerAmp.power.plateVolts, playing);
    EXPECT_TRUE (again.getCircuitEdits() == amp.getCircuitEdits());
    // The second amp's edit of 410 sits on a factory model, so this covers edits that do not
    // depend on the custom design.
    EXPECT_TRUE (ampOf (restored, "amp2").getCircuitEdits() == ampOf (processor, "amp2").getCircuitEdits());
}

} // namespace
} // namespace talvik::ampsim
