// JUCE 7's SVG reader and stroker differ from the SVG standard in a few places our pictures
// touch. The SVG text stays as written (rsvg reads it right); only the tree handed to JUCE is
// rewritten so that JUCE draws what the text means.
#include "ampsim/art/RigVectors.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace talvik::ampsim::vectors
{
namespace
{
void rewriteRadialRadii (juce::XmlElement& svg)
{
    // JUCE 7 reads a bounding-box radial gradient's r in user units; as a percentage it scales
    // it by the filled shape's box, which is what the SVG text means.
    if (auto* defs = svg.getChildByName ("defs"))
        for (auto* gradient : defs->getChildWithTagNameIterator ("radialGradient"))
        {
            const auto r = gradient->getStringAttribute ("r");
            if (gradient->getStringAttribute ("gradientUnits") != "userSpaceOnUse" && r.isNotEmpty()
                && ! r.endsWithChar ('%'))
                gradient->setAttribute ("r", num (r.getFloatValue() * 100.0f) + "%");
        }
}
juce::Colour stopColour (const juce::XmlElement& stop)
{
    return parseColour (stop.getStringAttribute ("stop-color"), juce::Colours::black)
        .withAlpha (static_cast<float> (stop.getDoubleAttribute ("stop-opacity", 1.0)));
}

void rewriteFadingStops (juce::XmlElement& svg)
{
    // SVG mixes the stops of a gradient unpremultiplied, JUCE premultiplied: from white at
    // alpha 0 to black at 0.22 rsvg passes through grey, JUCE through black. Splitting such a
    // segment into eight steps mixed the SVG way leaves JUCE a difference of a few levels.
    constexpr int steps = 8;
    auto* defs = svg.getChildByName ("defs");
    if (defs == nullptr)
        return;
    for (auto* gradient : defs->getChildIterator())
    {
        std::vector<std::pair<float, juce::Colour>> stops;
        for (auto* stop : gradient->getChildWithTagNameIterator ("stop"))
            stops.emplace_back (static_cast<float> (stop->getDoubleAttribute ("offset")), stopColour (*stop));
        bool fades = false;
        for (size_t i = 1; i < stops.size(); ++i)
            fades = fades || stops[i].second.getAlpha() != stops[i - 1].second.getAlpha();
        if (! fades)
            continue;
        gradient->deleteAllChildElementsWithTagName ("stop");
        for (size_t i = 0; i < stops.size(); ++i)
        {
            const int parts = i + 1 < stops.size() ? steps : 1;
            for (int k = 0; k < parts; ++k)
            {
                const float t = static_cast<float> (k) / static_cast<float> (steps);
                auto colour = stops[i].second;
                float offset = stops[i].first;
                if (k > 0)
                {
                    const auto& [nextOffset, next] = stops[i + 1];
                    const auto mix = [t] (juce::uint8 a, juce::uint8 b)
                    { return static_cast<juce::uint8> (juce::roundToInt (a + t * (static_cast<float> (b) - a))); };
                    colour = juce::Colour (
                        mix (colour.getRed(), next.getRed()), mix (colour.getGreen(), next.getGreen()),
                        mix (colour.getBlue(), next.getBlue()), mix (colour.getAlpha(), next.getAlpha()));
                    offset += t * (nextOffset - offset);
                }
                auto* stop = gradient->createNewChildElement ("stop");
                stop->setAttribute ("offset", juce::String (offset));
                stop->setAttribute ("stop-color", colourText (colour));
                stop->setAttribute ("stop-opacity", juce::String (colour.getFloatAlpha()));
            }
        }
    }
}

// A quadratic whose end is its start is, by the letter of SVG, a spike out to half-way towards its
// control point and back. rsvg (through cairo) draws nothing for it, JUCE the spike with a miter at
// its tip; the spring's return loops are such curves. We follow rsvg, the renderer the pictures are
// checked against, and leave them out. Where the loop was, cairo turns the stroke round (it strokes
// the turns inside a curve as round fans); JUCE would miter the sharp corner left between the
// arches into a spike, so the path gets round joins.
juce::String dropReturningQuadratics (const juce::String& d)
{
    if (! d.containsChar ('Q') || d.containsAnyOf ("mlhvcsqtaHVCSTA"))
        return d;
    const auto tokens = juce::StringArray::fromTokens (d, " ", "");
    juce::String out;
    float x = 0, y = 0, startX = 0, startY = 0;
    bool changed = false;
    for (int i = 0; i < tokens.size();)
    {
        const auto command = tokens[i][0];
        const auto number = [&] (int k) { return (k == 0 ? tokens[i].substring (1) : tokens[i + k]).getFloatValue(); };
        auto append = [&out] (const juce::String& text) { out << (out.isEmpty() ? "" : " ") << text; };
        if (command == 'Z')
        {
            append ("Z");
            x = startX;
            y = startY;
            i += 1;
        }
        else if (command == 'M' || command == 'L')
        {
            if (i + 1 >= tokens.size())
                return d;
            x = number (0);
            y = number (1);
            if (command == 'M')
            {
                startX = x;
                startY = y;
            }
            append (tokens[i] + " " + tokens[i + 1]);
            i += 2;
        }
        else if (command == 'Q')
        {
            if (i + 3 >= tokens.size())
                return d;
            const float ex = number (2), ey = number (3);
            if (ex == x && ey == y)
            {
                changed = true;
            }
            else
            {
                append (tokens[i] + " " + tokens[i + 1] + " " + tokens[i + 2] + " " + tokens[i + 3]);
            }
            x = ex;
            y = ey;
            i += 4;
        }
        else
        {
            return d;
        }
    }
    return changed ? out : d;
}

// JUCE starts a circle's outline at the top, SVG at the right: a dashed circle becomes a path that
// starts where SVG starts, so its dashes fall where rsvg puts them.
void startDashedCircleOnTheRight (juce::XmlElement& e)
{
    const float cx = static_cast<float> (e.getDoubleAttribute ("cx"));
    const float cy = static_cast<float> (e.getDoubleAttribute ("cy"));
    const auto r = e.getStringAttribute ("r");
    const float radius = r.getFloatValue();
    e.setTagName ("path");
    e.removeAttribute ("cx");
    e.removeAttribute ("cy");
    e.removeAttribute ("r");
    e.setAttribute ("d",
                    "M" + num (cx + radius) + " " + num (cy) + " A" + r + " " + r + " 0 0 1 " + num (cx - radius) + " "
                        + num (cy) + " A" + r + " " + r + " 0 0 1 " + num (cx + radius) + " " + num (cy) + " Z");
}

// One open path of absolute quadratics and lines after a single M, as the drawers write it.
struct Chain
{
    juce::Point<float> start;
    std::vector<juce::StringArray> segments; // each segment's text tokens, command first
    std::vector<juce::Point<float>> controls, ends; // a line's control is its start
};

std::optional<Chain> readChain (const juce::String& d)
{
    if (d.containsAnyOf ("mlhvcsqtaHVCSTAZz") || ! d.startsWithChar ('M'))
        return std::nullopt;
    const auto tokens = juce::StringArray::fromTokens (d, " ", "");
    if (tokens.size() < 2)
        return std::nullopt;
    Chain chain;
    chain.start = { tokens[0].substring (1).getFloatValue(), tokens[1].getFloatValue() };
    auto at = chain.start;
    for (int i = 2; i < tokens.size();)
    {
        const auto command = tokens[i][0];
        const int count = command == 'Q' ? 4 : command == 'L' ? 2 : 0;
        if (count == 0 || i + count > tokens.size())
            return std::nullopt;
        juce::StringArray segment;
        for (int k = 0; k < count; ++k)
            segment.add (tokens[i + k]);
        const auto number = [&segment] (int k)
        { return (k == 0 ? segment[0].substring (1) : segment[k]).getFloatValue(); };
        const juce::Point<float> end { number (count - 2), number (count - 1) };
        chain.controls.push_back (count == 4 ? juce::Point<float> { number (0), number (1) } : at);
        chain.ends.push_back (end);
        chain.segments.push_back (segment);
        at = end;
        i += count;
    }
    return chain;
}

// How far the path turns at the end of segment i, in radians; pi where a tangent is undefined.
float turnAfter (const Chain& chain, size_t i)
{
    const auto in = chain.ends[i] - chain.controls[i];
    const auto out = (chain.controls[i + 1] == chain.ends[i] ? chain.ends[i + 1] : chain.controls[i + 1])
        - chain.ends[i];
    if (in.getDistanceFromOrigin() == 0.0f || out.getDistanceFromOrigin() == 0.0f)
        return juce::MathConstants<float>::pi;
    return std::abs (
        std::remainder (std::atan2 (out.y, out.x) - std::atan2 (in.y, in.x), juce::MathConstants<float>::twoPi));
}

// JUCE fills every shape through an edge table as tall as the whole picture and adds a point to
// it for about every pixel a shallow edge runs along; a grain line across a 2400-pixel face puts a
// thousand points on a scanline, and the table, grown by doubling, is allocated afresh and copied
// each time (the wooden face spent most of its time there). A long stroked chain is handed over as
// pieces of two segments. They are cut only where the chain turns gently and has butt ends and
// miter joins: there two butt ends leave a wedge of half the width times the turn (in radians) open
// or doubled, 0.12 units at most for the grain (width 1.2, turns under 12 degrees).
std::vector<std::unique_ptr<juce::XmlElement>> splitLongGentleStroke (const juce::XmlElement& e)
{
    constexpr size_t segmentsPerPiece = 2;
    constexpr size_t longChain = 4 * segmentsPerPiece;
    const float gentleTurn = juce::degreesToRadians (30.0f);
    if (! e.hasTagName ("path") || e.getStringAttribute ("stroke", "none") == "none"
        || e.getStringAttribute ("fill") != "none" || e.hasAttribute ("stroke-dasharray")
        || e.hasAttribute ("stroke-linejoin") || e.hasAttribute ("stroke-linecap") || e.hasAttribute ("id"))
        return {};
    const auto chain = readChain (e.getStringAttribute ("d"));
    if (! chain || chain->segments.size() < longChain)
        return {};
    for (size_t i = 0; i + 1 < chain->segments.size(); ++i)
        if (turnAfter (*chain, i) >= gentleTurn)
            return {};

    std::vector<std::unique_ptr<juce::XmlElement>> pieces;
    auto from = chain->start;
    for (size_t first = 0; first < chain->segments.size(); first += segmentsPerPiece)
    {
        juce::String d;
        d << "M" << num (from.x) << " " << num (from.y);
        const size_t last = std::min (first + segmentsPerPiece, chain->segments.size());
        for (size_t i = first; i < last; ++i)
            d << " " << chain->segments[i].joinIntoString (" ");
        auto piece = std::make_unique<juce::XmlElement> (e);
        piece->setAttribute ("d", d);
        pieces.push_back (std::move (piece));
        from = chain->ends[last - 1];
    }
    return pieces;
}

void splitLongStrokes (juce::XmlElement& group)
{
    for (auto* child : group.getChildWithTagNameIterator ("g"))
        splitLongStrokes (*child);
    bool any = false;
    for (auto* child : group.getChildIterator())
        any = any || ! splitLongGentleStroke (*child).empty();
    if (! any)
        return;
    std::vector<std::unique_ptr<juce::XmlElement>> children;
    while (auto* child = group.getFirstChildElement())
    {
        group.removeChildElement (child, false);
        std::unique_ptr<juce::XmlElement> owned (child);
        auto pieces = splitLongGentleStroke (*child);
        if (pieces.empty())
        {
            children.push_back (std::move (owned));
            continue;
        }
        for (auto& piece : pieces)
            children.push_back (std::move (piece));
    }
    // Put them back from the last: prepending is the list's cheap operation.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        group.prependChildElement (it->release());
}

void adaptShapes (juce::XmlElement& parent)
{
    for (auto* e : parent.getChildIterator())
    {
        if (e->hasTagName ("path"))
        {
            const auto d = e->getStringAttribute ("d");
            if (const auto kept = dropReturningQuadratics (d); kept != d)
            {
                e->setAttribute ("d", kept);
                if (! e->hasAttribute ("stroke-linejoin"))
                    e->setAttribute ("stroke-linejoin", "round");
            }
        }
        else if (e->hasTagName ("circle") && e->hasAttribute ("stroke-dasharray"))
        {
            startDashedCircleOnTheRight (*e);
        }
        else if (e->hasTagName ("g"))
        {
            adaptShapes (*e);
        }
    }
}
} // namespace

void adaptForJuce (juce::XmlElement& svg)
{
    rewriteRadialRadii (svg);
    rewriteFadingStops (svg);
    if (auto* body = svg.getChildByName ("g"))
    {
        adaptShapes (*body);
        splitLongStrokes (*body);
        batchSamePaint (*body);
    }
}

} // namespace talvik::ampsim::vectors
