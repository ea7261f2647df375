// A user preset file in the preset folder, loaded through the preset manager, followed by the
// timer tick and a block of audio.
#include "tests/fuzz/FuzzRig.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& rig = talvik::fuzz::fuzzRig();
    auto& presets = rig.get().getPresetManager();
    static const auto file = []
    {
        const auto folder = talvik::ampsim::AmpSimProcessor::userPresetDirectory();
        if (! folder.createDirectory().wasOk())
            std::abort();
        return folder.getChildFile (juce::String ("Fuzzed") + talvik::plugins::presets::PresetManager::fileExtension);
    }();
    talvik::fuzz::writeFile (file, data, size);
    static const int index = [&presets]
    {
        presets.rescanUserPresets();
        for (size_t i = 0; i < presets.getPresets().size(); ++i)
            if (presets.getPresets()[i].name == "Fuzzed")
                return static_cast<int> (i);
        std::abort();
    }();

    rig.restoreDefaults();
    (void)presets.load (index);
    rig.playBlock();
    return 0;
}
