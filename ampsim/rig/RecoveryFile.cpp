#include "ampsim/rig/RecoveryFile.h"

#include "plugins/FileReplacement.h"

namespace talvik::ampsim
{

RecoveryFile::RecoveryFile (const juce::File& folder, const juce::String& name, const juce::String& extension)
    : file (folder.getChildFile (name + extension))
{
}

std::expected<void, core::Error> RecoveryFile::keep (const juce::String& text)
{
    if (text == kept && file.existsAsFile())
        return {};
    if (! file.getParentDirectory().createDirectory() || plugins::replaceFileWithText (file, text).failed())
        // The builder's words for a file it could not write: the copy is the user's work too.
        return std::unexpected (
            core::Error { core::ErrorCode::fileSystemRefused, TRANS ("Could not save the file.").toStdString() });
    kept = text;
    return {};
}

void RecoveryFile::remove()
{
    file.deleteFile();
    kept = {};
}

} // namespace talvik::ampsim
