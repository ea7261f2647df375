/*
 * Joins the tables of one language into a single text, has JUCE parse it, and installs the result
 * for the whole process.
 */
#include "plugins/i18n/Translator.h"

namespace talvik::plugins::i18n
{

std::unique_ptr<juce::LocalisedStrings> Translator::build (Language language,
                                                           const std::vector<TranslationTable>& tables)
{
    if (language == Language::English)
        return nullptr;

    // The newline after each table keeps its last line from running into the next table's first.
    juce::String joined;
    for (const auto& table : tables)
        if (table.language == language)
            joined << juce::String::fromUTF8 (table.text.data(), (int)table.text.size()) << "\n";

    if (joined.isEmpty())
        return nullptr;

    // Source texts are matched with case, exactly as the tables write them.
    return std::make_unique<juce::LocalisedStrings> (joined, false);
}

void Translator::apply (Language language, const std::vector<TranslationTable>& tables)
{
    // JUCE takes ownership and deletes the mappings set before, so the pointer must be released
    // here.
    juce::LocalisedStrings::setCurrentMappings (build (language, tables).release());
}

} // namespace talvik::plugins::i18n
