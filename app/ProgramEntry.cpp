#include "ampsim/rig/AmpSimProcessor.h"
#include "products/SharedLanguage.h"

#include "QuitOnSignals.h"

#include "PellaroTranslations.h"

// The host calls this whenever it needs a processor: at start and when it resets to defaults.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // In the stand-alone the message loop runs by now; the handlers stay for the process.
    talvik::products::QuitOnSignals::install();
    std::vector<talvik::plugins::i18n::TranslationTable> productTables {
        { talvik::plugins::i18n::Language::German,
          std::string_view (PellaroTranslations::de_txt, (size_t)PellaroTranslations::de_txtSize) }
    };
    return talvik::products::createFollowingSharedLanguage<talvik::ampsim::AmpSimProcessor> (std::move (productTables));
}
