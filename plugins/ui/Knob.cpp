/*
 * Joins a caption and a rotary slider to one parameter. The attachment carries values and gestures
 * between slider and parameter, and the constructor then adds the unit to the text formatter that
 * the attachment installed. Members are destroyed in reverse order, so the attachment lets go
 * before the slider it refers to is gone.
 */
#include "plugins/ui/Knob.h"

#include "plugins/i18n/Format.h"
#include "plugins/ui/PluginLookAndFeel.h"
#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::plugins::ui
{

bool Knob::GesturedSlider::keyPressed (const juce::KeyPress& key)
{
    // Opens a drag for the length of the key handling, which the attachment passes on as the begin
    // and end of a parameter gesture.
    ScopedDragNotification gesture (*this);
    return juce::Slider::keyPressed (key);
}

Knob::Knob (juce::RangedAudioParameter& parameter) : attachment (parameter, slider, nullptr)
{
    caption.setText (parameter.getName (24), juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, theme::textSecondary);
    caption.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (caption);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 18);
    // Keyboard users reach knobs by Tab; JUCE sliders do not take focus by default.
    slider.setWantsKeyboardFocus (true);
    slider.setHasFocusOutline (true);
    slider.setTitle (parameter.getName (64));
    // The parameter reports its default normalised to 0..1, while the slider works in real units,
    // hence the conversion.
    slider.setDoubleClickReturnValue (true, parameter.convertFrom0to1 (parameter.getDefaultValue()));
    slider.setTooltip (i18n::format (TRANS ("{name} (double-click: default value, Ctrl+drag: fine)"),
                                     { { "name", parameter.getName (64) } }));

    if (const auto unit = parameter.getLabel(); unit.isNotEmpty())
    {
        // The old formatter is copied before it is replaced; calling the slider's own member from
        // the lambda would recurse without end.
        auto own = slider.textFromValueFunction;
        slider.textFromValueFunction = [own, unit] (double value)
        { return (own ? own (value) : juce::String (value)) + " " + unit; };
        // The attachment has already filled the value box, so the text must be made again to show
        // the unit.
        slider.updateText();
    }
    addAndMakeVisible (slider);
}

Knob::~Knob() = default;

void Knob::setDisplayName (const juce::String& name) { caption.setText (name, juce::dontSendNotification); }

int Knob::getCaptionWidth() const
{
    const auto border = caption.getBorderSize();
    return (int)std::ceil (PluginLookAndFeel::labelFont().getStringWidthFloat (caption.getText()))
        + border.getLeftAndRight() + 1;
}

void Knob::resized()
{
    auto bounds = getLocalBounds();
    // In a knob less than 16 high the caption takes all the height and the slider gets none.
    caption.setBounds (bounds.removeFromTop (juce::jmin (16, bounds.getHeight())));
    slider.setBounds (bounds);
}

} // namespace talvik::plugins::ui
