// Surface materials, shading and screws shared by the device art; the amp thumbnail and the
// cabinet front. The random draws are part of the picture: same id, same picture.
#include "ampsim/art/RigArtPalette.h"
#include "ampsim/art/RigVectors.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim::vectors
{
namespace
{

// Builds surfaces by stacking translucent fills, so each later layer tints what is already down
// and the order of calls is part of the result. The thumbnail and the cabinet front both lay a
// flat body colour, let drawMaterial texture it, add the panel or grille and its fittings, and lay
// shade over them near the end. The juce::Random belongs to the caller and only drawMaterial draws
// from it, so adding, dropping or reordering a draw changes every later random detail. The
// thumbnail takes its coordinates from the form record, the cabinet from fixed numbers.
struct AmpThumbForm
{
    // The last point of side must be the front's bottom right corner: drawAmpThumb reads its y as
    // the bottom of the amp, for instance 88 for the combo, equal to 8 + 80 of front.
    std::vector<juce::Point<float>> side, top;
    juce::Rectangle<float> front;
    // knobOffset is measured from the panel's top edge and is half of panelHeight in both forms,
    // which centres the knob row.
    float knobOffset, panelHeight;
};
} // namespace

// The opaque-looking base goes down first and each branch only adds to it, so a material name that
// matches nothing still gives a plain, softly graded surface. How many random numbers are used
// depends on the material and the area's size; plexi, diamond, mesh, metal, tweed and the plain
// case use none.
void drawMaterial (Canvas& canvas, juce::Rectangle<float> area, const juce::String& material, juce::Colour base,
                   juce::Colour second, juce::Random& random)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    canvas.rect (x, y, w, h, 0).fill (base);

    if (material == "brushed")
    {
        canvas.rect (x, y, w, h, 0).fill (canvas.linear ({ base.brighter (0.25f), base, base.darker (0.25f) }, true));
        // One nextBool for each line, 3 units apart, decides whether that line is a light or a
        // dark scratch.
        for (float yy = y + 1; yy < y + h; yy += 3)
            canvas.line (x, yy, x + w, yy)
                .stroke (random.nextBool() ? white.withAlpha (0.06f) : black.withAlpha (0.06f), 1);
    }
    else if (material == "plexi")
    {
        canvas.rect (x, y, w, h, 0).fill (canvas.linear ({ base.brighter (0.35f), base, base.darker (0.2f) }, true));
        // The gloss covers 45 percent of the height; the max stops a negative height from reaching
        // rect.
        canvas.rect (x, y, w, std::max (0.0f, 0.45f * h), 0).fill (white.withAlpha (0.12f));
    }
    else if (material == "diamond")
    {
        canvas.rect (x, y, w, h, 0).fill (canvas.linear ({ base.brighter (0.3f), base.darker (0.15f) }, true));
        for (float yy = y + 8; yy < y + h; yy += 22)
        {
            // Shifts every other row by 11, half the 22 pitch, to stagger the plates. With y = 0
            // the rows lie at 8, 30 and 52; modulo 44 these give 8, 30 and 8, so the middle row
            // starts at x + 19 and its neighbours at x + 8. The test uses the absolute yy, so
            // moving the area can swap the two kinds of row.
            const float first = static_cast<int> (yy) % 44 > 21 ? x + 19 : x + 8;
            int k = 0;
            for (float xs = first; xs < x + w; xs += 22, ++k)
                canvas.rect (xs - 7, yy - 2, 14, 4, 2)
                    .fill (white.withAlpha (0.35f))
                    .rotate (k % 2 == 1 ? -45.0f : 45.0f, xs, yy);
        }
    }
    else if (material == "mesh")
    {
        for (float xx = x; xx < x + w; xx += 6)
            canvas.line (xx, y, xx, y + h).stroke (second.withAlpha (0.12f), 1);
        for (float yy = y; yy < y + h; yy += 6)
            canvas.line (x, yy, x + w, yy).stroke (second.withAlpha (0.12f), 1);
        // Laid after the grid so that it grades the lines along with the base.
        canvas.rect (x, y, w, h, 0).fill (canvas.linear ({ white.withAlpha (0.05f), black.withAlpha (0.2f) }, true));
    }
    else if (material == "metal")
    {
        canvas.rect (x, y, w, h, 0)
            .fill (canvas.linear (
                { base.brighter (0.4f), base.darker (0.25f), base.brighter (0.3f), base.darker (0.1f) }, true));
    }
    else if (material == "wood")
    {
        for (float yy = y + 4; yy < y + h; yy += 9)
        {
            juce::String d;
            d << "M" << num (x) << " " << num (yy);
            // Each 60 wide segment starts and ends at yy and bends towards a control point at most
            // 3 above or below it, so the grain waves without drifting. The loop includes x + w,
            // which makes the last segment end beyond the right edge and leaves no gap there.
            for (float xx = x; xx <= x + w; xx += 60)
                d << " Q" << num (xx + 30) << " " << num (yy + 6 * (random.nextFloat() - 0.5f)) << " " << num (xx + 60)
                  << " " << num (yy);
            canvas.path (d).stroke (base.darker (0.35f).withAlpha (0.35f), 1.2f);
        }
    }
    else if (material == "tweed")
    {
        // Starting h to the left makes the first 45 degree thread end exactly at the top left
        // corner; starting at x would leave the upper left triangle bare.
        for (float xx = x - h; xx < x + w; xx += 7)
        {
            canvas.line (xx, y + h, xx + h, y).stroke (second.withAlpha (0.25f), 2);
            canvas.line (xx + 3.5f, y + h, xx + 3.5f + h, y).stroke (white.withAlpha (0.12f), 1);
        }
    }
    else if (material == "tolex")
    {
        // One speck for each 220 square units keeps the grain equally dense at any size: the
        // combo's 106 x 78 area gets 37 specks, the cabinet's 576 x 576 area 1508.
        const int n = static_cast<int> (w * h / 220.0f);
        for (int i = 0; i < n; ++i)
        {
            // The two positions are drawn in separate statements because C++ does not fix the
            // order in which arguments are evaluated; inside one call, x and y could swap their
            // random numbers between compilers.
            const float py = y + random.nextFloat() * h;
            const float px = x + random.nextFloat() * w;
            auto speck = canvas.rect (px, py, 2, 2, 0);
            speck.fill (random.nextBool() ? white.withAlpha (0.05f) : black.withAlpha (0.12f));
        }
    }
    else
    {
        canvas.rect (x, y, w, h, 0).fill (canvas.linear ({ base.brighter (0.08f), base.darker (0.1f) }, true));
    }
}

// The middle stop is fully transparent, so the surface's own colour survives there. strength
// scales both ends alike: 0.8 gives a highlight of 0.128 and a shadow of 0.176.
void shade (Canvas& canvas, juce::Rectangle<float> area, float cornerRadius, float strength)
{
    canvas.rect (area.getX(), area.getY(), area.getWidth(), area.getHeight(), cornerRadius)
        .fill (canvas.linear (
            { white.withAlpha (0.16f * strength), white.withAlpha (0.0f), black.withAlpha (0.22f * strength) }, true));
}

void screw (Canvas& canvas, float cx, float cy)
{
    canvas.circle (cx, cy, 5)
        .fill (canvas.radial ({ juce::Colour (0xffe0e2e6), juce::Colour (0xff7a7e84) }, 0.35f, 0.35f, 0.7f))
        .stroke (black.withAlpha (0.5f), 0.6f);
    // The slot leans about 23 degrees and is 7.6 long, which keeps it inside the head's diameter
    // of 10.
    canvas.line (cx - 3.5f, cy + 1.5f, cx + 3.5f, cy - 1.5f).stroke (black.withAlpha (0.6f), 1.25f);
}

void drawAmpThumb (Document& document, const Style& style, juce::Random& random)
{
    Canvas canvas (document);
    const bool combo = style.form == "combo";
    // Any form other than "combo" gets the second, wider and lower shape. The values follow the
    // field order of AmpThumbForm.
    const AmpThumbForm f = combo ? AmpThumbForm { { { 130, 8 }, { 144, 2 }, { 144, 82 }, { 130, 88 } },
                                                  { { 22, 8 }, { 36, 2 }, { 144, 2 }, { 130, 8 } },
                                                  { 22, 8, 108, 80 },
                                                  8,
                                                  16 }
                                 : AmpThumbForm { { { 138, 22 }, { 152, 16 }, { 152, 72 }, { 138, 78 } },
                                                  { { 10, 22 }, { 24, 16 }, { 152, 16 }, { 138, 22 } },
                                                  { 10, 22, 128, 56 },
                                                  10,
                                                  20 };
    const auto c = style.colour;
    canvas.polygon (f.side).fill (c.darker (0.5f));
    canvas.polygon (f.top).fill (c.brighter (0.15f));
    const auto body = f.front;
    canvas.rect (body.getX(), body.getY(), body.getWidth(), body.getHeight(), 4).fill (c);
    drawMaterial (canvas, body.reduced (1), style.pattern == "tweed" ? "tweed" : "tolex", c, c.darker (0.4f), random);

    const float px = body.getX() + 5, py = body.getY() + 5, pw = body.getWidth() - 10, ph = f.panelHeight;
    canvas.rect (px, py, pw, ph, 2).fill (style.panel);
    shade (canvas, { px, py, pw, ph }, 2, 1);
    // Six knobs share pw - 30 in five steps, 18 in from the left and 12 from the right. For the
    // combo, px = 27 and pw = 98 put them at 45, 58.6 and so on up to 113.
    for (int j = 0; j < 6; ++j)
        canvas.circle (px + 18 + static_cast<float> (j) * (pw - 30) / 5, py + f.knobOffset, 2.6f).fill (style.accent);

    const float yb = f.side.back().y;
    // The grille starts 4 below the panel and ends 5 above the bottom edge. For the combo the
    // panel ends at 29, so gy = 33, gh = 50 and the grille ends at 83, with yb at 88.
    const float gy = py + ph + 4, gh = yb - (py + ph) - 9;
    canvas.rect (px, gy, pw, gh, 3).fill (c.darker (0.6f));
    for (float lx = px + 3; lx < px + pw; lx += 4)
        canvas.line (lx, gy, lx, gy + gh).stroke (white.withAlpha (0.06f), 1);
    shade (canvas, body, 4, 1);
}

void drawCabFace (Document& document, const Style& style, juce::Random& random)
{
    Canvas canvas (document);
    const auto c = style.colour;
    canvas.rect (10, 10, 580, 580, 18).fill (c);
    // The covering follows the body's brightness here, not style.pattern as in the thumbnail,
    // because pattern selects the grille cloth below.
    drawMaterial (canvas, { 12, 12, 576, 576 }, c.getPerceivedBrightness() > 0.5f ? "tweed" : "tolex", c,
                  c.darker (0.4f), random);
    canvas.rect (44, 44, 512, 512, 6).fill (style.panel);

    if (style.pattern == "basketweave")
    {
        // Cells with an odd i + j carry three upright threads and the others three level ones, so
        // direct neighbours always cross like woven strands.
        for (int i = 0; i < 22; ++i)
            for (int j = 0; j < 22; ++j)
            {
                const float x = 44.0f + 24.0f * static_cast<float> (j), y = 44.0f + 24.0f * static_cast<float> (i);
                for (float k : { 4.0f, 12.0f, 20.0f })
                {
                    auto thread = (i + j) % 2 == 1 ? canvas.line (x + k, y, x + k, std::min (556.0f, y + 24))
                                                   : canvas.line (x, y + k, std::min (556.0f, x + 24), y + k);
                    thread.stroke (white.withAlpha (0.16f), 3);
                }
            }
    }
    else if (style.pattern == "diamond")
    {
        for (float d = -512; d <= 508; d += 30)
        {
            const float xs = 44 + d;
            canvas.line (xs, 556, xs + 512, 44).stroke (black.withAlpha (0.25f), 2);
            canvas.line (xs, 44, xs + 512, 556).stroke (black.withAlpha (0.25f), 2);
        }
    }
    else
    {
        const float step = style.pattern == "mesh" ? 8.0f : 4.0f;
        for (float x = 46; x < 556; x += step)
            canvas.line (x, 44, x, 556).stroke (white.withAlpha (0.07f), 1);
        for (float y = 46; y < 556; y += step)
            canvas.line (44, y, 556, y).stroke (black.withAlpha (0.1f), 1);
    }

    for (const auto& speaker : style.speakers)
    {
        const auto x = static_cast<float> (static_cast<double> (speaker[0]));
        const auto y = static_cast<float> (static_cast<double> (speaker[1]));
        const auto r = static_cast<float> (static_cast<double> (speaker[2]));
        // Ten discs shrinking from r to 0.6 r pile up into a soft edge: the rim has one layer of
        // 0.048, the middle all ten, about 39 percent black.
        for (int i = 0; i < 10; ++i)
            canvas.circle (x, y, r * (1.0f - 0.4f * static_cast<float> (i) / 9.0f)).fill (black.withAlpha (0.048f));
        canvas.circle (x, y, r).stroke (black.withAlpha (0.2f), 3);
        canvas.circle (x, y, 0.22f * r).fill (black.withAlpha (0.18f));
    }

    if (style.form == "slant")
        canvas.rect (44, 44, 512, 90, 0)
            .fill (canvas.linear ({ white.withAlpha (0.14f), white.withAlpha (0.0f) }, true));
    shade (canvas, { 10, 10, 580, 580 }, 18, 0.8f);
    // The 46 wide corner pieces end flush with the cabinet, 544 + 46 = 590, and come after the
    // shading so that it does not dull them.
    for (float x : { 10.0f, 544.0f })
        for (float y : { 10.0f, 544.0f })
            canvas.rect (x, y, 46, 46, 10)
                .fill (canvas.radial ({ juce::Colour (0xffc9ccd0), juce::Colour (0xff4a4d52) }, 0.35f, 0.35f, 0.8f));
}

} // namespace talvik::ampsim::vectors
