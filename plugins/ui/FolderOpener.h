#pragma once

#include "core/Error.h"

#include <juce_core/juce_core.h>

#include <expected>

namespace talvik::plugins::ui
{

// Shows a folder in the desktop's file manager through xdg-open, started with an argument list:
// File::revealToUser passes the path through a shell, where "$(...)" in a folder name would run.
// Message thread only; waits at most a few seconds for xdg-open to hand over.
class FolderOpener
{
public:
    // An existing folder only; a missing xdg-open or a non-zero exit is an error naming the folder.
    [[nodiscard]] static std::expected<void, core::Error> open (const juce::File& folder);
};

} // namespace talvik::plugins::ui
