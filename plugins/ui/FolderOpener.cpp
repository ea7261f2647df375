/*
 * Checks that the path is an existing folder before handing it to DesktopLauncher; the || skips
 * the launch for a missing path or a plain file. Both refusals go through one lambda, so they give
 * the same fileSystemRefused error with a translated message.
 */
#include "plugins/ui/FolderOpener.h"

#include "plugins/i18n/Format.h"
#include "plugins/ui/DesktopLauncher.h"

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
    if (! folder.isDirectory() || ! DesktopLauncher::open (folder.getFullPathName()))
        return failure();
    return {};
}

} // namespace talvik::plugins::ui
