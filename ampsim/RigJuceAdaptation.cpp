// JUCE 7's SVG reader and stroker differ from the SVG standard in a few places our pictures
// touch. The SVG text stays as written (rsvg reads it right); only the tree handed to JUCE is
// rewritten so that JUCE draws what the text means.
#include "ampsim/RigVectors.h"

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
        batchSamePaint (*body);
    }
}

} // namespace talvik::ampsim::vectors
