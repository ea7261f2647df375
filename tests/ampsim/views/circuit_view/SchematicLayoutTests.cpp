/*
 * Pins down the geometry of the schematic layout: section widths, part boxes, gaps, hit tests and
 * the labels of pedal drawings, all in drawing units. Most tests put a description together with a
 * small builder, measure it closed or with gaps open, and compare the boxes with fixed numbers. A
 * part that gets no position has no box, which the lookup helper reports as an empty rectangle, so
 * an empty result means "not drawn" here. The last test takes the bundled pedals instead and
 * checks their drawings for collisions.
 */
#include "ampsim/pedals/PedalSchematic.h"
#include "ampsim/views/SchematicLayout.h"
#include "plugins/ui/RecordedText.h"

#include <gtest/gtest.h>

#include <functional>

namespace talvik::ampsim::schematic::layout
{
namespace
{
using Area = juce::Rectangle<float>;

// A description built part by part: each part joins the last section.
struct Builder
{
    Description d;

    // Has to come before any part, since parts join the last section and there is none in a new
    // builder. The id doubles as the title.
    Builder& section (const juce::String& id, Section::Type type)
    {
        d.sections.push_back ({ id, type, id, {}, {} });
        return *this;
    }
    Builder& part (const juce::String& id, Kind kind = Kind::resistor, Place place = Place::elsewhere)
    {
        Component c;
        c.id = id;
        c.section = d.sections.back().id;
        c.kind = kind;
        c.place = place;
        // Stores the part's position in the description's whole component list, which is also what
        // a measured box refers to, so it is read before the part is appended.
        d.sections.back().components.push_back ((int)d.components.size());
        d.components.push_back (c);
        return *this;
    }
    Builder& parts (int n)
    {
        for (int i = 0; i < n; ++i)
            part (d.sections.back().id + ".p" + juce::String (i));
        return *this;
    }
};

// Finds a part's box by id. An empty rectangle stands both for an id that does not exist and for a
// part the arrangement leaves out.
Area boxFor (const Measured& m, const Description& d, const juce::String& id)
{
    for (const auto& b : m.parts)
        if (d.components[(size_t)b.component].id == id)
            return b.box;
    return {};
}

TEST (SchematicLayout, EmptyDescriptionMeasuresOneByThreeThirty)
{
    const auto m = measure ({}, false);
    EXPECT_EQ (m.width, 1.0f);
    EXPECT_EQ (m.height, 330.0f);
    EXPECT_TRUE (m.parts.empty() && m.sections.empty());
    EXPECT_EQ (partAt (m, { 0.5f, 100 }), -1);
    EXPECT_EQ (sectionAt (m, { 0.5f, 100 }), -1);
}

TEST (SchematicLayout, GroupWidthsAndCardRows)
{
    // An empty section is 84 wide. The first column adds a card of 160 and 14 beside it, 258 in
    // all, and each further column adds 168. Five cards fill a column, so 6 parts need two (426)
    // and 11 need three (594).
    const std::pair<int, float> cases[] { { 0, 84 }, { 1, 258 }, { 5, 258 }, { 6, 426 }, { 11, 594 } };
    for (auto [n, width] : cases)
    {
        Builder b;
        b.section ("g", Section::Type::master).parts (n);
        EXPECT_EQ (measure (b.d, false).width, width) << n << " parts";
    }
    Builder b;
    b.section ("g", Section::Type::master).parts (7);
    const auto m = measure (b.d, false);
    EXPECT_EQ (boxFor (m, b.d, "g.p0"), Area (84, 50, 160, 38));
    // The rows are not evenly spaced: g.p6, second in its column, is 42 below the first row, but
    // the fifth card is at 282, where steps of 42 would give 218.
    EXPECT_EQ (boxFor (m, b.d, "g.p4"), Area (84, 282, 160, 38));
    EXPECT_EQ (boxFor (m, b.d, "g.p6"), Area (252, 92, 160, 38));
}

// A section grows until its title takes at most two lines and the subtitle over its parts fits its
// box, no word broken; measuring and the section's own width agree.
TEST (SchematicLayout, ASectionIsAsWideAsItsTextsNeed)
{
    // Fonts are measured below, which needs JUCE running.
    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::Font title (titleFontHeight, juce::Font::bold);
    const juce::Font subtitle (subtitleFontHeight, juce::Font::plain);
    struct Case
    {
        const char* title;
        const char* subtitle;
        int parts;
        bool grows;
    };
    // The long subtitles show both outcomes: with no parts the 84 units are too narrow and the
    // section grows, while six parts already make it 426 wide and the text fits as it is.
    const Case cases[] {
        { "In", "", 0, false },
        { "Master", "", 3, false },
        { "Delay line: input filter", "", 0, true },
        { "Verzögerungsleitung: Eingangsfilter", "", 0, true },
        { "Amp", "17 parts, computed as a circuit; not editable yet", 0, true },
        { "Amp", "17 Bauteile, als Schaltung berechnet; noch nicht bearbeitbar", 6, false },
    };
    for (const auto& c : cases)
    {
        Builder b;
        b.section ("s", Section::Type::master).parts (c.parts);
        b.d.sections.back().title = juce::String::fromUTF8 (c.title);
        b.d.sections.back().subtitle = juce::String::fromUTF8 (c.subtitle);
        const auto& section = b.d.sections.back();
        // With a single section the drawing's width is that section's width, so the two ways of
        // computing it can be compared directly.
        const auto w = measure (b.d, false).width;
        EXPECT_EQ (w, sectionWidth (b.d, section)) << c.title;
        EXPECT_EQ (w > groupWidth (b.d, section), c.grows) << c.title << " " << w;
        EXPECT_TRUE (plugins::ui::RecordedText::fitsWrapped (section.title, title, titleBox (0, w))) << c.title;
        if (section.subtitle.isNotEmpty())
        {
            EXPECT_TRUE (plugins::ui::RecordedText::fitsWrapped (section.subtitle, subtitle, subtitleBox (0, w)))
                << c.subtitle;
        }
    }
}

// The smallest useful stage: the tube and the plate resistor are what make it a stage at all, and
// the grid leak and coupling capacitor are there for tests that look at their positions.
Builder stage (bool follower)
{
    Builder b;
    b.section ("s", Section::Type::stage)
        .part ("s.tube", Kind::preampTube, Place::tube)
        .part ("s.ra", Kind::resistor, Place::plateResistor)
        .part ("s.rg", Kind::resistor, Place::gridLeak)
        .part ("s.cc", Kind::capacitor, Place::couplingCapacitor);
    if (follower)
        b.part ("s.cf", Kind::number, Place::cathodeFollower);
    return b;
}

TEST (SchematicLayout, SectionsSitSideBySideTenApartOrFortyWithGaps)
{
    auto b = stage (false);
    b.section ("t", Section::Type::master).parts (1);
    const auto closed = measure (b.d, false);
    ASSERT_EQ (closed.sections.size(), 2u);
    EXPECT_EQ (closed.sections[0].box, Area (0, 8, 262, 324));
    // The stage ends at 262, so the next section starts at 272 and the drawing ends at 272 + 258 =
    // 530. With gaps open it starts at 262 + 40 = 302 and all of it moves by 30.
    EXPECT_EQ (closed.sections[1].box, Area (272, 8, 258, 324));
    EXPECT_EQ (closed.width, 530.0f);
    const auto open = measure (b.d, true);
    EXPECT_EQ (open.sections[1].box.getX(), 302.0f);
    EXPECT_EQ (open.width, 560.0f);
    // The gap in front of "t" sits in the middle of the 40 units before it; "s" has none to its left
    // that counts, and an unknown id has none.
    EXPECT_EQ (gapArea (b.d, open, "t"), Area (265, 12, 34, 316));
    EXPECT_TRUE (gapArea (b.d, open, "nowhere").isEmpty());
}

TEST (SchematicLayout, ACathodeFollowerWidensTheStageAndMovesTheCoupling)
{
    auto narrow = stage (false), wide = stage (true);
    // The follower adds 130 to the width and pushes the coupling capacitor 142 to the right and
    // 126 down. Its box keeps the same size, since only the place changes.
    const auto mn = measure (narrow.d, false), mw = measure (wide.d, false);
    EXPECT_EQ (mn.width, 262.0f);
    EXPECT_EQ (mw.width, 392.0f);
    // a to b grown by 10, joined with the label.
    EXPECT_EQ (boxFor (mn, narrow.d, "s.cc"), Area (176, 74, 62, 46));
    EXPECT_EQ (boxFor (mw, wide.d, "s.cc"), Area (318, 200, 62, 46));
    // One point: a 42 square, joined with the label.
    EXPECT_EQ (boxFor (mw, wide.d, "s.cf"), Area (271, 149, 99, 42));
}

TEST (SchematicLayout, AnInputResistorToGroundTakesTheGridLeakPlace)
{
    auto b = stage (false);
    // Both resistors stay in the description, but one place can show one of them. The grid leak
    // then has no box and cannot be hit; the plain stage at the end shows that the input resistor
    // alone causes this.
    b.part ("s.rin", Kind::resistor, Place::shuntResistor);
    const auto m = measure (b.d, false);
    EXPECT_FALSE (boxFor (m, b.d, "s.rin").isEmpty());
    EXPECT_TRUE (boxFor (m, b.d, "s.rg").isEmpty());
    const auto plain = stage (false);
    EXPECT_FALSE (boxFor (measure (plain.d, false), plain.d, "s.rg").isEmpty());
}

TEST (SchematicLayout, AStageNeedsATubeAndAPlateResistorElseItIsAGroup)
{
    Builder b;
    // The parts are added one at a time to the same description, so each change of result comes
    // from the part just added.
    b.section ("s", Section::Type::stage).part ("s.tube", Kind::preampTube, Place::tube);
    EXPECT_EQ (arrangementFor (b.d, b.d.sections[0]), Arrangement::group);
    b.part ("s.ra", Kind::resistor, Place::plateResistor);
    EXPECT_EQ (arrangementFor (b.d, b.d.sections[0]), Arrangement::stage);
    // A cathode capacitor without the switch has no position.
    b.part ("s.ck", Kind::capacitor, Place::cathodeCapacitor);
    EXPECT_TRUE (boxFor (measure (b.d, false), b.d, "s.ck").isEmpty());
    b.part ("s.sw", Kind::toggle, Place::cathodeSwitch);
    EXPECT_FALSE (boxFor (measure (b.d, false), b.d, "s.ck").isEmpty());
}

TEST (SchematicLayout, ToneStackByItsFirstPartId)
{
    // The second part is the same in all three cases, so the first id decides. "tone" has to be a
    // whole piece of the id and stand directly before the last one: a further piece between them,
    // or a longer word, gives a plain group.
    const std::pair<const char*, Arrangement> cases[] { { "ch0.tone.c1", Arrangement::toneStack },
                                                        { "ch0.tone.eq.c1", Arrangement::group },
                                                        { "ch0.tonestack.c1", Arrangement::group } };
    for (auto [id, expected] : cases)
    {
        Builder b;
        b.section ("t", Section::Type::toneStack).part (id, Kind::capacitor).part ("ch0.tone.r1", Kind::potentiometer);
        EXPECT_EQ (arrangementFor (b.d, b.d.sections[0]), expected) << id;
    }
    Builder b;
    b.section ("t", Section::Type::toneStack)
        .part ("x.tone.c1", Kind::capacitor)
        .part ("x.tone.r3", Kind::potentiometer);
    // Neither part was given a place, so their positions in a tone stack do not depend on that
    // field.
    const auto m = measure (b.d, false);
    EXPECT_EQ (m.width, 272.0f);
    EXPECT_EQ (boxFor (m, b.d, "x.tone.r3"), Area (162, 262, 108, 64));
}

TEST (SchematicLayout, HitsPreferTheSmallestBoxAndGapsTheNearestWithinTheLimit)
{
    Measured m;
    // The boxes are listed with the large one first, so its defeat at (45, 45) is due to area and
    // not to order. Parts 1 and 2 are identical, which leaves order as the tie-break.
    m.parts = { { 0, { 0, 0, 100, 100 } }, { 1, { 40, 40, 10, 10 } }, { 2, { 40, 40, 10, 10 } } };
    EXPECT_EQ (partAt (m, { 45, 45 }), 1); // smaller wins, the earlier at equal area
    EXPECT_EQ (partAt (m, { 50, 45 }), 0); // right edge exclusive
    EXPECT_EQ (partAt (m, { 40, 40 }), 1); // left and top inclusive

    auto b = stage (false);
    b.section ("t", Section::Type::master).parts (1);
    const auto open = measure (b.d, true);
    const float centre = gapArea (b.d, open, "t").getCentreX();
    // "ghost" names no section. It must be skipped rather than treated as a gap at the origin,
    // which the last check below would otherwise find.
    const juce::StringArray gaps { "t", "ghost" };
    EXPECT_EQ (nearestGap (b.d, open, gaps, { centre + 20, 170 }, 24), "t");
    // The limit is measured from the gap's centre: 20 is within 24 and 30 is not. A miss gives an
    // empty id, which is different from choosing a far gap under a huge limit.
    EXPECT_EQ (nearestGap (b.d, open, gaps, { centre - 30, 170 }, 24), "");
    EXPECT_EQ (nearestGap (b.d, open, gaps, { 5000, 170 }, 1e9f), "t");
    EXPECT_EQ (nearestGap (b.d, open, { "ghost" }, { 0, 170 }, 1e9f), "");
}

TEST (SchematicLayout, PedalLabelsByTheirPlace)
{
    Builder b;
    b.section ("p", Section::Type::pedalCircuit).part ("e1").part ("e2");
    // A pedal drawing brings its own width, which the measurement passes on unchanged in the last
    // check.
    b.d.width = 400;
    const juce::Point<float> from { 100, 100 }, to { 140, 100 }; // c (120, 100), d 12
    struct Case
    {
        int side;
        Area label;
    };
    // Labels keep a distance d from the midpoint c. The standard one is 68 wide, centred on 120
    // and ends at 100 - 12 = 88; the one below starts at 112; the side ones end at 108 or start at
    // 132. A label at a point uses that point as its top left corner, and an unknown side gives an
    // empty label.
    const Case cases[] { { PlacedPart::standard, { 86, 62, 68, 26 } },
                         { PlacedPart::below, { 86, 112, 68, 26 } },
                         { PlacedPart::left, { 44, 87, 64, 26 } },
                         { PlacedPart::right, { 132, 87, 64, 26 } },
                         { PlacedPart::top, { 74, 78, 92, 13 } },
                         { PlacedPart::atPoint, { 5, 6, 68, 26 } },
                         { 9, {} } };
    for (const auto& c : cases)
    {
        // The second entry names a part the description does not have, so it must produce no slot.
        b.d.parts = { { "e1", from, to, c.side, { 5, 6 } }, { "missing", from, to, 0, {} } };
        const auto slots = pedalSlots (b.d);
        ASSERT_EQ (slots.size(), 1u);
        EXPECT_EQ (slots[0].label, c.label) << "side " << c.side;
    }
    // One point: d is 24 and the body a 42 square.
    b.d.parts = { { "e2", from, from, PlacedPart::below, {} } };
    const auto m = measure (b.d, false);
    EXPECT_TRUE (m.sections.empty());
    ASSERT_EQ (m.parts.size(), 1u);
    // The body spans 79 to 121 both ways. The label starts 24 below the centre and covers x 66 to
    // 134, y 124 to 150, so the two joined are 68 wide and 150 - 79 = 71 high.
    EXPECT_EQ (m.parts[0].box, Area (66, 79, 68, 71));
    EXPECT_EQ (m.width, 400.0f);
}

// Every record that lays out its own drawing: each part and every text lies on the board, no text
// lies on another, on a part's body or across a wire. The texts are the part labels, the rail names
// and the jack captions, in the rectangles the canvas draws them into.
TEST (SchematicLayout, EveryPedalDrawingFitsItsBoardWithoutCollisions)
{
    int drawings = 0;
    for (const auto& pedal : CircuitPedal::loadBundled())
    {
        const auto d = describe (pedal, pedal);
        if (! hasDrawing (d))
            continue;
        ++drawings;
        SCOPED_TRACE (pedal.id.toStdString());
        const auto board = pedalBoard (d);
        const auto m = measure (d, false);
        EXPECT_EQ (m.height, d.height);
        EXPECT_EQ (board.getBottom(), d.height + 2);

        struct Text
        {
            juce::String name;
            Area area;
            int component = -1;
        };
        std::vector<Text> texts;
        std::vector<std::pair<juce::String, Area>> bodies;
        for (const auto& slot : pedalSlots (d))
        {
            const auto& c = d.components[(size_t)slot.component];
            texts.push_back ({ c.designator, slot.label, slot.component });
            auto body = slot;
            // Without its label the slot's box is the body alone. A label can then be tested
            // against its own part's body as well as the others.
            body.label = {};
            // The hit box reaches 10 beyond a part's leads; its drawing 8.
            bodies.emplace_back (c.designator, boxOf (body).reduced (2));
            EXPECT_TRUE (board.contains (boxOf (slot))) << c.designator << " at " << boxOf (slot).toString();
        }
        for (const auto& rail : d.rails)
        {
            const auto p = rail.at;
            // The caption lies 8 units from the rail's point on either side: 13 high from y + 8,
            // or from y - 21 up to y - 8. These numbers must follow the canvas's drawing code, or
            // the check covers the wrong area.
            texts.push_back ({ rail.text + " rail",
                               rail.below ? Area (p.x - 30, p.y + 8, 60, 13) : Area (p.x - 30, p.y - 21, 60, 13) });
        }
        texts.push_back ({ "Input", { d.input.x - 30, d.input.y + 12, 60, 13 } });
        texts.push_back ({ "Output", { d.output.x - 30, d.output.y + 12, 60, 13 } });

        for (size_t i = 0; i < texts.size(); ++i)
        {
            const auto& t = texts[i];
            EXPECT_TRUE (board.contains (t.area)) << t.name << " at " << t.area.toString();
            // Starting after i tests each pair once and keeps a text from being compared with
            // itself.
            for (size_t j = i + 1; j < texts.size(); ++j)
                EXPECT_FALSE (t.area.intersects (texts[j].area)) << t.name << " on " << texts[j].name;
            if (t.component < 0)
                continue; // a rail's or a jack's own wire runs up to its text
            for (const auto& [name, body] : bodies)
                EXPECT_FALSE (t.area.intersects (body)) << t.name << " on the body of " << name;
            for (const auto& wire : d.wires)
                for (size_t k = 1; k < wire.size(); ++k)
                    EXPECT_FALSE (t.area.reduced (0.5f).intersects (juce::Line<float> (wire[k - 1], wire[k])))
                        << t.name << " across the wire " << wire[k - 1].toString() << " - " << wire[k].toString();
        }
    }
    // Pedals without a drawing are skipped, so this count keeps the test from passing with nothing
    // checked. It changes whenever a bundled pedal gains or loses its own drawing.
    EXPECT_EQ (drawings, 2);
}

} // namespace
} // namespace talvik::ampsim::schematic::layout
