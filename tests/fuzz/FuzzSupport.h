#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace talvik::fuzz
{

// The fuzzer's bytes as the text a reader gets from a UTF-8 file. The copy ends in a zero, as a
// loaded file's text does: the framework's decoder relies on it to stop inside a broken sequence.
inline juce::String textOf (const std::uint8_t* data, std::size_t size)
{
    const std::string copy (reinterpret_cast<const char*> (data), size);
    return juce::String::fromUTF8 (copy.c_str(), static_cast<int> (copy.size()));
}

// Writes the bytes as the whole file. The framework's replaceWithData would delete the file for
// no bytes, and an empty file is an input like any other.
inline void writeFile (const juce::File& file, const std::uint8_t* data, std::size_t size)
{
    juce::FileOutputStream stream (file);
    if (stream.failedToOpen() || ! stream.setPosition (0) || stream.truncate().failed()
        || (size > 0 && ! stream.write (data, size)))
        std::abort();
}

// A fresh HOME for the fuzzer's whole run, so that settings and presets land in a folder of our
// own and never in the user's; removed when the run ends without a crash.
class ScratchHome
{
public:
    ScratchHome()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("pellaro-fuzz-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
    }
    ~ScratchHome() { folder.deleteRecursively(); }
    ScratchHome (const ScratchHome&) = delete;
    ScratchHome& operator= (const ScratchHome&) = delete;

    const juce::File& getFolder() const { return folder; }

private:
    juce::File folder;
};

} // namespace talvik::fuzz
