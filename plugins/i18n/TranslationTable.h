#pragma once

#include "plugins/i18n/Language.h"

#include <string_view>
#include <vector>

namespace talvik::plugins::i18n
{

// One embedded translation file and the language it translates into. The bytes belong to the
// embedded resource, which lives as long as the process.
struct TranslationTable
{
    Language language = Language::German;
    std::string_view text;
};

// The foundation library's own tables: German only.
std::vector<TranslationTable> foundationTranslations();

} // namespace talvik::plugins::i18n
