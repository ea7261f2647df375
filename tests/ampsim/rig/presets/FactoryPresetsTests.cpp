/*
 * Checks how factory presets get from JSON records into the preset list. Two tests build the full
 * processor and compare its list with the records on disk and with the parameters' own defaults.
 * The other two replace the embedded resources with a map of strings and register them into a
 * small two-parameter host, so that defective sets can be tried. That map is shared static state:
 * it has to be filled before registerAll runs, because the lookup reads it from there.
 */
#include "ampsim/amp/AmpModule.h"
#include "ampsim/cab/CabModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/FactoryPresets.h"
#include "plugins/ParameterStateHost.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

using talvik::ampsim::AmpSimProcessor;
using talvik::ampsim::FactoryPresets;
using talvik::plugins::presets::PresetManager;

namespace
{
// The embedded set a test hands the registration; the lookup is a plain function pointer.
std::map<std::string, std::string>& injected()
{
    // Static, because a plain function pointer carries no captured state; the tests and the lookup
    // meet in this one map.
    static std::map<std::string, std::string> resources;
    return resources;
}

// The returned pointer refers to the string inside the map, so it holds until the map is next
// assigned. For an unknown name the result is null and size is left untouched.
const char* injectedLookup (const char* name, int& size)
{
    const auto found = injected().find (name);
    if (found == injected().end())
        return nullptr;
    size = (int)found->second.size();
    return found->second.data();
}

// The defaults, 5.0 and -3.0, differ from the 7.5 and -6 in the records below, so a value that was
// set can be told from one that was left alone.
juce::AudioProcessorValueTreeState::ParameterLayout smallLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "amp.gain", 1 }, "Gain",
                                                             juce::NormalisableRange<float> (0.0f, 10.0f, 0.1f), 5.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "output.gain", 1 }, "Output", juce::NormalisableRange<float> (-36.0f, 12.0f, 0.1f), -3.0f));
    return layout;
}

// parseXML gives null for text that doesn't parse, so callers assert on the result before they
// read from it.
std::unique_ptr<juce::XmlElement> xmlOf (const talvik::plugins::presets::PresetInfo& preset)
{
    return juce::parseXML (preset.xml);
}

// The value of one parameter in a preset's XML, NaN when it is missing.
double valueIn (const juce::XmlElement& xml, const juce::String& id)
{
    for (const auto* child : xml.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child->getDoubleAttribute ("value");
    // Comparisons with NaN are false, so EXPECT_NEAR fails on a missing parameter, where a zero
    // could pass for a real value.
    return std::nan ("");
}
} // namespace

// Compares the list with the index entry by entry: position i must carry the name and category of
// record i. The user preset must come last.
TEST (FactoryPresets, TheProcessorRegistersTheTwentyEightInIndexOrderBeforeTheUserPresets)
{
    talvik::test::TemporaryHome home;
    const auto folder = AmpSimProcessor::userPresetDirectory();
    ASSERT_TRUE (folder.createDirectory());
    // The name would sort ahead of the factory ones alphabetically, so finding it last shows that
    // factory presets come first regardless of name. The file has to exist before the processor is
    // built, since the list is read without a further scan.
    ASSERT_TRUE (folder.getChildFile ("Aaa Mine" + juce::String (PresetManager::fileExtension)).replaceWithText ("x"));

    AmpSimProcessor processor;
    const auto& presets = processor.getPresetManager().getPresets();
    const auto index = juce::JSON::parse (
        juce::File (PELLARO_SOURCE_DIR "/content/records/presets_index.json").loadFileAsString());
    // Both sizes are asserted because the loop and the fixed index 27 below rely on them.
    ASSERT_EQ (index.size(), 28);
    ASSERT_EQ (presets.size(), 29u);
    for (int i = 0; i < 28; ++i)
    {
        // Turns the resource name back into a file name: an index entry "a-one" becomes
        // presets_a_one_json, then presets_a_one.json.
        const auto record = juce::JSON::parse (
            juce::File (PELLARO_SOURCE_DIR "/content/records")
                .getChildFile (FactoryPresets::resourceName (index[i].toString()).replace ("_json", ".json"))
                .loadFileAsString());
        EXPECT_EQ (presets[(size_t)i].name, record["name"].toString()) << i;
        EXPECT_EQ (presets[(size_t)i].category, record["category"].toString()) << i;
        EXPECT_TRUE (presets[(size_t)i].factory) << i;
    }
    EXPECT_EQ (presets.front().name, "Tweed Clean");
    EXPECT_EQ (presets[27].name, "Talvik Doom");
    EXPECT_EQ (presets.back().name, "Aaa Mine");
    EXPECT_FALSE (presets.back().factory);
}

TEST (FactoryPresets, TalvikDoomHoldsEveryParameterAndTweedCleanItsOutputTrim)
{
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    const auto& presets = processor.getPresetManager().getPresets();
    ASSERT_GE (presets.size(), 28u);
    const auto doom = xmlOf (presets[27]);
    ASSERT_NE (doom, nullptr);

    // The values expected to be set for this preset; every other parameter must be stored at its
    // default.
    const std::map<juce::String, double> named { { "amp.model", 8 },     { "amp.gain", 6.5 }, { "amp.bass", 8 },
                                                 { "amp.mid", 3 },       { "amp.treble", 5 }, { "amp.presence", 4 },
                                                 { "amp.resonance", 6 }, { "amp.master", 3 }, { "cab.model", 2 } };
    int parameters = 0;
    for (auto* parameter : processor.getParameters())
    {
        const auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (withId, nullptr);
        const auto id = withId->paramID;
        // getDefaultValue is normalised to 0..1 while the XML holds real units, so the default is
        // converted before the comparison.
        const auto expected = named.contains (id) ? named.at (id)
                                                  : (double)withId->convertFrom0to1 (withId->getDefaultValue());
        EXPECT_NEAR (valueIn (*doom, id), expected, 1.0e-6) << id;
        ++parameters;
    }
    // Keeps the loop from passing on a short or empty parameter list.
    EXPECT_GT (parameters, 300);
    EXPECT_EQ (doom->getStringAttribute ("stomps"), "fuzz");
    // getStringAttribute returns an empty string for a missing attribute too, so presence is
    // checked separately from the empty value.
    EXPECT_TRUE (doom->hasAttribute ("post"));
    EXPECT_EQ (doom->getStringAttribute ("post"), "");
    EXPECT_FALSE (doom->hasAttribute ("routing"));
    EXPECT_FALSE (doom->hasAttribute ("presetName"));

    const auto clean = xmlOf (presets.front());
    ASSERT_NE (clean, nullptr);
    EXPECT_NEAR (valueIn (*clean, "output.gain"), -2.1, 1.0e-6);
    EXPECT_NEAR (valueIn (*clean, "amp.master"), 7.7, 1.0e-6);
    EXPECT_EQ (clean->getStringAttribute ("stomps"), "gate,reverb");
}

// What an injected embedded set registers: names in order, "-" when nothing.
TEST (FactoryPresets, DefectsOfTheEmbeddedSetAreSkipped)
{
    const std::string a = R"({"name": "A", "category": "Clean", "parameters": {"amp.gain": 7.5, "no.such": 3},
                              "properties": {"stomps": "gate,reverb", "post": ""}})";
    const std::string b = R"({"name": "B", "category": "Lead", "parameters": {"output.gain": -6}})";
    struct Case
    {
        const char* what;
        std::map<std::string, std::string> resources;
        const char* names;
    };
    // A bad record costs just itself and its neighbours still register, while a missing or
    // malformed index leaves nothing. The last case differs from "-": an empty object still
    // registers one preset, whose name is empty, so the joined list is "".
    const Case cases[] = {
        { "all there",
          { { "presets_index_json", R"(["a-one", "b"])" }, { "presets_a_one_json", a }, { "presets_b_json", b } },
          "A,B" },
        { "a missing record",
          { { "presets_index_json", R"(["a-one", "gone", "b"])" },
            { "presets_a_one_json", a },
            { "presets_b_json", b } },
          "A,B" },
        { "a broken record",
          { { "presets_index_json", R"(["a-one", "b"])" },
            { "presets_a_one_json", "{\"name\": \"A\", " },
            { "presets_b_json", b } },
          "B" },
        { "a record that is no object",
          { { "presets_index_json", R"(["a-one", "b"])" },
            { "presets_a_one_json", "[1, 2]" },
            { "presets_b_json", b } },
          "B" },
        { "a record nested too deep",
          { { "presets_index_json", R"(["b"])" }, { "presets_b_json", R"({"name": "B", "x": [[[[[1]]]]]})" } },
          "-" },
        { "no index", { { "presets_a_one_json", a } }, "-" },
        { "an index that is no array",
          { { "presets_index_json", R"({"a-one": 1})" }, { "presets_a_one_json", a } },
          "-" },
        { "a record without name or category",
          { { "presets_index_json", R"(["b"])" }, { "presets_b_json", "{}" } },
          "" },
    };
    for (const auto& c : cases)
    {
        // Home, host and manager are new for each case, so no preset carries over from the one
        // before.
        talvik::test::TemporaryHome home;
        talvik::plugins::ParameterStateHost host (smallLayout());
        PresetManager presets (host.state, home.getFolder().getChildFile ("presets"));
        injected() = c.resources;
        FactoryPresets::registerAll (presets, host.state.state.createCopy(), &injectedLookup);
        juce::StringArray names;
        for (const auto& preset : presets.getPresets())
            names.add (preset.name);
        EXPECT_EQ (names.isEmpty() ? juce::String ("-") : names.joinIntoString (","), c.names) << c.what;
    }
}

TEST (FactoryPresets, ARecordSetsItsParametersAndPropertiesAndIgnoresUnknownIds)
{
    talvik::test::TemporaryHome home;
    talvik::plugins::ParameterStateHost host (smallLayout());
    PresetManager presets (host.state, home.getFolder().getChildFile ("presets"));
    injected() = {
        { "presets_index_json", R"(["a-one"])" }, { "presets_a_one_json", R"({"name": "A", "category": "Clean",
                       "parameters": {"no.such": 3, "amp.gain": 7.5}, "properties": {"stomps": "gate,reverb", "post": ""}})" }
    };
    const auto defaults = host.state.state.createCopy();
    FactoryPresets::registerAll (presets, defaults, &injectedLookup);
    ASSERT_EQ (presets.getPresets().size(), 1u);
    EXPECT_EQ (presets.getPresets()[0].category, "Clean");

    const auto xml = xmlOf (presets.getPresets()[0]);
    ASSERT_NE (xml, nullptr);
    // One child for each parameter of the layout: the unknown id "no.such" adds none.
    EXPECT_EQ (xml->getNumChildElements(), 2);
    EXPECT_NEAR (valueIn (*xml, "amp.gain"), 7.5, 1.0e-6);
    // The record doesn't mention output.gain, so it keeps the -3.0 of the default state.
    EXPECT_NEAR (valueIn (*xml, "output.gain"), -3.0, 1.0e-6);
    EXPECT_EQ (xml->getStringAttribute ("stomps"), "gate,reverb");
    // The default state the records start from is left as it was.
    EXPECT_FALSE (defaults.hasProperty ("stomps"));

    // Loading carries the stored value into the live parameter, which moves from its default 5.0
    // to 7.5. The tolerance is wider here because the value is a float that belongs to a stepped
    // range.
    ASSERT_TRUE (presets.load (0).has_value());
    EXPECT_NEAR (host.state.getRawParameterValue ("amp.gain")->load(), 7.5f, 1.0e-5f);
    EXPECT_EQ (presets.getCurrentName(), "A");
}
