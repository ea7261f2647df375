#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvik::plugins::ui
{

// A display box: its text on one line, or wrapped between words onto as many as it needs.
// Message thread only.
class Lcd : public juce::Component
{
public:
    explicit Lcd (juce::String text = {});

    // Repaints only when the text changed.
    void setText (const juce::String& newText);
    const juce::String& getText() const { return text; }
    // The height the text needs at the given width of the box, at least one line's box.
    int getHeightForWidth (int width) const;
    // The width that shows each of its lines unwrapped.
    int getWidthForUnwrappedLines() const;

    void paint (juce::Graphics& g) override;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lcd)
};

} // namespace talvik::plugins::ui
