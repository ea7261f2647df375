#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvik::plugins::ui
{

// A switch-style toggle bound to one parameter, its caption at the right (drawn by the
// look-and-feel). Message thread only.
class Switch : public juce::Component
{
public:
    explicit Switch (juce::RangedAudioParameter& parameter);
    ~Switch() override;

    juce::ToggleButton& getButton() { return button; }
    // The width that shows the caption unsqueezed beside the track, under the family's look.
    int getNaturalWidth() const;
    void resized() override;

private:
    juce::ToggleButton button;
    juce::ButtonParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Switch)
};

} // namespace talvik::plugins::ui
