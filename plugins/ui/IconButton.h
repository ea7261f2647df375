#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvik::plugins::ui
{

// A button drawn as a stroked icon (a path in the unit square), optionally toggling.
// Message thread only.
class IconButton : public juce::Button
{
public:
    IconButton (juce::Path icon, juce::String buttonText, bool toggles);

    // The waste bin of the remove buttons, in the unit square.
    static juce::Path binIcon();
    // A curved arrow back (undo) or, mirrored, forward (redo).
    static juce::Path undoIcon (bool mirrored);
    // A circular arrow: back to the factory value.
    static juce::Path resetIcon();
    // A floppy disk.
    static juce::Path saveIcon();

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void resized() override;

private:
    juce::Path icon;
    // The icon stroked at the button's size, made when the size changes rather than at each paint.
    juce::Path outline;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};

} // namespace talvik::plugins::ui
