/*
 * Moves circuit edits between the amp modules and a JSON text held as a property of the
 * processor's parameter state, and checks both directions. storeCircuitEdits writes the modules'
 * edits into the property. Writing the property, replacing the state or loading a preset puts
 * edits back into the modules, and the tests look at the result straight afterwards. Tests that
 * read the text, save the state or save a preset therefore call storeCircuitEdits first.
 */
#include "ampsim/amp/AmpModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

using talvik::ampsim::AmpModule;
using talvik::ampsim::AmpSimProcessor;
using talvik::ampsim::CircuitEdits;

namespace
{
struct CircuitEditsState : ::testing::Test
{
    // Declared before the processor, so it is built first and destroyed last: the processor lives
    // entirely within it.
    talvik::test::TemporaryHome home;
    std::unique_ptr<AmpSimProcessor> processor = std::make_unique<AmpSimProcessor>();

    AmpModule& amp (const char* id = "amp")
    {
        // The id must name an AmpModule. For another module the cast gives null, and dereferencing
        // that is undefined.
        return *dynamic_cast<AmpModule*> (processor->getChain().findModule (id));
    }
    // A ValueTree is a handle to shared data, so setting a property on this returned copy changes
    // the processor's own state.
    juce::ValueTree root() { return processor->getParameterState().state; }
    juce::String stored() { return root().getProperty (AmpSimProcessor::circuitEditsProperty).toString(); }
    void setStored (const juce::String& text)
    {
        root().setProperty (AmpSimProcessor::circuitEditsProperty, text, nullptr);
    }

    // The part edits of the first design as a stored text holds them.
    juce::String textWith (const juce::String& edits)
    {
        // The raw string ends with the opening quote of the model id, which becomes the key below
        // "amp". The edits must be a complete JSON value, such as [{"id": "pa.vb", "value": 420}].
        return R"({"schema": "pellaro-circuit-edits", "version": 1, "devices": {"amp": {")" + amp().getModels()[0].id
            + "\": " + edits + "}}}";
    }
};

TEST_F (CircuitEditsState, OnlyEditableDevicesAreFound)
{
    EXPECT_NE (processor->getEditableCircuit ("amp"), nullptr);
    EXPECT_NE (processor->getEditableCircuit ("amp2"), nullptr);
    EXPECT_EQ (processor->getEditableCircuit ("cab"), nullptr);
    // An unknown id gives null, just as a device without an editable circuit does.
    EXPECT_EQ (processor->getEditableCircuit ("nothing"), nullptr);
}

TEST_F (CircuitEditsState, StoresDevicesInModuleOrderAndRemovesThePropertyWithoutEdits)
{
    processor->storeCircuitEdits();
    EXPECT_FALSE (root().hasProperty (AmpSimProcessor::circuitEditsProperty));

    ASSERT_TRUE (amp ("amp2").setCircuitValue ("pa.vb", 400.0).has_value());
    processor->storeCircuitEdits();
    auto json = juce::JSON::parse (stored());
    EXPECT_EQ (json["schema"].toString(), "pellaro-circuit-edits");
    EXPECT_EQ (static_cast<int> (json["version"]), 1);
    auto* devices = json["devices"].getDynamicObject();
    ASSERT_NE (devices, nullptr);
    EXPECT_EQ (devices->getProperties().size(), 1);
    EXPECT_TRUE (devices->hasProperty ("amp2"));

    // "amp" is edited after "amp2" yet has to come first below, so the order cannot be that of
    // editing.
    ASSERT_TRUE (amp().setCircuitValue ("pa.vb", 410.0).has_value());
    processor->storeCircuitEdits();
    json = juce::JSON::parse (stored());
    devices = json["devices"].getDynamicObject();
    ASSERT_EQ (devices->getProperties().size(), 2);
    EXPECT_EQ (devices->getProperties().getName (0).toString(), "amp");
    EXPECT_EQ (devices->getProperties().getName (1).toString(), "amp2");

    amp().resetCircuit();
    amp ("amp2").resetCircuit();
    processor->storeCircuitEdits();
    EXPECT_FALSE (root().hasProperty (AmpSimProcessor::circuitEditsProperty));
}

TEST_F (CircuitEditsState, StateRoundTripsAndTheSameStateRebuildsOnce)
{
    ASSERT_TRUE (amp().setCircuitValue ("pa.vb", 420.0).has_value());
    ASSERT_TRUE (amp().setCircuitValue ("ch0.s0.cc", 2.2e-8).has_value());
    processor->storeCircuitEdits();
    const auto edits = amp().getCircuitEdits();
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    auto other = std::make_unique<AmpSimProcessor>();
    auto& otherAmp = *dynamic_cast<AmpModule*> (other->getChain().findModule ("amp"));
    other->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    const auto restored = otherAmp.getCircuitEdits();
    const auto& list = restored.forModel (otherAmp.getModels()[0].id);
    ASSERT_EQ (list.size(), 2u);
    // The framework writes 17 digits; compare as values.
    EXPECT_EQ (list[0].value, 420.0);
    // The tolerance is 2.2e-23, only a few steps of a double at this size, so a value cut to fewer
    // digits would fail.
    EXPECT_NEAR (list[1].value, 2.2e-8, 2.2e-8 * 1e-15);
    EXPECT_TRUE (restored == edits);

    // Read after the first restore, so that only the second restore of the same bytes could raise
    // it.
    const int version = otherAmp.getEditVersion();
    other->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (otherAmp.getEditVersion(), version);
}

TEST_F (CircuitEditsState, UnreadableTextsClearEveryDevice)
{
    const juce::String deep = R"({"schema": "pellaro-circuit-edits", "devices": {"amp": {"x": [[[[[[[[1]]]]]]]]}}})";
    // Without the padding this text is accepted, as the loop below shows, so only its length, more
    // than 1048576 characters, can get it refused.
    const juce::String huge = textWith (R"([{"id": "pa.vb", "value": 420}])")
        + juce::String::repeatedString (" ", 1024 * 1024);
    const juce::String refused[] = {
        "not json",
        R"({"schema": "other", "version": 1, "devices": {}})",
        R"({"schema": "pellaro-circuit-edits", "version": 2, "devices": {}})",
        deep,
        huge,
    };
    for (const auto& text : refused)
    {
        // Each round starts from an accepted text. Otherwise the first refusal would leave nothing
        // to clear and the later checks would pass without testing anything.
        setStored (textWith (R"([{"id": "pa.vb", "value": 420}])"));
        ASSERT_TRUE (amp().hasCircuitEdits());
        setStored (text);
        // Only the first 80 characters are printed, since one text is over a million long.
        EXPECT_FALSE (amp().hasCircuitEdits()) << text.substring (0, 80);
    }
}

TEST_F (CircuitEditsState, ReadsWhatTheFormatAllows)
{
    // No version is version 0; an integer is a number; a string is not.
    setStored (R"({"schema": "pellaro-circuit-edits", "devices": {"amp": {")" + amp().getModels()[0].id
               + R"(": [{"id": "pa.vb", "value": 420}, {"id": "pa.vg2", "value": "400"}]}, "nobody": {}}})");
    const auto edits = amp().getCircuitEdits();
    const auto& list = edits.forModel (amp().getModels()[0].id);
    // Of the two entries only "pa.vb" stays: the string "400" drops its own entry but not its
    // neighbour, and the unknown device "nobody" does not spoil the rest.
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].id, "pa.vb");
    EXPECT_EQ (list[0].value, 420.0);

    // A state without the property (a factory preset) removes every edit.
    processor->getParameterState().replaceState (processor->getDefaultState().createCopy());
    EXPECT_FALSE (amp().hasCircuitEdits());
}

TEST_F (CircuitEditsState, EachUserPresetBringsItsOwnEdits)
{
    auto& presets = processor->getPresetManager();
    ASSERT_TRUE (amp().setCircuitValue ("pa.vb", 420.0).has_value());
    processor->storeCircuitEdits();
    ASSERT_TRUE (presets.saveUserPreset ("A").has_value());
    amp().resetCircuit();
    ASSERT_TRUE (amp().setCircuitValue ("pa.vb", 380.0).has_value());
    processor->storeCircuitEdits();
    ASSERT_TRUE (presets.saveUserPreset ("B").has_value());

    // Finds the index by name, first match first. An absent name gives false, so the assertion
    // stops the test before edits are compared.
    auto load = [&] (const char* name)
    {
        for (int i = 0; i < static_cast<int> (presets.getPresets().size()); ++i)
            if (presets.getPresets()[static_cast<std::size_t> (i)].name == name)
                return presets.load (i).has_value();
        return false;
    };
    const auto design = amp().getModels()[0].id;
    ASSERT_TRUE (load ("A"));
    // at() throws on an empty list, so a preset that brought no edits fails here instead of
    // reading past the end.
    EXPECT_EQ (amp().getCircuitEdits().forModel (design).at (0).value, 420.0);
    ASSERT_TRUE (load ("B"));
    EXPECT_EQ (amp().getCircuitEdits().forModel (design).at (0).value, 380.0);
}

// The stored text follows the published format, checked by an independent JSON Schema validator.
TEST_F (CircuitEditsState, StoredTextPassesTheSchema)
{
    ASSERT_TRUE (amp().setCircuitValue ("pa.vb", 420.0).has_value());
    ASSERT_TRUE (amp ("amp2").setCircuitValue ("ch0.s0.ra", 150e3).has_value());
    processor->storeCircuitEdits();
    const auto file = juce::File::createTempFile (".json");
    ASSERT_TRUE (file.replaceWithText (stored()));
    juce::ChildProcess python;
    // With -c, argv[0] is "-c" itself, so argv[1] is the schema and argv[2] the stored text;
    // validate takes the text first. It raises on a mismatch, so "valid" is printed only after a
    // pass. The interpreter at this path needs the jsonschema package.
    ASSERT_TRUE (python.start (juce::StringArray {
        "/usr/bin/python3", "-c",
        "import json, sys, jsonschema; "
        "jsonschema.validate(json.load(open(sys.argv[2])), json.load(open(sys.argv[1]))); "
        "print('valid')",
        juce::String (PELLARO_TEST_DATA_DIR) + "/schematic/circuit_edits.schema.json", file.getFullPathName() }));
    // Blocks until the child ends. Error output is captured too, so a failed check shows the
    // Python traceback.
    const auto output = python.readAllProcessOutput();
    EXPECT_EQ (output.trim(), "valid") << output;
    // Has to follow the read above, because the child opens the file while it runs.
    file.deleteFile();
}
} // namespace
