/*
 * Shows a text centred in a rounded box and tells its owner how much room that text needs. The
 * measuring methods use the same font and side margins as painting, so a change to either must
 * reach all three. A new text only triggers a repaint; the owner has to ask for the size again and
 * set it.
 */
#include "plugins/ui/Lcd.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::plugins::ui
{
namespace
{
constexpr int sideMargin = 4;
constexpr int oneLineHeight = 24;

juce::Font displayFont() { return juce::Font (juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain); }
} // namespace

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
    // The half-pixel inset puts the 1-pixel border line on whole pixels and keeps it inside the
    // component.
    const juce::Rectangle<float> box (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                                      juce::jmax (0.0f, b.getHeight() - 1.0f));
    g.setColour (theme::backgroundInput);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (theme::borderSubtle);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    g.setColour (theme::textPrimary);
    g.setFont (displayFont());
    RecordedText::drawWrapped (g, text, getLocalBounds().reduced (sideMargin, 0), juce::Justification::centred);
}

int Lcd::getWidthForUnwrappedLines() const
{
    float widest = 0.0f;
    for (const auto& line : juce::StringArray::fromLines (text))
        widest = juce::jmax (widest, displayFont().getStringWidthFloat (line.trim()));
    // Rounds up and leaves one spare pixel so that rounding cannot cause a wrap: a widest line of
    // 78.2 gives 79 + 8 + 1 = 88, of which painting leaves 80 for the text.
    return (int)std::ceil (widest) + 2 * sideMargin + 1;
}

int Lcd::getHeightForWidth (int width) const
{
    const auto font = displayFont();
    const auto glyphs = RecordedText::layOut ({ text,
                                                font,
                                                { 0.0f, 0.0f, (float)juce::jmax (0, width - 2 * sideMargin), 1.0f },
                                                juce::Justification::centred,
                                                RecordedText::Drawn::wrapped,
                                                1.0f });
    const auto block = glyphs.getBoundingBox (0, -1, false).getHeight();
    // Past one line, the same margin below and above as one line has around it.
    return juce::jmax (oneLineHeight, (int)std::ceil (block + (float)oneLineHeight - font.getHeight()));
}

} // namespace talvik::plugins::ui
