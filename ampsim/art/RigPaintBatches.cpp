// JUCE turns every SVG element into a drawable of its own and rasterises each through its own edge
// table, so a grille of a thousand threads or a covering of fifteen hundred specks costs a
// thousand passes over the picture. Shapes that share their paint are drawn as one path instead,
// moved forward only past shapes they do not touch, so the picture keeps its look: where two
// shapes overlap, the order they blend in is kept, and translucent shapes of one batch never overlap
// (a union would blend their overlap once).
#include "ampsim/art/RigVectors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace talvik::ampsim::vectors
{
namespace
{
// Antialiasing reaches half a logical unit beyond an edge at twice the logical size.
constexpr float touchMargin = 0.5f;

// Where a shape paints: a stroked segment, or a box that holds all its paint.
struct Extent
{
    bool segment = false;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0, halfWidth = 0;

    juce::Rectangle<float> box() const
    {
        return juce::Rectangle<float>::leftTopRightBottom (std::min (x1, x2), std::min (y1, y2), std::max (x1, x2),
                                                           std::max (y1, y2))
            .expanded (halfWidth);
    }
};

float pointSegmentDistance (float px, float py, const Extent& s)
{
    const float dx = s.x2 - s.x1, dy = s.y2 - s.y1;
    const float lengthSquared = dx * dx + dy * dy;
    const float t = lengthSquared > 0 ? std::clamp (((px - s.x1) * dx + (py - s.y1) * dy) / lengthSquared, 0.0f, 1.0f)
                                      : 0.0f;
    return std::hypot (px - (s.x1 + t * dx), py - (s.y1 + t * dy));
}

bool segmentsCross (const Extent& a, const Extent& b)
{
    const auto side = [] (float ax, float ay, float bx, float by, float cx, float cy)
    { return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax); };
    const float d1 = side (a.x1, a.y1, a.x2, a.y2, b.x1, b.y1), d2 = side (a.x1, a.y1, a.x2, a.y2, b.x2, b.y2);
    const float d3 = side (b.x1, b.y1, b.x2, b.y2, a.x1, a.y1), d4 = side (b.x1, b.y1, b.x2, b.y2, a.x2, a.y2);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0));
}

bool touch (const Extent& a, const Extent& b)
{
    if (! a.box().expanded (touchMargin).intersects (b.box()))
        return false;
    if (! (a.segment && b.segment))
        return true;
    if (segmentsCross (a, b))
        return true;
    const float gap = std::min ({ pointSegmentDistance (a.x1, a.y1, b), pointSegmentDistance (a.x2, a.y2, b),
                                  pointSegmentDistance (b.x1, b.y1, a), pointSegmentDistance (b.x2, b.y2, a) });
    return gap < a.halfWidth + b.halfWidth + touchMargin;
}

float attribute (const juce::XmlElement& e, const char* name)
{
    return static_cast<float> (e.getDoubleAttribute (name));
}

// The absolute coordinate pairs of a path of M, L, Q, C and Z only; nothing for any other path.
std::optional<std::vector<float>> simplePathNumbers (const juce::String& d)
{
    if (d.containsAnyOf ("mlhvcsqtaHVSTAe"))
        return std::nullopt;
    std::vector<float> numbers;
    for (const auto& token : juce::StringArray::fromTokens (d.removeCharacters ("MLQCZ"), " ", ""))
        if (token.isNotEmpty())
            numbers.push_back (token.getFloatValue());
    if (numbers.size() % 2 != 0)
        return std::nullopt;
    return numbers;
}

// A shape that can join a batch: its paint key, its outline as path data and where it paints.
struct Batchable
{
    juce::String key;
    juce::String data;
    Extent extent;
    bool translucent = false;
};

const char* const geometryNames[] = { "x", "y", "width", "height", "x1", "y1", "x2", "y2", "d" };

std::optional<Batchable> batchable (const juce::XmlElement& e)
{
    const bool isLine = e.hasTagName ("line"), isRect = e.hasTagName ("rect"), isPath = e.hasTagName ("path");
    if (! (isLine || isRect || isPath) || e.hasAttribute ("transform") || e.hasAttribute ("rx")
        || e.hasAttribute ("stroke-dasharray") || e.hasAttribute ("id"))
        return std::nullopt;

    Batchable b;
    juce::StringArray paint;
    for (int i = 0; i < e.getNumAttributes(); ++i)
    {
        const auto name = e.getAttributeName (i);
        const auto value = e.getAttributeValue (i);
        if (std::any_of (std::begin (geometryNames), std::end (geometryNames),
                         [&name] (const char* geometry) { return name.compare (geometry) == 0; }))
            continue;
        if (value.startsWith ("url("))
            return std::nullopt; // a gradient spans the shape's own box
        if (name.endsWith ("opacity") && value.getFloatValue() < 1.0f)
            b.translucent = true;
        if (! (isLine && name == "fill"))
            paint.add (name + "=" + value);
    }
    if (isLine)
        paint.add ("fill=none"); // a line is never filled; as a path it would be
    paint.sort (false);
    b.key = paint.joinIntoString (";");
    const bool stroked = e.hasAttribute ("stroke") && e.getStringAttribute ("stroke") != "none";
    const float halfWidth = stroked ? 0.5f * static_cast<float> (e.getDoubleAttribute ("stroke-width", 1.0)) : 0.0f;

    if (isLine)
    {
        // Only level and upright lines: a batch of long slanted ones crosses each scanline so often
        // that JUCE's edge table outgrows itself and is copied over and over, slower than one pass
        // per line (the tweed coverings measured three times slower).
        if (e.getStringAttribute ("x1") != e.getStringAttribute ("x2")
            && e.getStringAttribute ("y1") != e.getStringAttribute ("y2"))
            return std::nullopt;
        b.extent = {
            true, attribute (e, "x1"), attribute (e, "y1"), attribute (e, "x2"), attribute (e, "y2"), halfWidth
        };
        b.data = "M" + e.getStringAttribute ("x1") + " " + e.getStringAttribute ("y1") + " L"
            + e.getStringAttribute ("x2") + " " + e.getStringAttribute ("y2");
    }
    else if (isRect)
    {
        const float x = attribute (e, "x"), y = attribute (e, "y"), w = attribute (e, "width"),
                    h = attribute (e, "height");
        // Miters at the corners reach no further than the half width times the square root of 2.
        b.extent = { false, x, y, x + w, y + h, halfWidth * std::numbers::sqrt2_v<float> };
        b.data = "M" + num (x) + " " + num (y) + " L" + num (x + w) + " " + num (y) + " L" + num (x + w) + " "
            + num (y + h) + " L" + num (x) + " " + num (y + h) + " Z";
    }
    else
    {
        const auto d = e.getStringAttribute ("d");
        const auto numbers = simplePathNumbers (d);
        if (! numbers || numbers->empty() || stroked)
            return std::nullopt; // a stroked path's joins may miter far out
        float left = std::numeric_limits<float>::max(), top = left, right = -left, bottom = -left;
        for (size_t i = 0; i < numbers->size(); i += 2)
        {
            left = std::min (left, (*numbers)[i]);
            right = std::max (right, (*numbers)[i]);
            top = std::min (top, (*numbers)[i + 1]);
            bottom = std::max (bottom, (*numbers)[i + 1]);
        }
        b.extent = { false, left, top, right, bottom, 0.0f };
        b.data = d;
    }
    return b;
}

// Where a shape that cannot join a batch paints; everywhere when it cannot be told.
Extent extentOf (const juce::XmlElement& e)
{
    constexpr float everywhere = 1.0e9f;
    const Extent all { false, -everywhere, -everywhere, everywhere, everywhere, 0.0f };
    if (e.hasAttribute ("transform"))
        return all;
    const float halfWidth = e.hasAttribute ("stroke") ? 0.5f * attribute (e, "stroke-width") : 0.0f;
    if (e.hasTagName ("circle"))
    {
        const float cx = attribute (e, "cx"), cy = attribute (e, "cy"), r = attribute (e, "r") + halfWidth;
        return { false, cx - r, cy - r, cx + r, cy + r, 0.0f };
    }
    if (e.hasTagName ("rect"))
        return { false,
                 attribute (e, "x"),
                 attribute (e, "y"),
                 attribute (e, "x") + attribute (e, "width"),
                 attribute (e, "y") + attribute (e, "height"),
                 halfWidth };
    if (auto b = batchable (e))
        return b->extent;
    return all;
}

struct Item
{
    juce::XmlElement* element = nullptr;
    std::optional<Batchable> shape;
    std::vector<Extent> extents;
    juce::String data;
};
} // namespace

void batchSamePaint (juce::XmlElement& group)
{
    std::vector<Item> items;
    std::vector<juce::XmlElement*> absorbed; // drawn by a batch, deleted with the rebuild
    std::map<juce::String, size_t> lastOfKey;
    for (auto* e : group.getChildIterator())
    {
        auto shape = batchable (*e);
        if (shape)
        {
            if (const auto found = lastOfKey.find (shape->key); found != lastOfKey.end())
            {
                auto& batch = items[found->second];
                bool free = true;
                for (size_t k = found->second + 1; k < items.size() && free; ++k)
                    for (const auto& other : items[k].extents)
                        if (touch (shape->extent, other))
                        {
                            free = false;
                            break;
                        }
                if (free && shape->translucent)
                    for (const auto& member : batch.extents)
                        if (touch (shape->extent, member))
                        {
                            free = false;
                            break;
                        }
                if (free)
                {
                    absorbed.push_back (e);
                    batch.extents.push_back (shape->extent);
                    batch.data << " " << shape->data;
                    continue;
                }
            }
            lastOfKey[shape->key] = items.size();
            items.push_back ({ e, shape, { shape->extent }, shape->data });
        }
        else
        {
            items.push_back ({ e, std::nullopt, { extentOf (*e) }, {} });
        }
    }

    std::vector<juce::XmlElement*> keep;
    for (auto& item : items)
    {
        if (item.shape && item.extents.size() > 1)
        {
            auto& e = *item.element;
            const bool wasLine = e.hasTagName ("line");
            e.setTagName ("path");
            for (const auto* name : geometryNames)
                e.removeAttribute (name);
            if (wasLine)
                e.setAttribute ("fill", "none");
            e.setAttribute ("d", item.data);
        }
        keep.push_back (item.element);
    }
    // Rebuild the group with the batches in place of their first members, taking children off the
    // front and putting them back from the last: the list's cheap operations.
    while (auto* child = group.getFirstChildElement())
        group.removeChildElement (child, false);
    for (auto* e : absorbed)
        delete e;
    for (auto it = keep.rbegin(); it != keep.rend(); ++it)
        group.prependChildElement (*it);
}

} // namespace talvik::ampsim::vectors
