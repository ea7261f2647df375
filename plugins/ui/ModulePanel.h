#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvik::plugins::ui
{

// A titled frame around one section of controls; its owner places them in getContentArea().
// Message thread only.
class ModulePanel : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ModulePanel (juce::String title);

    juce::Rectangle<int> getContentArea() const;
    const juce::String& getTitle() const { return title; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::String title;
    // The frame and its border line, made when the size changes rather than at each paint.
    juce::Path frame, border;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModulePanel)
};

} // namespace talvik::plugins::ui
