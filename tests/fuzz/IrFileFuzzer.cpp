// A user impulse-response file as the cabinet reads it: the check made when it is chosen, then the
// load of the renderer (decoding, resampling to the rig's rate, conditioning). The same bytes are
// offered under each extension the chooser offers, as the format is picked by the extension.
#include "ampsim/cab/UserImpulseResponse.h"
#include "tests/fuzz/FuzzSupport.h"

#include <array>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const talvik::fuzz::ScratchHome home;
    static const talvik::ampsim::UserImpulseResponse loader;
    static constexpr std::array extensions { ".wav", ".aiff", ".flac", ".ogg" };
    for (const auto* extension : extensions)
    {
        const auto file = home.getFolder().getChildFile (juce::String ("response") + extension);
        talvik::fuzz::writeFile (file, data, size);
        if (loader.check (file))
            (void)loader.load (file, 44100.0);
    }
    return 0;
}
