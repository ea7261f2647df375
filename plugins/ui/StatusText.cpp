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
    if (! text)
        return;
    const auto before = display.getText();
    display.setText (text());
    if (display.getText() != before)
        resized();
}

// A text that wraps takes the lines it needs, as far as the status box reaches.
void StatusText::resized()
{
    const int width = juce::jmax (0, getWidth() - 8);
    const int height = juce::jmin (getHeight(), display.getHeightForWidth (width));
    display.setBounds (4, (getHeight() - height) / 2, width, height);
}

} // namespace talvik::plugins::ui
