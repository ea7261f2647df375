/*
 * Builds SVG pictures as a tree of XML elements and formats the text that goes into their
 * attributes. A Canvas asks its Document for a new element, writes the geometry and returns a
 * Shape, through which the caller sets paint and stroke. New elements wait in the Document's
 * pending list and join the tree in one pass, while gradients go straight into "defs" and come
 * back as paint text. finish() attaches what still waits and gives the tree away, so it has to be
 * the last call on a Document.
 */
#include "ampsim/art/RigVectors.h"

#include <cmath>
#include <cstdio>

namespace talvik::ampsim::vectors
{

juce::String num (float value)
{
    const float r = std::round (value * 100.0f) / 100.0f;
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.2f", static_cast<double> (r));
    juce::String text (buffer);
    if (text.containsChar ('.'))
    {
        // The loop stops at the point, so 100 goes from "100.00" to "100." and then "100", keeping
        // its own zeros; 1.5 goes from "1.50" to "1.5".
        while (text.endsWithChar ('0'))
            text = text.dropLastCharacters (1);
        if (text.endsWithChar ('.'))
            text = text.dropLastCharacters (1);
    }
    // A value such as -0.004 rounds to negative zero, prints as "-0.00" and is cut to "-0", which
    // is why the sign is removed last.
    return text == "-0" ? juce::String ("0") : text;
}

juce::String colourText (juce::Colour colour) { return "#" + colour.toDisplayString (false).toLowerCase(); }

// A missing value reads as empty text, fails the length test and gives the fallback. The "ff" put
// in front is the alpha, so a parsed colour is opaque.
juce::Colour parseColour (const juce::var& value, juce::Colour fallback)
{
    auto text = value.toString();
    while (text.startsWithChar ('#'))
        text = text.substring (1);
    return text.length() == 6 ? juce::Colour::fromString ("ff" + text) : fallback;
}

// Without a "style" object every lookup yields an empty value, so the colours take their fallbacks
// and the texts stay empty. The fallback colours repeat the defaults in Style; change both
// together.
Style readStyle (const juce::var& entry)
{
    const auto s = entry["style"];
    Style style;
    style.colour = parseColour (s["colour"], juce::Colour (0xff3a3d42));
    style.panel = parseColour (s["panel"], juce::Colour (0xff8e9296));
    style.accent = parseColour (s["accent"], juce::Colour (0xffe8e8ea));
    style.material = s["material"].toString();
    style.form = s["form"].toString();
    style.pattern = s["pattern"].toString();
    if (const auto* speakers = s["speakers"].getArray())
        style.speakers = *speakers;
    return style;
}

juce::Random seededRandom (const juce::String& id)
{
    // Masking the unsigned hash also clears its sign bit, so the seed is never negative.
    return juce::Random (static_cast<juce::int64> (static_cast<juce::uint64> (id.hashCode64()) & 0x7fffffffffffULL));
}

// Shapes use logical units and the viewBox scales them up: a 100 x 60 picture gets width 200,
// height 120 and viewBox "0 0 100 60". The root owns both children; the two pointers only refer to
// them.
Document::Document (float width, float height)
    : w (width), h (height), root (std::make_unique<juce::XmlElement> ("svg"))
{
    root->setAttribute ("xmlns", "http://www.w3.org/2000/svg");
    root->setAttribute ("width", juce::roundToInt (2.0f * w));
    root->setAttribute ("height", juce::roundToInt (2.0f * h));
    root->setAttribute ("viewBox",
                        "0 0 " + juce::String (juce::roundToInt (w)) + " " + juce::String (juce::roundToInt (h)));
    defsElement = root->createNewChildElement ("defs");
    bodyElement = root->createNewChildElement ("g");
    bodyElement->setAttribute ("id", "body");
}

Document::~Document() { flush(); }

// Only consecutive calls for one target share a batch, so targets A, B, A make three batches. The
// returned reference stays valid while the vectors grow, because the element itself sits on the
// heap and only its owning pointer moves.
juce::XmlElement& Document::append (juce::XmlElement& target, const char* tag)
{
    if (pending.empty() || pending.back().first != &target)
        pending.emplace_back (&target, std::vector<std::unique_ptr<juce::XmlElement>> {});
    return *pending.back().second.emplace_back (std::make_unique<juce::XmlElement> (tag));
}

// Batches are worked through in the order they were made. A group appended earlier is therefore
// already in its parent when its own children are attached, and its address has not changed.
void Document::flush()
{
    // Prepending is the list's one cheap insertion: take the children off the front, then put
    // old and new back from the last.
    for (auto& [target, added] : pending)
    {
        // Between removal and prepending nothing owns these elements. With a, b in place and c, d
        // waiting, the list is a, b, c, d; prepending d, c, b, a restores that order, which is
        // also the order of painting.
        std::vector<juce::XmlElement*> children;
        while (auto* child = target->getFirstChildElement())
        {
            target->removeChildElement (child, false);
            children.push_back (child);
        }
        for (auto& e : added)
            children.push_back (e.release());
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            target->prependChildElement (*it);
    }
    pending.clear();
}

// Bypasses the pending list, so the gradient is in "defs" at once. The counter keeps ids distinct
// within one document; call this before finish(), which clears defsElement.
juce::String Document::addGradient (std::unique_ptr<juce::XmlElement> gradient)
{
    const auto id = "g" + juce::String (nextGradient++);
    gradient->setAttribute ("id", id);
    defsElement->addChildElement (gradient.release());
    return "url(#" + id + ")";
}

std::unique_ptr<juce::XmlElement> Document::finish()
{
    // Elements waiting for "defs" have to be attached first, or it could look empty and be deleted
    // along with their target.
    flush();
    if (defsElement != nullptr && defsElement->getNumChildElements() == 0)
        root->removeChildElement (defsElement, true);
    defsElement = nullptr;
    bodyElement = nullptr;
    // The move leaves root null, so a second call returns null.
    return std::move (root);
}

namespace
{
// An opaque colour writes nothing, since SVG takes a missing opacity as 1. Alpha 128 gives 128 /
// 255, written as "0.5".
void setOpacity (juce::XmlElement& e, const char* name, juce::Colour colour)
{
    if (colour.getAlpha() < 255)
        e.setAttribute (name, num (static_cast<float> (colour.getAlpha()) / 255.0f));
}
} // namespace

Shape& Shape::fill (const juce::String& paint)
{
    element->setAttribute ("fill", paint);
    return *this;
}

Shape& Shape::fill (juce::Colour colour)
{
    element->setAttribute ("fill", colourText (colour));
    setOpacity (*element, "fill-opacity", colour);
    return *this;
}

Shape& Shape::stroke (juce::Colour colour, float width)
{
    element->setAttribute ("stroke", colourText (colour));
    element->setAttribute ("stroke-width", num (width));
    setOpacity (*element, "stroke-opacity", colour);
    // SVG fills a shape black when it has no fill attribute, so an outline needs "none". An
    // earlier fill is kept, and a later fill() replaces the "none".
    if (! element->hasAttribute ("fill"))
        element->setAttribute ("fill", "none");
    return *this;
}

Shape& Shape::dashed (float dash, float gap)
{
    element->setAttribute ("stroke-dasharray", num (dash) + " " + num (gap));
    return *this;
}

// Turns about the point cx, cy; positive degrees run clockwise, as y points down in SVG. A second
// call replaces the first instead of adding to it.
Shape& Shape::rotate (float degrees, float cx, float cy)
{
    element->setAttribute ("transform", "rotate(" + num (degrees) + " " + num (cx) + " " + num (cy) + ")");
    return *this;
}

Shape& Shape::rounded()
{
    element->setAttribute ("stroke-linecap", "round");
    element->setAttribute ("stroke-linejoin", "round");
    return *this;
}

Shape Canvas::append (const char* tag) { return Shape (document->append (*target, tag)); }

Shape Canvas::rect (float x, float y, float w, float h, float r)
{
    auto shape = append ("rect");
    auto& e = shape.xml();
    e.setAttribute ("x", num (x));
    e.setAttribute ("y", num (y));
    e.setAttribute ("width", num (w));
    e.setAttribute ("height", num (h));
    if (r > 0.0f)
    {
        e.setAttribute ("rx", num (r));
        e.setAttribute ("ry", num (r));
    }
    return shape;
}

Shape Canvas::line (float x1, float y1, float x2, float y2)
{
    auto shape = append ("line");
    auto& e = shape.xml();
    e.setAttribute ("x1", num (x1));
    e.setAttribute ("y1", num (y1));
    e.setAttribute ("x2", num (x2));
    e.setAttribute ("y2", num (y2));
    return shape;
}

Shape Canvas::circle (float cx, float cy, float r)
{
    auto shape = append ("circle");
    auto& e = shape.xml();
    e.setAttribute ("cx", num (cx));
    e.setAttribute ("cy", num (cy));
    e.setAttribute ("r", num (r));
    return shape;
}

Shape Canvas::path (const juce::String& data)
{
    auto shape = append ("path");
    shape.xml().setAttribute ("d", data);
    return shape;
}

// Points (0,0), (10,0), (5,8) give "M0 0 L10 0 L5 8 Z". An empty list still creates a path, with
// empty data that draws nothing, so the caller can chain on the result.
Shape Canvas::polygon (const std::vector<juce::Point<float>>& points)
{
    juce::String d;
    for (size_t i = 0; i < points.size(); ++i)
        d << (i == 0 ? "M" : " L") << num (points[i].x) << " " << num (points[i].y);
    if (! points.empty())
        d << " Z";
    return path (d);
}

Shape Canvas::ellipse (float cx, float cy, float rx, float ry)
{
    auto shape = append ("ellipse");
    auto& e = shape.xml();
    e.setAttribute ("cx", num (cx));
    e.setAttribute ("cy", num (cy));
    e.setAttribute ("rx", num (rx));
    e.setAttribute ("ry", num (ry));
    return shape;
}

// M with 0, 0 and then L with 10, 5 gives "M0 0 L10 5".
PathText& PathText::command (char letter, std::initializer_list<float> numbers)
{
    if (data.isNotEmpty())
        data << " ";
    data << juce::String::charToString (static_cast<juce::juce_wchar> (letter));
    bool first = true;
    for (const float n : numbers)
    {
        if (! first)
            data << " ";
        data << num (n);
        first = false;
    }
    return *this;
}

// Adds no space of its own, so the caller supplies any separator needed before the text; a
// following command() puts one in front of itself.
PathText& PathText::raw (const juce::String& text)
{
    data << text;
    return *this;
}

PathText& PathText::close() { return command ('Z', {}); }

namespace
{
void addStops (juce::XmlElement& gradient, const std::vector<juce::Colour>& colours)
{
    const auto n = colours.size();
    for (size_t i = 0; i < n; ++i)
    {
        auto* stop = gradient.createNewChildElement ("stop");
        // Spreads the stops evenly: three colours land at 0, 0.5 and 1. A single colour takes 0,
        // which avoids dividing by zero.
        stop->setAttribute ("offset", num (n > 1 ? static_cast<float> (i) / static_cast<float> (n - 1) : 0.0f));
        stop->setAttribute ("stop-color", colourText (colours[i]));
        setOpacity (*stop, "stop-opacity", colours[i]);
    }
}
} // namespace

// With no gradientUnits set, the coordinates are fractions of the painted shape's bounding box, so
// one gradient fits shapes of different sizes. Vertical puts the first colour at the top,
// otherwise it is at the left.
juce::String Canvas::linear (const std::vector<juce::Colour>& colours, bool vertical)
{
    auto gradient = std::make_unique<juce::XmlElement> ("linearGradient");
    gradient->setAttribute ("x1", "0");
    gradient->setAttribute ("y1", "0");
    gradient->setAttribute ("x2", vertical ? "0" : "1");
    gradient->setAttribute ("y2", vertical ? "1" : "0");
    addStops (*gradient, colours);
    return document->addGradient (std::move (gradient));
}

juce::String Canvas::radial (const std::vector<juce::Colour>& colours, float cx, float cy, float r)
{
    auto gradient = std::make_unique<juce::XmlElement> ("radialGradient");
    gradient->setAttribute ("cx", num (cx));
    gradient->setAttribute ("cy", num (cy));
    gradient->setAttribute ("r", num (r));
    addStops (*gradient, colours);
    return document->addGradient (std::move (gradient));
}

} // namespace talvik::ampsim::vectors
