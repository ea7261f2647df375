/*
 * Checks the product editor's layout, its language chooser and the About panel. Every test gets a
 * processor that follows the shared language and a temporary home whose settings file takes the
 * writes. Selecting a language with a synchronous notification saves it, applies it and reports
 * the outcome in the status label, all before the call returns. Editors opened later read the
 * stored language again. The translations are process-wide, so they are cleared after each test.
 */
#include "products/ProductEditor.h"
#include "plugins/i18n/LanguageSetting.h"
#include "products/AboutPanel.h"
#include "products/SharedLanguage.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/products/TestProduct.h"

#include <gtest/gtest.h>

using namespace talvik::plugins::i18n;
using namespace talvik::products;
using talvik::test::TestProduct;

namespace
{
// The bytes are UTF-8. A hex escape swallows every hex digit that follows it, so the literal is
// split where the next letter is one: before the c of "chste" and before the f of "ffnet". After
// \xbc comes an r, which needs no split.
const char* const confirmationGerman =
    "Sprache gespeichert. Sie gilt f\xc3\xbcr alle Talvik-Programme, sobald sich ihr Fenster das n\xc3\xa4"
    "chste Mal \xc3\xb6"
    "ffnet.";

// The processor is created last because its creation reads the language from the settings in home.
// TearDown runs while these members are still alive.
struct ProductEditorTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    std::unique_ptr<TestProduct> processor { createFollowingSharedLanguage<TestProduct> (TestProduct::tables()) };

    void TearDown() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }

    // Opens a new editor on each call and hands its ownership to the caller. An editor of another
    // type would come back as null. An editor must be gone before its processor, which holds here
    // because the tests keep editors in local variables.
    std::unique_ptr<ProductEditor> editor()
    {
        return std::unique_ptr<ProductEditor> (dynamic_cast<ProductEditor*> (processor->createEditor()));
    }

    // Parses the file afresh on each call, so the tests see what is on disk. A missing or
    // unreadable file gives an empty value, whose properties read as empty strings.
    juce::var settings() const { return juce::JSON::parse (home.settingsFile().loadFileAsString()); }
};
} // namespace

TEST_F (ProductEditorTest, GenericEditorAboveAProductStripOf104Pixels)
{
    auto e = editor();
    ASSERT_NE (e, nullptr);
    // The height is 360 for the generic editor plus 104 for the strip.
    EXPECT_EQ (e->getWidth(), 520);
    EXPECT_EQ (e->getHeight(), 464);
    EXPECT_EQ (e->getProductPanel().getBounds(), juce::Rectangle<int> (0, 360, 520, 104));
    EXPECT_EQ (e->getGenericEditor().getBounds(), juce::Rectangle<int> (0, 0, 520, 360));

    // With less than 104 pixels the strip takes all the height there is, and the generic editor
    // ends at 0 instead of a negative height.
    e->setSize (520, 80);
    EXPECT_EQ (e->getProductPanel().getBounds(), juce::Rectangle<int> (0, 0, 520, 80));
    EXPECT_EQ (e->getGenericEditor().getHeight(), 0);

    e->setSize (520, 464);
    const auto image = e->createComponentSnapshot (e->getLocalBounds());
    EXPECT_EQ (image.getWidth(), 520);
}

TEST_F (ProductEditorTest, ChooserListsTheLanguagesAndShowsTheResolvedOne)
{
    auto e = editor();
    auto& chooser = e->getProductPanel().getLanguageChooser();
    ASSERT_EQ (chooser.getNumItems(), 2);
    EXPECT_EQ (chooser.getItemText (0), "English");
    EXPECT_EQ (chooser.getItemId (0), 1);
    EXPECT_EQ (chooser.getItemText (1), "Deutsch");
    EXPECT_EQ (chooser.getItemId (1), 2);
    EXPECT_EQ (chooser.getSelectedId(), 1);
    EXPECT_FALSE (home.settingsFile().exists()) << "showing the choice writes nothing";

    // Changes the file while the first editor is still open. The next line opens another one from
    // the same processor, which must pick up the new value.
    ASSERT_TRUE (SharedSettings (home.settingsFile()).setValue ("language", "de"));
    EXPECT_EQ (editor()->getProductPanel().getLanguageChooser().getSelectedId(), 2);
}

TEST_F (ProductEditorTest, ChoosingDeutschStoresItAndConfirmsInGerman)
{
    // An unrelated setting is stored first, to show that saving the language keeps the other
    // entries of the file.
    ASSERT_TRUE (SharedSettings (home.settingsFile()).setValue ("theme", "dark"));
    auto e = editor();
    auto& panel = e->getProductPanel();
    panel.getLanguageChooser().setSelectedId (2, juce::sendNotificationSync);

    EXPECT_EQ (settings()["language"].toString(), "de");
    EXPECT_EQ (settings()["theme"].toString(), "dark");
    EXPECT_TRUE (home.settingsFile().loadFileAsString().contains ("\r\n"));
    EXPECT_EQ (panel.getStatusLabel().getText(), juce::String::fromUTF8 (confirmationGerman));

    auto next = editor();
    EXPECT_EQ (next->getProductPanel().getAboutButton().getButtonText(),
               juce::String::fromUTF8 ("\xc3\x9c"
                                       "ber"));
    EXPECT_EQ (next->getProductPanel().getLanguageChooser().getSelectedId(), 2);
}

TEST_F (ProductEditorTest, ChoosingTheStoredLanguageAgainStillWritesAndConfirms)
{
    ASSERT_TRUE (SharedSettings (home.settingsFile()).setValue ("language", "en"));
    auto e = editor();
    // With the file gone, the "en" found below can only come from the new save.
    home.settingsFile().deleteFile();

    auto& panel = e->getProductPanel();
    // A combo box sends no change when the selected id is set again. Moving to 2 silently first
    // makes the return to 1 a real change that reaches the handler.
    panel.getLanguageChooser().setSelectedId (2, juce::dontSendNotification);
    panel.getLanguageChooser().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (settings()["language"].toString(), "en");
    EXPECT_EQ (panel.getStatusLabel().getText(),
               "Language saved. It applies to all Talvik programs the next time their window opens.");
}

TEST_F (ProductEditorTest, AFailedSaveShowsThePathAndKeepsTheLanguage)
{
    auto e = editor();
    home.configFolder().createDirectory();
    // A plain file now occupies a name that the settings path needs for a folder, so the save must
    // fail.
    home.configFolder().getChildFile ("Halvora").replaceWithText ("in the way");

    auto& panel = e->getProductPanel();
    panel.getLanguageChooser().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (panel.getStatusLabel().getText(), "Could not save settings: " + home.settingsFile().getFullPathName());
    // The text is still the English one: a language that could not be saved is not applied either.
    EXPECT_EQ (juce::translate ("About"), "About");
}

TEST_F (ProductEditorTest, AboutPanelTellsProductVersionAndTrademark)
{
    const auto lines = juce::StringArray::fromLines (AboutPanel::text (*processor));
    ASSERT_EQ (lines.size(), 7);
    EXPECT_EQ (lines[0], "Pellaro");
    EXPECT_EQ (lines[1], "Version 1.2.0");
    EXPECT_TRUE (lines[3].isEmpty());
    EXPECT_TRUE (lines[4].contains ("JUCE"));
    EXPECT_TRUE (lines[5].isEmpty());
    EXPECT_EQ (lines[6], "VST is a registered trademark of Steinberg Media Technologies GmbH.");

    AboutPanel panel (*processor);
    EXPECT_EQ (panel.getWidth(), 460);
    EXPECT_EQ (panel.getHeight(), 300);
    EXPECT_EQ (panel.getTextBox().getText(), AboutPanel::text (*processor));
    EXPECT_TRUE (panel.getTextBox().isReadOnly());
    EXPECT_EQ (panel.getLink().getTooltip(), "Opens the website in your browser");
    // A margin of 10 leaves a width of 440. The link is 22 high and starts at 300 - 10 - 22 = 268;
    // the text box ends at 262, which leaves a gap of 6.
    EXPECT_EQ (panel.getLink().getBounds(), juce::Rectangle<int> (10, 268, 440, 22));
    EXPECT_EQ (panel.getTextBox().getBounds(), juce::Rectangle<int> (10, 10, 440, 252));

    // The margins leave 80 by 20. The link is cut from 22 to 20 and nothing remains for the text
    // box.
    panel.setSize (100, 40);
    EXPECT_EQ (panel.getLink().getBounds(), juce::Rectangle<int> (10, 10, 80, 20));
    EXPECT_EQ (panel.getTextBox().getHeight(), 0);
}

TEST_F (ProductEditorTest, AboutPanelInGermanKeepsTheTrademarkInEnglish)
{
    // The language has to be chosen before the panel is built, so that its texts are made in
    // German.
    ASSERT_TRUE (processor->chooseLanguage (Language::German).has_value());
    AboutPanel panel (*processor);
    const auto lines = juce::StringArray::fromLines (panel.getTextBox().getText());
    EXPECT_EQ (lines[1], "Version 1.2.0");
    EXPECT_TRUE (lines[2].contains ("Alle Rechte vorbehalten"));
    EXPECT_EQ (lines[6], "VST is a registered trademark of Steinberg Media Technologies GmbH.");
    EXPECT_EQ (panel.getLink().getTooltip(),
               juce::String::fromUTF8 ("\xc3\x96"
                                       "ffnet die Website im Browser"));
}

TEST_F (ProductEditorTest, TheAboutLinkGoesToXdgOpenAsOneArgumentWithoutAShell)
{
    // A stand-in xdg-open on PATH that appends each argument it gets as a line.
    const auto folder = home.configFolder().getParentDirectory();
    const auto bin = folder.getChildFile ("bin");
    const auto record = folder.getChildFile ("args.txt");
    ASSERT_TRUE (bin.createDirectory());
    const auto stub = bin.getChildFile ("xdg-open");
    // The script appends with >>, so a second launch would add a second line. Overwriting the
    // record would hide it.
    ASSERT_TRUE (stub.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                                           + record.getFullPathName() + "'\n",
                                       false, false, "\n"));
    ASSERT_TRUE (stub.setExecutePermission (true));
    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", "");
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    AboutPanel panel (*processor);
    panel.getLink().triggerClick();
    // triggerClick only posts the click, so the message loop has to run for it to arrive. PATH
    // must still lead to the stub during that time and is put back afterwards.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    // Launched once, by the launcher: a URL on the button would launch it a second time through a shell.
    EXPECT_EQ (record.loadFileAsString(), "https://halvora.example/\n");
    EXPECT_FALSE (panel.getLink().getURL().isWellFormed());
}
