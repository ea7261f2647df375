/*
 * Draws a button from an icon path given in unit coordinates. A resize scales the icon to the
 * button and stores its stroked outline; painting then only picks a colour by state and fills that
 * outline. The static methods build icons for the constructor, as lines and curves meant to be
 * stroked rather than filled.
 */
#include "plugins/ui/IconButton.h"

#include "plugins/ui/Theme.h"

namespace talvik::plugins::ui
{

IconButton::IconButton (juce::Path iconPath, juce::String buttonText, bool toggles)
    : juce::Button (buttonText), icon (std::move (iconPath))
{
    setTooltip (buttonText);
    setClickingTogglesState (toggles);
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto b = getLocalBounds().toFloat();
    if (highlighted || down)
    {
        g.setColour (theme::backgroundElevated);
        g.fillRoundedRectangle (b, 4.0f);
    }

    // Disabled wins over toggled: a switched-on button that is disabled shows the disabled colour,
    // not the accent.
    g.setColour (! isEnabled() ? theme::textDisabled : getToggleState() ? theme::accent : theme::textSecondary);

    g.fillPath (outline);
}

void IconButton::resized()
{
    const auto b = getLocalBounds().toFloat();
    // The pad follows the width on both axes, so wide buttons keep a square-looking margin.
    const float pad = 0.2f * b.getWidth();
    // At 30 x 30 the pad is 6 and the icon gets 18 x 18; at 40 x 20 the pad is 8 and only 24 x 4
    // remains. The clamps stop a flat button from giving a negative size, which would flip the
    // icon.
    const juce::Rectangle<float> inner (b.getX() + pad, b.getY() + pad, juce::jmax (0.0f, b.getWidth() - 2.0f * pad),
                                        juce::jmax (0.0f, b.getHeight() - 2.0f * pad));
    auto shape = icon;
    shape.applyTransform (
        juce::AffineTransform::scale (inner.getWidth(), inner.getHeight()).translated (inner.getX(), inner.getY()));
    outline.clear();
    // Stroking comes after scaling, so the line stays 1.6 units thick at each button size and is
    // not stretched with the icon.
    juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (outline, shape);
}

juce::Path IconButton::binIcon()
{
    juce::Path p;
    p.startNewSubPath (0.15f, 0.25f);
    p.lineTo (0.85f, 0.25f);
    p.startNewSubPath (0.4f, 0.25f);
    p.lineTo (0.4f, 0.12f);
    p.lineTo (0.6f, 0.12f);
    p.lineTo (0.6f, 0.25f);
    p.startNewSubPath (0.22f, 0.3f);
    p.lineTo (0.28f, 0.9f);
    p.lineTo (0.72f, 0.9f);
    p.lineTo (0.78f, 0.3f);
    return p;
}

juce::Path IconButton::undoIcon (bool mirrored)
{
    juce::Path p;
    p.startNewSubPath (0.3f, 0.45f);
    p.cubicTo (0.4f, 0.25f, 0.85f, 0.3f, 0.82f, 0.62f);
    p.startNewSubPath (0.3f, 0.45f);
    p.lineTo (0.22f, 0.22f);
    p.startNewSubPath (0.3f, 0.45f);
    p.lineTo (0.52f, 0.48f);
    // Maps x to 1 - x, so the arrow's corner at 0.3 moves to 0.7 and the icon stays inside the
    // unit square.
    if (mirrored)
        p.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (1.0f, 0.0f));
    return p;
}

juce::Path IconButton::resetIcon()
{
    juce::Path p;
    p.addCentredArc (0.5f, 0.52f, 0.34f, 0.34f, 0.0f, -2.2f, 2.6f, true);
    p.startNewSubPath (0.2f, 0.06f);
    p.lineTo (0.22f, 0.3f);
    p.lineTo (0.46f, 0.26f);
    return p;
}

juce::Path IconButton::saveIcon()
{
    juce::Path p;
    p.addRoundedRectangle (0.15f, 0.15f, 0.7f, 0.7f, 0.08f);
    p.addRectangle (0.3f, 0.15f, 0.4f, 0.25f);
    p.addRectangle (0.3f, 0.6f, 0.4f, 0.25f);
    return p;
}

} // namespace talvik::plugins::ui
