/*
 * Picks one of three widgets from the parameter's runtime type and ties it to the state through an
 * attachment. The style is settled first, in the constructor; it then decides which widget is
 * filled, shown and laid out, while the other two stay hidden and unattached. From then on the
 * attachment carries changes both ways between widget and parameter.
 */
#include "plugins/ui/ParameterControl.h"

namespace talvik::plugins::ui
{
namespace
{
ParameterControl::Style styleOf (const juce::RangedAudioParameter& parameter)
{
    if (dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr)
        return ParameterControl::Style::choice;
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return ParameterControl::Style::toggle;
    return ParameterControl::Style::knob;
}
} // namespace

ParameterControl::ParameterControl (juce::AudioProcessorValueTreeState& state, juce::RangedAudioParameter& parameter)
    : style (styleOf (parameter))
{
    const auto& id = parameter.getParameterID();
    caption.setText (parameter.getName (64), juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setFont (juce::Font (12.0f));
    caption.setMinimumHorizontalScale (0.7f);
    addAndMakeVisible (caption);

    switch (style)
    {
        case Style::choice:
            // The items go in before the attachment, which selects the parameter's current value
            // as it is built and needs a list to select from. Ids start at 1 because a combo box
            // uses 0 for no selection.
            box.addItemList (parameter.getAllValueStrings(), 1);
            boxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, id, box);
            addAndMakeVisible (box);
            break;
        case Style::toggle:
            toggleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, id,
                                                                                                       toggle);
            addAndMakeVisible (toggle);
            break;
        case Style::knob:
            slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 16);
            sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, id,
                                                                                                       slider);
            addAndMakeVisible (slider);
            break;
    }
}

void ParameterControl::setDisplayName (const juce::String& name)
{
    if (style == Style::knob)
        caption.setText (name, juce::dontSendNotification);
}

void ParameterControl::resized()
{
    auto area = getLocalBounds();
    // The caption takes its 18 px first and the widget gets the rest: in a control of 72 by 90, a
    // choice box is 64 by 24 and sits at (4, 24).
    caption.setBounds (area.removeFromBottom (18));
    switch (style)
    {
        case Style::choice: box.setBounds (area.withSizeKeepingCentre (area.getWidth() - 8, 24)); break;
        case Style::toggle: toggle.setBounds (area.withSizeKeepingCentre (28, 24)); break;
        case Style::knob: slider.setBounds (area); break;
    }
}

} // namespace talvik::plugins::ui
