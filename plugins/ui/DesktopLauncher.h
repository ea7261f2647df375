#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins::ui
{

// Hands a folder or a web address to the desktop through xdg-open, started with an argument list:
// File::revealToUser and URL::launchInDefaultBrowser pass it through a shell, where "$(...)" would run.
// Message thread only; waits at most a few seconds for xdg-open to hand over.
class DesktopLauncher
{
public:
    // False when xdg-open is missing, does not finish in time or exits with a non-zero code.
    [[nodiscard]] static bool open (const juce::String& target);
};

} // namespace talvik::plugins::ui
