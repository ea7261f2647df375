#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvik::plugins::ui
{

// A one-line display box. Message thread only.
class Lcd : public juce::Component
{
public:
    explicit Lcd (juce::String text = {});

    // Repaints only when the text changed.
    void setText (const juce::String& newText);
    const juce::String& getText() const { return text; }

    void paint (juce::Graphics& g) override;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lcd)
};

} // namespace talvik::plugins::ui
