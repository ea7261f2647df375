#include "plugins/ui/StatusText.h"

namespace talvik::plugins::ui
{

StatusText::StatusText (std::function<juce::String()> source) : text (std::move (source))
{
    addAndMakeVisible (display);
    if (text)
        display.setText (text());
    startTimerHz (10);
}

StatusText::~StatusText() { stopTimer(); }

void StatusText::timerCallback()
{
    if (text)
        display.setText (text());
}

void StatusText::resized() { display.setBounds (4, (getHeight() - 24) / 2, getWidth() - 8, 24); }

} // namespace talvik::plugins::ui
