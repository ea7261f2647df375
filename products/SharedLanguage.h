#pragma once

#include "plugins/i18n/Language.h"
#include "plugins/i18n/TranslationTable.h"

#include <memory>
#include <vector>

namespace talvik::products
{

// The foundation table, then the product shell's table, then the product's tables in order:
// a later table wins for the same source text.
std::vector<plugins::i18n::TranslationTable> productTranslations (
    std::vector<plugins::i18n::TranslationTable> productTables);

// Reads the family's language (stored choice, else system language, else English) and installs
// its tables process-wide. Message thread.
plugins::i18n::Language applySharedLanguage (const std::vector<plugins::i18n::TranslationTable>& tables);

// Applies the shared language before the processor exists, so every text its constructor
// translates is already in that language, then makes the processor follow the language.
template <typename Processor>
Processor* createFollowingSharedLanguage (std::vector<plugins::i18n::TranslationTable> productTables)
{
    auto tables = productTranslations (std::move (productTables));
    applySharedLanguage (tables);
    auto processor = std::make_unique<Processor>();
    processor->followSharedSettings (std::move (tables));
    return processor.release();
}

} // namespace talvik::products
