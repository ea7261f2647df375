/*
 * Polls a value in decibels on a timer and draws it as a bar between a caption and a number. The
 * timer callback stores the value and asks for a repaint; painting reads only the stored value, so
 * bar and number agree and the source is not called while drawing. The style picks how the value
 * maps to the bar.
 */
#include "plugins/ui/Meter.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::plugins::ui
{

Meter::Meter (Style meterStyle, std::function<float()> source, juce::String meterCaption)
    : style (meterStyle), value (std::move (source)), caption (std::move (meterCaption))
{
    setTooltip (caption);
    startTimerHz (30);
}

Meter::~Meter() { stopTimer(); }

void Meter::timerCallback()
{
    // A meter made without a source reads a steady 0 dB.
    const float v = value ? value() : 0.0f;
    // Below a twentieth of a decibel the bar would move by less than a pixel: no repaint.
    if (std::abs (v - lastValue) < 0.05f)
        return;
    lastValue = v;
    repaint();
}

void Meter::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();
    const auto captionStrip = area.removeFromTop (juce::jmin (area.getHeight(), 16));
    const auto valueStrip = area.removeFromBottom (juce::jmin (area.getHeight(), 18));
    // Caption and value strips are cut off first, so a low meter loses its bar before its texts: a
    // height of 100 leaves 66 between them and a bar of 58.
    const juce::Rectangle<int> barInt (area.getX() + 8, area.getY() + 4, juce::jmax (0, area.getWidth() - 16),
                                       juce::jmax (0, area.getHeight() - 8));
    const auto bar = barInt.toFloat();

    g.setFont (juce::Font (12.0f));
    g.setColour (theme::textSecondary);
    RecordedText::drawFitted (g, caption, captionStrip, juce::Justification::centred, 1);

    g.setColour (theme::backgroundInput);
    g.fillRoundedRectangle (bar, 2.0f);

    if (style == Style::level)
    {
        // Maps -60..0 dB to 0..1: -15 dB gives 0.75, so the fill starts a quarter of the way down.
        // Above 0 dB the whole bar is in the clip colour, below -60 dB it stays empty.
        const float n = (lastValue + 60.0f) / 60.0f;
        if (n > 1.0f)
        {
            g.setColour (theme::meterClip);
            g.fillRoundedRectangle (bar, 2.0f);
        }
        else if (n >= 0.0f)
        {
            const float top = bar.getY() + bar.getHeight() * (1.0f - n);
            const float height = juce::jmax (0.0f, bar.getBottom() - top);
            // The current value colours the whole fill. The limits belong to the lower band:
            // exactly -6 dB is still meterMid.
            const auto colour = lastValue > -1.0f ? theme::meterClip
                : lastValue > -6.0f               ? theme::meterHigh
                : lastValue > -18.0f              ? theme::meterMid
                                                  : theme::meterLow;
            g.setColour (colour);
            g.fillRoundedRectangle (bar.getX(), top, bar.getWidth(), height, 2.0f);
        }
    }
    else
    {
        // Reduction is expected as a negative number: -6 dB fills a quarter from the top, and
        // positive values fill nothing.
        const float f = juce::jlimit (0.0f, 1.0f, -lastValue / 24.0f);
        g.setColour (theme::accent);
        g.fillRoundedRectangle (bar.getX(), bar.getY(), bar.getWidth(), bar.getHeight() * f, 2.0f);
    }

    g.setColour (theme::borderSubtle);
    g.drawRoundedRectangle (bar, 2.0f, 1.0f);

    g.setColour (theme::textPrimary);
    RecordedText::drawFitted (g, juce::String (lastValue, 1) + " dB", valueStrip, juce::Justification::centred, 1);
}

} // namespace talvik::plugins::ui
