#include "ampsim/rig/RecoveryFile.h"

#include <cstdio>

namespace talvik::ampsim
{

RecoveryFile::RecoveryFile (const juce::File& folder, const juce::String& name, const juce::String& extension)
    : file (folder.getChildFile (name + extension))
{
}

bool RecoveryFile::keep (const juce::String& text)
{
    if (text == kept && file.existsAsFile())
        return true;
    if (! file.getParentDirectory().createDirectory())
        return false;
    // Hidden and without the circuit extension: the open dialog never offers a half-written copy.
    const auto part = file.getSiblingFile ("." + file.getFileName() + ".part");
    if (! part.replaceWithText (text, false, false, "\r\n"))
        return false;
    // rename() replaces the old copy in one step.
    if (std::rename (part.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        part.deleteFile();
        return false;
    }
    kept = text;
    return true;
}

void RecoveryFile::remove()
{
    file.deleteFile();
    kept = {};
}

} // namespace talvik::ampsim
