// Seamless surface tiles: an element crossing an edge is drawn again one tile away, so copies of a
// tile join without a seam. Each tile draws from a source seeded by its own id.
#include "ampsim/art/RigArtPalette.h"
#include "ampsim/art/RigVectors.h"

#include <cmath>

namespace talvik::ampsim::vectors
{
namespace
{

// Calls draw for the element and for those of its eight shifted copies that come within margin of
// the tile. With size 256 and margin 24, a point at x = 250, y = 100 is drawn at 250 and again at
// -6. The margin must cover the element's reach from its centre, or a copy is dropped and the seam
// shows. As draw may run several times for one element, random numbers have to be taken before the
// call, or the copies would differ.
template <typename Draw>
void wrapped (float size, float margin, float x, float y, Draw&& draw)
{
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
        {
            const float px = x + static_cast<float> (i) * size, py = y + static_cast<float> (j) * size;
            if (px > -margin && px < size + margin && py > -margin && py < size + margin)
                draw (px, py);
        }
}

void drawSpecks (Canvas& canvas, float s, int count, juce::Random& random)
{
    for (int k = 0; k < count; ++k)
    {
        const float x = random.nextFloat() * s;
        const float y = random.nextFloat() * s;
        // One number sets both colour and size, so the light specks are the larger ones, with
        // radii from 1.6 to 2.4, and the dark ones are smaller. The largest still fits the margin
        // of 3 given to wrapped.
        const float v = random.nextFloat();
        const auto colour = v > 0.5f ? white.withAlpha (0.06f) : black.withAlpha (0.14f);
        wrapped (s, 3, x, y, [&] (float px, float py) { canvas.circle (px, py, 0.8f + 1.6f * v).fill (colour); });
    }
}
} // namespace

// The tile is a square with the document's width as its side, whatever the height. The ruled
// patterns below are not wrapped: they join only if that side is a multiple of their pitch, for
// example 8 for the tweed and 4 for the weave. A pattern without a branch gives a plain tile in
// the style's colour.
void drawTexture (Document& document, const juce::String& id, const Style& style)
{
    Canvas canvas (document);
    auto random = seededRandom (id);
    const float s = document.width();
    const auto a = style.accent;
    canvas.rect (0, 0, s, s, 0).fill (style.colour);
    const auto& p = style.pattern;

    if (p == "tolex" || p == "speckle")
    {
        drawSpecks (canvas, s, p == "tolex" ? 1400 : 900, random);
    }
    else if (p == "hammertone")
    {
        for (int k = 0; k < 140; ++k)
        {
            const float x = random.nextFloat() * s;
            const float y = random.nextFloat() * s;
            // The radius is 8 to 22 and is fixed before the copies are made. The dark ring lies
            // 1.5 down and right of the light one, which makes the pair look like a raised edge.
            const float r = 8 + 14 * random.nextFloat();
            wrapped (s, 24, x, y,
                     [&] (float px, float py)
                     {
                         canvas.circle (px, py, r).stroke (white.withAlpha (0.12f), 2);
                         canvas.circle (px + 1.5f, py + 1.5f, r).stroke (black.withAlpha (0.12f), 2);
                     });
        }
    }
    else if (p == "tweed")
    {
        // Each thread moves s sideways on its way across, so the ones that fill the left part have
        // to start a full tile to the left. Starting at 0 would leave a bare triangle on that
        // side.
        for (float t = -s; t < s; t += 8)
        {
            canvas.line (t, s, t + s, 0).stroke (a.withAlpha (0.35f), 3);
            canvas.line (t + 4, 0, t + 4 + s, s).stroke (white.withAlpha (0.1f), 1.5f);
        }
    }
    else if (p == "weave")
    {
        for (float t = 0; t < s; t += 4)
        {
            canvas.line (t + 1, 0, t + 1, s).stroke (a.withAlpha (0.35f), 1.5f);
            canvas.line (0, t + 3, s, t + 3).stroke (black.withAlpha (0.15f), 1.5f);
        }
    }
    else if (p == "diamond-grille")
    {
        for (float t = 0; t < s; t += 4)
            canvas.line (t + 1, 0, t + 1, s).stroke (white.withAlpha (0.05f), 1);
        // Two sets of diagonals, 32 apart, cross to form the diamonds. They begin at -s for the
        // same reason as the tweed threads.
        for (float d = -s; d < s; d += 32)
        {
            canvas.line (d, s, d + s, 0).stroke (a.withAlpha (0.8f), 3);
            canvas.line (d, 0, d + s, s).stroke (a.withAlpha (0.8f), 3);
        }
    }
    else if (p == "basketweave")
    {
        for (float y = 0; y < s; y += 32)
            for (float x = 0; x < s; x += 32)
            {
                // Cells alternate like a chessboard between upright and level threads. The
                // alternation repeats after two cells, so the side must be a multiple of 64: with
                // 96 there would be three cells in a row, and the third would meet an equal one in
                // the next tile.
                const bool odd = (static_cast<int> (y / 32) + static_cast<int> (x / 32)) % 2 == 1;
                for (float k : { 5.0f, 16.0f, 27.0f })
                {
                    auto thread = odd ? canvas.line (x + k, y + 1, x + k, y + 31)
                                      : canvas.line (x + 1, y + k, x + 31, y + k);
                    thread.stroke (a.withAlpha (0.55f), 5).rounded();
                }
            }
    }
    else if (p == "diamond")
    {
        if (s > 16)
            for (float y = 16; y < s; y += 32)
                for (float x = 16; x < s; x += 32)
                {
                    const bool odd = (static_cast<int> (y / 32) + static_cast<int> (x / 32)) % 2 == 1;
                    const float angle = odd ? -45.0f : 45.0f;
                    // The plate reaches about 12.4 from its centre, which lies 16 inside its cell,
                    // so no plate crosses the tile's edge and no wrapping is needed. The shadow
                    // below turns by the same angle about the same point and so stays on the
                    // plate's lower half.
                    canvas.rect (x - 12, y - 3, 24, 6, 3).fill (a.withAlpha (0.6f)).rotate (angle, x, y);
                    canvas.rect (x - 11, y, 22, 3, 1.5f).fill (black.withAlpha (0.15f)).rotate (angle, x, y);
                }
    }
    else if (p == "brushed")
    {
        for (float y = 0; y < s; y += 2)
        {
            auto hairline = canvas.line (0, y + 1, s, y + 1);
            // The two reads stand apart to fix their order, which keeps the streaks the same for
            // an id. Each streak spans the full width at one height and so meets itself at the
            // left and right edges.
            const bool light = random.nextBool();
            const float f = random.nextFloat();
            hairline.stroke (light ? white.withAlpha (0.04f + 0.06f * f) : black.withAlpha (0.03f + 0.06f * f), 1);
        }
    }
}

// Draws one of two backgrounds: the holes pattern returns early, and any other pattern name gives
// the circuit traces. Both repeat on a grid, so the side should be a multiple of 64 for the holes
// and of 32 for the traces.
void drawBuilderBackground (Document& document, const juce::String& id, const Style& style)
{
    Canvas canvas (document);
    auto random = seededRandom (id);
    const float s = document.width();
    canvas.rect (0, 0, s, s, 0).fill (style.colour);

    if (style.pattern == "holes")
    {
        for (float y = 0; y < s; y += 2)
            canvas.line (0, y + 1, s, y + 1)
                .stroke (random.nextBool() ? white.withAlpha (0.015f) : black.withAlpha (0.03f), 1);
        if (s > 32)
            for (float y = 32; y < s; y += 64)
                for (float x = 32; x < s; x += 64)
                {
                    canvas.circle (x, y, 5).fill (black.withAlpha (0.6f));
                    canvas.circle (x + 0.8f, y + 0.8f, 5).stroke (white.withAlpha (0.08f), 1);
                }
        return;
    }

    const juce::Colour pad = juce::Colour (0xffc9a54a).withAlpha (0.7f);
    for (int trace = 0; trace < 26; ++trace)
    {
        // Whole grid steps from 0 to 15, as nextFloat stays below 1. In units that is 0 to 480,
        // the grid positions of a tile 512 wide.
        const float gx = std::floor (16 * random.nextFloat());
        const float gy = std::floor (16 * random.nextFloat());
        std::vector<juce::Point<float>> points { { 32 * gx, 32 * gy } };
        for (int step = 0; step < 4; ++step)
        {
            const int d = random.nextInt (3);
            const int n = random.nextInt (2);
            const float length = 32.0f * static_cast<float> (n + 1);
            const auto last = points.back();
            // A step goes right when d is 0, down when it is 1 and diagonally when it is 2, by 32
            // or 64 units. No step goes left or up, so four of them carry a trace at most 256
            // units beyond its start.
            points.push_back (last + juce::Point<float> (d == 1 ? 0.0f : length, d == 0 ? 0.0f : length));
        }
        // Since the points only run right and down, they leave the tile past those two edges
        // alone. The copies shifted by -s bring the part that ran out back in at the left and the
        // top.
        for (float ox : { 0.0f, -s })
            for (float oy : { 0.0f, -s })
            {
                juce::String d;
                for (size_t i = 0; i < points.size(); ++i)
                    d << (i == 0 ? "M" : " L") << num (points[i].x + ox) << " " << num (points[i].y + oy);
                canvas.path (d).stroke (style.accent.withAlpha (0.55f), 3).rounded();
                canvas.circle (points.front().x + ox, points.front().y + oy, 5).fill (pad);
                canvas.circle (points.back().x + ox, points.back().y + oy, 5).fill (pad);
            }
    }
}

} // namespace talvik::ampsim::vectors
