#pragma once

#include "plugins/ui/Lcd.h"

#include <functional>

namespace talvik::plugins::ui
{

// A one-line display whose text comes from a source polled ten times a second (message thread).
class StatusText : public juce::Component, private juce::Timer
{
public:
    explicit StatusText (std::function<juce::String()> text);
    ~StatusText() override;

    const juce::String& getText() const { return display.getText(); }

    void resized() override;

private:
    void timerCallback() override;

    std::function<juce::String()> text;
    Lcd display;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusText)
};

} // namespace talvik::plugins::ui
