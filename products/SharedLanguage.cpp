/*
 * Joins the translation tables in rising precedence and installs the language that the shared
 * settings resolve to.
 */
#include "products/SharedLanguage.h"

#include "plugins/i18n/LanguageSetting.h"
#include "plugins/i18n/SharedSettings.h"
#include "plugins/i18n/Translator.h"

#include "TalvikProductsCommonTranslations.h"

namespace talvik::products
{

using namespace plugins::i18n;

std::vector<TranslationTable> productTranslations (std::vector<TranslationTable> productTables)
{
    auto tables = foundationTranslations();
    // The string_view points into the embedded data and copies nothing, which holds because that
    // data lives as long as the program.
    tables.push_back ({ Language::German,
                        std::string_view (TalvikProductsCommonTranslations::de_txt,
                                          (size_t)TalvikProductsCommonTranslations::de_txtSize) });
    tables.insert (tables.end(), productTables.begin(), productTables.end());
    return tables;
}

Language applySharedLanguage (const std::vector<TranslationTable>& tables)
{
    // Read anew on each call, so a choice stored since the last call counts.
    const auto language = LanguageSetting (SharedSettings (SharedSettings::defaultFile())).resolve();
    Translator::apply (language, tables);
    return language;
}

} // namespace talvik::products
