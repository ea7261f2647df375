#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvik::plugins::ui
{

// A plain control bound to one parameter: a rotary knob, a choice box for a choice parameter or
// a switch for a bool parameter, with the parameter's name (or a given caption) below it.
// Message thread only; it stays attached to the state until destroyed.
class ParameterControl : public juce::Component
{
public:
    enum class Style
    {
        knob,
        choice,
        toggle
    };

    ParameterControl (juce::AudioProcessorValueTreeState& state, juce::RangedAudioParameter& parameter);

    Style getStyle() const { return style; }

    // Replaces the caption of a knob; choice boxes and switches keep the parameter's name.
    void setDisplayName (const juce::String& name);
    juce::String getDisplayName() const { return caption.getText(); }

    void resized() override;

private:
    Style style;
    juce::Label caption;
    juce::Slider slider;
    juce::ComboBox box;
    juce::ToggleButton toggle;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> boxAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> toggleAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterControl)
};

} // namespace talvik::plugins::ui
