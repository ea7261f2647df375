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
    // The width that shows the caption and every item unsqueezed under the family's look.
    int getNaturalWidth() const;
    void resized() override;

private:
    // JUCE 7's combo box tells assistive clients the selected item as its title, so the
    // parameter's name is lost; this one keeps its own title and gives the item as its value.
    class TitledComboBox : public juce::ComboBox
    {
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    };

    juce::Label caption;
    TitledComboBox box;
    // Made after the items exist, so the box shows the current choice at once.
    std::unique_ptr<juce::ComboBoxParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Choice)
};

} // namespace talvik::plugins::ui
