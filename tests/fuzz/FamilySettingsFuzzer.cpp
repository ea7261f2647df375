// The family's shared settings file (~/.config/Halvora/common.json), which any program of the
// family may have written: read as the language setting reads it, then a choice written back,
// which keeps the file's other keys.
#include "plugins/i18n/LanguageSetting.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace talvik::plugins::i18n;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const talvik::fuzz::ScratchHome home;
    const auto file = SharedSettings::defaultFile();
    if (! file.getParentDirectory().createDirectory().wasOk())
        std::abort();
    talvik::fuzz::writeFile (file, data, size);

    const LanguageSetting language { SharedSettings (file) };
    (void)language.resolve ("de_DE.UTF-8");
    (void)SharedSettings (file).getValue ("theme");
    (void)language.choose (Language::German);
    return 0;
}
