/*
 * Runs xdg-open with the target as one argument, captures no output and blocks for up to five
 * seconds.
 */
#include "plugins/ui/DesktopLauncher.h"

namespace talvik::plugins::ui
{

bool DesktopLauncher::open (const juce::String& target)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "xdg-open", target }, 0))
        return false;
    return process.waitForProcessToFinish (5000) && process.getExitCode() == 0;
}

} // namespace talvik::plugins::ui
