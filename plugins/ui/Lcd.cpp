#include "plugins/ui/Lcd.h"

#include "plugins/ui/Theme.h"

namespace talvik::plugins::ui
{

Lcd::Lcd (juce::String initialText) : text (std::move (initialText)) {}

void Lcd::setText (const juce::String& newText)
{
    if (newText == text)
        return;
    text = newText;
    repaint();
}

void Lcd::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const juce::Rectangle<float> box (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                                      juce::jmax (0.0f, b.getHeight() - 1.0f));
    g.setColour (theme::backgroundInput);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (theme::borderSubtle);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    g.setColour (theme::textPrimary);
    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain));
    g.drawFittedText (text, getLocalBounds().reduced (4, 0), juce::Justification::centred, 2);
}

} // namespace talvik::plugins::ui
