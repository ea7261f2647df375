/*
 * Carries the family's language from the shared settings into each editor. followSharedSettings
 * hands over the tables and sets the flag; createEditor then applies the stored language before it
 * calls the virtual createProductEditor, so a product's own editor is built with its texts already
 * translated.
 */
#include "products/ProductProcessor.h"

#include "plugins/i18n/LanguageSetting.h"
#include "plugins/i18n/Translator.h"
#include "products/ProductEditor.h"
#include "products/SharedLanguage.h"

namespace talvik::products
{

using namespace plugins::i18n;

ProductProcessor::ProductProcessor (plugins::InternalPlugin::Info pluginInfo, juce::String id,
                                    juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : plugins::InternalPlugin (std::move (pluginInfo), std::move (layout)), productId (std::move (id))
{
}

void ProductProcessor::followSharedSettings (std::vector<TranslationTable> tables)
{
    translationTables = std::move (tables);
    following = true;
}

juce::AudioProcessorEditor* ProductProcessor::createEditor()
{
    // Another program of the family may have changed the language since the last editor.
    if (following)
        applySharedLanguage (translationTables);
    return createProductEditor();
}

juce::AudioProcessorEditor* ProductProcessor::createProductEditor() { return new ProductEditor (*this); }

std::expected<void, core::Error> ProductProcessor::chooseLanguage (Language language)
{
    auto stored = LanguageSetting (SharedSettings (SharedSettings::defaultFile())).choose (language);
    if (! stored)
        return stored;

    // Storing came first, so a failed write has already returned. Without followSharedSettings
    // there are no tables to install: the choice is stored and the running texts stay as they are.
    if (following)
        Translator::apply (language, translationTables);
    return {};
}

} // namespace talvik::products
