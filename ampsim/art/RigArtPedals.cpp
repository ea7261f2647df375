// Stomp-box enclosures and their tiles; knobs, LEDs and lettering are placed on top by the face.
#include "ampsim/art/RigArtPalette.h"
#include "ampsim/art/RigVectors.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim::vectors
{
namespace
{

// Only the width follows the document. The plate is fixed at y 40 to 340, so the face has to be
// tall enough to hold it.
void drawTreadle (Canvas& canvas, float width)
{
    const float px = 20, py = 40, pw = width - 40, ph = 300;
    canvas.rect (px, py, pw, ph, 10)
        .fill (canvas.linear ({ juce::Colour (0xffd8dadd), juce::Colour (0xff8e9296) }, true));
    const float padWidth = std::max (0.0f, pw - 24);
    canvas.rect (px + 12, py + 16, padWidth, ph - 32, 6).fill (juce::Colour (0xff1c1c1c));
    const float padRight = px + 12 + padWidth;
    float y = py + 24;
    // Ribs are 10 apart from y = 64 and stop before 320, which makes 26 of them, the last at 314.
    // The pad beneath ends at 324, so no rib runs off it.
    do
    {
        canvas.line (px + 18, y, padRight - 6, y).stroke (white.withAlpha (0.12f), 3).rounded();
        y += 10;
    } while (y < py + ph - 20);
    canvas.rect (px + 10, py + ph - 6, pw - 20, 8, 3).fill (black.withAlpha (0.5f));
}

// Draws at most one pattern; a name without a branch leaves the body plain. Only the stars take
// numbers from random, so the other patterns leave the source as they found it.
void drawGraphic (Canvas& canvas, const Style& style, juce::Rectangle<float> zone, juce::Random& random)
{
    const float gx = zone.getX(), gy = zone.getY(), gw = zone.getWidth(), gh = zone.getHeight();
    const auto a = style.accent;
    const auto& p = style.pattern;
    if (p == "band")
    {
        canvas.rect (gx + 8, gy + 6, gw - 16, 4, 2).fill (a.withAlpha (0.9f));
        canvas.rect (gx + 8, gy + gh - 10, gw - 16, 4, 2).fill (a.withAlpha (0.9f));
    }
    else if (p == "stripes")
    {
        // A stripe is 20 wide and the next begins 16 further on, so neighbours overlap sideways
        // and read as one slanted run. The test looks at the right end of the stripe, which drops
        // one that would end outside the zone.
        for (float sx = gx + 6; sx + 20 < gx + gw; sx += 16)
            canvas.line (sx, gy + gh - 6, sx + 20, gy + 6).stroke (a.withAlpha (0.3f), 5).rounded();
    }
    else if (p == "stars")
    {
        for (int i = 0; i < 18; ++i)
        {
            // The three numbers are read in separate statements on purpose of order: x, then y,
            // then size. Read as arguments of one call, their order would be up to the compiler
            // and the same seed could give another picture.
            const float cx = gx + random.nextFloat() * gw;
            const float cy = gy + 6 + random.nextFloat() * (gh - 12);
            const float s = 1 + 2.5f * random.nextFloat();
            canvas
                .polygon ({ { cx, cy - 2 * s },
                            { cx + 0.5f * s, cy - 0.5f * s },
                            { cx + 2 * s, cy },
                            { cx + 0.5f * s, cy + 0.5f * s },
                            { cx, cy + 2 * s },
                            { cx - 0.5f * s, cy + 0.5f * s },
                            { cx - 2 * s, cy },
                            { cx - 0.5f * s, cy - 0.5f * s } })
                .fill (a.withAlpha (0.75f));
        }
    }
    else if (p == "dots")
    {
        for (float y = gy + 8; y < gy + gh - 4; y += 12)
            for (float x = gx + 10; x < gx + gw - 4; x += 12)
                canvas.circle (x, y, 2).fill (a.withAlpha (0.35f));
    }
    else if (p == "warning")
    {
        // Two rows, along the top and the bottom of the zone, each 10 high. A bar covers x to x +
        // 8 at its foot and x + 8 to x + 16 at its head, so with a pitch of 16 the gaps are as
        // wide as the bars.
        for (float y : { gy, gy + gh - 10 })
            for (float x = gx; x < gx + gw; x += 16)
                canvas
                    .polygon ({ { x, y + 10 },
                                { x + 8, y },
                                { std::min (x + 16, gx + gw), y },
                                { std::min (x + 8, gx + gw), y + 10 } })
                    .fill (a);
    }
    else if (p == "wave")
    {
        // The middle line sits 10 above the zone's lower edge and the swing is 6, which leaves 4
        // units free at the lowest point. Dividing by 14 gives a wavelength of about 88 units.
        const float b = gy + gh - 10;
        juce::String d;
        d << "M" << num (gx + 6) << " " << num (b);
        for (float x = gx + 6; x < gx + gw - 6; x += 4)
            d << " L" << num (x) << " " << num (b + 6 * std::sin ((x - gx) / 14));
        canvas.path (d).stroke (a.withAlpha (0.85f), 2.5f).rounded();
    }
    else if (p == "gradient")
    {
        // This pattern takes just its width from the zone and runs from the top of the body
        // instead. The height 328 equals bh for a face 340 high (340 - 12), so the two numbers
        // have to change together.
        canvas.rect (6, 6, gw, 328, 10).fill (canvas.linear ({ a.withAlpha (0.0f), a.withAlpha (0.55f) }, true));
    }
    else if (p == "mirror")
    {
        const float cx = gx + gw / 2, cy = gy + gh / 2;
        canvas.polygon ({ { cx - 4, gy + 6 }, { cx - 40, cy }, { cx - 4, gy + gh - 6 } }).fill (a.withAlpha (0.25f));
        canvas.polygon ({ { cx + 4, gy + 6 }, { cx + 40, cy }, { cx + 4, gy + gh - 6 } }).fill (a.withAlpha (0.6f));
    }
    else if (p == "sliders")
    {
        for (float x = gx + 18; x < gx + gw - 10; x += 22)
            canvas.line (x, gy + 8, x, gy + gh - 8).stroke (a.withAlpha (0.35f), 2).rounded();
    }
    else if (p == "window")
    {
        canvas.rect (gx + 14, gy + 10, std::max (0.0f, gw - 28), gh - 20, 6)
            .fill (style.colour.darker (0.25f))
            .stroke (a.withAlpha (0.8f), 2);
    }
    else if (p == "arrows")
    {
        const float cy = gy + gh / 2;
        canvas.polygon ({ { gx + 8, cy }, { gx + 22, cy - 10 }, { gx + 22, cy + 10 } }).fill (a.withAlpha (0.7f));
        canvas.polygon ({ { gx + gw - 8, cy }, { gx + gw - 22, cy - 10 }, { gx + gw - 22, cy + 10 } })
            .fill (a.withAlpha (0.7f));
    }
    else if (p == "round")
    {
        canvas.circle (gx + gw / 2, gy + gh / 2, 0.45f * std::min (gw, gh)).stroke (a.withAlpha (0.6f), 3);
    }
}
} // namespace

// Paints from back to front: shadow, body, material, bevel, then pedal or pattern, then shading
// and a thin light rim. The body leaves 6 units free on each side, and the shadow is the same
// shape moved by 2 and 3 units within that margin. The material and the pattern share one random
// source, so swapping those calls can move the stars.
void drawPedalFace (Document& document, const juce::String& kind, const Style& style, juce::Random& random)
{
    Canvas canvas (document);
    const float w = document.width(), h = document.height();
    const float bw = w - 12, bh = h - 12;
    const bool treadle = kind == "pedal-face-treadle";

    // The form is tested before the treadle kind, so a round or compact treadle keeps the corner
    // of its form. Round uses half the body width: a face 240 wide has bw = 228 and r = 114, which
    // makes its short ends half circles as long as the body is at least as tall as it is wide.
    const float r = style.form == "round" ? 0.5f * bw : style.form == "compact" ? 24.0f : treadle ? 14.0f : 10.0f;
    canvas.rect (8, 9, bw, bh, r).fill (black.withAlpha (0.35f));
    if (style.form == "vintage-box")
    {
        // The darker box shows as a rim 8 units wide around the lid, which starts at 14 and is 16
        // smaller both ways.
        canvas.rect (6, 6, bw, bh, 4).fill (style.colour.darker (0.4f));
        canvas.rect (14, 14, std::max (0.0f, bw - 16), std::max (0.0f, bh - 16), r).fill (style.colour);
    }
    else
    {
        canvas.rect (6, 6, bw, bh, r).fill (style.colour);
    }
    // The material is given a plain rectangle, so it is pulled in by 0.6 r to keep its square
    // corners inside the rounded ones; on the diagonal the curve cuts in by only about 0.29 r.
    // With r = 24 the inset is 14.4 on each side.
    if (style.material.isNotEmpty())
        drawMaterial (canvas,
                      { 6 + 0.6f * r, 6 + 0.6f * r, std::max (0.0f, bw - 1.2f * r), std::max (0.0f, bh - 1.2f * r) },
                      style.material, style.colour, style.accent, random);
    if (style.form == "modern-bevel")
    {
        // Inner corners of a bevel 14 units wide, from 6 to 20 on the near sides. With w = 200,
        // right is 194 and x1 is 180. The clamp keeps x1 and y1 from falling below 20 on a tiny
        // face, where the four sides would cross over. Top and left are lightened, bottom and
        // right darkened, as if lit from the upper left.
        const float x1 = 20 + std::max (0.0f, bw - 28), y1 = 20 + std::max (0.0f, bh - 28);
        const float right = 6 + bw, bottom = 6 + bh;
        canvas.polygon ({ { 6, 6 }, { right, 6 }, { x1, 20 }, { 20, 20 } }).fill (white.withAlpha (0.25f));
        canvas.polygon ({ { 6, 6 }, { 20, 20 }, { 20, y1 }, { 6, bottom } }).fill (white.withAlpha (0.12f));
        canvas.polygon ({ { 6, bottom }, { 20, y1 }, { x1, y1 }, { right, bottom } }).fill (black.withAlpha (0.25f));
        canvas.polygon ({ { right, 6 }, { right, bottom }, { x1, y1 }, { x1, 20 } }).fill (black.withAlpha (0.15f));
    }
    // A treadle gets no pattern, since its plate takes up that place. The two pattern zones differ
    // in height but both end at y = 240.
    if (treadle)
        drawTreadle (canvas, w);
    else if (kind == "pedal-face-wide")
        drawGraphic (canvas, style, { 6, 180, bw, 60 }, random);
    else
        drawGraphic (canvas, style, { 6, 160, bw, 80 }, random);

    shade (canvas, { 6, 6, bw, bh }, r, 1);
    canvas.rect (7, 7, std::max (0.0f, bw - 2), std::max (0.0f, bh - 2), r).stroke (white.withAlpha (0.18f), 1.5f);
}

// A simplified pedal at fixed coordinates: a 64 x 88 body at 4, 4, with everything else centred on
// x = 36. Of the patterns only the gradient is carried over; form and material have no effect, so
// pedals that differ just in those look alike here.
void drawPedalThumb (Document& document, const Style& style)
{
    Canvas canvas (document);
    canvas.rect (5, 6, 64, 88, 7).fill (black.withAlpha (0.35f));
    canvas.rect (4, 4, 64, 88, 7).fill (style.colour);
    if (style.pattern == "gradient")
        canvas.rect (4, 4, 64, 88, 7)
            .fill (canvas.linear ({ style.accent.withAlpha (0.0f), style.accent.withAlpha (0.6f) }, true));
    for (float x : { 18.0f, 36.0f, 54.0f })
        canvas.circle (x, 22, 5.5f).fill (juce::Colour (0xff141414)).stroke (white.withAlpha (0.25f), 1);
    canvas.rect (12, 40, 48, 4, 2).fill (style.accent.withAlpha (0.85f));
    canvas.circle (36, 56, 2.5f).fill (juce::Colour (0xffff3030));
    canvas.circle (36, 74, 9).fill (
        canvas.radial ({ juce::Colour (0xffe8eaee), juce::Colour (0xff6a6e74) }, 0.35f, 0.35f, 0.75f));
    shade (canvas, { 4, 4, 64, 88 }, 7, 1);
}

} // namespace talvik::ampsim::vectors
