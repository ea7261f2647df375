/*
 * Turns a circuit description into boxes in drawing coordinates and answers questions about those
 * boxes, keeping no state between calls. measure is the centre: a description with a fixed drawing
 * goes through pedalSlots; otherwise each section gets an arrangement, slots relative to its own
 * origin, and a shift by a running x. partAt, sectionAt and the gap functions then work on the
 * finished Measured. Its entries hold indices into the description it was made from, so the two
 * belong together and a changed description needs a new measurement.
 */
#include "ampsim/views/SchematicLayout.h"

#include "ampsim/schematic/EngineeringValue.h"
#include "plugins/ui/RecordedText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvik::ampsim::schematic::layout
{
namespace
{
using J = juce::Justification;

// Among several components with the same place, the one listed first in the section wins. Indices
// outside the description are skipped, and a result of -1 becomes a slot that is not present.
int firstWithPlace (const Description& d, const Section& s, Place place)
{
    for (int index : s.components)
        if (index >= 0 && index < (int)d.components.size() && d.components[(size_t)index].place == place)
            return index;
    return -1;
}

// The dot in suffixes such as ".c1" matters: an id ending in ".c11" or "xc1" does not match. The
// first match in the section's order wins, and -1 means none.
int firstEndingWith (const Description& d, const Section& s, const char* end)
{
    for (int index : s.components)
        if (index >= 0 && index < (int)d.components.size() && d.components[(size_t)index].id.endsWith (end))
            return index;
    return -1;
}

Slot slot (int component, Point a, Point b, Area label, J justification = J::centred)
{
    return { component, a, b, label, justification };
}
} // namespace

Area boxOf (const Slot& s)
{
    // Slots may run upwards or leftwards (a plate resistor goes from y 110 to 58), so the corners
    // are sorted first. The follower at (292, 170) is a single point: its body spans 271 to 313
    // across and 149 to 191 down, and its label widens the box to x 370.
    const auto body = s.a == s.b ? Area (s.a.x - 21, s.a.y - 21, 42, 42)
                                 : Area::leftTopRightBottom (std::min (s.a.x, s.b.x), std::min (s.a.y, s.b.y),
                                                             std::max (s.a.x, s.b.x), std::max (s.a.y, s.b.y))
                                       .expanded (10);
    return s.label.isEmpty() ? body : body.getUnion (s.label);
}

// A section's type alone does not settle its arrangement. A stage lacking a tube or a plate
// resistor falls back to group cards, as does a tone stack whose first component id lacks ".tone."
// or contains ".tone.e". Only that first id is tested, so the order of the section's components
// matters here.
Arrangement arrangementFor (const Description& d, const Section& s)
{
    if (s.type == Section::Type::stage && firstWithPlace (d, s, Place::tube) >= 0
        && firstWithPlace (d, s, Place::plateResistor) >= 0)
        return Arrangement::stage;
    if (s.type == Section::Type::toneStack && ! s.components.empty() && s.components.front() >= 0
        && s.components.front() < (int)d.components.size())
    {
        const auto& id = d.components[(size_t)s.components.front()].id;
        if (id.contains (".tone.") && ! id.contains (".tone.e"))
            return Arrangement::toneStack;
    }
    return Arrangement::group;
}

// Each place has a fixed position, and a missing component keeps its slot with index -1. The
// presence of a cathode follower selects the wide form, which also moves the coupling capacitor.
StageSlots stageSlots (const Description& d, const Section& s)
{
    auto at = [&] (Place p) { return firstWithPlace (d, s, p); };
    StageSlots st;
    const int follower = at (Place::cathodeFollower);
    st.wide = follower >= 0;
    const int seriesCap = at (Place::seriesCapacitor);
    st.seriesCapacitor = slot (seriesCap, { 8, 146 }, { 56, 146 }, { 2, 108, 60, 26 });
    st.seriesResistor = slot (at (Place::seriesResistor), { 8, 170 }, { 56, 170 },
                              seriesCap >= 0 ? Area { 2, 178, 58, 26 } : Area { 2, 134, 60, 26 });
    // Shunt resistor and grid leak share one slot; the grid leak is used only when there is no
    // shunt resistor.
    const int shunt = at (Place::shuntResistor) >= 0 ? at (Place::shuntResistor) : at (Place::gridLeak);
    st.shunt = slot (shunt, { 64, 204 }, { 64, 256 }, { 4, 218, 52, 26 }, J::centredRight);
    st.shuntCapacitor = slot (at (Place::shuntCapacitor), { 30, 262 }, { 30, 292 }, { 4, 298, 60, 26 }, J::centredLeft);
    st.gridStopper = slot (at (Place::gridStopper), { 72, 170 }, { 118, 170 }, { 66, 134, 58, 26 });
    st.tube = slot (at (Place::tube), { 134, 154 }, { 166, 186 }, { 182, 156, 54, 28 }, J::centredLeft);
    st.plate = slot (at (Place::plateResistor), { 150, 110 }, { 150, 58 }, { 76, 70, 62, 26 }, J::centredRight);
    st.supply = slot (at (Place::supplyNode), { 150, 58 }, { 150, 50 }, { 164, 36, 70, 26 }, J::centredLeft);
    st.plateCapacitor = slot (at (Place::plateCapacitor), { 170, 110 }, { 170, 136 }, {});
    st.follower = slot (follower, { 292, 170 }, { 292, 170 }, { 320, 156, 50, 28 }, J::centredLeft);
    // The coupling capacitor starts beside the follower at y 210 in the wide form, and otherwise
    // at the plate's height, y 110.
    st.coupling = st.wide ? slot (at (Place::couplingCapacitor), { 330, 210 }, { 366, 210 }, { 318, 220, 62, 26 })
                          : slot (at (Place::couplingCapacitor), { 186, 110 }, { 226, 110 }, { 176, 74, 62, 26 });
    st.screen = slot (at (Place::screen), { 186, 200 }, { 232, 200 }, { 178, 208, 66, 26 });
    st.cathode = slot (at (Place::cathodeResistor), { 150, 210 }, { 150, 262 }, { 76, 222, 62, 26 }, J::centredRight);
    const int bypassSwitch = at (Place::cathodeSwitch);
    st.bypassSwitch = slot (bypassSwitch, { 154, 210 }, { 184, 210 }, {});
    // The bypass capacitor gets a component only when the section has a cathode switch; without
    // one the slot stays at -1 and measure makes no box for it.
    st.bypassCapacitor = slot (bypassSwitch >= 0 ? at (Place::cathodeCapacitor) : -1, { 190, 210 }, { 190, 262 },
                               { 202, 222, 58, 26 }, J::centredLeft);
    return st;
}

// The three pots stand end to end on x 172: treble from 222 up to 88, bass from 272 to 222, middle
// from 316 to 272. Moving one end point means moving its neighbour's too, or the chain breaks.
ToneSlots toneSlots (const Description& d, const Section& s)
{
    auto at = [&] (const char* end) { return firstEndingWith (d, s, end); };
    ToneSlots t;
    t.trebleCap = slot (at (".c1"), { 22, 88 }, { 132, 88 }, { 60, 54, 66, 26 });
    t.treblePot = slot (at (".r1"), { 172, 222 }, { 172, 88 }, { 182, 92, 76, 26 }, J::centredLeft);
    t.slope = slot (at (".r4"), { 22, 170 }, { 22, 222 }, { 32, 180, 44, 26 }, J::centredLeft);
    t.bassCap = slot (at (".c2"), { 70, 222 }, { 124, 222 }, { 64, 190, 66, 26 });
    t.bassPot = slot (at (".r2"), { 172, 272 }, { 172, 222 }, { 194, 234, 76, 26 }, J::centredLeft);
    t.midCap = slot (at (".c3"), { 70, 272 }, { 124, 272 }, { 64, 282, 66, 26 });
    t.midPot = slot (at (".r3"), { 172, 316 }, { 172, 272 }, { 194, 282, 76, 26 }, J::centredLeft);
    return t;
}

namespace
{
// One width serves all cards of the section, so the columns line up. It is the largest need of any
// component, at least 160, rounded up to a multiple of 8: a name 130 wide needs 44 + 130 + 4 = 178
// and gives 184.
float cardWidth (const Description& d, const Section& s)
{
    const juce::Font name (cardNameFontHeight, juce::Font::plain);
    const juce::Font designator (cardLineFontHeight, juce::Font::bold);
    const juce::Font value (cardLineFontHeight, juce::Font::plain);
    float need = 160.0f;
    for (int index : s.components)
    {
        if (index < 0 || index >= (int)d.components.size())
            continue;
        const auto& c = d.components[(size_t)index];
        // 44 for the symbol, 4 at the right edge, and 6 after the designator and the value each.
        need = std::max (need, 44.0f + std::ceil (name.getStringWidthFloat (c.name)) + 4.0f);
        need = std::max (need,
                         44.0f + std::ceil (designator.getStringWidthFloat (c.designator)) + 6.0f
                             + std::ceil (value.getStringWidthFloat (valueText (c))) + 6.0f + 4.0f);
    }
    return 8.0f * std::ceil (need / 8.0f);
}
} // namespace

std::vector<Slot> groupCards (const Description& d, const Section& s)
{
    // Cards are 38 high, so rows within a block are 4 apart, while the step from 92 to 198 leaves
    // y 130 to 198 free of cards.
    static constexpr float rows[] { 50, 92, 198, 240, 282 };
    const float width = cardWidth (d, s);
    std::vector<Slot> cards;
    for (size_t i = 0; i < s.components.size(); ++i)
    {
        // Columns fill from top to bottom before the next one starts. At width 160 the seventh
        // component (i = 6) lands in column 1, row 1, at x 84 + 168 = 252 and y 92.
        const Area card { 84.0f + (width + 8.0f) * (float)(i / 5), rows[i % 5], width, 38 };
        // A component index outside the description still takes up its card position, so later
        // cards do not move.
        cards.push_back (slot (s.components[i], card.getTopLeft(), card.getBottomRight(), card));
    }
    return cards;
}

float groupWidth (const Description& d, const Section& s)
{
    const auto n = s.components.size();
    // Adding 4 before dividing rounds the column count up: six cards at width 160 make two columns
    // and 84 + 2 * 168 + 6 = 426. An empty section keeps the 84 left of the cards.
    return n == 0 ? 84.0f : 84.0f + (cardWidth (d, s) + 8.0f) * (float)((n + 4) / 5) + 6.0f;
}

// The title starts 19 from the section's left edge and stops 6 before its right one; a section
// narrower than 25 gets an empty width, not a negative one.
Area titleBox (float x, float w) { return { x + 19, 8, std::max (0.0f, w - 25), 32 }; }

Area subtitleBox (float x, float w)
{
    // The width follows the section only between 70 and 150: a section 84 wide gives 70, and from
    // 164 on it stays at 150.
    return { std::round (x + 10), 36, std::floor (std::clamp (w - 14, 70.0f, 150.0f)), 24 };
}

namespace
{
// measure finds these same widths while it places the slots. Both must change together, or
// sectionWidth no longer equals the width of the measured section box.
float partsWidth (const Description& d, const Section& s, Arrangement arrangement)
{
    switch (arrangement)
    {
        case Arrangement::stage: return stageSlots (d, s).width();
        case Arrangement::toneStack: return ToneSlots::width;
        case Arrangement::group: break;
    }
    return groupWidth (d, s);
}

// Grows the width in steps of 8 until the texts fit; a title that fits no width up to 600 more
// keeps the parts' width (and is reported by the gallery's text check).
float widthForTexts (const Section& s, Arrangement arrangement, float width)
{
    using plugins::ui::RecordedText;
    const juce::Font title (titleFontHeight, juce::Font::bold);
    const juce::Font subtitle (subtitleFontHeight, juce::Font::plain);
    // A stage's subtitle is left out of the test. For the others, the subtitle box stops growing
    // at a section width of 164, so a subtitle that does not fit there fits at no later step and
    // the parts' width is returned, whatever the title needs.
    const bool subtitleOverParts = s.subtitle.isNotEmpty() && arrangement != Arrangement::stage;
    for (float w = width; w <= width + 600.0f; w += 8.0f)
        if (RecordedText::fitsWrapped (s.title, title, titleBox (0, w))
            && (! subtitleOverParts || RecordedText::fitsWrapped (s.subtitle, subtitle, subtitleBox (0, w))))
            return w;
    return width;
}
} // namespace

float sectionWidth (const Description& d, const Section& s)
{
    const auto arrangement = arrangementFor (d, s);
    return widthForTexts (s, arrangement, partsWidth (d, s, arrangement));
}

// A width without placed parts, or parts without a width, makes measure lay out the section row
// instead.
bool hasDrawing (const Description& d) { return d.width > 0.0f && ! d.parts.empty(); }

float pedalDrawingHeight (const Description& d) { return d.height > 0.0f ? d.height : drawingHeight; }

// At the standard height of 330 this spans y 8 to 332, the same as the section boxes in measure.
Area pedalBoard (const Description& d) { return { 0, 8, d.width, pedalDrawingHeight (d) - 6 }; }

std::vector<Slot> pedalSlots (const Description& d)
{
    std::vector<Slot> slots;
    for (const auto& placed : d.parts)
    {
        int match = -1;
        for (size_t i = 0; i < d.components.size(); ++i)
            if (d.components[i].id == placed.componentId)
                match = (int)i;
        if (match < 0)
            continue;
        const auto c = (placed.from + placed.to) * 0.5f;
        // Distance from the part's centre to its label. It exceeds the half size of the body in
        // boxOf (21 for a point, 10 across a line), so the label stands 3 or 2 clear. A point part
        // at (100, 100) with the standard side gets a label ending at y 76, above a body starting
        // at 79.
        const float r = placed.from == placed.to ? 24.0f : 12.0f;
        Area label;
        auto justification = J::centred;
        switch (placed.labelSide)
        {
            case PlacedPart::standard: label = { c.x - 34, c.y - r - 26, 68, 26 }; break;
            case PlacedPart::below: label = { c.x - 34, c.y + r, 68, 26 }; break;
            case PlacedPart::left:
                label = { c.x - r - 64, c.y - 13, 64, 26 };
                justification = J::centredRight;
                break;
            case PlacedPart::right:
                label = { c.x + r, c.y - 13, 64, 26 };
                justification = J::centredLeft;
                break;
            case PlacedPart::top: label = { c.x - 46, c.y - r - 10, 92, 13 }; break;
            case PlacedPart::atPoint:
                // labelAt is the label's top left corner in drawing coordinates, independent of
                // the part's own position.
                label = { placed.labelAt.x, placed.labelAt.y, 68, 26 };
                justification = J::centredLeft;
                break;
            default: break;
        }
        slots.push_back (slot (match, placed.from, placed.to, label, justification));
    }
    return slots;
}

Measured measure (const Description& d, bool gapsShown)
{
    Measured m;
    auto add = [&m] (const Slot& s, float x)
    {
        // Absent slots add no box, so a missing part can't be hit. The shift turns section
        // coordinates into drawing coordinates.
        if (s.present())
            m.parts.push_back ({ s.component, boxOf (s).translated (x, 0) });
    };
    // A fixed drawing leaves the section list empty, so sectionAt gives -1 and gapArea an empty
    // area for it, and gapsShown has no effect.
    if (hasDrawing (d))
    {
        for (const auto& s : pedalSlots (d))
            add (s, 0);
        m.width = d.width;
        m.height = pedalDrawingHeight (d);
        return m;
    }
    const float spacing = gapsShown ? 40.0f : 10.0f;
    float x = 0;
    for (size_t i = 0; i < d.sections.size(); ++i)
    {
        const auto& section = d.sections[i];
        float w = 0;
        switch (arrangementFor (d, section))
        {
            case Arrangement::stage:
            {
                const auto st = stageSlots (d, section);
                for (const Slot* s :
                     { &st.seriesCapacitor, &st.seriesResistor, &st.shunt, &st.shuntCapacitor, &st.gridStopper,
                       &st.tube, &st.plate, &st.supply, &st.plateCapacitor, &st.follower, &st.coupling, &st.screen,
                       &st.cathode, &st.bypassSwitch, &st.bypassCapacitor })
                    add (*s, x);
                w = st.width();
                break;
            }
            case Arrangement::toneStack:
            {
                const auto t = toneSlots (d, section);
                for (const Slot* s :
                     { &t.trebleCap, &t.treblePot, &t.slope, &t.bassCap, &t.bassPot, &t.midCap, &t.midPot })
                    add (*s, x);
                w = ToneSlots::width;
                break;
            }
            case Arrangement::group:
                for (const auto& card : groupCards (d, section))
                    if (card.present())
                        m.parts.push_back ({ card.component, card.label.translated (x, 0) });
                w = groupWidth (d, section);
                break;
        }
        w = widthForTexts (section, arrangementFor (d, section), w);
        m.sections.push_back ({ (int)i, { x, 8, w, 324 } });
        // Stages 262 and 392 wide start at 0 and 272 without gaps, or at 0 and 302 with them. The
        // spacing added after the last section is taken off again below, for totals of 664 or 694.
        x += w + spacing;
    }
    m.width = d.sections.empty() ? 1.0f : std::max (1.0f, x - spacing);
    return m;
}

// Neighbouring boxes can overlap, and the smaller one is taken as the more exact hit. In a stage
// at x 0, the point (126, 170) lies in both the grid stopper's box (66 by 46) and the tube's (112
// by 52), so the grid stopper is returned.
int partAt (const Measured& m, Point p)
{
    int best = -1;
    float bestArea = std::numeric_limits<float>::max();
    for (const auto& box : m.parts)
        if (box.box.contains (p) && box.box.getWidth() * box.box.getHeight() < bestArea)
        {
            bestArea = box.box.getWidth() * box.box.getHeight();
            best = box.component;
        }
    return best;
}

int sectionAt (const Measured& m, Point p)
{
    for (const auto& box : m.sections)
        if (box.box.contains (p))
            return box.section;
    return -1;
}

Area gapArea (const Description& d, const Measured& m, const juce::String& gapId)
{
    for (const auto& box : m.sections)
        if (box.section < (int)d.sections.size() && d.sections[(size_t)box.section].id == gapId)
            return { box.box.getX() - 37, 12, 34, 316 };
    return {};
}

// Height plays no part, so p may be far above or below the mark. A section at x 302 has its mark's
// centre at 282: a point at x 300 is 18 away, found with limit 20 but not with 18. At equal
// distance the earlier gap in the list stays, and ids without a box are skipped.
juce::String nearestGap (const Description& d, const Measured& m, const juce::StringArray& gaps, Point p, float limit)
{
    juce::String best;
    float bestDistance = limit;
    for (const auto& gap : gaps)
    {
        const auto area = gapArea (d, m, gap);
        if (area.isEmpty())
            continue;
        const float distance = std::abs (p.x - area.getCentreX());
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = gap;
        }
    }
    return best;
}

juce::String valueText (const Component& c)
{
    // The stored value is rounded to the nearest choice and then kept in range: 2.6 among three
    // choices rounds to 3 and shows the last one, index 2.
    if (c.isChoice())
        return c.choices[std::clamp ((int)std::lround (c.value), 0, c.choices.size() - 1)];
    return formatValue (c.value, c.unit);
}

} // namespace talvik::ampsim::schematic::layout
