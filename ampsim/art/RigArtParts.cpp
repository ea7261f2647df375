// Pictograms of electronic parts, drawn on the node icons' 96 x 96 grid.
#include "ampsim/art/RigArtPalette.h"
#include "ampsim/art/RigVectors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::ampsim::vectors
{
namespace
{
const juce::Colour leadColour { 0xffb8bcc2 };
} // namespace

// Callers draw their leads before the body, so the inner end of a wire is hidden under the shape
// painted after it.
void Parts::lead (float x1, float y1, float x2, float y2) { canvas.line (x1, y1, x2, y2).stroke (leadColour, 2); }

// The point cx, cy is the middle of the can, not of the whole picture: the legs hang 8 units below
// it. With cy = 48 and h = 40 the can spans y 28 to 68 and the legs end at 76, so a tall can needs
// that room beneath it on the grid.
void Parts::elko (float cx, float cy, float h, juce::Colour body)
{
    const float top = cy - h / 2, bottom = cy + h / 2;
    lead (cx - 5, bottom, cx - 5, bottom + 8);
    lead (cx + 5, bottom, cx + 5, bottom + 8);
    canvas.rect (cx - 12, top, 24, h, 5).fill (body).stroke (outline, 1.2f);
    canvas.rect (cx + 4, top, 5, h, 0).fill (white.withAlpha (0.35f));
    canvas.ellipse (cx, top + 2, 11, 3.5f).fill (metal);
}

void Parts::chip (float cx, float cy, int pinsPerSide, float w)
{
    // Each pin row takes 7 units and 8 more are shared by the ends. Four pins give a height of 36,
    // with pin centres at 7, 14, 21 and 28 below the top; the 1.5 taken off y centres the 3 unit
    // high pin on its row.
    const float height = 7.0f * static_cast<float> (pinsPerSide) + 8.0f;
    const float top = cy - height / 2, left = cx - w / 2;
    for (int j = 0; j < pinsPerSide; ++j)
    {
        const float y = top + 7.0f + 7.0f * static_cast<float> (j) - 1.5f;
        // A pin is 6 wide but sticks out only 5. The last unit lies under the body, which is
        // painted afterwards, so no gap can show between the two.
        canvas.rect (left - 5, y, 6, 3, 0).fill (metal);
        canvas.rect (cx + w / 2 - 1, y, 6, 3, 0).fill (metal);
    }
    canvas.rect (left, top, w, height, 2).fill (juce::Colour (0xff1c1c1c)).stroke (outline, 1.2f);
    canvas.circle (cx, top, 3.5f).fill (juce::Colour (0xff3a3a3a));
    canvas.rect (left, top, w, 4, 2).fill (white.withAlpha (0.12f));
}

void Parts::resistor (float cx, float cy, float w, juce::Colour body)
{
    const float left = cx - w / 2;
    lead (left - 10, cy, cx + w / 2 + 10, cy);
    canvas.rect (left, cy - 6, w, 12, 5).fill (body).stroke (outline, 1.2f);
    const juce::Colour bands[] = { juce::Colour (0xffc0282d), juce::Colour (0xff8a4a1a), juce::Colour (0xff2a2a2a),
                                   juce::Colour (0xffc9a54a) };
    // The bands scale with w in position but not in thickness. For w = 40 their left edges are at
    // -12.8, -5.6, 1.6 and 8.8 from cx, and the last one ends at 11.8, well short of the rounded
    // end at 20.
    for (int j = 0; j < 4; ++j)
        canvas.rect (cx - 0.32f * w + 0.18f * w * static_cast<float> (j), cy - 6, 3, 12, 0)
            .fill (bands[static_cast<size_t> (j)]);
    canvas.rect (left, cy - 6, w, 5, 3).fill (white.withAlpha (0.2f));
}

// The coil starts at left and is 12 * turnWidth long, so a caller fits it to a space by dividing
// that space by twelve. An upper arch rises only 6 units although its control point is 12 above y,
// because a quadratic curve gets halfway to its control point.
void Parts::spring (float left, float y, float turnWidth)
{
    PathText d;
    d.command ('M', { left, y });
    for (int turn = 0; turn < 12; ++turn)
    {
        const float x = left + turnWidth * static_cast<float> (turn);
        d.command ('Q', { x + turnWidth / 2, y - 12, x + turnWidth, y });
        d.command ('Q', { x + turnWidth / 2, y + 12, x + turnWidth, y });
    }
    canvas.path (d.text()).stroke (metal, 2);
}

void Parts::to92 (float cx, float baseY, juce::Colour body)
{
    for (const float dx : { -6.0f, 0.0f, 6.0f })
        lead (cx + dx, baseY - 2, cx + dx, baseY + 14);
    PathText d;
    d.command ('M', { cx - 12, baseY }).command ('L', { cx - 12, baseY - 14 });
    // The arc joins two points 24 apart with a radius of 12, so it is an exact half circle whose
    // top lies at baseY - 26. The sweep flag 1 sends it over the top; with 0 it would sag into the
    // body. A new body width needs a new radius to match.
    d.raw (" A12 12 0 0 1 " + num (cx + 12) + " " + num (baseY - 14));
    d.command ('L', { cx + 12, baseY }).close();
    canvas.path (d.text()).fill (body).stroke (outline, 1.2f);
}

void Parts::diode (float cx, float cy, juce::Colour body, juce::Colour band)
{
    // The wire runs through the whole part and is drawn first, because the body laid over it is
    // only 60 percent opaque and lets it show through like a wire in glass.
    lead (cx - 30, cy, cx + 30, cy);
    canvas.rect (cx - 14, cy - 6, 28, 12, 6).fill (body.withAlpha (0.6f)).stroke (outline, 1.2f);
    canvas.rect (cx + 6, cy - 6, 4, 12, 0).fill (band);
}

void Parts::screen (juce::Rectangle<float> area)
{
    canvas.rect (area.getX(), area.getY(), area.getWidth(), area.getHeight(), 6)
        .fill (juce::Colour (0xff10161c))
        .stroke (outline, 1.2f);
    const auto bezel = area.reduced (2);
    canvas.rect (bezel.getX(), bezel.getY(), bezel.getWidth(), bezel.getHeight(), 5)
        .stroke (white.withAlpha (0.12f), 1);
}

void Parts::filmCap (float cx, float cy, juce::Colour body)
{
    lead (cx - 26, cy + 8, cx + 26, cy + 8);
    canvas.rect (cx - 18, cy - 12, 36, 24, 6).fill (body).stroke (outline, 1.2f);
    canvas.rect (cx - 18, cy - 12, 36, 9, 5).fill (white.withAlpha (0.25f));
}

// Plots one curve as points 2 units apart. Every kind yields a height v of roughly -1 to 1, and
// the last step maps it into the area: v = 1 lands 5 percent of h below the top edge, v = -1 the
// same distance above the bottom. A kind not named below gives the plain sine. The area needs a
// width above zero, since t divides by it.
void Parts::wave (juce::Rectangle<float> area, const juce::String& kind, juce::Colour colour)
{
    const float x0 = area.getX(), y0 = area.getY(), w = area.getWidth(), h = area.getHeight();
    PathText d;
    for (int i = 0; x0 + 2.0f * static_cast<float> (i) <= x0 + w; ++i)
    {
        const float x = x0 + 2.0f * static_cast<float> (i);
        const float t = (x - x0) / w;
        // One and a half periods across the area.
        const float s = std::sin (2.0f * std::numbers::pi_v<float> * 1.5f * t);
        float v = s;
        if (kind == "clip")
            v = std::clamp (1.6f * s, -0.55f, 0.55f);
        else if (kind == "envelope")
            v = t < 0.2f ? 5.0f * t : std::exp (-3.0f * (t - 0.2f));
        else if (kind == "lowpass")
            v = t < 0.55f ? 0.7f : 0.7f - 3.2f * (t - 0.55f);
        else if (kind == "highpass")
            v = t > 0.45f ? 0.7f : 0.7f - 3.2f * (0.45f - t);
        else if (kind == "bandpass")
            v = 0.8f - 3.6f * std::abs (t - 0.5f);
        d.command (i == 0 ? 'M' : 'L', { x, y0 + h / 2 - 0.45f * v * h });
    }
    canvas.path (d.text()).stroke (colour, 3).rounded();
}

void Parts::arrow (float x1, float y1, float x2, float y2, juce::Colour colour)
{
    canvas.line (x1, y1, x2, y2).stroke (colour, 4).rounded();
    // The head's two rear corners lie 10 units from the tip, turned 2.6 radians (about 149
    // degrees) away from the direction of travel. For an arrow pointing right they are about 8.6
    // behind the tip and 5.2 above and below it. If both ends coincide, the angle is 0 and the
    // head points right.
    const float a = std::atan2 (y2 - y1, x2 - x1);
    canvas
        .polygon ({ { x2, y2 },
                    { x2 + 10 * std::cos (a + 2.6f), y2 + 10 * std::sin (a + 2.6f) },
                    { x2 + 10 * std::cos (a - 2.6f), y2 + 10 * std::sin (a - 2.6f) } })
        .fill (colour);
}

// The outline stands on the line y = base and is h tall; hw and h scale everything inside it, so
// the innards follow the bulb's size. The order of painting gives the depth: tinted glass, then
// plate, top cap and glow, then a sheen over them all, and the foot last.
void Parts::tube (float cx, float base, float w, float h, const juce::String& shape, juce::Colour glass)
{
    const float hw = w / 2, top = base - h;
    PathText bulb;
    if (shape == "coke")
        bulb.command ('M', { cx - 0.8f * hw, base })
            .command ('L', { cx - 0.8f * hw, top + 0.6f * h })
            .command ('Q', { cx - 1.1f * hw, top + 0.35f * h, cx - 0.75f * hw, top + 0.12f * h })
            .command ('Q', { cx, top - 0.06f * h, cx + 0.75f * hw, top + 0.12f * h })
            .command ('Q', { cx + 1.1f * hw, top + 0.35f * h, cx + 0.8f * hw, top + 0.6f * h })
            .command ('L', { cx + 0.8f * hw, base })
            .close();
    else if (shape == "shoulder")
        bulb.command ('M', { cx - hw, base })
            .command ('L', { cx - hw, top + 0.45f * h })
            .command ('L', { cx - 0.6f * hw, top + 0.3f * h })
            .command ('L', { cx - 0.6f * hw, top + 0.08f * h })
            .command ('Q', { cx, top - 0.05f * h, cx + 0.6f * hw, top + 0.08f * h })
            .command ('L', { cx + 0.6f * hw, top + 0.3f * h })
            .command ('L', { cx + hw, top + 0.45f * h })
            .command ('L', { cx + hw, base })
            .close();
    else
        bulb.command ('M', { cx - hw, base })
            .command ('L', { cx - hw, top + hw })
            .command ('Q', { cx - hw, top, cx, top })
            .command ('Q', { cx + hw, top, cx + hw, top + hw })
            .command ('L', { cx + hw, base })
            .close();

    canvas.path (bulb.text()).fill (glass.withAlpha (0.45f)).stroke (outline, 1.5f);
    canvas.rect (cx - 0.45f * hw, top + 0.3f * h, 0.9f * hw, 0.45f * h, 1.5f)
        .fill (juce::Colour (0xff6a6e74))
        .stroke (outline, 1);
    canvas.rect (cx - 0.35f * hw, top + 0.06f * h, 0.7f * hw, 0.08f * h, 2).fill (metal);
    canvas.circle (cx, top + 0.82f * h, 0.18f * hw).fill (juce::Colour (0xffff8a2a).withAlpha (0.85f));
    // The same outline is filled a second time, now with a fading white, so the reflection lies in
    // front of the plate and the glow instead of behind them.
    canvas.path (bulb.text()).fill (canvas.linear ({ white.withAlpha (0.35f), white.withAlpha (0.0f) }, false));
    // This shape has no outline of its own above and so takes the round-topped default. What sets
    // it apart is the foot: bare pins below the glass, where the other shapes get a dark base that
    // covers the bottom edge of the outline.
    if (shape == "noval")
    {
        // Steps of 0.3 hw from -0.6 hw; the bound 0.61 hw keeps the last pin despite rounding.
        for (float x = cx - 0.6f * hw; x <= cx + 0.61f * hw; x += 0.3f * hw)
            canvas.line (x, base, x, base + 5).stroke (metal, 1.5f);
    }
    else
    {
        canvas.rect (cx - 0.9f * hw, base - 2, 1.8f * hw, 9, 2).fill (juce::Colour (0xff2a2016)).stroke (outline, 1);
    }
}

void Parts::pot (float cx, float cy, float r)
{
    for (const float dx : { -10.0f, 0.0f, 10.0f })
        canvas.rect (cx + dx - 2, cy + r - 2, 4, 14, 1).fill (juce::Colour (0xffc9a54a)).stroke (outline, 0.8f);
    canvas.circle (cx, cy, r)
        .fill (canvas.radial ({ juce::Colour (0xffd8dadd), juce::Colour (0xff6a6e74) }, 0.35f, 0.35f, 0.85f))
        .stroke (outline, 1.2f);
    canvas.circle (cx, cy, 0.42f * r).fill (juce::Colour (0xff4a4d52)).stroke (outline, 1);
    // The pointer stops at 0.4 r so that it stays on the shaft, whose radius is 0.42 r.
    canvas.line (cx, cy, cx, cy - 0.4f * r).stroke (white.withAlpha (0.8f), 1.5f);
}

} // namespace talvik::ampsim::vectors
