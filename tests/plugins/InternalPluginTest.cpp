/*
 * Checks the base plug-in through TestPlugin: its buses, MIDI flags, description, layout rules,
 * sidechain view, saved state, default panel and editor. The tests build an Info with infoWith or
 * effectInfo, add a parameter layout where one is needed, construct a plug-in and compare what it
 * reports. The state tests go further, feeding blocks of bytes to setStateInformation and reading
 * parameters and root properties back. binaryOf makes such blocks from well-formed XML; others are
 * assembled or cut down by hand. No plug-in is shared between tests, but the translation test
 * changes a process-wide setting and has to undo it.
 */
#include "plugins/i18n/Translator.h"
#include "plugins/ui/PanelEditor.h"
#include "tests/plugins/TestPlugin.h"

#include <gtest/gtest.h>

using talvik::plugins::InternalPlugin;
using talvik::test::TestPlugin;

namespace
{
// Collects the names in bus order and expects a stereo default layout of each bus on the way, so a
// caller that compares names checks the channels too.
juce::StringArray busNames (const juce::AudioProcessor& processor, bool input)
{
    juce::StringArray names;
    for (int i = 0; i < processor.getBusCount (input); ++i)
    {
        auto* bus = processor.getBus (input, i);
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
        names.add (bus->getName());
    }
    return names;
}

// Starts from effectInfo, so the name, category and unique id stay those of the test effect while
// the bus and MIDI fields vary.
InternalPlugin::Info infoWith (bool instrument, bool sidechain, int outputBuses, bool midi)
{
    auto info = TestPlugin::effectInfo();
    info.instrument = instrument;
    info.sidechain = sidechain;
    info.outputBuses = outputBuses;
    info.midi = midi;
    return info;
}

// The text must be well formed: parseXML returns null otherwise, and the result is dereferenced at
// once. Malformed input has to be put together without this helper.
juce::MemoryBlock binaryOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}
} // namespace

TEST (InternalPlugin, BusesFollowTheInfo)
{
    // Extra output buses are named by the channel pair they carry: bus index 1 holds channels 3
    // and 4, index 2 holds 5 and 6. An instrument has no input bus, so its list is empty.
    const struct
    {
        bool instrument, sidechain;
        int outputBuses;
        juce::StringArray inputs, outputs;
    } cases[] = {
        { false, false, 1, { "Input" }, { "Output" } },
        { false, true, 1, { "Input", "Sidechain" }, { "Output" } },
        { true, false, 1, {}, { "Output" } },
        { false, false, 3, { "Input" }, { "Output", "Out 3+4", "Out 5+6" } },
    };
    for (const auto& c : cases)
    {
        TestPlugin plugin (infoWith (c.instrument, c.sidechain, c.outputBuses, false), {});
        EXPECT_EQ (busNames (plugin, true), c.inputs);
        EXPECT_EQ (busNames (plugin, false), c.outputs);
    }
}

TEST (InternalPlugin, MidiFollowsInstrumentAndMidiFlags)
{
    // An instrument takes MIDI in but sends none, while the midi flag alone turns on both
    // directions.
    const struct
    {
        bool instrument, midi, accepts, produces;
    } cases[] = { { false, false, false, false }, { true, false, true, false }, { false, true, true, true } };
    for (const auto& c : cases)
    {
        TestPlugin plugin (infoWith (c.instrument, false, 1, c.midi), {});
        EXPECT_EQ (plugin.acceptsMidi(), c.accepts);
        EXPECT_EQ (plugin.producesMidi(), c.produces);
    }
}

TEST (InternalPlugin, DescriptionComesFromTheInfo)
{
    // Three stereo output buses make six channels, which sets the reported count of 2 apart from a
    // plain sum.
    auto info = infoWith (false, false, 3, false);
    info.uniqueId = -42;
    TestPlugin plugin (info, {});

    juce::PluginDescription description;
    // Wrong values go in first, so the checks below fail if fillInPluginDescription leaves an old
    // field standing instead of replacing it.
    description.numInputChannels = 99;
    description.hasSharedContainer = true;
    plugin.fillInPluginDescription (description);

    EXPECT_EQ (description.name, "Test Effect");
    EXPECT_EQ (description.descriptiveName, "Test Effect");
    EXPECT_EQ (description.pluginFormatName, "Talvik");
    EXPECT_EQ (description.category, "Test");
    EXPECT_EQ (description.manufacturerName, "Halvora");
    EXPECT_EQ (description.version, "1.0");
    EXPECT_EQ (description.fileOrIdentifier, "talvik:-42");
    EXPECT_EQ (description.uniqueId, -42);
    EXPECT_EQ (description.deprecatedUid, -42);
    EXPECT_EQ (description.lastFileModTime, juce::Time());
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2) << "whatever the number of output buses";
    EXPECT_FALSE (description.hasSharedContainer);

    // makeDescription is static and needs only the Info, so a description can be had without
    // constructing a plug-in.
    const auto instrument = InternalPlugin::makeDescription (infoWith (true, false, 1, false));
    EXPECT_TRUE (instrument.isInstrument);
    EXPECT_EQ (instrument.numInputChannels, 0);
}

TEST (InternalPlugin, LayoutCheckWantsStereoMainBusesAndStereoOrDisabledOthers)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto off = juce::AudioChannelSet::disabled();
    auto layoutOf = [] (juce::Array<juce::AudioChannelSet> ins, juce::Array<juce::AudioChannelSet> outs)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = ins;
        layout.outputBuses = outs;
        return layout;
    };

    // With two input and two output buses, one entry of a layout can be spoiled at a time while
    // the others stay valid.
    TestPlugin effect (infoWith (false, true, 2, false), {});
    TestPlugin instrument (infoWith (true, false, 1, false), {});
    // The method is called directly, so even bus lists that don't match the plug-in's own buses
    // reach it. The effect refuses a layout with a main bus missing on either side; for the
    // instrument neither an absent nor a mono input matters.
    const struct
    {
        // A reference, since audio processors can't be copied.
        TestPlugin& plugin;
        juce::AudioProcessor::BusesLayout layout;
        bool supported;
        const char* what;
    } cases[] = {
        { effect, layoutOf ({ stereo, stereo }, { stereo, stereo }), true, "all stereo" },
        { effect, layoutOf ({ stereo, off }, { stereo, off }), true, "sidechain and second output disabled" },
        { effect, layoutOf ({ stereo, mono }, { stereo, stereo }), false, "mono sidechain" },
        { effect, layoutOf ({ stereo, stereo }, { stereo, mono }), false, "mono second output" },
        { effect, layoutOf ({ mono, stereo }, { stereo, stereo }), false, "mono main input" },
        { effect, layoutOf ({ stereo, stereo }, { mono, stereo }), false, "mono main output" },
        { effect, layoutOf ({ stereo }, {}), false, "no output bus" },
        { effect, layoutOf ({}, { stereo }), false, "no input bus" },
        { instrument, layoutOf ({}, { stereo }), true, "instrument without input" },
        { instrument, layoutOf ({ mono }, { stereo }), true, "instrument with any main input" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.plugin.isBusesLayoutSupported (c.layout), c.supported) << c.what;
}

TEST (InternalPlugin, SidechainRefersToTheSecondInputBusChannels)
{
    TestPlugin plugin (infoWith (false, true, 1, false), {});
    // Four channels in bus order: 0 and 1 belong to the main input, 2 and 3 to the sidechain.
    juce::AudioBuffer<float> buffer (4, 32);

    auto sidechain = plugin.sidechainOf (buffer);
    ASSERT_TRUE (sidechain.has_value());
    EXPECT_EQ (sidechain->getNumChannels(), 2);
    EXPECT_EQ (sidechain->getNumSamples(), 32);
    // Because the result is a view, it is valid only while the buffer keeps its data.
    EXPECT_EQ (sidechain->getReadPointer (0), buffer.getReadPointer (2)) << "refers, does not copy";
    EXPECT_EQ (sidechain->getReadPointer (1), buffer.getReadPointer (3));

    // The current layout decides, not the Info: once the sidechain bus is switched off there is no
    // sidechain, although the buffer still has four channels.
    auto layout = plugin.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (plugin.setBusesLayout (layout));
    EXPECT_FALSE (plugin.sidechainOf (buffer).has_value());

    TestPlugin withoutSidechain (infoWith (false, false, 1, false), {});
    EXPECT_FALSE (withoutSidechain.sidechainOf (buffer).has_value());
}

TEST (InternalPlugin, RawValueLookup)
{
    TestPlugin plugin (TestPlugin::effectInfo(), TestPlugin::mixedLayout());
    // The lookup gives the atomic that holds the value in the parameter's own units, so the
    // default reads 5 and not the normalised 0.5. An unknown id gives null, which a caller has to
    // check before loading.
    ASSERT_NE (plugin.parameter ("gain"), nullptr);
    EXPECT_FLOAT_EQ (plugin.parameter ("gain")->load(), 5.0f);
    EXPECT_EQ (plugin.parameter ("missing"), nullptr);
}

TEST (InternalPlugin, StateRoundTripsValuesAndRootProperties)
{
    TestPlugin plugin (TestPlugin::effectInfo(), TestPlugin::mixedLayout());
    auto& state = plugin.getParameterState();
    // Normalised values go in and plain ones are expected back: 0.8 of the range 0..10 is 8, and
    // 1.0 of three choices is the last index, 2.
    state.getParameter ("gain")->setValueNotifyingHost (0.8f);
    state.getParameter ("mode")->setValueNotifyingHost (1.0f);
    // This property sits on the root of the tree and belongs to no parameter, yet it has to travel
    // with the state.
    state.state.setProperty ("stomps", "gate,reverb", nullptr);

    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    // Nine bytes are overhead: a 4-byte magic number, a 4-byte text length and the zero after the
    // text. Both integers are little-endian, and the length leaves the zero out, hence the size
    // minus 9.
    ASSERT_GT (saved.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (saved.getData()), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<char*> (saved.getData()) + 4), saved.getSize() - 9);

    // A second plug-in starts from the defaults 5 and 0 without a "stomps" property, so the
    // expected values can only come from the saved block.
    TestPlugin restored (TestPlugin::effectInfo(), TestPlugin::mixedLayout());
    restored.setStateInformation (saved.getData(), (int)saved.getSize());
    EXPECT_FLOAT_EQ (restored.parameter ("gain")->load(), 8.0f);
    EXPECT_FLOAT_EQ (restored.parameter ("mode")->load(), 2.0f);
    EXPECT_EQ (restored.getParameterState().state["stomps"].toString(), "gate,reverb");
}

TEST (InternalPlugin, RootTagIsMatchedIgnoringCaseAndKeptAsParameters)
{
    TestPlugin plugin (TestPlugin::effectInfo(), TestPlugin::mixedLayout());
    // The root tag differs from "PARAMETERS" only in case. It is accepted, but the live tree keeps
    // its own type, so the next save writes the upper-case tag again.
    const auto block = binaryOf (R"(<Parameters post="eq"><PARAM id="gain" value="2.5"/></Parameters>)");
    plugin.setStateInformation (block.getData(), (int)block.getSize());

    EXPECT_FLOAT_EQ (plugin.parameter ("gain")->load(), 2.5f);
    EXPECT_FLOAT_EQ (plugin.parameter ("mode")->load(), 0.0f) << "a parameter missing from the data keeps its value";
    EXPECT_EQ (plugin.getParameterState().state["post"].toString(), "eq");
    EXPECT_EQ (plugin.getParameterState().state.getType().toString(), "PARAMETERS");

    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int)saved.getSize())->getTagName(),
               "PARAMETERS");
}

TEST (InternalPlugin, ForeignOrBrokenBytesChangeNothing)
{
    TestPlugin plugin (TestPlugin::effectInfo(), TestPlugin::mixedLayout());
    // Gain 3 differs from the default 5 and from the 9 stored in some blocks, so a reset shows up
    // as well as a load that should have been refused.
    plugin.getParameterState().getParameter ("gain")->setValueNotifyingHost (0.3f);
    plugin.getParameterState().state.setProperty ("stomps", "gate", nullptr);

    std::vector<juce::MemoryBlock> blocks;
    blocks.push_back (binaryOf (R"(<OTHER><PARAM id="gain" value="9"/></OTHER>)"));
    blocks.push_back (juce::MemoryBlock ("garbage bytes without the magic number", 38));
    blocks.push_back (juce::MemoryBlock());
    blocks.push_back (binaryOf ("<PARAMETERS/>"));
    blocks.back().setSize (8); // header only
    {
        // Nested far deeper than any state; the framework's parser would recurse once per level.
        juce::String deep = "<PARAMETERS>" + juce::String::repeatedString ("<a>", 200000) + "</PARAMETERS>";
        // Assembled by hand, since binaryOf would have to parse the text first. The four bytes are
        // the magic number 0x21324356 in little-endian order.
        juce::MemoryBlock block;
        block.append ("\x56\x43\x32\x21", 4);
        const auto count = juce::ByteOrder::swapIfBigEndian ((juce::uint32)deep.getNumBytesAsUTF8());
        block.append (&count, 4);
        // The zero after the text is stored but not counted in the length, as in a block the
        // plug-in saves itself.
        block.append (deep.toRawUTF8(), deep.getNumBytesAsUTF8() + 1);
        blocks.push_back (block);
    }
    {
        // Cut to 20 bytes, the block keeps its 8-byte header and 12 bytes of text, while the
        // length in the header still announces the whole text.
        juce::MemoryBlock truncated = binaryOf (R"(<PARAMETERS><PARAM id="gain" value="9"/></PARAMETERS>)");
        truncated.setSize (20);
        blocks.push_back (truncated);
    }

    // One plug-in takes the blocks in turn, so a change made by an earlier block would show in the
    // later checks too.
    for (const auto& block : blocks)
    {
        plugin.setStateInformation (block.getData(), (int)block.getSize());
        EXPECT_FLOAT_EQ (plugin.parameter ("gain")->load(), 3.0f);
        EXPECT_EQ (plugin.getParameterState().state["stomps"].toString(), "gate");
    }
    plugin.setStateInformation (nullptr, 0);
    EXPECT_FLOAT_EQ (plugin.parameter ("gain")->load(), 3.0f);
}

// A bad number costs only its own parameter; the rest of the state is still loaded. 1e999
// overflows a double, while 1e300 and 3.5e38 are finite as doubles but exceed the largest float,
// about 3.4e38.
TEST (InternalPlugin, MissingAndNonFiniteStoredValuesLeaveTheirParameterAsItWas)
{
    // The framework's replaceState alone would put "bright" back to its default and hand a NaN
    // gain to the audio thread.
    for (const char* value : { "nan", "inf", "-inf", "1e999", "1e300", "-1e300", "3.5e38" })
    {
        TestPlugin plugin (TestPlugin::effectInfo(), TestPlugin::mixedLayout());
        auto& state = plugin.getParameterState();
        state.getParameter ("gain")->setValueNotifyingHost (0.3f);
        // "bright" is missing from the stored state and set away from its default, so keeping it
        // can be told from resetting it.
        state.getParameter ("bright")->setValueNotifyingHost (1.0f);
        const auto block = binaryOf (juce::String (R"(<PARAMETERS stomps="gate"><PARAM id="gain" value=")") + value
                                     + R"("/><PARAM id="mode" value="1"/></PARAMETERS>)");
        plugin.setStateInformation (block.getData(), (int)block.getSize());

        EXPECT_FLOAT_EQ (plugin.parameter ("gain")->load(), 3.0f) << value;
        EXPECT_FLOAT_EQ (plugin.parameter ("mode")->load(), 1.0f) << value;
        EXPECT_FLOAT_EQ (plugin.parameter ("bright")->load(), 1.0f) << value;
        EXPECT_EQ (state.state["stomps"].toString(), "gate") << value;
    }
}

TEST (InternalPlugin, DefaultPanelHoldsSixControlsPerSection)
{
    // Parameters fill the sections in order and the last section takes the remainder: 13 gives 6,
    // 6 and 1. Without parameters there is no section at all.
    const struct
    {
        int parameters;
        std::vector<size_t> sectionSizes;
    } cases[] = { { 0, {} }, { 6, { 6 } }, { 7, { 6, 1 } }, { 13, { 6, 6, 1 } } };

    for (const auto& c : cases)
    {
        TestPlugin plugin (TestPlugin::effectInfo(), TestPlugin::floatLayout (c.parameters));
        const auto description = plugin.describePanel();
        EXPECT_EQ (description.title, "Test Effect");
        ASSERT_EQ (description.sections.size(), c.sectionSizes.size()) << c.parameters;
        // Runs on across the sections, so the ids must continue from p5 to p6 at the first
        // boundary instead of starting over.
        int next = 0;
        for (size_t s = 0; s < c.sectionSizes.size(); ++s)
        {
            const auto& section = description.sections[s];
            EXPECT_EQ (section.title, "Parameters");
            EXPECT_EQ (section.componentHeight, 220);
            EXPECT_FALSE (section.component);
            ASSERT_EQ (section.controls.size(), c.sectionSizes[s]);
            for (const auto& control : section.controls)
            {
                EXPECT_EQ (control.kind, talvik::plugins::ui::Control::parameter);
                EXPECT_EQ (control.parameterId, "p" + juce::String (next++));
                EXPECT_TRUE (control.label.isEmpty());
                EXPECT_TRUE (control.help.isEmpty());
            }
        }
    }
}

TEST (InternalPlugin, DefaultPanelSectionTitleIsTranslated)
{
    talvik::plugins::i18n::Translator::apply (talvik::plugins::i18n::Language::German,
                                              talvik::plugins::i18n::foundationTranslations());
    TestPlugin plugin (TestPlugin::effectInfo(), TestPlugin::floatLayout (1));
    const auto description = plugin.describePanel();
    // The title was translated when describePanel built it, so the mappings can go before the
    // check. Left in place, or skipped because at(0) threw, German would leak into later tests.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    EXPECT_EQ (description.sections.at (0).title, "Parameter");
}

TEST (InternalPlugin, EditorIsThePanelEditorOverTheDefaultPanel)
{
    // Components need JUCE's GUI set up, so this is declared first and torn down last. Likewise
    // the editor is declared after the plug-in, as it has to be deleted before its processor.
    juce::ScopedJuceInitialiser_GUI gui;
    TestPlugin plugin (TestPlugin::effectInfo(), TestPlugin::mixedLayout());
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditor());
    auto* panelEditor = dynamic_cast<talvik::plugins::ui::PanelEditor*> (editor.get());
    ASSERT_NE (panelEditor, nullptr);
    EXPECT_EQ (panelEditor->getNumControls(), 3);
    EXPECT_EQ (panelEditor->getNumUnresolvedControls(), 0);
    EXPECT_NE (panelEditor->findControl ("mode"), nullptr);
    EXPECT_TRUE (plugin.hasEditor());
    EXPECT_EQ (plugin.getNumPrograms(), 1);
    EXPECT_EQ (plugin.getCurrentProgram(), 0);
    EXPECT_EQ (plugin.getProgramName (0), "");
    EXPECT_EQ (plugin.getTailLengthSeconds(), 0.0);
}

TEST (InternalPlugin, AStateDeclaringEntitiesIsIgnored)
{
    // The framework's binary wrapper round XML text that the wrapper's writer would never produce.
    const juce::String text (R"(<?xml version="1.0"?><!DOCTYPE P [<!ENTITY a "&xa;">]><PARAMETERS v="&a;"/>)");
    juce::MemoryOutputStream block;
    // writeInt stores little-endian and writeString adds a terminating zero, which gives the
    // layout of a saved state. Magic number, length and root tag are all in order, so the entity
    // declaration is what gets the state refused.
    block.writeInt (0x21324356);
    block.writeInt ((int)text.getNumBytesAsUTF8());
    block.writeString (text);

    TestPlugin plugin (TestPlugin::effectInfo(), TestPlugin::mixedLayout());
    plugin.getParameterState().getParameter ("gain")->setValueNotifyingHost (0.3f);
    plugin.setStateInformation (block.getData(), (int)block.getDataSize());
    EXPECT_FLOAT_EQ (plugin.parameter ("gain")->load(), 3.0f);
    // "v" sits on the root element, so it would turn up as a root property if the text were
    // loaded.
    EXPECT_FALSE (plugin.getParameterState().state.hasProperty ("v"));
}
