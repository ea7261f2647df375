/*
 * Checks where a product's language comes from and when it takes effect. Translation tables are
 * put in order from foundation to product, and the language is taken from the shared settings file
 * or, without one, from the system. A processor made through createFollowingSharedLanguage has the
 * language applied before it is constructed, again when an editor is created, and when a choice
 * was saved. One constructed directly only stores a choice. Translations are process-wide state,
 * which the fixture clears after each test.
 */
#include "plugins/i18n/LanguageSetting.h"
#include "plugins/i18n/Translator.h"
#include "products/ProductDisplayName.h"
#include "products/ProductEditor.h"
#include "products/SharedLanguage.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/products/TestProduct.h"

#include "TalvikFoundationTranslations.h"
#include "TalvikProductsCommonTranslations.h"

#include <gtest/gtest.h>

using namespace talvik::plugins::i18n;
using namespace talvik::products;
using talvik::test::TestProduct;

namespace
{
struct ProductProcessorTest : ::testing::Test
{
    talvik::test::TemporaryHome home;

    void TearDown() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }

    void store (const char* code) { ASSERT_TRUE (SharedSettings (home.settingsFile()).setValue ("language", code)); }

    // The stored language is read during this call, so a test that needs it in force at
    // construction has to call store first.
    std::unique_ptr<TestProduct> following()
    {
        return std::unique_ptr<TestProduct> (createFollowingSharedLanguage<TestProduct> (TestProduct::tables()));
    }

    static juce::String germanGain() { return juce::String::fromUTF8 ("Verst\xc3\xa4rkung"); }
};
} // namespace

TEST (ProductDisplayName, MatchesIdsExactly)
{
    EXPECT_EQ (productDisplayName ("pellaro"), "Pellaro");
    EXPECT_EQ (productDisplayName ("Pellaro"), "Pellaro") << "unknown ids come back unchanged";
    // This line proves that case counts. "Pellaro" above would look the same whether it was
    // matched or returned unchanged, but "PELLARO" would become "Pellaro" if case were ignored.
    EXPECT_EQ (productDisplayName ("PELLARO"), "PELLARO");
    EXPECT_EQ (productDisplayName (""), "");
}

TEST_F (ProductProcessorTest, TablesRunFromFoundationThroughShellToProduct)
{
    const auto tables = productTranslations (TestProduct::tables());
    ASSERT_EQ (tables.size(), 3u);
    // Compares addresses, not text: the table refers to the embedded data itself. The third table
    // is compared by content.
    EXPECT_EQ (tables[0].text.data(), TalvikFoundationTranslations::de_txt);
    EXPECT_EQ (tables[1].text.data(), TalvikProductsCommonTranslations::de_txt);
    EXPECT_EQ (tables[1].text.size(), (size_t)TalvikProductsCommonTranslations::de_txtSize);
    EXPECT_EQ (tables[2].text, TestProduct::tables()[0].text);

    // The product's table wins over the shell's for the same source text.
    const std::vector<TranslationTable> overriding { { Language::German, "\"About\" = \"Impressum\"" } };
    Translator::apply (Language::German, productTranslations (overriding));
    EXPECT_EQ (juce::translate ("About"), "Impressum");
    // Overriding works entry by entry. The product's table has no "Parameters", so the translation
    // from an earlier table still applies.
    EXPECT_EQ (juce::translate ("Parameters"), "Parameter");
}

TEST_F (ProductProcessorTest, WithoutSettingsAnEnglishSystemStartsInEnglish)
{
    EXPECT_EQ (applySharedLanguage (productTranslations ({})), Language::English);
    // English has no mappings at all, because the source texts are already English.
    EXPECT_EQ (juce::LocalisedStrings::getCurrentMappings(), nullptr);

    // Still no language is stored, so the changed system language decides.
    home.setSystemLanguage ("de_DE.UTF-8");
    EXPECT_EQ (applySharedLanguage (productTranslations ({})), Language::German);
    EXPECT_EQ (juce::translate ("Parameters"), "Parameter");
}

TEST_F (ProductProcessorTest, TheStoredLanguageIsAppliedBeforeConstruction)
{
    store ("de");
    auto processor = following();
    EXPECT_TRUE (processor->isFollowingSharedSettings());
    EXPECT_EQ (processor->getProductId(), "pellaro");
    // The product translates this name while its parameter layout is built, so German here means
    // that the mappings were in place before the constructor ran.
    EXPECT_EQ (processor->getParameterState().getParameter ("gain")->getName (64), germanGain());
}

TEST_F (ProductProcessorTest, EachEditorRereadsTheSharedLanguage)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto processor = following();
    EXPECT_EQ (juce::translate ("Gain"), "Gain");

    store ("de"); // another program of the family chose German
    // Creating the editor reads the settings again, so the processor made in English needs no
    // restart to follow the other program's choice.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    EXPECT_EQ (juce::translate ("Gain"), germanGain());
    EXPECT_NE (dynamic_cast<ProductEditor*> (editor.get()), nullptr);
}

TEST_F (ProductProcessorTest, ChoosingStoresAndAppliesWhenFollowing)
{
    auto processor = following();
    ASSERT_TRUE (processor->chooseLanguage (Language::German).has_value());
    // Reads the choice back through a new settings object on the same file, independently of the
    // processor.
    EXPECT_EQ (LanguageSetting (SharedSettings (home.settingsFile())).getChosen(), Language::German);
    EXPECT_EQ (juce::translate ("Gain"), germanGain());

    ASSERT_TRUE (processor->chooseLanguage (Language::English).has_value());
    EXPECT_EQ (juce::translate ("Gain"), "Gain");
}

TEST_F (ProductProcessorTest, AProcessorMadeDirectlyOnlyStoresTheChoice)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Made without the factory function, so neither the choice nor the editor opened below
    // installs any mappings, although the choice does reach the file.
    TestProduct processor;
    EXPECT_FALSE (processor.isFollowingSharedSettings());
    ASSERT_TRUE (processor.chooseLanguage (Language::German).has_value());
    EXPECT_EQ (LanguageSetting (SharedSettings (home.settingsFile())).getChosen(), Language::German);
    EXPECT_EQ (juce::LocalisedStrings::getCurrentMappings(), nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_EQ (juce::LocalisedStrings::getCurrentMappings(), nullptr);
}

TEST_F (ProductProcessorTest, AnUnwritableSettingsFileKeepsTheLanguage)
{
    auto processor = following();
    home.configFolder().createDirectory();
    home.configFolder().getChildFile ("Halvora").replaceWithText ("in the way");

    const auto result = processor->chooseLanguage (Language::German);
    // Has to stop the test on success, since error() may only be read when there is no value.
    ASSERT_FALSE (result.has_value());
    EXPECT_EQ (result.error().code, talvik::core::ErrorCode::fileSystemRefused);
    EXPECT_EQ (result.error().message,
               "Could not save settings: " + home.settingsFile().getFullPathName().toStdString());
    // The write failed, so the language was not switched and the source text comes back.
    EXPECT_EQ (juce::translate ("Gain"), "Gain");
}
