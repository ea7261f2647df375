/*
 * Draws the parts of an amp's inside with juce::Graphics: chassis, board, wires, joints and
 * components. Two-ended parts mostly go through AxialFrame, which turns the drawing so that the
 * part lies along the x axis, and then paint leads, marks and body in that order, as later paint
 * covers earlier. Parts placed by a centre point or an area draw directly in the caller's
 * coordinates. The look argument carries the state to show, such as selection, level and drive;
 * nothing is kept between calls.
 */
#include "ampsim/art/PartRenderer.h"

#include "plugins/ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim::parts
{
namespace theme = plugins::ui::theme;

namespace
{
const juce::Colour lead { 0xffb9bcc2 };
const juce::Colour glowColour { 0xffff9a3c };
const juce::Colour gold { 0xffc9a227 };
const juce::Colour silver { 0xffc0c0c8 };

// The clamp keeps the index inside the table for multipliers beyond it: -3 gives entry 0, 12 gives
// entry 9.
juce::Colour bandColour (int digit)
{
    static const std::array<juce::Colour, 10> bands { juce::Colour (0xff1a1a1a), juce::Colour (0xff7a4a1e),
                                                      juce::Colour (0xffd0312d), juce::Colour (0xffef8a17),
                                                      juce::Colour (0xfff2d21b), juce::Colour (0xff2e9e44),
                                                      juce::Colour (0xff2a5fd0), juce::Colour (0xff8a3fc0),
                                                      juce::Colour (0xff8a8a8a), juce::Colour (0xfff2f2f2) };
    return bands[(size_t)std::clamp (digit, 0, 9)];
}

// A negative amount shrinks the area. The size stops at 0, but the corner still moves by the full
// amount.
Area grown (Area a, float by)
{
    return { a.getX() - by, a.getY() - by, std::max (0.0f, a.getWidth() + 2 * by),
             std::max (0.0f, a.getHeight() + 2 * by) };
}

// Light from above: the fill darkens downwards, and a faint white strip covers the top 28 percent
// of the height. The max calls keep that strip from getting a negative size on tiny parts.
void shadedBody (juce::Graphics& g, Area area, juce::Colour colour, float corner)
{
    g.setGradientFill (juce::ColourGradient (colour.brighter (0.35f), 0, area.getY(), colour.darker (0.45f), 0,
                                             area.getBottom(), false));
    g.fillRoundedRectangle (area, corner);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.drawRoundedRectangle (area, corner, 0.8f);
    g.setColour (juce::Colours::white.withAlpha (0.18f));
    g.fillRoundedRectangle (area.getX() + 1.5f, area.getY() + 1.0f, std::max (0.0f, area.getWidth() - 3.0f),
                            std::max (0.0f, 0.28f * area.getHeight()), 0.6f * corner);
}

// Call this before painting the body: the selection halo fills the whole area and 5 px around it,
// so the body has to cover its middle. The dot for a changed part sits outside the upper right
// corner, where the body does not hide it.
void marks (juce::Graphics& g, Area area, const Look& look, float corner)
{
    if (look.selected)
    {
        g.setColour (theme::accent.withAlpha (0.35f));
        g.fillRoundedRectangle (grown (area, 5), corner + 5);
        g.setColour (theme::accent);
        g.drawRoundedRectangle (grown (area, 3), corner + 3, 1.6f);
    }
    if (look.changed)
    {
        g.setColour (theme::solo);
        g.fillEllipse (area.getRight() + 1, area.getY() - 5, 6, 6);
    }
}

// Needs an active AxialFrame, since it draws along y = 0. The left lead runs from 0 to start, the
// right one from end to length, each over a darker line set 0.6 lower as its shadow.
void leads (juce::Graphics& g, float length, float start, float end)
{
    g.setColour (lead.darker (0.5f));
    g.drawLine (0, 0.6f, start, 0.6f, 2.2f);
    g.drawLine (end, 0.6f, length, 0.6f, 2.2f);
    g.setColour (lead);
    g.drawLine (0, 0, start, 0, 1.4f);
    g.drawLine (end, 0, length, 0, 1.4f);
}

// Saves the state and turns the frame so that x runs from a (0) to b (L) along the part.
struct AxialFrame
{
    AxialFrame (juce::Graphics& graphics, Point a, Point b) : g (graphics), length (a.getDistanceFrom (b))
    {
        // Ends this close give no usable direction. The frame stays inactive, and callers must
        // then skip their drawing, as it would land untransformed at the origin.
        if (length < 1.0f)
            return;
        g.saveState();
        // Rotation first, then the move to a. With a = (10, 10) and b = (10, 50) the angle is 90
        // degrees, so the frame's (40, 0) turns into (0, 40) and lands on b.
        g.addTransform (juce::AffineTransform::rotation (std::atan2 (b.y - a.y, b.x - a.x)).translated (a));
        active = true;
    }
    ~AxialFrame()
    {
        // Restores only what the constructor saved, so the graphics state stack stays balanced for
        // short parts too.
        if (active)
            g.restoreState();
    }
    // A copy would restore the same saved state a second time.
    AxialFrame (const AxialFrame&) = delete;
    AxialFrame& operator= (const AxialFrame&) = delete;

    juce::Graphics& g;
    float length;
    bool active = false;
};

// The edge point only sets the radius, as its distance from the centre; its direction does not
// matter.
juce::ColourGradient radial (juce::Colour from, Point centre, juce::Colour to, Point edge)
{
    return juce::ColourGradient (from, centre, to, edge, true);
}
} // namespace

// Two digits, a multiplier and a fixed gold fourth band. 4700 ohms has exponent 3, so the
// multiplier is 2 and the digits are 47: bands 4, 7, 2.
std::array<juce::Colour, 4> resistorBands (double ohms)
{
    // Written as a negated comparison so that NaN is caught along with zero and negatives. Their
    // logarithm has no finite value to turn into an int.
    if (! (ohms > 0.0) || ! std::isfinite (ohms))
        return { bandColour (0), bandColour (0), bandColour (0), gold };
    const int exponent = (int)std::floor (std::log10 (ohms));
    int multiplier = exponent - 1;
    auto digits = (long long)std::round (ohms / std::pow (10.0, multiplier));
    // Rounding can spill into a third digit: 99700 gives 99.7, rounded to 100. Dividing by 10 and
    // raising the multiplier turns that into 10 with multiplier 4, which is 100 k.
    if (digits > 99)
    {
        multiplier = exponent;
        digits /= 10;
    }
    // Below 10 ohms the multiplier is negative: 4.7 ohms is 47 with -1, gold, and 0.47 ohms is 47
    // with -2, silver. Anything smaller falls to the clamp in bandColour.
    const auto multiplierBand = multiplier == -1 ? gold : multiplier == -2 ? silver : bandColour (multiplier);
    return { bandColour ((int)(digits / 10)), bandColour ((int)(digits % 10)), multiplierBand, gold };
}

// Picks the drawn shape by size alone, largest limit first: 22 uF is electrolytic, 22 nF film, 470
// pF ceramic. Zero, negatives and NaN fail both tests and come out as ceramic.
CapacitorStyle capacitorStyleFor (double farads)
{
    if (farads >= 1e-6)
        return CapacitorStyle::electrolytic;
    if (farads >= 1e-9)
        return CapacitorStyle::film;
    return CapacitorStyle::ceramic;
}

void chassis (juce::Graphics& g, Area area)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2b2d31), 0, area.getY(), juce::Colour (0xff1c1d20), 0,
                                             area.getBottom(), false));
    g.fillRect (area);
    g.setColour (juce::Colours::white.withAlpha (0.018f));
    // The test on y + 1 keeps the last 1 px line from sticking out below the area.
    for (float y = area.getY() + 3; y + 1 <= area.getBottom(); y += 5)
        g.fillRect (area.getX(), y, area.getWidth(), 1.0f);
}

void board (juce::Graphics& g, Area area, juce::Colour tint, bool selected)
{
    const juce::Colour base { 0xff3a3027 };
    {
        // The opaque board hides its shadow above its lower corners (the shadow's upper corners are
        // rounder and lower): blending the whole shadow cost as much as the board itself.
        juce::Graphics::ScopedSaveState state (g);
        // Also the side edges, where the board's partly covered edge pixels let the shadow through.
        juce::RectangleList<int> seen (
            area.withTop (area.getBottom() - 10).withBottom (area.getBottom() + 4).toNearestIntEdges());
        // Zero width expanded by 2 gives a strip 4 px wide, centred on the left edge; the next
        // call does the same on the right.
        seen.add (area.withWidth (0).expanded (2, 0).withBottom (area.getBottom() + 4).toNearestIntEdges());
        seen.add (area.withX (area.getRight())
                      .withWidth (0)
                      .expanded (2, 0)
                      .withBottom (area.getBottom() + 4)
                      .toNearestIntEdges());
        // The clip holds only until the block ends. Without the saved state it would also cut the
        // board painted next.
        g.reduceClipRegion (seen);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillRoundedRectangle (area.translated (0, 3), 9);
    }
    g.setGradientFill (
        juce::ColourGradient (base.brighter (0.12f), 0, area.getY(), base.darker (0.25f), 0, area.getBottom(), false));
    g.fillRoundedRectangle (area, 8);
    // Moved in by half a pixel so that the 1 px outline falls within the board's outer pixels and
    // does not straddle its edge.
    const Area outline { area.getX() + 0.5f, area.getY() + 0.5f, std::max (0.0f, area.getWidth() - 1),
                         std::max (0.0f, area.getHeight() - 1) };
    g.setColour (selected ? theme::accent.withAlpha (0.8f) : juce::Colours::black.withAlpha (0.5f));
    g.drawRoundedRectangle (outline, 8, selected ? 1.4f : 1.0f);
    g.setColour (tint.withAlpha (0.9f));
    g.fillRoundedRectangle (area.getX() + 10, area.getY() + 9, 3, 14, 1.5f);
    const float y = area.getBottom() - 9;
    // Holes stand 22 px apart and stop 8 px before the right edge: a board 100 px wide from x = 0
    // gets them at 14, 36, 58 and 80.
    for (float x = area.getX() + 14; x < area.getRight() - 8; x += 22)
    {
        g.setColour (juce::Colour (0xff8d8f96).withAlpha (0.55f));
        g.fillEllipse (x - 2.6f, y - 2.6f, 5.2f, 5.2f);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillEllipse (x - 1.1f, y - 1.1f, 2.2f, 2.2f);
    }
}

// Three strokes from the bottom up: a shadow 1.2 lower, the coloured core, and a thin highlight
// 0.6 higher. Only signal wires show activity; for the other kind the value has no effect.
void wire (juce::Graphics& g, Point from, Point to, WireKind kind, float activity)
{
    const juce::Colour colour { kind == WireKind::signal ? 0xffc9a640u : 0xffb5332eu };
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.drawLine ({ from.translated (0, 1.2f), to.translated (0, 1.2f) }, 3.6f);
    g.setColour (colour.darker (0.25f));
    g.drawLine ({ from, to }, 3.0f);
    g.setColour (colour.brighter (0.25f));
    g.drawLine ({ from.translated (0, -0.6f), to.translated (0, -0.6f) }, 1.0f);
    if (kind == WireKind::signal && activity > 0.01f)
    {
        // The opacity stops at 0.85 while the width goes on growing with activity: 2.6 px at 0.5,
        // 3.6 px at 1, where the glow is wider than the 3 px core.
        g.setColour (juce::Colour (0xfffff2b0).withAlpha (std::min (activity, 0.85f)));
        g.drawLine ({ from, to }, 1.6f + 2.0f * activity);
    }
}

// The shadow's centre lies 0.8 below p and the bright spot up and to the left, matching the light
// from above on the other parts.
void solderJoint (juce::Graphics& g, Point p)
{
    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.fillEllipse (p.x - 3.6f, p.y - 2.8f, 7.2f, 7.2f);
    g.setGradientFill (radial (juce::Colour (0xffe6e8ec), { p.x - 1.5f, p.y - 2 }, juce::Colour (0xff7d8088),
                               { p.x + 2.5f, p.y + 3 }));
    g.fillEllipse (p.x - 3.2f, p.y - 3.2f, 6.4f, 6.4f);
}

// The point is the middle of the plate's top edge, not its centre, so a wire coming from above
// ends at the rim.
void groundLug (juce::Graphics& g, Point p)
{
    const Area plate { p.x - 7, p.y, 14, 6 };
    g.setColour (juce::Colour (0xff8d8f96));
    g.fillRoundedRectangle (plate, 2);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawRoundedRectangle (plate, 2, 0.8f);
    g.setGradientFill (
        radial (juce::Colour (0xffd9dbe0), { p.x - 1, p.y + 1 }, juce::Colour (0xff60636b), { p.x + 2, p.y + 6 }));
    g.fillEllipse (p.x - 2.6f, p.y + 0.4f, 5.2f, 5.2f);
    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.drawLine (p.x - 1.6f, p.y + 3, p.x + 1.6f, p.y + 3, 0.9f);
}

void supplyTerminal (juce::Graphics& g, Point p, const Look& look)
{
    const Area body { p.x - 8, p.y - 5, 16, 10 };
    marks (g, body, look, 3);
    shadedBody (g, body, juce::Colour (0xffb5332e), 3);
    // Drawn last so that the joint lies on top of the terminal's body.
    solderJoint (g, p);
}

void resistor (juce::Graphics& g, Point a, Point b, double ohms, const Look& look)
{
    AxialFrame frame (g, a, b);
    if (! frame.active)
        return;
    // The body takes 68 percent of the span, at most 34 px, and is centred: a 40 px span gives a
    // 27.2 px body from 6.4, a 100 px span 34 px from 33.
    const float length = frame.length, body = std::min (0.68f * length, 34.0f), start = (length - body) / 2;
    leads (g, length, start, start + body);
    const Area area { start, -5.5f, body, 11 };
    marks (g, area, look, 5);
    shadedBody (g, area, juce::Colour (look.fixed ? 0xff8c7b62u : 0xffd2b383u), 5);
    const auto bands = resistorBands (ohms);
    // Band positions as fractions of the body, read from a to b. The wider gap before the last one
    // sets the gold band apart from the value.
    const float at[] { 0.18f, 0.34f, 0.5f, 0.78f };
    for (size_t i = 0; i < 4; ++i)
    {
        g.setGradientFill (
            juce::ColourGradient (bands[i].brighter (0.25f), 0, -5.5f, bands[i].darker (0.4f), 0, 5.5f, false));
        g.fillRect (start + at[i] * body, -4.9f, std::max (0.0f, 0.085f * body), 9.8f);
    }
}

// The value picks the shape, and each case sets its own body length, so a change of value can
// change the part's outline as well as its colour. The span between a and b stays the same.
void capacitor (juce::Graphics& g, Point a, Point b, double farads, const Look& look)
{
    AxialFrame frame (g, a, b);
    if (! frame.active)
        return;
    const float length = frame.length;
    switch (capacitorStyleFor (farads))
    {
        case CapacitorStyle::electrolytic:
        {
            const float body = std::min (0.7f * length, 32.0f), start = (length - body) / 2;
            leads (g, length, start, start + body);
            const Area area { start, -8, body, 16 };
            marks (g, area, look, 3);
            shadedBody (g, area, juce::Colour (look.fixed ? 0xff37445eu : 0xff2f4f8fu), 3);
            g.setColour (juce::Colours::black.withAlpha (0.35f));
            g.fillRect (start + 0.14f * body, -8.0f, 1.6f, 16.0f);
            g.setColour (juce::Colour (0xffd9dde6).withAlpha (0.85f));
            g.fillRect (start + 0.3f * body, 2.5f, 0.6f * body, 3.6f);
            g.setColour (juce::Colours::black.withAlpha (0.7f));
            // Dark dashes on the light strip, one every 5 px. A full 32 px body gets four, from
            // 11.5 to 26.5 px past its start.
            for (float x = start + 0.36f * body; x < start + 0.86f * body; x += 5)
                g.fillRect (x, 3.9f, 2.6f, 0.9f);
            break;
        }
        case CapacitorStyle::film:
        {
            const float body = std::min (0.6f * length, 24.0f), start = (length - body) / 2;
            // The leads run 2 px under the body so that its rounded ends leave no gap.
            leads (g, length, start + 2, start + body - 2);
            const Area area { start, -9, body, 18 };
            marks (g, area, look, 8);
            shadedBody (g, area, juce::Colour (look.fixed ? 0xff8e5a36u : 0xffd9772bu), 8);
            break;
        }
        case CapacitorStyle::ceramic:
        {
            const float body = std::min (0.45f * length, 15.0f), start = (length - body) / 2;
            leads (g, length, start + 2, start + body - 2);
            const Area area { start, -7.5f, body, 15 };
            marks (g, area, look, 7);
            g.setGradientFill (radial (juce::Colour (0xffe0b070), { start + body / 2 - 2, -5.5f },
                                       juce::Colour (0xff9a6a2e), { start + body, 7.5f }));
            // An ellipse, so it paints its own gradient and rim instead of using shadedBody, which
            // draws rounded rectangles.
            g.fillEllipse (area);
            g.setColour (juce::Colours::black.withAlpha (0.45f));
            g.drawEllipse (area, 0.8f);
            break;
        }
    }
}

void inductor (juce::Graphics& g, Point a, Point b, const Look& look)
{
    AxialFrame frame (g, a, b);
    if (! frame.active)
        return;
    const float length = frame.length, body = std::min (0.7f * length, 30.0f), start = (length - body) / 2;
    leads (g, length, start, start + body);
    const Area area { start, -6, body, 12 };
    marks (g, area, look, 4);
    shadedBody (g, area, juce::Colour (0xff4a4a50), 4);
    g.setColour (juce::Colour (0xffc57a3a));
    // The loop ends 2 px before the body does, so a turn 1.6 px wide stays inside it.
    for (float x = start + 3; x < start + body - 2; x += 3)
        g.fillRect (x, -6.0f, 1.6f, 12.0f);
}

void diode (juce::Graphics& g, Point a, Point b, bool led, const Look& look)
{
    AxialFrame frame (g, a, b);
    if (! frame.active)
        return;
    // Clamped because drive feeds opacities and colour mixing below, which need 0..1.
    const float length = frame.length, drive = std::clamp (look.drive, 0.0f, 1.0f);
    if (led)
    {
        const float body = std::min (0.6f * length, 14.0f), start = (length - body) / 2;
        leads (g, length, start, start + body);
        // Painted before marks and body so that the glow only shows around them. Very low drive
        // skips the step, as the glow would be barely visible.
        if (drive > 0.02f)
        {
            const Point centre { start + body / 2, 0 };
            // The light fades out at 22 px, just inside the ellipse's half height of 23 px, so no
            // hard rim shows above or below.
            g.setGradientFill (radial (juce::Colour (0xffff5040).withAlpha (0.7f * drive), centre,
                                       juce::Colours::transparentBlack, centre.translated (22, 0)));
            g.fillEllipse (start - 16, -23, std::max (0.0f, body + 32), 46);
        }
        const Area area { start, -7, body, 14 };
        marks (g, area, look, 7);
        shadedBody (g, area, juce::Colour (0xffc0302a).interpolatedWith (juce::Colour (0xffff7060), drive), 7);
        return;
    }
    const float body = std::min (0.6f * length, 18.0f), start = (length - body) / 2;
    leads (g, length, start, start + body);
    const Area area { start, -4, body, 8 };
    marks (g, area, look, 4);
    shadedBody (g, area, juce::Colour (0xffc9682a).interpolatedWith (glowColour, 0.6f * drive), 4);
    g.setColour (juce::Colour (0xff141414));
    // The dark band lies towards b, so swapping a and b turns the diode round.
    g.fillRect (start + 0.74f * body, -4.0f, 0.13f * body, 8.0f);
}

void toggle (juce::Graphics& g, Point a, Point b, bool closed, const Look& look)
{
    {
        // The frame has its own block because the joints after it use the caller's coordinates;
        // with the rotation still in force they would land elsewhere.
        AxialFrame frame (g, a, b);
        if (frame.active)
        {
            const float length = frame.length;
            marks (g, { 0.22f * length, -5, 0.56f * length, 10 }, look, 3);
            g.setColour (lead);
            g.drawLine (0, 0, 0.25f * length, 0, 1.4f);
            g.drawLine (0.75f * length, 0, length, 0, 1.4f);
            // The lever turns on the left contact. Closed, it meets the right one; open, its tip
            // stops short and 7 px off the axis.
            g.drawLine (0.25f * length, 0, closed ? 0.75f * length : 0.7f * length, closed ? 0.0f : -7.0f, 1.8f);
        }
    }
    // The same quarter points as in the frame above, now worked out from a and b. They are drawn
    // even when the span was too short for a frame.
    solderJoint (g, a + (b - a) * 0.25f);
    solderJoint (g, a + (b - a) * 0.75f);
}

// Works with vectors instead of a rotated frame, so the knob's light stays at the upper left
// whichever way the part lies. With a = (0, 0) and b = (60, 0) the centre is (30, 0), r is 13 and
// the third contact w is at (30, 17).
void potentiometer (juce::Graphics& g, Point a, Point b, const Look& look)
{
    const Point m = (a + b) * 0.5f;
    const float length = a.getDistanceFrom (b);
    const float r = length > 1.0f ? std::min (0.3f * length, 13.0f) : 0.3f;
    // Unit direction from a to b. The length test avoids a division by zero when both points
    // coincide; then n is zero and w falls on the centre.
    const Point n = length > 1.0f ? (b - a) / length : b - a;
    const Point w = m + Point (-n.y, n.x) * 17.0f;
    g.setColour (lead);
    g.drawLine ({ a, m - n * r }, 1.4f);
    g.drawLine ({ b, m + n * r }, 1.4f);
    // Starts at the centre; the body painted later hides the inner part.
    g.drawLine ({ m, w }, 1.4f);
    const Area body { m.x - r, m.y - r, 2 * r, 2 * r };
    marks (g, body, look, r);
    g.setGradientFill (radial (juce::Colour (0xffc9ccd2), { m.x - 0.4f * r, m.y - 0.5f * r }, juce::Colour (0xff5e6168),
                               { m.x + r, m.y + r }));
    g.fillEllipse (body);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawEllipse (body, 0.9f);
    const float shaft = std::max (0.0f, 0.76f * r);
    g.setColour (juce::Colour (0xff3a3c41));
    g.fillEllipse (m.x - shaft / 2, m.y - shaft / 2, shaft, shaft);
    solderJoint (g, w);
}

// All sizes follow from s: the bulb reaches from 1.25 s above c to 1.05 s below, which is the
// height of 2.3 s. The layers go from back to front: halo, base and pins, glass, plate, glow
// strip, reflections, and the glass rim over them. Level sets how strong the glow is, drive only
// its colour.
void tube (juce::Graphics& g, Point c, float s, bool power, bool pentode, const Look& look)
{
    const float W = (power ? 1.25f : 1.05f) * s, T = c.y - 1.25f * s, B = c.y + 1.05f * s, H = 2.3f * s;
    const float X = c.x - W / 2;
    // Drawn here and not through marks, because the outline needs corners of half the tube's width
    // to follow the bulb.
    if (look.selected)
    {
        g.setColour (theme::accent.withAlpha (0.3f));
        g.fillRoundedRectangle (grown ({ X, T, W, H }, 6), W / 2 + 6);
        g.setColour (theme::accent);
        g.drawRoundedRectangle (grown ({ X, T, W, H }, 4), W / 2 + 4, 1.6f);
    }
    // Level 0 still leaves 0.22, so an idle tube glows faintly; level 1 reaches 1.
    const float heat = std::clamp (0.22f + 0.78f * look.level, 0.0f, 1.0f);
    const float d = std::clamp (look.drive, 0.0f, 1.0f);
    const auto glow = glowColour.interpolatedWith (juce::Colour (0xffff5a2a), d);

    // The halo grows with heat as well as getting brighter: its margin is 1.4 s at full heat.
    const float p = s * (0.5f + 0.9f * heat);
    const Point haloCentre { c.x, c.y + 0.2f * s };
    g.setGradientFill (radial (glow.withAlpha (0.55f * heat), haloCentre, juce::Colours::transparentBlack,
                               { c.x, haloCentre.y - (1.6f + 1.2f * heat) * s }));
    g.fillEllipse (grown ({ X, T, W, H }, p));

    g.setColour (juce::Colour (0xff2a2b2f));
    g.fillRoundedRectangle (c.x - 0.42f * W, B - 4, 0.84f * W, 8, 2);
    g.setColour (lead);
    for (int i = -2; i <= 2; ++i)
        g.fillRect (c.x + 0.16f * (float)i * W - 0.7f, B + 3, 1.4f, 4.0f);

    juce::Path glass;
    // Only the two upper corners are rounded, so the glass ends flat on the base. The path is kept
    // for the rim stroke at the end.
    glass.addRoundedRectangle (X, T + 0.18f * s, W, H - 0.18f * s, W / 2, W / 2, true, true, false, false);
    glass.addTriangle (c.x - 0.12f * W, T + 0.24f * s, c.x + 0.12f * W, T + 0.24f * s, c.x, T);
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0x33cfe4ff), X, T, juce::Colour (0x18101418), X + W, B, false));
    // The fill is mostly transparent, so the halo behind still shows through.
    g.fillPath (glass);

    const float plateTop = c.y - 0.55f * s, plateHeight = 1.15f * s;
    const Area plate = power ? Area { c.x - 0.26f * W, plateTop, 0.52f * W, plateHeight }
                             : Area { c.x - 0.2f * W, plateTop, 0.4f * W, plateHeight };
    g.setGradientFill (juce::ColourGradient (juce::Colour (power ? 0xff53565cu : 0xff8a8d94u), plate.getTopLeft(),
                                             juce::Colour (power ? 0xff26282cu : 0xff484b52u), plate.getBottomRight(),
                                             false));
    g.fillRoundedRectangle (plate, 2);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawRoundedRectangle (plate, 2, 0.7f);
    if (pentode)
    {
        g.setColour (juce::Colour (0xffb9bcc2).withAlpha (0.6f));
        // Three lines at a quarter, half and three quarters of the plate's height are all that
        // tells a pentode apart here.
        for (float f : { 0.25f, 0.5f, 0.75f })
            g.drawLine (plate.getX() + 2, plate.getY() + f * plateHeight, plate.getRight() - 2,
                        plate.getY() + f * plateHeight, 0.6f);
    }
    g.setColour (glow.withAlpha (std::min (1.0f, 0.55f + 0.45f * heat)));
    g.fillRoundedRectangle (c.x - 1.3f, plateTop + 3, 2.6f, std::max (0.0f, plateHeight - 6), 1.3f);
    g.setColour (juce::Colour (0xffc8ccd4).withAlpha (0.35f));
    g.fillEllipse (c.x - 0.22f * W, T + 0.2f * s, 0.44f * W, 0.26f * s);
    g.setColour (juce::Colours::white.withAlpha (0.22f));
    g.fillRoundedRectangle (X + 0.12f * W, T + 0.5f * s, 0.08f * W, H / 2, 0.04f * W);
    g.setColour (juce::Colour (0x66cfe4ff));
    g.strokePath (glass, juce::PathStrokeType (1.0f));
    if (look.changed)
    {
        g.setColour (theme::solo);
        g.fillEllipse (X + W + 1, T, 6, 6);
    }
}

void transistor (juce::Graphics& g, Point c, float s, const Look& look)
{
    const Area body { c.x - 0.6f * s, c.y - 0.7f * s, 1.2f * s, 1.1f * s };
    g.setColour (lead);
    // The legs start 1 px inside the body, which is painted over them, so no seam shows. The body
    // is not centred on c: it spans from 0.7 s above to 0.4 s below.
    for (int i = -1; i <= 1; ++i)
        g.fillRect (c.x + 0.36f * (float)i * s - 0.8f, body.getBottom() - 1, 1.6f, 0.6f * s);
    marks (g, body, look, 4);
    g.setColour (juce::Colour (0xff232428));
    g.fillRoundedRectangle (body, 4);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.fillRect (body.getX() + 2, body.getBottom() - 3.5f, std::max (0.0f, body.getWidth() - 4), 1.0f);
}

void opAmp (juce::Graphics& g, Point c, float s, const Look& look)
{
    const Area body { c.x - 0.75f * s, c.y - 0.55f * s, 1.5f * s, 1.1f * s };
    marks (g, body, look, 2);
    g.setColour (juce::Colour (0xff202124));
    g.fillRoundedRectangle (body, 2);
    g.setColour (lead);
    for (int j = 0; j < 4; ++j)
    {
        // Fractions 0.14, 0.38, 0.62 and 0.86 lie evenly about the middle; the -1 centres each 2
        // px pin on its fraction.
        const float x = body.getX() + body.getWidth() * (0.14f + 0.24f * (float)j) - 1;
        g.fillRect (x, body.getY() - 3, 2.0f, 4.0f);
        g.fillRect (x, body.getBottom() - 1, 2.0f, 4.0f);
    }
    g.setColour (juce::Colour (0xff0c0c0e));
    g.fillEllipse (body.getX() - 2, c.y - 3, 6, 6);
}

void transformer (juce::Graphics& g, Area a, const Look& look)
{
    marks (g, a, look, 4);
    // The core takes the middle 68 percent of the width and the coils 34 percent at each side, so
    // they overlap it. At 100 px the core spans 16 to 84, the coils cover up to 34 and from 66,
    // and 32 px of core stay visible. The coils must therefore come last.
    const Area core { a.getX() + 0.16f * a.getWidth(), a.getY(), a.getWidth() - 0.32f * a.getWidth(), a.getHeight() };
    g.setColour (juce::Colour (0xff3c3e44));
    g.fillRect (core);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    for (float y = a.getY() + 2; y < a.getBottom(); y += 3)
        g.drawLine (core.getX(), y, core.getRight(), y, 1.0f);
    const float coilWidth = 0.34f * a.getWidth(), coilTop = a.getY() + 0.08f * a.getHeight();
    const float coilHeight = a.getHeight() - 0.16f * a.getHeight();
    shadedBody (g, { a.getX(), coilTop, coilWidth, coilHeight }, juce::Colour (0xff17181b), 6);
    shadedBody (g, { a.getRight() - coilWidth, coilTop, coilWidth, coilHeight }, juce::Colour (0xff17181b), 6);
}

void speaker (juce::Graphics& g, Area a, const Look& look)
{
    // The largest circle that fits, centred: an area of 100 by 60 gives a radius of 30.
    const float r = std::min (a.getWidth(), a.getHeight()) / 2;
    const auto c = a.getCentre();
    g.setColour (juce::Colour (0xff18191c));
    g.fillEllipse (c.x - r, c.y - r, 2 * r, 2 * r);
    const float cone = 0.86f * r;
    // Level only lightens the middle of the cone; no size depends on it, so the speaker does not
    // move.
    g.setGradientFill (radial (juce::Colour (0xff4a4640).brighter (0.5f * look.level), c, juce::Colour (0xff24231f),
                               { c.x + r, c.y + r }));
    g.fillEllipse (c.x - cone, c.y - cone, 2 * cone, 2 * cone);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawEllipse (c.x - 0.6f * r, c.y - 0.6f * r, 1.2f * r, 1.2f * r, 0.8f);
    g.setColour (juce::Colour (0xff101012));
    g.fillEllipse (c.x - 0.3f * r, c.y - 0.3f * r, 0.6f * r, 0.6f * r);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.fillEllipse (c.x - 0.2f * r, c.y - 0.24f * r, 0.22f * r, 0.16f * r);
}

// A fixed 20 px nut centred on p, with the dark hole painted last.
void jack (juce::Graphics& g, Point p)
{
    const Area nut { p.x - 10, p.y - 10, 20, 20 };
    g.setGradientFill (
        radial (juce::Colour (0xffd5d8de), { p.x - 3, p.y - 4 }, juce::Colour (0xff62656d), { p.x + 8, p.y + 9 }));
    g.fillEllipse (nut);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawEllipse (nut, 0.9f);
    g.setColour (juce::Colour (0xff0e0e10));
    g.fillEllipse (p.x - 4.2f, p.y - 4.2f, 8.4f, 8.4f);
}

// Shows the same text for every value, so the caller has to show the number itself elsewhere if it
// is wanted.
void valueTag (juce::Graphics& g, Area area, const Look& look)
{
    marks (g, area, look, 3);
    shadedBody (g, area, juce::Colour (0xff4c4f57), 3);
    g.setColour (juce::Colours::white.withAlpha (0.75f));
    g.setFont (juce::Font (9.5f, juce::Font::bold));
    // The last argument turns off the ellipsis that would otherwise shorten the text in a narrow
    // tag.
    g.drawText ("f(x)", area, juce::Justification::centred, false);
}

} // namespace talvik::ampsim::parts
