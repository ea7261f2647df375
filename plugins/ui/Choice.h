#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace talvik::plugins::ui
{

// A labelled combo box bound to a choice parameter. Message thread only.
class Choice : public juce::Component
{
public:
    explicit Choice (juce::AudioParameterChoice& parameter);
    ~Choice() override;

    juce::ComboBox& getComboBox() { return box; }
    void resized() override;

private:
    juce::Label caption;
    juce::ComboBox box;
    // Made after the items exist, so the box shows the current choice at once.
    std::unique_ptr<juce::ComboBoxParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Choice)
};

} // namespace talvik::plugins::ui
