/*
 * Shows a note name beside a horizontal scale, with a needle placed and coloured by the deviation
 * in cents. The timer is the only place that changes the shown reading, and paint draws from that
 * copy without asking the tuner. The static helpers hold the geometry and colour rules and depend
 * only on their arguments.
 */
#include "ampsim/views/TunerView.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::ampsim
{
namespace theme = plugins::ui::theme;

TunerView::TunerView (Tuner& t) : tuner (t)
{
    setTooltip (juce::translate ("Tuner: note and deviation in cents (green = in tune)"));
    startTimerHz (20);
}

TunerView::~TunerView() { stopTimer(); }

juce::String TunerView::noteName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // The second modulo brings the negative remainder of a negative note back into 0 to 11, so the
    // table index stays valid. Note 69 gives pitch class 9 and octave 69 / 12 - 1 = 4: A4.
    const int pitchClass = ((note % 12) + 12) % 12;
    return juce::String (names[pitchClass]) + juce::String (note / 12 - 1);
}

// Flat and sharp count alike. The limits belong to the worse colour: exactly 5 cents is already
// meterMid, exactly 15 meterHigh.
juce::Colour TunerView::needleColour (float cents)
{
    const float deviation = std::abs (cents);
    if (deviation < 5.0f)
        return theme::meterLow;
    if (deviation < 15.0f)
        return theme::meterMid;
    return theme::meterHigh;
}

juce::Rectangle<float> TunerView::scaleBounds (juce::Rectangle<float> b)
{
    return { b.getX() + 52.0f, b.getY() + 8.0f, juce::jmax (0.0f, b.getWidth() - 56.0f),
             juce::jmax (0.0f, b.getHeight() - 16.0f) };
}

float TunerView::needleX (juce::Rectangle<float> scale, float cents)
{
    const float centre = scale.getX() + scale.getWidth() / 2.0f;
    // The 2 taken off is half the needle's drawn width of 4, so at 50 cents it still ends inside
    // the scale. On a scale 200 wide starting at 52, 25 cents gives 152 + 0.5 * 98 = 201.
    const float half = scale.getWidth() / 2.0f - 2.0f;
    if (cents < -50.0f)
        return centre - half;
    if (cents > 50.0f)
        return centre + half;
    return centre + (cents / 50.0f) * half;
}

void TunerView::timerCallback()
{
    const auto reading = tuner.update();
    // The comparison is with the reading on screen, not the previous poll, so slow drift adds up:
    // after 10.0 is shown, 10.3 changes nothing and 10.6 repaints.
    const bool changed = reading.has_value() != shown.has_value()
        || (reading && shown && (std::abs (reading->cents - shown->cents) > 0.5f || reading->note != shown->note));
    if (! changed)
        return;
    shown = reading;
    repaint();
}

void TunerView::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour (theme::backgroundInput);
    g.fillRoundedRectangle (b.getX() + 1.0f, b.getY() + 1.0f, juce::jmax (0.0f, b.getWidth() - 2.0f),
                            juce::jmax (0.0f, b.getHeight() - 2.0f), 4.0f);

    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 16.0f, juce::Font::bold));
    g.setColour (shown ? theme::textPrimary : theme::textDisabled);
    plugins::ui::RecordedText::draw (
        g, shown ? noteName (shown->note) : juce::String ("--"),
        juce::Rectangle<float> (b.getX(), b.getY(), juce::jmin (b.getWidth(), 44.0f), b.getHeight()),
        juce::Justification::centred, true);

    const auto scale = scaleBounds (b);
    g.setColour (theme::borderStrong);
    g.drawRect (scale, 1.0f);
    const float centre = scale.getX() + scale.getWidth() / 2.0f;
    g.setColour (theme::textSecondary);
    g.fillRect (std::trunc (centre), scale.getY(), 1.0f, scale.getHeight());

    if (! shown)
        return;
    const float x = needleX (scale, shown->cents);
    g.setColour (std::abs (shown->cents) > 50.0f ? theme::meterHigh : needleColour (shown->cents));
    const float height = juce::jmax (0.0f, scale.getHeight() - 2.0f);
    g.fillRect (x - 2.0f, scale.getCentreY() - height / 2.0f, 4.0f, height);
}

} // namespace talvik::ampsim
