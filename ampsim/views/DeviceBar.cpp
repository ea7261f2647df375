/*
 * Lays out and draws the bar and turns clicks into the two callbacks, onNavigate with a trail
 * level and onShowCircuit with a flag. setTrail replaces the breadcrumb items and resized turns
 * them into rectangles, which painting, hovering and clicking all share. A click does not change
 * the trail or the selected tab by itself: the owner answers by calling setTrail and
 * setCircuitShown. Measuring and painting have to use the same fonts and separator, or the
 * clickable areas drift away from the text.
 */
#include "ampsim/views/DeviceBar.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::ampsim
{
namespace theme = plugins::ui::theme;

namespace
{
// One string for measuring, painting and getTrailText, so the gap reserved between items fits what
// is drawn there. It is built on first use.
const juce::String& separator()
{
    static const juce::String text = juce::String ("  ") + juce::String::charToString (0x203a) + "  ";
    return text;
}

// Joins the points by lines and leaves the path open, since the icons are stroked. The coordinates
// are fractions of the icon's size, from 0 to 1.
juce::Path openPath (std::initializer_list<juce::Point<float>> points)
{
    juce::Path p;
    bool first = true;
    for (auto point : points)
    {
        if (first)
            p.startNewSubPath (point);
        else
            p.lineTo (point);
        first = false;
    }
    return p;
}

juce::Path frontPanelIcon()
{
    juce::Path p;
    p.addRoundedRectangle (0.04f, 0.24f, 0.92f, 0.52f, 0.08f);
    p.addEllipse (0.20f, 0.38f, 0.22f, 0.22f);
    p.addEllipse (0.58f, 0.38f, 0.22f, 0.22f);
    return p;
}

juce::Path lookInsideIcon()
{
    return openPath ({ { 0.02f, 0.5f },
                       { 0.20f, 0.5f },
                       { 0.27f, 0.28f },
                       { 0.39f, 0.72f },
                       { 0.51f, 0.28f },
                       { 0.63f, 0.72f },
                       { 0.73f, 0.28f },
                       { 0.80f, 0.5f },
                       { 0.98f, 0.5f } });
}

// Rounded up so that the text is not cut by a fraction of a pixel. The size 13.5 has to match the
// fonts in paint.
int textWidth (const juce::String& text, bool bold)
{
    return static_cast<int> (
        std::ceil (juce::Font (13.5f, bold ? juce::Font::bold : juce::Font::plain).getStringWidthFloat (text)));
}
} // namespace

DeviceBar::Tab::Tab (juce::Path iconPath, const juce::String& buttonText, const juce::String& tooltip)
    : juce::Button (buttonText), icon (std::move (iconPath))
{
    setTooltip (tooltip);
}

// The 44 covers what paintButton keeps free around the text. A label 70 wide gives a tab of 114.
// Half a pixel comes off each side and 40 goes to icon and margins, leaving 73 for the text.
int DeviceBar::Tab::getPreferredWidth() const
{
    return static_cast<int> (std::ceil (juce::Font (13.0f, juce::Font::bold).getStringWidthFloat (getButtonText())))
        + 44;
}

void DeviceBar::Tab::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto r = getLocalBounds().toFloat().reduced (0.5f);
    juce::Colour ink;
    if (getToggleState())
    {
        g.setColour (theme::accent.withAlpha (0.22f));
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (theme::accent);
        g.drawRoundedRectangle (r, 6.0f, 1.4f);
        ink = theme::accent;
    }
    else
    {
        g.setColour (highlighted ? theme::backgroundElevated.brighter (0.06f) : theme::backgroundElevated);
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (theme::borderStrong);
        g.drawRoundedRectangle (r, 6.0f, 1.0f);
        ink = theme::textPrimary;
    }
    g.setColour (ink);
    // Works on a copy, because the transform changes the path and the next paint needs the
    // unit-sized one.
    auto shape = icon;
    shape.applyTransform (juce::AffineTransform::scale (16.0f, juce::jmax (0.0f, r.getHeight() - 12.0f))
                              .translated (r.getX() + 11.0f, r.getY() + 6.0f));
    g.strokePath (shape, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    plugins::ui::RecordedText::draw (
        g, getButtonText(),
        juce::Rectangle<float> (r.getX() + 34.0f, r.getY(), juce::jmax (0.0f, r.getWidth() - 40.0f), r.getHeight()),
        juce::Justification::centredLeft, false);
}

// Starts with the front panel tab selected and a trail of just the rig. The callbacks may be
// unset, so each click checks before calling. The back button reports level 0, the same as a click
// on the first trail item.
DeviceBar::DeviceBar()
    : backButton (openPath ({ { 0.65f, 0.15f }, { 0.30f, 0.50f }, { 0.65f, 0.85f } }),
                  juce::translate ("Back to the rig (Esc)"), false),
      frontPanelTab (frontPanelIcon(), juce::translate ("Front panel"),
                     juce::translate ("Front panel: the device with its controls")),
      lookInsideTab (lookInsideIcon(), juce::translate ("Look inside"),
                     juce::translate ("Circuit: the parts inside the device; change them while you play"))
{
    backButton.setTitle (juce::translate ("Back to the rig (Esc)"));
    backButton.onClick = [this]
    {
        if (onNavigate)
            onNavigate (0);
    };
    frontPanelTab.onClick = [this]
    {
        if (onShowCircuit)
            onShowCircuit (false);
    };
    lookInsideTab.onClick = [this]
    {
        if (onShowCircuit)
            onShowCircuit (true);
    };
    frontPanelTab.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (backButton);
    addAndMakeVisible (frontPanelTab);
    addAndMakeVisible (lookInsideTab);
    trail.add (juce::translate ("Rig"));
}

// Replaces everything behind the leading rig item. The first empty item ends the trail, so "A",
// "", "B" shows only the rig and "A". The rectangles are computed again at once, since mouse hits
// rely on them.
void DeviceBar::setTrail (const juce::StringArray& items)
{
    trail.clearQuick();
    trail.add (juce::translate ("Rig"));
    for (const auto& item : items)
    {
        if (item.isEmpty())
            break;
        trail.add (item);
    }
    resized();
    repaint();
}

// Without notification, so that following the editor's view does not report a click back to it.
void DeviceBar::setCircuitShown (bool shown)
{
    frontPanelTab.setToggleState (! shown, juce::dontSendNotification);
    lookInsideTab.setToggleState (shown, juce::dontSendNotification);
}

juce::String DeviceBar::getTrailText() const { return trail.joinIntoString (separator()); }

// Gives the index of the trail item under the position, or -1, also on a separator, which belongs
// to no item.
int DeviceBar::firstItemAt (juce::Point<int> position) const
{
    for (int i = 0; i < itemBounds.size(); ++i)
        if (itemBounds[i].contains (position))
            return i;
    return -1;
}

int DeviceBar::levelAt (juce::Point<int> position) const { return firstItemAt (position); }

// Each item gets its text width plus 6, cut off at the right edge of the area, and x moves on by
// the uncut width. With an area from 40 to 140, a separator of 20 and texts 50 and 60 wide, the
// first item spans 40 to 96 and the second starts at 116 with only 24 left. Items beyond that get
// width 0 and cannot be hit.
juce::Array<juce::Rectangle<int>> DeviceBar::layoutTrail (const juce::StringArray& items, juce::Rectangle<int> area)
{
    juce::Array<juce::Rectangle<int>> bounds;
    const int separatorWidth = textWidth (separator(), false);
    int x = area.getX();
    for (int j = 0; j < items.size(); ++j)
    {
        // The last item is measured in bold because paint draws it so.
        const int w = textWidth (items[j], j == items.size() - 1);
        bounds.add ({ x, area.getY(), juce::jmin (w + 6, juce::jmax (0, area.getRight() - x)), area.getHeight() });
        x += w + 6 + separatorWidth;
    }
    return bounds;
}

// The back button and the tabs take their space first and the trail gets the rest, so a narrow bar
// shortens the trail before the tabs. At the bar height of 36 the inner area is 28 high, which
// makes the back button square.
void DeviceBar::resized()
{
    auto inner = getLocalBounds().reduced (8, 4);
    backButton.setBounds (inner.removeFromLeft (28));
    inner.removeFromLeft (6);
    lookInsideTab.setBounds (inner.removeFromRight (juce::jmin (lookInsideTab.getPreferredWidth(), inner.getWidth())));
    inner.removeFromRight (4);
    frontPanelTab.setBounds (inner.removeFromRight (juce::jmin (frontPanelTab.getPreferredWidth(), inner.getWidth())));
    inner.removeFromRight (10);
    itemBounds = layoutTrail (trail, inner);
}

void DeviceBar::paint (juce::Graphics& g)
{
    g.fillAll (theme::backgroundPanel);
    g.setColour (theme::borderSubtle);
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
    const juce::Font plain (13.5f), bold (13.5f, juce::Font::bold);
    for (int i = 0; i < trail.size(); ++i)
    {
        const auto r = i < itemBounds.size() ? itemBounds[i] : juce::Rectangle<int>();
        const bool last = i == trail.size() - 1;
        g.setFont (last ? bold : plain);
        // The last item is the place already shown, so it keeps its own colour and never takes the
        // hover colour.
        g.setColour (last ? theme::textPrimary : i == hovered ? theme::accent : theme::textSecondary);
        plugins::ui::RecordedText::draw (g, trail[i], r, juce::Justification::centredLeft, true);
        if (last)
            continue;
        g.setFont (plain);
        g.setColour (theme::textDisabled);
        // Starts 6 before the item's right edge, because layoutTrail added that much to the text
        // width. The separator thus follows the text directly.
        plugins::ui::RecordedText::draw (g, separator(),
                                         juce::Rectangle<int> (r.getRight() - 6, r.getY(), 60, r.getHeight()),
                                         juce::Justification::centredLeft, false);
    }
}

void DeviceBar::mouseMove (const juce::MouseEvent& e)
{
    const int index = firstItemAt (e.getPosition());
    // Only items before the last lead anywhere, so the last one counts as not hovered. In a trail
    // of three, 0 and 1 can be hovered and 2 gives -1.
    const int next = index >= 0 && index < trail.size() - 1 ? index : -1;
    setMouseCursor (next >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (next != hovered)
    {
        hovered = next;
        repaint();
    }
}

void DeviceBar::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

void DeviceBar::mouseUp (const juce::MouseEvent& e)
{
    const int index = firstItemAt (e.getPosition());
    // The same rule as for hovering: the last item does not navigate. The index is passed on as
    // the level.
    if (index >= 0 && index < trail.size() - 1 && onNavigate)
        onNavigate (index);
}

} // namespace talvik::ampsim
