/*
 * Checks the small SVG writer from its number texts up to the finished document, and the reading
 * of colours and styles from JSON. A Canvas writes into the Document it was made with: shapes go
 * to the body and gradients to the definitions, from where they are referred to by id. finish()
 * then hands over the tree with its sizes declared. Attributes are compared as one ordered string,
 * because their order is part of the text that gets written.
 */
#include "ampsim/art/RigVectors.h"

#include <gtest/gtest.h>

namespace talvik::ampsim::vectors
{
namespace
{
// Lists attributes in the order in which they are stored, so a case fails when a value is right
// but stands in the wrong place.
juce::String attributeList (const juce::XmlElement& e)
{
    juce::StringArray names;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.add (e.getAttributeName (i) + "=" + e.getAttributeValue (i));
    return names.joinIntoString (" ");
}

TEST (RigVectors, NumberTextHasAtMostTwoDecimalsAndNoNegativeZero)
{
    // Halves round away from zero, 0.125 to 0.13. A value that rounds to zero loses its sign, and
    // large values are written out without an exponent, so equal looking coordinates give equal
    // texts.
    const std::pair<float, const char*> cases[] = {
        { 12.0f, "12" },  { 12.5f, "12.5" }, { 0.333f, "0.33" }, { 0.125f, "0.13" },
        { -0.004f, "0" }, { -2.5f, "-2.5" }, { 100.0f, "100" },  { 1.0e7f, "10000000" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (num (value), text) << value;
}

TEST (RigVectors, ShapeAttributesKeepTheirOrderAndAreReplacedInPlace)
{
    Document document (100, 50);
    Canvas canvas (document);
    struct Case
    {
        juce::String expected;
        std::function<Shape (Canvas&)> draw;
    };
    // Defaults are left out to keep the text short: a corner radius of 0 writes no rx or ry, and
    // an opaque colour no opacity. stroke() adds fill=none when no fill is set yet, since SVG
    // would otherwise fill the shape black.
    const Case cases[] = {
        { "x=1 y=2 width=3 height=4", [] (Canvas& c) { return c.rect (1, 2, 3, 4, 0); } },
        { "x=1 y=2 width=3 height=4 rx=4 ry=4", [] (Canvas& c) { return c.rect (1, 2, 3, 4, 4); } },
        { "cx=5 cy=6 r=7 stroke=#102030 stroke-width=1.5 fill=none",
          [] (Canvas& c) { return c.circle (5, 6, 7).stroke (juce::Colour (0xff102030), 1.5f); } },
        // stroked then filled: the "none" is replaced where it stands
        { "cx=5 cy=6 r=7 stroke=#102030 stroke-width=1.5 fill=#ffffff", [] (Canvas& c)
          { return c.circle (5, 6, 7).stroke (juce::Colour (0xff102030), 1.5f).fill (juce::Colours::white); } },
        // filled then stroked keeps the fill
        { "x1=0 y1=1 x2=2 y2=3 fill=#ff0000 fill-opacity=0.5 stroke=#000000 stroke-width=2 stroke-opacity=0.35",
          [] (Canvas& c)
          {
              return c.line (0, 1, 2, 3)
                  .fill (juce::Colour (0xffff0000).withAlpha (0.5f))
                  .stroke (juce::Colours::black.withAlpha (0.35f), 2);
          } },
        { "d=M76 14 L90 6 L90 82 L76 90 Z",
          [] (Canvas& c) { return c.polygon ({ { 76, 14 }, { 90, 6 }, { 90, 82 }, { 76, 90 } }); } },
        { "x1=0 y1=0 x2=1 y2=1 stroke=#000000 stroke-width=1 fill=none stroke-dasharray=4 2 "
          "transform=rotate(-45 3 4) stroke-linecap=round stroke-linejoin=round",
          [] (Canvas& c)
          { return c.line (0, 0, 1, 1).stroke (juce::Colours::black, 1).dashed (4, 2).rotate (-45, 3, 4).rounded(); } },
    };
    for (const auto& test : cases)
    {
        // All cases draw into the same document; each looks just at the element its own call
        // returned, so earlier shapes don't disturb it.
        auto shape = test.draw (canvas);
        EXPECT_EQ (attributeList (shape.xml()), test.expected);
    }
}

TEST (RigVectors, GradientsGetStopsAndIdsThatRestartPerPicture)
{
    Document first (10, 10);
    Canvas canvas (first);
    // Stops are spread evenly, so three colours sit at 0, 0.5 and 1. The flag selects the
    // direction: true runs from top to bottom, false from left to right.
    const auto a = canvas.linear ({ juce::Colours::white, juce::Colours::grey, juce::Colours::black.withAlpha (0.25f) },
                                  true);
    const auto b = canvas.radial ({ juce::Colours::red }, 0.35f, 0.3f, 0.75f);
    EXPECT_EQ (a, "url(#g0)");
    EXPECT_EQ (b, "url(#g1)");

    const auto* linear = first.defs().getChildElement (0);
    ASSERT_NE (linear, nullptr);
    EXPECT_EQ (attributeList (*linear), "x1=0 y1=0 x2=0 y2=1 id=g0");
    juce::StringArray stops;
    for (auto* stop : linear->getChildIterator())
        stops.add (attributeList (*stop));
    EXPECT_EQ (stops.joinIntoString ("|"),
               "offset=0 stop-color=#ffffff|offset=0.5 stop-color=#808080|"
               "offset=1 stop-color=#000000 stop-opacity=0.25");
    const auto* radial = first.defs().getChildElement (1);
    ASSERT_NE (radial, nullptr);
    EXPECT_EQ (attributeList (*radial), "cx=0.35 cy=0.3 r=0.75 id=g1");
    // A single colour gets one stop at 0, the case in which dividing by the number of gaps would
    // fail.
    EXPECT_EQ (attributeList (*radial->getChildElement (0)), "offset=0 stop-color=#ff0000");

    Document second (10, 10);
    Canvas next (second);
    // Ids count per document, so a picture's text doesn't depend on what was drawn before it. An
    // empty colour list still yields a gradient with a valid reference, just without stops.
    EXPECT_EQ (next.linear ({}, false), "url(#g0)");
    EXPECT_EQ (second.defs().getChildElement (0)->getNumChildElements(), 0);
    EXPECT_EQ (attributeList (*second.defs().getChildElement (0)), "x1=0 y1=0 x2=1 y2=0 id=g0");
}

TEST (RigVectors, DocumentDeclaresTwiceTheSizeAndDropsEmptyDefinitions)
{
    Document empty (160, 96);
    auto root = empty.finish();
    EXPECT_EQ (attributeList (*root), "xmlns=http://www.w3.org/2000/svg width=320 height=192 viewBox=0 0 160 96");
    // The single child is the body, so the definitions group was left out for want of a gradient.
    ASSERT_EQ (root->getNumChildElements(), 1);
    EXPECT_EQ (root->getChildElement (0)->getStringAttribute ("id"), "body");

    Document painted (10, 10);
    Canvas canvas (painted);
    // The gradient has to be made first because fill() needs its reference. This one gradient is
    // enough to keep the definitions, which come ahead of the body.
    canvas.rect (0, 0, 10, 10).fill (canvas.linear ({ juce::Colours::red, juce::Colours::blue }, true));
    auto withDefs = painted.finish();
    ASSERT_EQ (withDefs->getNumChildElements(), 2);
    EXPECT_EQ (withDefs->getChildElement (0)->getTagName(), "defs");
}

TEST (RigVectors, ColoursParseOnlyFromSixDigits)
{
    const juce::Colour fallback (0xff010203);
    // Leading # signs are dropped, however many, and letter case is ignored. What remains must be
    // six digits: the short form and the form with alpha both give the fallback, as do a number
    // and an empty value.
    const std::pair<juce::var, juce::uint32> cases[] = {
        { "c8a96a", 0xffc8a96a },    { "#C8A96A", 0xffc8a96a }, { "##c8a96a", 0xffc8a96a },  { "#abc", 0xff010203 },
        { "#80c8a96a", 0xff010203 }, { 1.5, 0xff010203 },       { juce::var(), 0xff010203 },
    };
    for (const auto& [value, argb] : cases)
        EXPECT_EQ (parseColour (value, fallback).getARGB(), argb) << value.toString();
}

TEST (RigVectors, StyleReadsTheManifestEntryOrFallsBack)
{
    // An entry without a style object must still be drawable, so it gets three default colours,
    // empty names and no speakers.
    const auto none = readStyle (juce::JSON::parse (R"({"id":"x"})"));
    EXPECT_EQ (none.colour.getARGB(), 0xff3a3d42u);
    EXPECT_EQ (none.panel.getARGB(), 0xff8e9296u);
    EXPECT_EQ (none.accent.getARGB(), 0xffe8e8eau);
    EXPECT_TRUE (none.material.isEmpty() && none.form.isEmpty() && none.pattern.isEmpty());
    EXPECT_TRUE (none.speakers.isEmpty());

    const auto full = readStyle (juce::JSON::parse (
        R"({"style":{"colour":"#123456","panel":"abcdef","accent":"#zz","material":"brushed","form":"combo",
            "pattern":"tweed","speakers":[[300,300,120],[1,2,3]]}})"));
    EXPECT_EQ (full.colour.getARGB(), 0xff123456u);
    EXPECT_EQ (full.panel.getARGB(), 0xffabcdefu);
    // Each field falls back separately: the unreadable accent takes its default while the colours
    // beside it are kept.
    EXPECT_EQ (full.accent.getARGB(), 0xffe8e8eau);
    EXPECT_EQ (full.material, "brushed");
    EXPECT_EQ (full.form, "combo");
    EXPECT_EQ (full.pattern, "tweed");
    ASSERT_EQ (full.speakers.size(), 2);
    // Speakers stay as JSON arrays of x, y and radius, so index 2 is the radius.
    EXPECT_EQ (static_cast<double> (full.speakers[0][2]), 120.0);
}
} // namespace
} // namespace talvik::ampsim::vectors
