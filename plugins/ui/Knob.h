#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvik::plugins::ui
{

// A labelled rotary knob bound to one parameter, with an editable value box below it. The
// parameter must outlive the knob. Message thread only.
class Knob : public juce::Component
{
public:
    explicit Knob (juce::RangedAudioParameter& parameter);
    ~Knob() override;

    // Replaces the caption without notification (a panel's own display name).
    void setDisplayName (const juce::String& name);
    juce::String getDisplayName() const { return caption.getText(); }
    // The width that shows the caption unsqueezed under the family's look.
    int getCaptionWidth() const;
    juce::Slider& getSlider() { return slider; }

    void resized() override;

private:
    // JUCE reports a key-step outside any gesture; a host would then see a change it cannot group.
    class GesturedSlider : public juce::Slider
    {
    public:
        bool keyPressed (const juce::KeyPress& key) override;
    };

    juce::Label caption;
    GesturedSlider slider;
    juce::SliderParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

} // namespace talvik::plugins::ui
