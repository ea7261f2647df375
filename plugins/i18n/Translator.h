#pragma once

#include "plugins/i18n/TranslationTable.h"

#include <memory>
#include <vector>

namespace talvik::plugins::i18n
{

// Turns the embedded tables of one language into the framework's process-wide mappings.
// Message thread only.
class Translator
{
public:
    // The mappings of the tables of that language, joined in list order so that a later table
    // wins for the same source text; none for English or when no table has that language.
    static std::unique_ptr<juce::LocalisedStrings> build (Language language,
                                                          const std::vector<TranslationTable>& tables);

    // Installs build's result process-wide; none shows the English source texts.
    static void apply (Language language, const std::vector<TranslationTable>& tables);
};

} // namespace talvik::plugins::i18n
