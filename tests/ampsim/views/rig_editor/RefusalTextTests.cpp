#include "PellaroTranslations.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/AmpSimEditor.h"
#include "plugins/i18n/Translator.h"
#include "plugins/ui/Theme.h"
#include "products/SharedLanguage.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

// Each refusal of the rig editor's header shows its translated text, in English and German, in
// the error colour. (The routing view's six refusals have their own table beside the view.)
namespace
{
using talvik::ampsim::AmpSimEditor;
using talvik::plugins::i18n::Language;
namespace theme = talvik::plugins::ui::theme;

void applyLanguage (bool german)
{
    using namespace talvik;
    if (! german)
    {
        plugins::i18n::Translator::apply (Language::English, {});
        return;
    }
    plugins::i18n::Translator::apply (
        Language::German,
        products::productTranslations (
            { { Language::German,
                std::string_view (PellaroTranslations::de_txt, (size_t)PellaroTranslations::de_txtSize) } }));
}

struct RefusalText : ::testing::TestWithParam<bool>
{
    talvik::test::TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<talvik::ampsim::AmpSimProcessor> processor;
    std::unique_ptr<AmpSimEditor> editor;

    RefusalText()
    {
        applyLanguage (GetParam());
        processor = std::make_unique<talvik::ampsim::AmpSimProcessor>();
        editor = std::make_unique<AmpSimEditor> (*processor);
    }
    ~RefusalText() override
    {
        editor.reset();
        processor.reset();
        applyLanguage (false);
    }
    juce::String pick (const char* english, const char* german) const
    {
        return juce::String::fromUTF8 (GetParam() ? german : english);
    }
    juce::Colour presetTextColour()
    {
        return editor->getPresetBar().getPresetButton().findColour (juce::TextButton::textColourOffId);
    }
};

TEST_P (RefusalText, EachRefusalShowsItsTranslatedText)
{
    auto& presets = editor->getPresetBar();
    const auto save = [&presets] (const juce::String& name)
    {
        presets.beginSave();
        presets.getNameEditor().setText (name, false);
        presets.commitSave();
    };

    // A name that loses characters in its file name.
    save ("Lead: Crunch");
    EXPECT_TRUE (presets.isShowingError());
    EXPECT_EQ (presets.getDisplayedName(),
               pick ("A preset name cannot hold these characters: :",
                     "Ein Preset-Name kann diese Zeichen nicht enthalten: :"));
    EXPECT_EQ (presetTextColour(), theme::meterHigh);

    // A name another user preset carries asks first.
    save ("Walk");
    ASSERT_FALSE (presets.isShowingError());
    save ("Walk");
    EXPECT_TRUE (presets.isAskingToReplace());
    EXPECT_EQ (presets.getNameEditor().getText(),
               pick ("Replace the preset Walk? Enter replaces it, Esc keeps it",
                     "Preset Walk ersetzen? Enter ersetzt es, Esc behält es"));
    presets.cancelSave();

    // The folder cannot be opened without xdg-open.
    const auto emptyPath = home.getFolder().getChildFile ("bin");
    ASSERT_TRUE (emptyPath.createDirectory());
    home.environment.set ("PATH", emptyPath.getFullPathName().toStdString());
    presets.menuPicked (-2);
    const auto folder = processor->getPresetManager().getUserDirectory().getFullPathName();
    EXPECT_EQ (presets.getDisplayedName(),
               pick ("Could not open the folder: ", "Der Ordner konnte nicht geöffnet werden: ") + folder);
    EXPECT_EQ (presetTextColour(), theme::meterHigh);

    // The family settings cannot be written: their folder's name is taken by a file.
    const auto settingsFolder = home.settingsFile().getParentDirectory();
    ASSERT_TRUE (settingsFolder.deleteRecursively());
    ASSERT_TRUE (settingsFolder.getParentDirectory().createDirectory());
    ASSERT_TRUE (settingsFolder.replaceWithText ("in the way"));
    editor->languagePicked (GetParam() ? 2 : 1);
    auto& message = editor->getLanguageMessage();
    EXPECT_TRUE (message.isVisible());
    EXPECT_EQ (message.getText(),
               pick ("Could not save settings: ", "Einstellungen konnten nicht gespeichert werden: ")
                   + home.settingsFile().getFullPathName());
    EXPECT_EQ (message.findColour (juce::Label::textColourId), theme::meterHigh);
}

INSTANTIATE_TEST_SUITE_P (Languages, RefusalText, ::testing::Values (false, true), [] (const auto& language)
                          { return language.param ? std::string ("German") : std::string ("English"); });

TEST (RigEditorTexts, GermanFitsTheFixedSlots)
{
    applyLanguage (true);
    // The header's quality caption (52 px at 12 px) and the open-device button, 124 x 28: the
    // framework's text button draws at min(15, 0.6 * 28) = 15 px and keeps an edge of
    // min(15, 2 + 28 / 2 / 2) = 9 px on each side (LookAndFeel_V2::drawButtonText).
    EXPECT_LE (juce::Font (12.0f).getStringWidthFloat (juce::translate ("Quality")), 52.0f);
    EXPECT_LE (juce::Font (15.0f).getStringWidthFloat (juce::translate ("Open device")), 124.0f - 2.0f * 9.0f);
    applyLanguage (false);
}
} // namespace
