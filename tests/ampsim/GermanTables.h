#pragma once

// Applies the product's embedded German table process-wide, or English without a table, as
// the product does at start-up; for tests of translated record texts and messages.

#include "plugins/i18n/Translator.h"

#include "PellaroTranslations.h"

#include <string_view>

namespace talvik::test
{
inline void useGerman (bool german)
{
    using namespace plugins::i18n;
    if (! german)
    {
        Translator::apply (Language::English, {});
        return;
    }
    Translator::apply (Language::German,
                       { { Language::German,
                           std::string_view (PellaroTranslations::de_txt, (size_t)PellaroTranslations::de_txtSize) } });
}
} // namespace talvik::test
