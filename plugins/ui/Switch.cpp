#include "plugins/ui/Switch.h"

#include "plugins/i18n/Format.h"
#include "plugins/ui/PluginLookAndFeel.h"

#include <cmath>

namespace talvik::plugins::ui
{

Switch::Switch (juce::RangedAudioParameter& parameter) : attachment (parameter, button, nullptr)
{
    button.setButtonText (parameter.getName (24));
    button.setTitle (parameter.getName (64));
    button.setHasFocusOutline (true);
    button.setTooltip (i18n::format (TRANS ("{name} on/off"), { { "name", parameter.getName (64) } }));
    addAndMakeVisible (button);
}

Switch::~Switch() = default;

int Switch::getNaturalWidth() const
{
    // At any height of 22 px or more the track is as wide as it gets.
    const auto left = PluginLookAndFeel::toggleCaptionLeft (22.0f);
    return (int)std::ceil (left + PluginLookAndFeel::labelFont().getStringWidthFloat (button.getButtonText())) + 1;
}

void Switch::resized() { button.setBounds (getLocalBounds()); }

} // namespace talvik::plugins::ui
