#include "plugins/ui/Switch.h"

#include "plugins/i18n/Format.h"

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

void Switch::resized() { button.setBounds (getLocalBounds()); }

} // namespace talvik::plugins::ui
