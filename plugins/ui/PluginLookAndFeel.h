#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvik::plugins::ui
{

// The family's look: the theme mapped onto the framework's colour ids, plus its own knobs,
// combo boxes and switch-style toggles. Each editor owns one and installs it on itself.
// Message thread only.
class PluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PluginLookAndFeel();
    ~PluginLookAndFeel() override;

    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getLabelFont (juce::Label& label) override;
    // Every label's font under this look, for controls that size themselves to their caption.
    static juce::Font labelFont();
    // Where a toggle's caption starts, right of its track, at the button's height.
    static float toggleCaptionLeft (float buttonHeight);
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    // The framework draws it around the focused control of any component that asks for one.
    std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent (juce::Component& component) override;
};

} // namespace talvik::plugins::ui
