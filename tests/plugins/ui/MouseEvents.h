#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvik::test
{

// A synthetic mouse event on a component, for driving its handlers without a window.
inline juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> position, int clicks = 1,
                                 juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &target,
             &target,
             now,
             position,
             now,
             clicks,
             false };
}

} // namespace talvik::test
