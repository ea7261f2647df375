#pragma once

#include "core/Error.h"
#include "plugins/InternalPlugin.h"
#include "plugins/i18n/TranslationTable.h"

#include <expected>
#include <vector>

namespace talvik::products
{

// Base of every product processor of the family: keeps the product id and the product's
// translation tables, re-applies the family's shared language before each editor is made and
// lets the user choose a new one. Message thread, except what the framework calls elsewhere.
class ProductProcessor : public plugins::InternalPlugin
{
public:
    ProductProcessor (plugins::InternalPlugin::Info info, juce::String productId,
                      juce::AudioProcessorValueTreeState::ParameterLayout layout);

    const juce::String& getProductId() const { return productId; }

    // Called once, right after construction, by createFollowingSharedLanguage: from then on
    // this processor applies the shared language itself.
    void followSharedSettings (std::vector<plugins::i18n::TranslationTable> tables);
    bool isFollowingSharedSettings() const { return following; }

    juce::AudioProcessorEditor* createEditor() override;

    // The product's editor; the default is the generic ProductEditor.
    virtual juce::AudioProcessorEditor* createProductEditor();

    // Stores the language for the whole family and, when following, applies it at once.
    // On failure (code 3) the process keeps its language.
    [[nodiscard]] std::expected<void, core::Error> chooseLanguage (plugins::i18n::Language language);

private:
    juce::String productId;
    std::vector<plugins::i18n::TranslationTable> translationTables;
    bool following = false;
};

} // namespace talvik::products
