/*
 * Tests the plug-in through its public entry point, the way a host gets it, instead of building
 * the processor directly. The tests cover identity and bus layout, the stored language, the editor
 * type, saving and loading state, user presets on disk and finally sound through the rig. They run
 * in a temporary home, so settings and presets start out empty. The amp's gain serves as the one
 * value that shows whether a state or preset was really applied.
 */
#include "ampsim/cab/CabModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/AmpSimEditor.h"
#include "plugins/i18n/SharedSettings.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

using talvik::ampsim::AmpSimProcessor;

namespace
{
// JUCE parameters take values from 0 to 1 from the host, so the plain value is converted by the
// parameter's own range first. The parameter has to exist, as the pointer is used unchecked.
void setGain (AmpSimProcessor& processor, float plainValue)
{
    auto* parameter = processor.getParameterState().getParameter ("amp.gain");
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Turns the stored 0 to 1 value back into the plain one. The tests compare the result exactly, so
// they use whole numbers that survive the trip through the range.
float gain (AmpSimProcessor& processor)
{
    auto* parameter = processor.getParameterState().getParameter ("amp.gain");
    return parameter->convertFrom0to1 (parameter->getValue());
}
} // namespace

namespace
{
// The temporary home is a member and the processors are locals of the tests, so the folder is
// still there when a processor is destroyed.
struct ProgramEntryTest : ::testing::Test
{
    talvik::test::TemporaryHome home;

    // JUCE keeps the translations for the whole process. Without this reset, the German of one
    // test would still be in force in the next.
    void TearDown() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }

    std::unique_ptr<AmpSimProcessor> create()
    {
        // The entry point hands over a raw pointer that the caller owns. After the cast, ownership
        // is released here and taken up again under the rig's type, so that there is a single
        // owner throughout.
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        auto* rig = dynamic_cast<AmpSimProcessor*> (processor.get());
        EXPECT_NE (rig, nullptr);
        processor.release();
        return std::unique_ptr<AmpSimProcessor> (rig);
    }

    juce::File presetFolder() const { return home.configFolder().getChildFile ("Halvora/Pellaro/presets"); }
};
} // namespace

TEST_F (ProgramEntryTest, EntryMakesTheRigProcessorFollowingTheSharedLanguage)
{
    auto processor = create();
    EXPECT_TRUE (processor->isFollowingSharedSettings());
    EXPECT_EQ (processor->getProductId(), "pellaro");
    EXPECT_EQ (processor->getName(), "Pellaro");
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());

    // The counts are asserted before the buses are used, because getBus gives a null pointer for a
    // bus that does not exist.
    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    juce::PluginDescription description;
    processor->fillInPluginDescription (description);
    // The category reads "Gitarre" although no translation is in force, as the last check of this
    // test shows.
    EXPECT_EQ (description.category, "Gitarre");
    EXPECT_EQ (description.numInputChannels, 2);
    // With no mappings set, juce::translate returns its text unchanged, which here means English.
    EXPECT_EQ (juce::LocalisedStrings::getCurrentMappings(), nullptr) << "English system, nothing stored";
}

TEST_F (ProgramEntryTest, StoredGermanIsInForceFromTheStart)
{
    // The language has to be stored before the processor is created, since the test expects it in
    // force without any later change.
    ASSERT_TRUE (talvik::plugins::i18n::SharedSettings (home.settingsFile()).setValue ("language", "de"));
    auto processor = create();
    EXPECT_EQ (juce::translate ("Parameters"), "Parameter");
    EXPECT_EQ (juce::translate ("No presets"), "Keine Presets");
}

TEST_F (ProgramEntryTest, TheEditorIsTheRigEditor)
{
    // Needed before an editor is made, because components rely on JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = create();
    // The caller owns the editor. Declared after the processor, it is destroyed first, which JUCE
    // requires.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    EXPECT_NE (dynamic_cast<talvik::ampsim::AmpSimEditor*> (editor.get()), nullptr);
}

TEST_F (ProgramEntryTest, StateRoundTripsAndGarbageIsIgnored)
{
    // A parameter carries the state: the stomp lists keep only devices the rig has a module for.
    auto processor = create();
    setGain (*processor, 8.0f);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    auto restored = create();
    // Data that is no valid state. The size passed on also counts the string's closing zero.
    const char garbage[] = "\x56\x43\x32\x21\xff\xff\xff\x7f<PARAMETERS";
    restored->setStateInformation (garbage, sizeof (garbage));
    // Read from a third, untouched processor, so the test does not have to know the default gain.
    const auto fresh = gain (*create());
    // If the default were 8 as well, the last check could not tell a restored state from an
    // ignored one.
    EXPECT_NE (fresh, 8.0f);
    EXPECT_EQ (gain (*restored), fresh) << "the fresh rig's own value stays";

    // The same processor then takes a good state, so the refused data has not left it unusable.
    restored->setStateInformation (saved.getData(), (int)saved.getSize());
    EXPECT_EQ (gain (*restored), 8.0f);
}

TEST_F (ProgramEntryTest, UserPresetsLiveInTheProductsFolder)
{
    EXPECT_EQ (AmpSimProcessor::userPresetDirectory(), presetFolder());
    // The amp and pedal folders lie next to the preset folder, not inside it.
    EXPECT_EQ (AmpSimProcessor::userAmpDirectory(), presetFolder().getSiblingFile ("amps"));
    EXPECT_EQ (AmpSimProcessor::userPedalDirectory(), presetFolder().getSiblingFile ("pedals"));

    auto processor = create();
    auto& presets = processor->getPresetManager();
    EXPECT_EQ (presets.getUserDirectory(), presetFolder());
    EXPECT_FALSE (presetFolder().exists()) << "nothing is created until a preset is saved";

    // The two presets differ in gain, so the value read back later tells which one was loaded.
    setGain (*processor, 9.0f);
    ASSERT_TRUE (presets.saveUserPreset ("Doom").has_value());
    setGain (*processor, 2.0f);
    ASSERT_TRUE (presets.saveUserPreset ("clean").has_value());
    EXPECT_TRUE (presetFolder().getChildFile ("Doom.talvikpreset").existsAsFile());

    // The user presets follow the 28 factory presets.
    ASSERT_EQ (presets.getPresets().size(), 30u);
    // The factory presets take the indices 0 to 27. The user presets are sorted without regard to
    // case, so "clean" comes before "Doom" although it was saved later and capitals sort first in
    // plain character order.
    EXPECT_EQ (presets.getPresets()[28].name, "clean");
    ASSERT_TRUE (presets.load (28).has_value());
    EXPECT_EQ (gain (*processor), 2.0f);
    ASSERT_TRUE (presets.loadNext().has_value()); // from "clean" to "Doom"
    EXPECT_EQ (gain (*processor), 9.0f);
    ASSERT_TRUE (presets.loadNext().has_value()); // wraps to the first factory preset
    EXPECT_EQ (presets.getCurrentName(), "Tweed Clean");

    // Index 29 is "Doom", the last of the 30. Deleting by index has to remove the file too, not
    // just the entry in the list.
    ASSERT_TRUE (presets.deleteUserPreset (29).has_value());
    EXPECT_FALSE (presetFolder().getChildFile ("Doom.talvikpreset").exists());
}

TEST_F (ProgramEntryTest, AudioRunsThroughTheRigFoldedToBothSides)
{
    auto processor = create();
    processor->prepareToPlay (44100.0, 64);
    auto* cab = dynamic_cast<talvik::ampsim::CabModule*> (processor->getChain().findModule ("cab"));
    ASSERT_NE (cab, nullptr);
    // The responses are rendered in the background, so the test waits for them, for up to 20
    // seconds, before it measures a level.
    ASSERT_TRUE (cab->waitUntilRendered (20000)) << "the cabinet is silent until its first responses";
    auto* cabBypass = processor->getParameterState().getParameter ("cab.bypass");
    ASSERT_NE (cabBypass, nullptr);
    // The level of the default overdrive's circuit is not what this test is about.
    processor->getParameterState().getParameter ("overdrive.bypass")->setValueNotifyingHost (1.0f);

    // With the cabinet bypassed the folded mono signal reaches both sides alike; with it playing,
    // its two microphones give each side a signal of its own.
    for (const bool cabinetPlays : { false, true })
    {
        // The parameter says bypassed, so a playing cabinet is 0 and a silent detour around it is
        // 1.
        cabBypass->setValueNotifyingHost (cabinetPlays ? 0.0f : 1.0f);
        juce::MidiBuffer midi;
        // Long enough for the signal to pass the overdrive's and the amp's oversamplers.
        for (int block = 0; block < 12; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 64);
            for (int i = 0; i < 64; ++i)
            {
                // The sample index runs on across the blocks, so the sine stays continuous instead
                // of restarting every 64 samples.
                buffer.setSample (0, i, 0.2f * std::sin (0.1f * (float)(block * 64 + i)));
                // Only the left side gets a signal, so whatever comes out on the right must have
                // got there by the folding.
                buffer.setSample (1, i, 0.0f);
            }
            processor->processBlock (buffer, midi);
            // Only the last block is measured, after 11 x 64 = 704 samples of lead-in, about 16 ms
            // at 44.1 kHz.
            if (block == 11)
            {
                EXPECT_GT (buffer.getMagnitude (0, 0, 64), 0.01f) << cabinetPlays;
                EXPECT_GT (buffer.getMagnitude (1, 0, 64), 0.01f) << cabinetPlays;
                if (! cabinetPlays)
                {
                    // Compared exactly, with no tolerance, because both sides should carry the
                    // same samples and not merely similar ones.
                    for (int i = 0; i < 64; ++i)
                        EXPECT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
                }
            }
        }
    }
    processor->releaseResources();
}
