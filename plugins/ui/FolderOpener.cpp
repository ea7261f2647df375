#include "plugins/ui/FolderOpener.h"

#include "plugins/i18n/Format.h"

namespace talvik::plugins::ui
{

std::expected<void, core::Error> FolderOpener::open (const juce::File& folder)
{
    const auto failure = [&folder]
    {
        return std::unexpected (core::Error { core::ErrorCode::fileSystemRefused,
                                              i18n::format (juce::translate ("Could not open the folder: {folder}"),
                                                            { { "folder", folder.getFullPathName() } })
                                                  .toStdString() });
    };
    if (! folder.isDirectory())
        return failure();
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "xdg-open", folder.getFullPathName() }, 0))
        return failure();
    if (! process.waitForProcessToFinish (5000) || process.getExitCode() != 0)
        return failure();
    return {};
}

} // namespace talvik::plugins::ui
