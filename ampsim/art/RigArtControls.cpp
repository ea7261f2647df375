// Knobs, switches, lamps, LEDs and footswitches, drawn at rest; the knob is turned by its painter.
#include "ampsim/art/RigArtPalette.h"
#include "ampsim/art/RigVectors.h"

#include <cmath>
#include <numbers>

namespace talvik::ampsim::vectors
{
namespace
{
// Draws one control for each call, back to front, in fixed coordinates around that control's own
// centre, such as (32, 32) for knobs or (16, 16) for lamps. The style supplies the colours and,
// for knobs, switches and lamps, a form that selects the shape; an unlisted form gets the default
// shape. State arrives as text, and just "down" or "on" has an effect, so any other word shows the
// control up, off or released. Nothing is random or kept between calls.
const juce::Colour chromeLight { 0xffe8eaee };
const juce::Colour chromeDark { 0xff6a6e74 };

float radians (float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }

// firstDegrees turns the whole shape, with y growing downwards: -90 puts a corner at the top, as
// in (12, 10) for the toggle's nut, while -60 gives the footswitch nut a flat top and corners at
// its left and right.
std::vector<juce::Point<float>> hexagon (float cx, float cy, float r, float firstDegrees)
{
    std::vector<juce::Point<float>> points;
    for (int k = 0; k < 6; ++k)
    {
        const float phi = radians (firstDegrees + 60.0f * static_cast<float> (k));
        points.emplace_back (cx + r * std::cos (phi), cy + r * std::sin (phi));
    }
    return points;
}

void drawPointerKnob (Canvas& canvas, juce::Colour c, juce::Colour a)
{
    canvas.circle (32, 32, 26).fill (canvas.radial ({ c.brighter (0.3f), c, c.darker (0.25f) }, 0.35f, 0.3f, 0.85f));
    canvas.circle (32, 32, 26).stroke (c.darker (0.4f), 1.5f);
    canvas.line (32, 7, 32, 32).stroke (a, 3).rounded();
}
} // namespace

// In each form the marker lies on x = 32 and points to the top, the rest position. A marker moved
// off that line would show the wrong angle once the knob is turned.
void drawKnob (Document& document, const Style& style)
{
    Canvas canvas (document);
    const auto c = style.colour;
    const auto a = style.accent;
    if (style.form == "chicken")
    {
        canvas.circle (32, 36, 20).fill (canvas.radial ({ c.brighter (0.4f), c }, 0.35f, 0.3f, 0.75f));
        // The triangle's base at y = 26 lies inside the disc, whose top is at 16, so beak and disc
        // join without a seam.
        canvas.polygon ({ { 23, 26 }, { 32, 4 }, { 41, 26 } }).fill (c);
        canvas.line (32, 8, 32, 38).stroke (a, 2.5f).rounded();
    }
    else if (style.form == "skirt")
    {
        // Here the accent colours the wide skirt and the main colour the cap. The dark mark ends
        // at 13 and the light one starts at 15, either side of the cap's edge at 14, so they read
        // as one pointer.
        canvas.circle (32, 32, 29).fill (canvas.radial ({ a.brighter (0.4f), a, a.darker (0.3f) }, 0.35f, 0.3f, 0.8f));
        canvas.line (32, 3, 32, 13).stroke (juce::Colour (0xff141414), 2.5f);
        canvas.circle (32, 32, 18).fill (canvas.radial ({ c.brighter (0.5f), c }, 0.35f, 0.3f, 0.75f));
        canvas.line (32, 15, 32, 26).stroke (white.withAlpha (0.9f), 2).rounded();
    }
    else if (style.form == "ribbed")
    {
        // 36 ribs, 10 degrees apart, run from radius 22 to 26. The disc of 23.5 drawn next hides
        // their inner ends and leaves 2.5 showing, so the ribs must come first.
        for (int i = 0; i < 36; ++i)
        {
            const float theta = static_cast<float> (i) * 2.0f * std::numbers::pi_v<float> / 36.0f;
            canvas
                .line (32 + 22 * std::cos (theta), 32 + 22 * std::sin (theta), 32 + 26 * std::cos (theta),
                       32 + 26 * std::sin (theta))
                .stroke (c.brighter (0.5f), 2);
        }
        canvas.circle (32, 32, 23.5f).fill (c);
        canvas.circle (32, 32, 19).fill (canvas.radial ({ c.brighter (0.4f), c }, 0.35f, 0.3f, 0.8f));
        canvas.line (32, 6, 32, 28).stroke (a, 2.5f).rounded();
    }
    else if (style.form == "machined")
    {
        canvas.circle (32, 32, 27).fill (canvas.radial ({ c.brighter (0.6f), c, c.darker (0.3f) }, 0.35f, 0.3f, 0.85f));
        for (float r : { 8.0f, 13.0f, 18.0f, 23.0f })
            canvas.circle (32, 32, r).stroke (black.withAlpha (0.12f), 0.8f);
        canvas.circle (32, 32, 27).stroke (a, 2);
        canvas.line (32, 6, 32, 18).stroke (a, 3).rounded();
    }
    else if (style.form == "dome")
    {
        canvas.circle (32, 32, 27).fill (canvas.radial ({ c.brighter (0.7f), c, c.darker (0.3f) }, 0.35f, 0.3f, 0.85f));
        // The accent is used only where it stands out as brighter than the body; with equal or
        // lower brightness the cap is left out and the mark turns near black.
        const bool brightTop = a.getPerceivedBrightness() > c.getPerceivedBrightness();
        if (brightTop)
            canvas.circle (32, 32, 14).fill (canvas.radial ({ a.brighter (0.4f), a.darker (0.2f) }, 0.35f, 0.3f, 0.8f));
        canvas.line (32, 6, 32, 18).stroke (brightTop ? a : juce::Colour (0xff111111), 2.5f).rounded();
    }
    else
    {
        drawPointerKnob (canvas, c, a);
    }
}

// The centre is 3 right of and 5 below the knob's, so this must not turn with the knob or the
// shadow would swing around it. Ten discs from radius 30 to 20 fade the edge and add up to about
// 60 percent black in the middle.
void drawKnobShadow (Document& document)
{
    Canvas canvas (document);
    for (int j = 0; j < 10; ++j)
        canvas.circle (35, 37, 30.0f - 10.0f * static_cast<float> (j) / 9.0f).fill (black.withAlpha (0.088f));
}

void drawSwitch (Document& document, const Style& style, const juce::String& state)
{
    Canvas canvas (document);
    const auto c = style.colour;
    const bool down = state == "down";
    if (style.form == "rocker")
    {
        canvas.rect (3, 4, 18, 32, 3).fill (juce::Colour (0xff0e0e0e));
        // The light and the dark half swap places: the light one is at 6 when up and at 20 when
        // down. Each is 14 high, so they meet at 20 in both states.
        canvas.rect (5, down ? 20.0f : 6.0f, 14, 14, 2).fill (c.brighter (0.5f));
        canvas.rect (5, down ? 6.0f : 20.0f, 14, 14, 2).fill (c.darker (0.2f));
    }
    else if (style.form == "slide")
    {
        canvas.rect (7, 3, 10, 34, 2).fill (juce::Colour (0xff0e0e0e));
        // The 16 high thumb covers 4 to 20 or 20 to 36, which leaves 1 unit of slot at either end
        // of its travel.
        canvas.rect (5, down ? 20.0f : 4.0f, 14, 16, 2).fill (canvas.linear ({ c.brighter (0.6f), c }, true));
    }
    else
    {
        canvas.polygon (hexagon (12, 20, 10, -90))
            .fill (canvas.radial ({ chromeLight, chromeDark }, 0.35f, 0.35f, 0.8f));
        canvas.circle (12, 20, 6).fill (juce::Colour (0xff4a4d52));
        // Both tips are 15 from the pivot at y = 20, so the lever keeps its length when flipped.
        const float tip = down ? 35.0f : 5.0f;
        canvas.line (12, 20, 12, tip).stroke (c.darker (0.2f), 5).rounded();
        canvas.line (11, 20, 11, tip).stroke (white.withAlpha (0.5f), 1.5f).rounded();
        // The ball comes last to cover the ends of the lever and its highlight.
        canvas.circle (12, tip, 4).fill (canvas.radial ({ white, c }, 0.35f, 0.35f, 0.8f));
    }
}

void drawLamp (Document& document, const Style& style, const juce::String& state)
{
    Canvas canvas (document);
    const auto c = style.colour;
    const bool lit = state == "on";
    // Ten discs from radius 16 to 9 make the glow. The bezel of 12.5 then hides their middle, so
    // just the first five show as a halo, about half opaque beside the bezel and fainter outwards.
    if (lit)
        for (int j = 0; j < 10; ++j)
            canvas.circle (16, 16, 16.0f - 7.0f * static_cast<float> (j) / 9.0f).fill (c.withAlpha (0.128f));
    canvas.circle (16, 16, 12.5f).fill (canvas.radial ({ chromeLight, chromeDark }, 0.35f, 0.35f, 0.8f));
    if (style.form == "ring")
    {
        canvas.circle (16, 16, 9).fill (juce::Colour (0xff141414));
        canvas.circle (16, 16, 7).stroke (lit ? c.brighter (0.4f) : c.darker (0.6f), 2.5f);
        // A ring lamp has no jewel, so it leaves before the lens and its facets are drawn.
        return;
    }
    const auto base = lit ? c.brighter (0.3f) : c.darker (0.65f);
    // A lit lens starts from white at its hot spot; an unlit one stays within dark shades of its
    // own colour, so the hue can still be told.
    const auto first = lit ? white : base.brighter (0.4f);
    canvas.circle (16, 16, 9).fill (canvas.radial ({ first, base, base.darker (0.3f) }, 0.4f, 0.4f, 0.7f));
    for (int j = 0; j < 6; ++j)
    {
        const float theta = static_cast<float> (j) * 2.0f * std::numbers::pi_v<float> / 6.0f;
        canvas.line (16, 16, 16 + 9 * std::cos (theta), 16 + 9 * std::sin (theta))
            .stroke (white.withAlpha (lit ? 0.35f : 0.15f), 0.8f);
    }
}

void drawLed (Document& document, const Style& style, const juce::String& state)
{
    Canvas canvas (document);
    const auto c = style.colour;
    const bool lit = state == "on";
    // The same layering as the lamp's halo at a smaller size: radii from 8 to 4, of which the six
    // wider than the 5.5 rim stay visible.
    if (lit)
        for (int j = 0; j < 10; ++j)
            canvas.circle (8, 8, 8.0f - 4.0f * static_cast<float> (j) / 9.0f).fill (c.withAlpha (0.144f));
    canvas.circle (8, 8, 5.5f).fill (juce::Colour (0xff2a2a2a));
    if (lit)
    {
        const auto base = c.brighter (0.3f);
        canvas.circle (8, 8, 4).fill (canvas.radial ({ white, base }, 0.4f, 0.4f, 0.7f));
    }
    else
    {
        const auto base = c.darker (0.7f);
        canvas.circle (8, 8, 4).fill (canvas.radial ({ base.brighter (0.3f), base }, 0.4f, 0.4f, 0.7f));
    }
}

void drawFootswitch (Document& document, const Style& style, const juce::String& state)
{
    Canvas canvas (document);
    const auto c = style.colour;
    const bool pressed = state == "down";
    canvas.polygon (hexagon (28, 28, 25, -60))
        .fill (canvas.radial ({ c.brighter (0.4f), c.darker (0.35f) }, 0.35f, 0.35f, 0.85f));
    canvas.circle (28, 28, 19).fill (black.withAlpha (0.35f));
    // The well behind the cap has radius 19, so pressing widens its visible ring from 2 to 4; with
    // the darker cap colour this makes the button look sunk.
    const float r = pressed ? 15.0f : 17.0f;
    const auto k = pressed ? c.darker (0.25f) : c;
    canvas.circle (28, 28, r).fill (canvas.radial ({ k.brighter (0.6f), k, k.darker (0.3f) }, 0.35f, 0.3f, 0.85f));
    canvas.circle (28, 28, r).stroke (black.withAlpha (0.3f), 1);
}

} // namespace talvik::ampsim::vectors
