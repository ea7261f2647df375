/*
 * Wraps the embedded German text in a view of explicit length, so no bytes are copied or
 * terminator needed.
 */
#include "plugins/i18n/TranslationTable.h"

#include "TalvikFoundationTranslations.h"

namespace talvik::plugins::i18n
{

std::vector<TranslationTable> foundationTranslations()
{
    return { { Language::German,
               std::string_view (TalvikFoundationTranslations::de_txt,
                                 (size_t)TalvikFoundationTranslations::de_txtSize) } };
}

} // namespace talvik::plugins::i18n
