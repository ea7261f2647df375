/*
 * Holds the factory preset records to a table of what each preset stores and plays. The test reads
 * the index and the records from the source tree, checks the stored values against a live
 * processor's parameters, then loads the same preset through the preset manager and compares the
 * resulting chain and state. Table row, index entry and preset manager number are the same
 * position, so a preset added or moved in one place has to move in the others. One processor
 * serves all rows, so each load must also replace what the preset before it left.
 */
#include "ampsim/amp/AmpModule.h"
#include "ampsim/cab/CabModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/FactoryPresets.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

using talvik::ampsim::AmpSimProcessor;

namespace
{
// One row of the table below. The rows are filled by position, so fields added or reordered here
// must be changed in each row too.
struct Expected
{
    const char* id;
    const char* name;
    const char* category;
    // Module ids in playing order, separated by commas without spaces: the text is compared as it
    // stands with the record's property, and its parts with the chain's list. Empty means no
    // stomps.
    const char* stomps;
    const char* post;
    const char* amp; // design id
    const char* cab; // cabinet id
    // Size of the record's parameter set, so a value too many or too few shows up. "blues-drive"
    // has 10 amp, 9 cabinet and 2 gate values, 3 for the overdrive and 4 for the reverb, 28 in
    // all, and with the trim 29.
    int parameters;
};

// Presets 1 to 24 set the ten amp and nine cabinet values, the gate's two and their chain's
// effect values; 25 to 28 the amp values their designs have and the cabinet. The presets marked
// "+1" carry an output trim, which the others leave at the rig's default: their loudness holds
// against the others only with it, at soft, firm and hard playing (see
// tools/preset-listening/render-presets.sh). An amp without a master, or one whose master must
// stay up to distort as a lead or high-gain sound should, sets its level there.
const Expected expectedPresets[] = {
    { "tweed-clean", "Tweed Clean", "Clean", "gate,reverb", "", "tweed-59", "1x12-open", 26 },
    { "sparkle-chime", "Sparkle Chime", "Clean", "gate,reverb", "", "class-a-30", "2x12-vintage", 25 + 1 },
    { "jazz-warm", "Jazz Warm", "Clean", "gate,reverb", "", "tweed-59", "1x15-bass", 25 + 1 },
    { "country-twang", "Country Twang", "Clean", "gate,compressor,delay", "", "tweed-59", "4x10-tweed", 29 + 1 },
    { "ambient-wash", "Ambient Wash", "Clean", "gate", "delay,reverb", "tweed-59", "2x12-closed", 31 + 1 },
    { "tweed-crunch", "Tweed Crunch", "Crunch", "gate,reverb", "", "tweed-59", "4x10-tweed", 25 + 1 },
    { "british-crunch", "British Crunch", "Crunch", "gate,reverb", "", "british-800", "4x12-stack", 25 + 1 },
    { "plexi-rock", "Plexi Rock", "Crunch", "gate", "", "plexi-100", "4x12-stack", 21 + 1 },
    { "blues-drive", "Blues Drive", "Crunch", "gate,overdrive,reverb", "", "tweed-59", "1x12-open", 28 + 1 },
    { "edge-of-breakup", "Edge of Breakup", "Crunch", "gate,reverb", "", "class-a-30", "2x12-vintage", 25 + 1 },
    { "singing-lead", "Singing Lead", "Lead", "gate,overdrive,delay", "", "british-800", "4x12-stack", 30 + 1 },
    { "smooth-solo", "Smooth Solo", "Lead", "gate,compressor,delay,reverb", "", "rectified", "4x12-stack", 33 + 1 },
    { "fuzz-lead", "Fuzz Lead", "Lead", "gate,fuzz", "", "plexi-100", "4x12-stack", 23 + 1 },
    { "wah-lead", "Wah Lead", "Lead", "gate,wah,delay", "", "british-800", "4x12-stack", 30 + 1 },
    { "rectified-rhythm", "Rectified Rhythm", "High Gain", "gate", "", "rectified", "4x12-stack", 21 + 1 },
    { "modern-metal", "Modern Metal", "High Gain", "gate,overdrive", "eq", "rectified", "4x12-stack", 27 + 1 },
    { "djent-tight", "Djent Tight", "High Gain", "gate,overdrive", "", "rectified", "4x12-stack", 24 + 1 },
    { "british-metal", "British Metal", "High Gain", "gate,overdrive", "", "british-800", "4x12-stack", 24 + 1 },
    { "bass-clean", "Bass Clean", "Bass", "gate,compressor", "", "tweed-59", "1x15-bass", 23 + 1 },
    { "bass-grit", "Bass Grit", "Bass", "gate,overdrive", "", "british-800", "1x15-bass", 24 + 1 },
    { "phaser-swirl", "Phaser Swirl", "Effekte", "gate,phaser", "", "tweed-59", "2x12-closed", 24 + 1 },
    { "chorus-clean", "Chorus Clean", "Effekte", "gate", "chorus,reverb", "class-a-30", "2x12-vintage", 29 + 1 },
    { "slapback-rockabilly", "Slapback Rockabilly", "Effekte", "gate,delay", "", "tweed-59", "4x10-tweed", 27 + 1 },
    { "spring-surf", "Spring Surf", "Effekte", "gate,reverb", "", "tweed-59", "2x12-closed", 25 + 1 },
    { "talvik-studio-clean", "Talvik Studio Clean", "Clean", "compressor", "reverb", "talvik-studio-clean-40",
      "1x12-open", 9 },
    { "talvik-brit-hot-lead", "Talvik Brit Hot Lead", "Crunch", "gate", "delay", "talvik-brit-hot-50", "4x12-stack",
      8 },
    { "talvik-tight-modern", "Talvik Tight Modern", "High Gain", "gate,overdrive", "", "talvik-tight-modern-100",
      "4x12-stack", 10 },
    { "talvik-doom", "Talvik Doom", "High Gain", "fuzz", "", "talvik-doom-80", "4x12-stack", 9 },
};

// Parses a preset's record from the source tree. A missing or malformed file gives a void value
// instead of an error, which the caller's isObject assertion catches.
juce::var recordOf (const juce::String& id)
{
    const auto file = juce::File (PELLARO_SOURCE_DIR "/content/records")
                          .getChildFile (talvik::ampsim::FactoryPresets::resourceName (id).replace ("_json", ".json"));
    return juce::JSON::parse (file.loadFileAsString());
}

// Whether a value is one the parameter can hold as it is: in range, on the step, a choice by its
// index, a switch as 0 or 1.
::testing::AssertionResult holdable (const juce::RangedAudioParameter& parameter, double value)
{
    // Choices and switches are ranged parameters too, so they are sorted out before the general
    // range test. A choice of five entries takes 0 to 4; 1.5 fails on floor, 5 on the size.
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return value == std::floor (value) && value >= 0 && value < choice->choices.size()
            ? ::testing::AssertionSuccess()
            : ::testing::AssertionFailure() << "no choice " << value;
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return value == 0.0 || value == 1.0 ? ::testing::AssertionSuccess()
                                            : ::testing::AssertionFailure() << "no switch value " << value;
    const auto range = parameter.getNormalisableRange();
    if (value < range.start || value > range.end)
        return ::testing::AssertionFailure() << value << " outside " << range.start << " to " << range.end;
    // The distance from the start counted in steps: with a range from 0 and a step of 0.01, 5.55
    // lies at about 555 and passes, while 5.555 lies at 555.5 and fails. A continuous range has
    // interval 0, which makes this infinite or NaN; the interval test below then keeps it from
    // being used.
    const double steps = (value - range.start) / range.interval;
    // Records write decimals; a float's step of 0.01 leaves about 1e-5 of a step.
    if (range.interval > 0.0f && std::abs (steps - std::round (steps)) > 1.0e-3)
        return ::testing::AssertionFailure() << value << " off the step " << range.interval;
    return ::testing::AssertionSuccess();
}

// Splits a table entry in the order written, "gate,reverb" into two ids. The order matters to the
// comparisons with the chain, and spaces would stay part of an id.
juce::StringArray listOf (const juce::String& text)
{
    return text.isEmpty() ? juce::StringArray() : juce::StringArray::fromTokens (text, ",", "");
}
} // namespace

TEST (FactoryPresetContent, EveryRecordPlaysWhatTheTableNames)
{
    // Declared before the processor, so that it is there when the processor is built and is still
    // there when the processor is destroyed.
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    auto& state = processor.getParameterState();
    const auto* amp = dynamic_cast<talvik::ampsim::AmpModule*> (processor.getChain().findModule ("amp"));
    const auto* cab = dynamic_cast<talvik::ampsim::CabModule*> (processor.getChain().findModule ("cab"));
    ASSERT_NE (amp, nullptr);
    ASSERT_NE (cab, nullptr);
    auto* quality = state.getParameter (talvik::ampsim::qualityParameterId());
    ASSERT_NE (quality, nullptr);
    // Presets must leave the quality alone. It gets a known value before the first load, and the
    // loop looks for the same value after each one. The setter takes the normalised value, hence
    // the conversion.
    quality->setValueNotifyingHost (quality->convertTo0to1 (2.0f));

    const auto index = juce::JSON::parse (
        juce::File (PELLARO_SOURCE_DIR "/content/records/presets_index.json").loadFileAsString());
    // Must hold before the loop indexes both by the same i. An index file that is missing or is no
    // array has size 0 and stops the test here.
    ASSERT_EQ (index.size(), (int)std::size (expectedPresets));
    // The 21 values behind the table's base count: ten for the amp, nine for the cabinet, two for
    // the gate.
    const juce::StringArray layoutKeys { "amp.model",        "amp.channel",      "amp.gain",     "amp.bass",
                                         "amp.mid",          "amp.treble",       "amp.presence", "amp.resonance",
                                         "amp.master",       "amp.bright",       "cab.model",    "cab.mic1Type",
                                         "cab.mic1Axis",     "cab.mic1Distance", "cab.mic2Type", "cab.mic2Axis",
                                         "cab.mic2Distance", "cab.mix",          "cab.width",    "gate.threshold",
                                         "gate.release" };

    for (int i = 0; i < (int)std::size (expectedPresets); ++i)
    {
        const auto& expected = expectedPresets[i];
        SCOPED_TRACE (expected.id);
        EXPECT_EQ (index[i].toString(), expected.id);
        const auto record = recordOf (expected.id);
        ASSERT_TRUE (record.isObject());
        EXPECT_EQ (record["name"].toString(), expected.name);
        EXPECT_EQ (record["category"].toString(), expected.category);

        auto* parameters = record["parameters"].getDynamicObject();
        ASSERT_NE (parameters, nullptr);
        EXPECT_EQ (parameters->getProperties().size(), expected.parameters);
        for (const auto& [id, value] : parameters->getProperties())
        {
            auto* parameter = state.getParameter (id.toString());
            ASSERT_NE (parameter, nullptr) << id.toString();
            // Text or a boolean would turn into a number in the cast on the next line, so the
            // stored type is checked on its own.
            EXPECT_TRUE (value.isInt() || value.isDouble()) << id.toString();
            EXPECT_TRUE (holdable (*parameter, (double)value)) << id.toString();
            // Each module's parameters belong to a module of the preset's chain, or to the rig.
            const auto module = id.toString().upToFirstOccurrenceOf (".", false, false);
            // A reverb value in "plexi-rock", for example, fails here, as its lists name the gate
            // alone.
            EXPECT_TRUE (juce::StringArray ({ "amp", "cab", "output" }).contains (module)
                         || listOf (expected.stomps).contains (module) || listOf (expected.post).contains (module))
                << id.toString();
        }
        // Counted from 0, so this ends with "spring-surf". The four presets after it set fewer
        // values, "talvik-brit-hot-lead" 8 in all, and would miss most of these keys.
        if (i < 24)
        {
            for (const auto& key : layoutKeys)
                EXPECT_TRUE (parameters->hasProperty (key)) << key;
        }

        // Records store the design as its position in getModels. Comparing the id found there
        // catches designs inserted or reordered, which would make old records play another amp;
        // the same goes for the cabinet below.
        const auto model = (int)parameters->getProperty ("amp.model");
        ASSERT_LT (model, (int)amp->getModels().size());
        EXPECT_EQ (amp->getModels()[(size_t)model].id, expected.amp);
        const auto cabModel = (int)parameters->getProperty ("cab.model");
        ASSERT_LT (cabModel, (int)cab->getModels().size());
        EXPECT_EQ (cab->getModels()[(size_t)cabModel].id, expected.cab);

        auto* properties = record["properties"].getDynamicObject();
        ASSERT_NE (properties, nullptr);
        // Exactly the two lists: a record holds no routing of its own, which the rig makes from
        // them on loading.
        EXPECT_EQ (properties->getProperties().size(), 2);
        EXPECT_EQ (properties->getProperty ("stomps").toString(), expected.stomps);
        EXPECT_EQ (properties->getProperty ("post").toString(), expected.post);

        // From here on the loaded rig is checked rather than the file. Loading by i also ties the
        // preset manager's order to the table's, as the name compared below is that of row i.
        ASSERT_TRUE (processor.getPresetManager().load (i).has_value());
        EXPECT_EQ (processor.getChain().getStomps(), listOf (expected.stomps));
        EXPECT_EQ (processor.getChain().getPost(), listOf (expected.post));
        EXPECT_EQ (quality->convertFrom0to1 (quality->getValue()), 2.0f);
        EXPECT_EQ (state.state.getProperty ("presetName").toString(), expected.name);
        EXPECT_FALSE (state.state.getProperty ("routing").toString().isEmpty()); // built from the lists
    }
}
