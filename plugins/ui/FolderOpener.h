#pragma once

#include "core/Error.h"

#include <juce_core/juce_core.h>

#include <expected>

namespace talvik::plugins::ui
{

// Shows a folder in the desktop's file manager (DesktopLauncher). Message thread only.
class FolderOpener
{
public:
    // An existing folder only; a missing xdg-open or a non-zero exit is an error naming the folder.
    [[nodiscard]] static std::expected<void, core::Error> open (const juce::File& folder);
};

} // namespace talvik::plugins::ui
