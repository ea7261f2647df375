/*
 * Draws a device's circuit on a canvas that scrolls and zooms, and turns clicks, drags and drops
 * into selection and block move callbacks. A description comes in, is measured into section and
 * part boxes, and both painting and hit tests read those boxes. Painter draws in drawing units;
 * one zoom and offset map them to the view. Activity levels arrive separately, fade between calls
 * and tint the sections. While drop gaps are shown the layout is measured differently, so a change
 * of gaps or description has to measure first and then limit the offset.
 */
#include "ampsim/views/SchematicCanvas.h"

#include "ampsim/art/PartRenderer.h"
#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{
namespace theme = plugins::ui::theme;
namespace lay = schematic::layout;
using Type = schematic::Section::Type;
using Kind = schematic::Kind;
using Point = juce::Point<float>;
using Area = juce::Rectangle<float>;

namespace
{
// Applied per setActivity() call: the share of a level kept while it fades, the value below which
// it becomes zero, and the change that is worth a repaint.
constexpr float smoothing = 0.84f, levelFloor = 0.003f, visibleChange = 0.004f;
constexpr float minimumZoom = 0.35f, maximumZoom = 2.5f;
// The smallest text the drawing paints (a row card's part name, 9.5 units) must stay at least 9 px
// on screen for Fit to show a whole device at once.
constexpr float smallestText = 9.5f, readableText = 9.0f;

juce::Font font (float height, bool bold) { return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain); }

// There is no default branch; a value outside the listed types ends at the neutral colour below
// the switch.
juce::Colour tintFor (Type type)
{
    switch (type)
    {
        case Type::jack:
        case Type::speaker: return juce::Colour (0xff6d7078);
        case Type::stage: return juce::Colour (0xfff0a24a);
        case Type::gainControl:
        case Type::master:
        case Type::block: return juce::Colour (0xff8a8f98);
        case Type::toneStack:
        case Type::pedalCircuit: return juce::Colour (0xff53c6a2);
        case Type::phaseInverter: return juce::Colour (0xffd9c14c);
        case Type::powerTubes: return juce::Colour (0xffe5704d);
        case Type::powerSupply: return juce::Colour (0xffb08cff);
        case Type::outputTransformer: return juce::Colour (0xff4f8cff);
    }
    return theme::textSecondary;
}

// One painting pass: the description, the selection and the level of the section being painted.
struct Painter
{
    // The painter only borrows its data, so it must not outlive the paint call that made it.
    juce::Graphics& g;
    const schematic::Description& d;
    const juce::String& selectedPart;
    // paintSections() sets this before each section. pedalDrawing() leaves it at the default, as
    // its wires belong to no single section.
    CircuitActivity::Level level {};

    // Needs a slot that holds a part: the index is used unchecked.
    const schematic::Component& part (const lay::Slot& s) const { return d.components[(size_t)s.component]; }
    bool isSelected (const lay::Slot& s) const { return s.present() && part (s).id == selectedPart; }

    // Selection wins over edited, and edited over editable, so a selected part shows the accent
    // colour whatever else is true of it.
    juce::Colour stateColour (const schematic::Component& c) const
    {
        if (c.id == selectedPart)
            return theme::accent;
        if (c.edited)
            return theme::solo;
        return c.editable ? theme::textPrimary : theme::textSecondary;
    }

    void signal (Point a, Point b) const { parts::wire (g, a, b, parts::WireKind::signal, level.level); }
    // Joins neighbouring points, so n points give n - 1 wires and a single point draws nothing.
    void signalPath (std::initializer_list<Point> points) const
    {
        for (auto p = points.begin(); p + 1 < points.end(); ++p)
            signal (*p, *(p + 1));
    }
    void joint (Point p) const { parts::solderJoint (g, p); }
    void ground (Point p) const { parts::groundLug (g, p); }

    bool isLed (const schematic::Component& c) const { return c.isChoice() && lay::valueText (c) == "LED"; }

    // Draws the part between the ends a and b; tubes use the middle of the two.
    void drawPart (const schematic::Component& c, Point a, Point b) const
    {
        // The first flag, selected, stays false because placed() has already painted the highlight
        // behind the part.
        const parts::Look look { false, c.edited, ! c.editable, level.level, level.drive };
        const auto mid = (a + b) * 0.5f;
        switch (c.kind)
        {
            case Kind::resistor: parts::resistor (g, a, b, c.value, look); break;
            case Kind::capacitor: parts::capacitor (g, a, b, c.value, look); break;
            case Kind::potentiometer: parts::potentiometer (g, a, b, look); break;
            case Kind::preampTube:
                // An EF86 is a pentode and sets the same flag as the power tubes below; other
                // preamp tubes leave it off.
                parts::tube (g, mid, 26, false, c.isChoice() && lay::valueText (c) == "EF86", look);
                break;
            case Kind::powerTube: parts::tube (g, mid, 28, true, true, look); break;
            case Kind::rectifier: parts::diode (g, a, b, false, look); break;
            case Kind::supply: parts::wire (g, a, b, parts::WireKind::supply, 0.0f); break;
            // These have no symbol of their own here, so a plain wire keeps the path closed.
            case Kind::transformer:
            case Kind::number: signal (a, b); break;
            case Kind::toggle: parts::toggle (g, a, b, c.value > 0.5, look); break;
            case Kind::diode: parts::diode (g, a, b, isLed (c), look); break;
            // Transistors and amplifiers are drawn around one point. A slot with two different
            // ends gets a wire instead of the symbol.
            case Kind::transistor: a == b ? parts::transistor (g, a, 18, look) : signal (a, b); break;
            case Kind::amplifier: a == b ? parts::opAmp (g, a, 20, look) : signal (a, b); break;
            case Kind::inductor: parts::inductor (g, a, b, look); break;
        }
    }

    void label (const schematic::Component& c, Area l, juce::Justification justification) const
    {
        if (l.isEmpty())
            return;
        const auto value = lay::valueText (c);
        const auto valueColour = c.id == selectedPart ? theme::accent : c.edited ? theme::solo : theme::textSecondary;
        // A low label area puts designator and value side by side, centred as a pair. With widths
        // 20 and 30 in an area 60 wide centred at x = 100, the pair is 50 wide and starts at 75,
        // and the value starts at 95. If the area is only 40 wide, the designator keeps its 20 and
        // the value is left with 20.
        if (l.getHeight() < 20)
        {
            const float dw = std::ceil (font (10.5f, true).getStringWidthFloat (c.designator)) + 5;
            const float vw = std::ceil (font (10.5f, false).getStringWidthFloat (value)) + 2;
            const float pair = std::min (dw + vw, l.getWidth());
            const float designatorWidth = std::min (pair, dw);
            const float x = l.getCentreX() - pair / 2;
            g.setColour (stateColour (c));
            g.setFont (font (10.5f, true));
            plugins::ui::RecordedText::draw (g, c.designator, Area (x, l.getY(), designatorWidth, l.getHeight()),
                                             juce::Justification::centredLeft, false);
            g.setColour (valueColour);
            g.setFont (font (10.5f, false));
            plugins::ui::RecordedText::draw (
                g, value, Area (x + designatorWidth, l.getY(), pair - designatorWidth, l.getHeight()),
                juce::Justification::centredLeft, false);
            return;
        }
        // A taller area is split into two halves, designator above value. The caller's
        // justification counts only for left, centre or right.
        const auto horizontal = justification.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred;
        g.setColour (stateColour (c));
        g.setFont (font (11, true));
        plugins::ui::RecordedText::draw (g, c.designator, l.withHeight (l.getHeight() / 2), horizontal, false);
        g.setColour (valueColour);
        g.setFont (font (10.5f, false));
        plugins::ui::RecordedText::draw (g, value, l.withTrimmedTop (l.getHeight() / 2), horizontal, false);
    }

    // A placed part at x: a wire where it is missing, else highlight, drawing and label.
    void placed (const lay::Slot& s, float x) const
    {
        // Slot positions count from the section's left edge, so only x is shifted; y is the same
        // for all sections.
        const Point a = s.a.translated (x, 0), b = s.b.translated (x, 0);
        if (! s.present())
        {
            // The wire closes the gap, so a stage without this part still shows an unbroken signal
            // path.
            signal (a, b);
            return;
        }
        const auto& c = part (s);
        if (c.id == selectedPart)
        {
            // Painted before the part, since it would otherwise cover the symbol.
            g.setColour (theme::accentSoft);
            g.fillRoundedRectangle (lay::boxOf (s).translated (x, 0).expanded (2), 4);
        }
        drawPart (c, a, b);
        label (c, s.label.translated (x, 0), s.justification);
    }

    // Draws a tube stage from the input at (0, 170) to the tube near x = 150. The output leaves at
    // x = 262, or at x = 392 when a follower makes the stage wide. The wire ends are fixed numbers
    // that have to meet the slots from lay::stageSlots(), so a moved slot needs its wires moved
    // here too.
    void stage (const lay::StageSlots& st, float x) const
    {
        auto at = [x] (float px, float py) { return Point (x + px, py); };
        // The capacitor sits above the series resistor, in parallel: both verticals tap the signal
        // line at x = 8 and x = 56.
        if (st.seriesCapacitor.present())
        {
            signal (at (8, 170), at (8, 146));
            signal (at (56, 170), at (56, 146));
            placed (st.seriesCapacitor, x);
        }
        signal (at (0, 170), at (8, 170));
        placed (st.seriesResistor, x);
        signal (at (56, 170), at (72, 170));
        // Branches off the signal line at x = 64 and runs down to its own ground.
        if (st.shunt.present())
        {
            joint (at (64, 170));
            placed (st.shunt, x);
            signal (at (64, 170), at (64, 204));
            ground (at (64, 258));
        }
        // Taps the shunt branch at y = 204 and goes left to x = 30, where it gets a separate
        // ground.
        if (st.shuntCapacitor.present())
        {
            joint (at (64, 204));
            placed (st.shuntCapacitor, x);
            signalPath ({ at (64, 204), at (30, 204), at (30, 262) });
            ground (at (30, 292));
        }
        placed (st.gridStopper, x);
        signal (at (118, 170), at (124, 170));
        placed (st.tube, x);
        signal (at (150, 144), at (150, 110));
        // The node that the plate part, the optional plate capacitor and the way to the output
        // share.
        joint (at (150, 110));
        placed (st.plate, x);
        placed (st.supply, x);
        if (st.plateCapacitor.present())
        {
            joint (at (170, 110));
            placed (st.plateCapacitor, x);
            ground (at (170, 137));
        }
        // Without a follower the coupling part is fed straight from the plate node, then the path
        // steps down to the signal line at y = 170.
        if (! st.wide)
        {
            signal (at (150, 110), at (186, 110));
            placed (st.coupling, x);
            signalPath ({ at (226, 110), at (244, 110), at (244, 170), at (262, 170) });
        }
        else
        {
            // Same flags as for a part that can't be edited. It is used for the symbols below that
            // have no component in the description.
            const parts::Look fixed { false, false, true, level.level, level.drive };
            signalPath ({ at (150, 110), at (244, 110), at (244, 170), at (270, 170) });
            signal (at (292, 148), at (292, 66));
            parts::wire (g, at (292, 66), at (292, 58), parts::WireKind::supply, 0.0f);
            parts::supplyTerminal (g, at (292, 58), fixed);
            signal (at (292, 192), at (292, 210));
            joint (at (292, 210));
            // Drawn from a constant and not from a slot, so no label or selection goes with it.
            parts::resistor (g, at (292, 210), at (292, 262), 100000.0, fixed);
            ground (at (292, 264));
            // Gives the highlight and the label; the tube symbol itself is drawn right after at a
            // fixed place. A wide stage has to come with a follower, since part() below does not
            // check the slot.
            placed (st.follower, x);
            const auto& follower = part (st.follower);
            parts::tube (g, at (292, 170), 22, false, false,
                         { follower.id == selectedPart, follower.edited, false, level.level, level.drive });
            signal (at (292, 210), at (330, 210));
            placed (st.coupling, x);
            signalPath ({ at (366, 210), at (380, 210), at (380, 170), at (392, 170) });
        }
        if (st.screen.present())
        {
            signal (at (168.2f, 178), at (186, 200));
            placed (st.screen, x);
        }
        signal (at (150, 196), at (150, 210));
        placed (st.cathode, x);
        ground (at (150, 264));
        // The capacitor hangs on the switch, so without a switch the whole branch is left out,
        // even if a capacitor is present.
        if (st.bypassSwitch.present())
        {
            joint (at (150, 210));
            placed (st.bypassSwitch, x);
            signal (at (184, 210), at (190, 210));
            if (st.bypassCapacitor.present())
                placed (st.bypassCapacitor, x);
            else
            {
                // A dashed line marks the open place of the missing capacitor, where a solid wire
                // would look like a short from cathode to ground.
                g.setColour (theme::textDisabled);
                const float dashes[] { 3.0f, 3.0f };
                g.drawDashedLine ({ at (190, 210), at (190, 262) }, dashes, 2, 1.0f);
            }
            signal (at (190, 262), at (150, 262));
        }
    }

    // The input runs to a rail at x = 22. From there the treble branch goes up to y = 88, while
    // the bass and mid branches leave at y = 222 and y = 272 for the pots at x = 172. The output
    // is taken beside the treble pot and returns to y = 170. As in stage(), these numbers must
    // match the slots.
    void toneStack (const lay::ToneSlots& t, float x) const
    {
        auto at = [x] (float px, float py) { return Point (x + px, py); };
        signal (at (0, 170), at (22, 170));
        joint (at (22, 170));
        signal (at (22, 170), at (22, 88));
        placed (t.trebleCap, x);
        signal (at (132, 88), at (172, 88));
        placed (t.treblePot, x);
        signalPath ({ at (189, 155), at (252, 155), at (252, 170), at (272, 170) });
        placed (t.slope, x);
        joint (at (22, 222));
        signal (at (22, 222), at (70, 222));
        placed (t.bassCap, x);
        signal (at (124, 222), at (172, 222));
        joint (at (172, 222));
        placed (t.bassPot, x);
        signalPath ({ at (22, 222), at (22, 272), at (70, 272) });
        placed (t.midCap, x);
        signal (at (124, 272), at (172, 272));
        joint (at (172, 272));
        placed (t.midPot, x);
        ground (at (172, 318));
    }

    // Uses the colour already set on g, so the caller has to set it first. All lengths are shares
    // of the radius r, which keeps the proportions at any size.
    void plainTransistor (Point c, float r) const
    {
        g.drawEllipse (c.x - r, c.y - r, 2 * r, 2 * r, 1.4f);
        g.drawLine (c.x - 0.3f * r, c.y - 0.55f * r, c.x - 0.3f * r, c.y + 0.55f * r, 2.0f);
        g.drawLine (c.x - r, c.y, c.x - 0.3f * r, c.y, 1.4f);
        g.drawLine (c.x - 0.3f * r, c.y - 0.2f * r, c.x + 0.45f * r, c.y - 0.8f * r, 1.4f);
        g.drawLine (c.x - 0.3f * r, c.y + 0.2f * r, c.x + 0.45f * r, c.y + 0.8f * r, 1.4f);
    }

    // Like plainTransistor() it takes the current colour of g. The short strokes are the minus
    // sign at the upper input and the plus sign at the lower one.
    void plainOpAmp (Point c, float r) const
    {
        juce::Path triangle;
        triangle.addTriangle (c.x - r, c.y - r, c.x - r, c.y + r, c.x + r, c.y);
        g.strokePath (triangle, juce::PathStrokeType (1.4f));
        g.drawLine (c.x - 0.75f * r, c.y - 0.45f * r, c.x - 0.35f * r, c.y - 0.45f * r, 1.0f);
        g.drawLine (c.x - 0.75f * r, c.y + 0.45f * r, c.x - 0.35f * r, c.y + 0.45f * r, 1.0f);
        g.drawLine (c.x - 0.55f * r, c.y + 0.25f * r, c.x - 0.55f * r, c.y + 0.65f * r, 1.0f);
    }

    // Fills the space from x + 20 to x + 64 that group() leaves open in the signal line, which is
    // why the centre is at x + 42.
    void symbol (const schematic::Section& s, float x) const
    {
        const parts::Look look { false, false, false, level.level, level.drive };
        const Point c { x + 42, 170 };
        // Blends the section's tint 40 % towards the text colour for the shapes drawn here without
        // a Look.
        const auto plain = tintFor (s.type).interpolatedWith (theme::textPrimary, 0.4f);
        switch (s.type)
        {
            case Type::jack: parts::jack (g, c); break;
            case Type::stage:
            case Type::phaseInverter: parts::tube (g, c, 20, false, false, look); break;
            case Type::gainControl:
            case Type::toneStack:
            case Type::master: parts::potentiometer (g, { x + 20, 170 }, { x + 64, 170 }, look); break;
            case Type::powerTubes: parts::tube (g, c, 22, true, true, look); break;
            case Type::powerSupply: parts::diode (g, { x + 20, 170 }, { x + 64, 170 }, false, look); break;
            case Type::outputTransformer: parts::transformer (g, { x + 17, 150, 50, 40 }, look); break;
            case Type::speaker: parts::speaker (g, { x + 19, 147, 46, 46 }, look); break;
            case Type::pedalCircuit:
            {
                g.setColour (plain);
                // The first transistor, amplifier or supply in the section's order decides the
                // symbol, so the order of the components matters. If none of these occurs, the
                // loop ends and a plain box is drawn.
                for (int index : s.components)
                {
                    const auto kind = d.components[(size_t)index].kind;
                    if (kind == Kind::transistor)
                        return plainTransistor (c, 18);
                    if (kind == Kind::amplifier)
                        return plainOpAmp (c, 18);
                    if (kind == Kind::supply)
                    {
                        g.drawLine (x + 33, 156, x + 51, 156, 2.2f);
                        g.drawLine (x + 42, 156, x + 42, 184, 1.4f);
                        ground ({ x + 42, 184 });
                        return;
                    }
                }
                g.drawRoundedRectangle (x + 22, 156, 40, 28, 4, 1.4f);
                break;
            }
            case Type::block:
            {
                const Area box { x + 20, 155, 44, 30 };
                g.setColour (plain);
                g.drawRoundedRectangle (box, 5, 1.4f);
                g.setFont (font (10, true));
                plugins::ui::RecordedText::draw (g, "DSP", box, juce::Justification::centred, false);
                break;
            }
        }
    }

    // Draws a part as a card: symbol on the left, designator and value on the first line, the name
    // below. All of it derives from the card's rectangle, and widths are held at zero or more for
    // very narrow cards.
    void rowCard (const schematic::Component& c, Area card) const
    {
        const bool selected = c.id == selectedPart;
        const float x = card.getX(), y = card.getY(), w = card.getWidth(), h = card.getHeight(), cy = y + h / 2;
        g.setColour (selected ? theme::accentSoft : theme::backgroundElevated);
        g.fillRoundedRectangle (card, 5);
        if (selected)
        {
            g.setColour (theme::accent);
            g.drawRoundedRectangle (x + 0.5f, y + 0.5f, w - 1, h - 1, 5, 1.0f);
        }
        // The edited flag stays false here; the colour of the designator and value shows an edit
        // instead.
        const parts::Look look { false, false, ! c.editable, level.level, level.drive };
        // The symbol takes x + 6 to x + 36 with its centre at x + 21; the text starts at x + 44.
        const Point a { x + 6, cy }, b { x + 36, cy }, centre { x + 21, cy };
        switch (c.kind)
        {
            case Kind::resistor: parts::resistor (g, a, b, c.value, look); break;
            case Kind::capacitor: parts::capacitor (g, a, b, c.value, look); break;
            case Kind::potentiometer: parts::potentiometer (g, a, b, look); break;
            case Kind::preampTube: parts::tube (g, centre, 10, false, false, look); break;
            case Kind::powerTube: parts::tube (g, centre, 10.5f, true, true, look); break;
            case Kind::rectifier: parts::diode (g, a, b, false, look); break;
            case Kind::supply: parts::supplyTerminal (g, centre, look); break;
            case Kind::transformer: parts::transformer (g, { x + 8, cy - 9, 26, 18 }, look); break;
            case Kind::toggle: parts::toggle (g, a, b, c.value > 0.5, look); break;
            case Kind::diode: parts::diode (g, a, b, isLed (c), look); break;
            case Kind::transistor: parts::transistor (g, centre, 11, look); break;
            case Kind::amplifier: parts::opAmp (g, centre, 11, look); break;
            case Kind::inductor: parts::inductor (g, a, b, look); break;
            case Kind::number: parts::valueTag (g, { x + 7, cy - 8, 28, 16 }, look); break;
        }
        const float t = std::max (0.0f, w - 44);
        const auto value = lay::valueText (c);
        // The value takes what the designator leaves, and at least 60 % of the line.
        const float designatorWidth =
            std::ceil (font (lay::cardLineFontHeight, true).getStringWidthFloat (c.designator)) + 6;
        // A card 144 wide has t = 100. With a designator width of 26 the limit is max(60, 70) =
        // 70, so a long value gets 70 and the designator its full 26. With a designator width of
        // 50 the limit is max(60, 46) = 60, and the designator is squeezed into 36.
        const float vw = std::min (std::ceil (font (lay::cardLineFontHeight, false).getStringWidthFloat (value)) + 6,
                                   std::max (0.6f * t, t - 4 - designatorWidth));
        g.setColour (stateColour (c));
        g.setFont (font (lay::cardLineFontHeight, true));
        plugins::ui::RecordedText::draw (g, c.designator, Area (x + 44, y + 4, std::max (0.0f, t - 4 - vw), 15),
                                         juce::Justification::centredLeft, true);
        g.setColour (selected ? theme::accent : c.edited ? theme::solo : theme::textPrimary);
        g.setFont (font (lay::cardLineFontHeight, false));
        // Limits the value once more to the line itself, then places it flush right, 4 units
        // before the end of the text area.
        const float valueWidth = std::min (std::max (0.0f, t - 4), vw);
        plugins::ui::RecordedText::draw (g, value,
                                         Area (x + 44 + std::max (0.0f, t - 4) - valueWidth, y + 4, valueWidth, 15),
                                         juce::Justification::centredRight, true);
        g.setColour (theme::textSecondary);
        g.setFont (font (lay::cardNameFontHeight, false));
        plugins::ui::RecordedText::draw (g, c.name, Area (x + 44, y + 19, t, std::max (0.0f, h - 23)),
                                         juce::Justification::centredLeft, true);
    }

    void group (const schematic::Section& s, float x, float w) const
    {
        // The signal line stops at x + 20 and goes on at x + 64, so that it doesn't run through
        // the symbol.
        signal ({ x, 170 }, { x + 20, 170 });
        signal ({ x + 64, 170 }, { x + w, 170 });
        symbol (s, x);
        for (const auto& card : lay::groupCards (d, s))
            if (card.present())
                rowCard (part (card), card.label.translated (x, 0));
    }

    // Paints a device that comes with its own wiring. Wires, dots, grounds, rails and slots are
    // already in drawing coordinates, so there is no section offset.
    void pedalDrawing() const
    {
        parts::board (g, lay::pedalBoard (d), juce::Colour (0xff53c6a2), false);
        g.setColour (theme::textPrimary);
        g.setFont (font (12.5f, true));
        plugins::ui::RecordedText::draw (g, d.title, Area (19, 8, 220, 32), juce::Justification::centredLeft, true);
        // Each polyline is drawn point to point; one with fewer than two points draws nothing.
        for (const auto& polyline : d.wires)
            for (size_t i = 1; i < polyline.size(); ++i)
                signal (polyline[i - 1], polyline[i]);
        for (auto p : d.dots)
            joint (p);
        for (auto p : d.grounds)
            ground (p.translated (0, 2));
        for (const auto& rail : d.rails)
        {
            // The sign puts bar and text on the same side of the connection. For a rail at y = 100
            // the bar is at 106 with text from 108 to 121 if below, else at 94 with text from 79
            // to 92.
            const float s = rail.below ? 6.0f : -6.0f;
            const auto p = rail.at;
            signal (p, { p.x, p.y + s });
            g.setColour (theme::textSecondary);
            g.drawLine (p.x - 9, p.y + s, p.x + 9, p.y + s, 2.2f);
            g.setColour (juce::Colour (0xffb08cff));
            g.setFont (font (10, true));
            plugins::ui::RecordedText::draw (g, rail.text,
                                             Area (p.x - 30, rail.below ? p.y + s + 2 : p.y + s - 15, 60, 13),
                                             juce::Justification::centred, false);
        }
        const std::pair<Point, const char*> jacks[] { { d.input, "Input" }, { d.output, "Output" } };
        for (const auto& [p, text] : jacks)
        {
            parts::jack (g, p);
            g.setColour (theme::textSecondary);
            g.setFont (font (10, false));
            plugins::ui::RecordedText::draw (g, TRANS (text), Area (p.x - 30, p.y + 12, 60, 13),
                                             juce::Justification::centred, false);
        }
        // Parts come last, so their symbols lie on top of the wires.
        for (const auto& s : lay::pedalSlots (d))
            placed (s, 0);
    }
};
} // namespace

// Measures the empty description, so that painting and hit tests have a layout before the first
// setDescription().
SchematicCanvas::SchematicCanvas() { remeasure(); }

Point SchematicCanvas::toScreen (Point p) const noexcept { return { p.x * zoom + offsetX, p.y * zoom + offsetY }; }

// The inverse of toScreen(): with zoom 2 and offset 10, drawing x = 50 shows at 110, and (110 -
// 10) / 2 is 50 again. The zoom must not be zero; the methods here that set it clamp it to a
// positive range.
Point SchematicCanvas::toDrawing (Point p) const noexcept { return { (p.x - offsetX) / zoom, (p.y - offsetY) / zoom }; }

// The flag says whether gaps are on show, so this has to run after a change of dropGaps as well as
// of the description.
void SchematicCanvas::remeasure() { measured = lay::measure (description, ! dropGaps.isEmpty()); }

// The selection survives a new description as long as its ids still exist, so an edit of a value
// doesn't deselect the part. Neither selection callback is called.
void SchematicCanvas::setDescription (schematic::Description d)
{
    description = std::move (d);
    if (description.find (selectedPart) == nullptr)
        selectedPart.clear();
    if (description.findSection (selectedSection) == nullptr)
        selectedSection.clear();
    remeasure();
    clampOffset();
    repaint();
}

// Levels rise at once and fall slowly. From 0.5 with a fresh 0.2 the shown level becomes max(0.2,
// 0.42) = 0.42, while a fresh 0.9 is taken over directly. How long a fade lasts depends on how
// often this is called.
void SchematicCanvas::setActivity (const CircuitActivity& activity)
{
    bool changed = false;
    auto fade = [&] (float& shown, std::optional<float> fresh)
    {
        const float candidate = fresh ? std::max (*fresh, smoothing * shown) : smoothing * shown;
        // A fade step is 16 % of the level, so below about 0.025 a step is under visibleChange and
        // asks for no repaint of its own. The stored level still goes on falling.
        changed = changed || std::abs (candidate - shown) > visibleChange;
        shown = candidate < levelFloor ? 0.0f : candidate;
    };
    // Goes over the sections already known, so one that is missing from the new activity fades out
    // instead of freezing at its last level.
    for (auto& [id, shown] : shownLevels)
    {
        const auto fresh = activity.sections.find (id);
        const bool has = fresh != activity.sections.end();
        fade (shown.level, has ? std::optional<float> (fresh->second.level) : std::nullopt);
        fade (shown.drive, has ? std::optional<float> (fresh->second.drive) : std::nullopt);
    }
    // Only ids seen for the first time are inserted here; emplace leaves the levels faded above
    // untouched.
    for (const auto& [id, level] : activity.sections)
        if (shownLevels.emplace (id, level).second)
            changed = changed || level.level > visibleChange || level.drive > visibleChange;
    if (changed)
        repaint();
}

void SchematicCanvas::setGaps (const juce::StringArray& gaps)
{
    dropGaps = gaps;
    // The old name may not be in the new list, and a stale one could be taken as the drop target
    // in mouseUp().
    hoveredGap.clear();
    remeasure();
    clampOffset();
    repaint();
}

void SchematicCanvas::setDropGaps (const juce::StringArray& gaps)
{
    // Setting an equal list again would clear the hovered gap and measure for nothing.
    if (gaps != dropGaps)
        setGaps (gaps);
}

// Sets the selection from outside without calling onSelect, so an owner that calls this from its
// own handler gets no echo.
void SchematicCanvas::select (const juce::String& partId, const juce::String& sectionId)
{
    selectedPart = partId;
    selectedSection = sectionId;
    repaint();
}

// Scrolls sideways just far enough to bring the part inside a margin of 24 pixels; an unknown id
// changes nothing.
void SchematicCanvas::reveal (const juce::String& partId)
{
    for (const auto& box : measured.parts)
        if (description.components[(size_t)box.component].id == partId)
        {
            // The left edge is tested first, so a part that overhangs both sides shows its start.
            // In a view 400 wide the right limit is 24 + 352 = 376: a part ending at 500 moves the
            // offset by -124.
            const float left = box.box.getX() * zoom + offsetX, right = box.box.getRight() * zoom + offsetX;
            const float w = (float)getWidth();
            if (left < 24)
                offsetX += 24 - left;
            else if (right > 24 + std::max (0.0f, w - 48))
                offsetX -= right - (24 + std::max (0.0f, w - 48));
            // At the ends of the drawing this may take back part of the margin.
            clampOffset();
            repaint();
            return;
        }
}

// Centres a drawing that fits and otherwise keeps its edges from leaving the view. For a view 400
// wide, a drawing of 300 gets offset 50, and one of 1000 may move between -608 and 8. The clamp
// runs only when the drawing is too large, which also guarantees that its lower bound is below its
// upper one.
void SchematicCanvas::clampOffset()
{
    const float w = (float)getWidth(), h = (float)getHeight();
    const float W = measured.width * zoom, H = measured.height * zoom;
    offsetX = w - 16 >= W ? std::max (8.0f, (w - W) / 2) : std::clamp (offsetX, w - W - 8, 8.0f);
    offsetY = H <= h - 8 ? std::max (4.0f, (h - H) / 2) : std::clamp (offsetY, h - H - 4, 4.0f);
}

// Zooms around the middle of the view. With width 400, offset -100 and zoom 1 the middle shows
// drawing x = 300; at zoom 2 the offset becomes 200 - 600 = -400, so 300 stays there, unless the
// limits pull it back.
void SchematicCanvas::zoomBy (float factor)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    const float next = std::clamp (zoom * factor, minimumZoom, maximumZoom);
    const float W = measured.width * next, H = measured.height * next;
    offsetX = w - 16 >= W ? std::max (8.0f, (w - W) / 2)
                          : std::clamp (w / 2 - (w / 2 - offsetX) / zoom * next, w - W - 8, 8.0f);
    offsetY = h - 8 >= H ? std::max (4.0f, (h - H) / 2)
                         : std::clamp (h / 2 - (h / 2 - offsetY) / zoom * next, h - H - 4, 4.0f);
    // Assigned last, because both offsets above still divide by the old zoom.
    zoom = next;
    repaint();
}

void SchematicCanvas::zoomToFit()
{
    const float w = (float)getWidth(), h = (float)getHeight();
    if (measured.width <= 0 || measured.height <= 0 || w <= 0)
        return;
    // Margins are 4 pixels above and below and 8 at each side. With height 400 in a view of 408
    // and width 2000 in a view of 1216, the scales are 1.0 and 0.6. At 0.6 the smallest text is
    // 5.7 pixels, under the 9 required, so the height alone decides and the zoom is 1.0.
    const float whole = std::min ((h - 8) / measured.height, (w - 16) / measured.width);
    // Too small to read: the first section fills the height, from the left, and the rest scrolls.
    const float fit = whole * smallestText >= readableText ? whole : (h - 8) / measured.height;
    zoom = std::clamp (fit, minimumZoom, 1.6f);
    // A drawing wider than the view starts at its left edge, so the reader begins at the input
    // side.
    offsetX = w - 16 >= zoom * measured.width ? std::max (8.0f, (w - zoom * measured.width) / 2) : 8.0f;
    offsetY = h - 8 >= zoom * measured.height ? std::max (4.0f, (h - zoom * measured.height) / 2) : 4.0f;
    repaint();
}

// Unlike zoomToFit() this ignores the width and uses a narrower zoom range, so a long circuit
// usually has to be scrolled sideways.
void SchematicCanvas::zoomToHeight()
{
    const float w = (float)getWidth(), h = (float)getHeight();
    if (measured.width <= 0 || measured.height <= 0 || h <= 0)
        return;
    zoom = std::clamp ((h - 8) / measured.height, 0.6f, 1.45f);
    offsetX = w - 16 >= zoom * measured.width ? std::max (8.0f, (w - zoom * measured.width) / 2) : 8.0f;
    offsetY = h - 8 >= zoom * measured.height ? std::max (4.0f, (h - zoom * measured.height) / 2) : 4.0f;
    repaint();
}

// Keeps the zoom; only the offset has to fit the new size.
void SchematicCanvas::resized() { clampOffset(); }

void SchematicCanvas::paintChassis (juce::Graphics& g)
{
    // The chassis fills the whole canvas with a gradient and stripes, blended pixel by pixel: made
    // once per size as an opaque image, a paint copies it instead.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The cached image is sized in physical pixels, so at a display scale of 1.5 a canvas 400 wide
    // gets an image 600 wide and stays sharp.
    const int width = juce::roundToInt ((float)getWidth() * scale),
              height = juce::roundToInt ((float)getHeight() * scale);
    if (width <= 0 || height <= 0)
        return;
    // The size check also catches a move to a display with another scale, because that changes the
    // pixel size.
    if (chassisImage.getWidth() != width || chassisImage.getHeight() != height)
    {
        // Not cleared on creation, since the chassis painted next covers the full bounds.
        chassisImage = juce::Image (juce::Image::RGB, width, height, false);
        juce::Graphics chassis (chassisImage);
        chassis.addTransform (juce::AffineTransform::scale (scale));
        parts::chassis (chassis, getLocalBounds().toFloat());
    }
    // At scale 1 the pixels are copied directly. Otherwise the image is scaled by the inverse, so
    // that its pixels land one to one on the display's.
    if (scale == 1.0f)
        g.drawImageAt (chassisImage, 0, 0);
    else
        g.drawImageTransformed (chassisImage, juce::AffineTransform::scale (1.0f / scale));
}

void SchematicCanvas::paint (juce::Graphics& g)
{
    paintChassis (g);
    if (description.sections.empty())
    {
        g.setColour (theme::textSecondary);
        g.setFont (font (13, false));
        plugins::ui::RecordedText::draw (g, TRANS ("This device has no circuit to show."), getLocalBounds(),
                                         juce::Justification::centred, true);
        return;
    }
    {
        // Ends the drawing transform before the drag label below, which is placed in view
        // coordinates and keeps its size at any zoom.
        juce::Graphics::ScopedSaveState state (g);
        // Scale first and then shift, the same mapping as toScreen(); if the two differed, clicks
        // would miss what is painted.
        g.addTransform (juce::AffineTransform::scale (zoom).translated (offsetX, offsetY));
        if (lay::hasDrawing (description))
            Painter { g, description, selectedPart }.pedalDrawing();
        else
            paintSections (g);
        paintGaps (g);
    }
    if (sectionDragActive)
        if (const auto* moving = description.findSection (pressedSection))
        {
            // Centred on the pointer and above it, from y - 34 to y - 10, so the cursor doesn't
            // hide the title.
            const Area ghost { dragPosition.x - 75, dragPosition.y - 22 - 12, 150, 24 };
            g.setColour (theme::accent.withAlpha (0.9f));
            g.fillRoundedRectangle (ghost, 5);
            g.setColour (juce::Colours::white);
            g.setFont (font (12, true));
            plugins::ui::RecordedText::draw (g, moving->title, ghost.reduced (6, 0), juce::Justification::centred,
                                             true);
        }
}

void SchematicCanvas::paintSections (juce::Graphics& g)
{
    Painter painter { g, description, selectedPart };
    const auto& boxes = measured.sections;
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        const auto& section = description.sections[(size_t)boxes[i].section];
        const auto box = boxes[i].box;
        const float x = box.getX(), w = box.getWidth();
        // A section without a recorded level is painted with the default one.
        const auto shown = shownLevels.find (section.id);
        painter.level = shown != shownLevels.end() ? shown->second : CircuitActivity::Level {};
        parts::board (g, box, tintFor (section.type), section.id == selectedSection);
        g.setColour (theme::textPrimary);
        g.setFont (font (lay::titleFontHeight, true));
        plugins::ui::RecordedText::drawWrapped (g, section.title, lay::titleBox (x, w).toNearestInt(),
                                                juce::Justification::centredLeft);
        const auto arrangement = lay::arrangementFor (description, section);
        if (section.subtitle.isNotEmpty())
        {
            g.setColour (theme::textSecondary);
            g.setFont (font (lay::subtitleFontHeight, false));
            // A stage has a fixed line at y = 312 for its subtitle, cut to the width. The other
            // arrangements wrap it in a box of their own.
            if (arrangement == lay::Arrangement::stage)
                plugins::ui::RecordedText::draw (g, section.subtitle, Area (x + 10, 312, std::max (0.0f, w - 16), 20),
                                                 juce::Justification::centredLeft, true);
            else
                plugins::ui::RecordedText::drawWrapped (g, section.subtitle, lay::subtitleBox (x, w).toNearestInt(),
                                                        juce::Justification::topLeft);
        }
        switch (arrangement)
        {
            case lay::Arrangement::stage: painter.stage (lay::stageSlots (description, section), x); break;
            case lay::Arrangement::toneStack: painter.toneStack (lay::toneSlots (description, section), x); break;
            case lay::Arrangement::group: painter.group (section, x, w); break;
        }
        // The link to the next section uses the level of the section it leaves, since
        // painter.level has not moved on yet. The last section has no link.
        if (i + 1 < boxes.size())
            painter.signal ({ x + w, 170 }, { boxes[i + 1].box.getX(), 170 });
    }
}

void SchematicCanvas::paintGaps (juce::Graphics& g)
{
    for (const auto& gap : dropGaps)
    {
        // An empty area means there is no place for this gap in the current layout.
        const auto area = lay::gapArea (description, measured, gap);
        if (area.isEmpty())
            continue;
        const bool hovered = gap == hoveredGap;
        g.setColour (theme::accent.withAlpha (hovered ? 0.5f : 0.16f));
        g.fillRoundedRectangle (area, 7);
        juce::Path outline, dashed;
        outline.addRoundedRectangle (area, 7);
        const float dashes[] { 5.0f, 4.0f };
        // createDashedStroke() returns the dashes as closed shapes, so they are filled and not
        // stroked.
        juce::PathStrokeType (hovered ? 1.8f : 1.2f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (theme::accent.withAlpha (hovered ? 1.0f : 0.75f));
        g.fillPath (dashed);
        const float cx = area.getCentreX();
        g.setColour (hovered ? theme::accent : theme::accent.withAlpha (0.85f));
        // The plus badge is centred on the signal line at y = 170.
        g.fillEllipse (cx - 11, 159, 22, 22);
        g.setColour (juce::Colours::white);
        g.drawLine (cx - 5.5f, 170, cx + 5.5f, 170, 2.0f);
        g.drawLine (cx, 164.5f, cx, 175.5f, 2.0f);
    }
    // Marks the section being dragged at its old place, while its title follows the pointer.
    if (sectionDragActive)
        for (const auto& box : measured.sections)
            if (description.sections[(size_t)box.section].id == pressedSection)
            {
                g.setColour (theme::accent.withAlpha (0.16f));
                g.fillRoundedRectangle (box.box, 8);
                g.setColour (theme::accent);
                g.drawRoundedRectangle (box.box.getX() + 0.5f, box.box.getY() + 0.5f,
                                        std::max (0.0f, box.box.getWidth() - 1),
                                        std::max (0.0f, box.box.getHeight() - 1), 8, 1.6f);
            }
}

// A gap near the pointer takes precedence over a part, for the tooltip and the cursor alike, as it
// does for clicks in mouseUp().
void SchematicCanvas::mouseMove (const juce::MouseEvent& e)
{
    const auto p = toDrawing (e.position);
    if (! dropGaps.isEmpty())
    {
        // The reach of 24 is in drawing units, because p is; on screen it grows with the zoom, to
        // 48 pixels at zoom 2.
        const auto gap = lay::nearestGap (description, measured, dropGaps, p, 24);
        if (gap != hoveredGap)
        {
            hoveredGap = gap;
            repaint();
        }
        if (gap.isNotEmpty())
        {
            setTooltip (TRANS ("Put the block here"));
            setMouseCursor (juce::MouseCursor::PointingHandCursor);
            return;
        }
    }
    // A negative index means that no part is hit.
    const int hit = lay::partAt (measured, p);
    if (hit >= 0)
    {
        const auto& c = description.components[(size_t)hit];
        setTooltip (c.designator + ": " + c.name + " (" + lay::valueText (c) + ")");
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }
    else
    {
        setTooltip ({});
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
}

// Only records where the press began. Whether it becomes a click, a scroll or a section move is
// decided later, by the distance moved.
void SchematicCanvas::mouseDown (const juce::MouseEvent& e)
{
    pressed = true;
    moved = false;
    downPosition = e.position;
    downOffset = { offsetX, offsetY };
    pressedSection.clear();
    sectionDragActive = false;
    // The top 34 units of a section act as its handle. Without the gapsForMove callback no section
    // can be picked up and a drag always scrolls.
    if (gapsForMove)
    {
        const auto p = toDrawing (e.position);
        for (const auto& box : measured.sections)
            if (box.box.contains (p) && p.y - box.box.getY() < 34)
            {
                pressedSection = description.sections[(size_t)box.section].id;
                break;
            }
    }
}

void SchematicCanvas::mouseDrag (const juce::MouseEvent& e)
{
    if (! pressed)
        return;
    if (! moved)
    {
        // Below 5 pixels the press still counts as a click, so a slightly shaky hand doesn't lose
        // the selection.
        if (e.position.getDistanceFrom (downPosition) < 5)
            return;
        if (pressedSection.isNotEmpty())
        {
            const auto gaps = gapsForMove (pressedSection);
            // A section with no place to go falls through to scrolling.
            if (! gaps.isEmpty())
            {
                sectionDragActive = true;
                setGaps (gaps);
            }
        }
        moved = true;
    }
    if (sectionDragActive)
    {
        // The huge radius means that the nearest gap is always the target, however far away the
        // pointer is.
        hoveredGap = lay::nearestGap (description, measured, dropGaps, toDrawing (e.position), 1e9f);
        dragPosition = e.position;
    }
    else
    {
        // Computed from the position and offset at the press and not step by step, so time spent
        // past the clamp limits doesn't shift the drawing against the pointer.
        offsetX = downOffset.x + e.position.x - downPosition.x;
        offsetY = downOffset.y + e.position.y - downPosition.y;
        clampOffset();
    }
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    repaint();
}

void SchematicCanvas::mouseUp (const juce::MouseEvent& e)
{
    pressed = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    if (sectionDragActive)
    {
        sectionDragActive = false;
        // Both are copied before setGaps(), which clears hoveredGap and measures the layout
        // without gaps. The callbacks run last, when the canvas is back in its normal state, as
        // they may set a new description.
        const auto gap = hoveredGap;
        const auto section = pressedSection;
        setGaps ({});
        if (gap.isNotEmpty() && onMoveSection)
            onMoveSection (section, gap);
        // Called after each section drag, even if no gap was chosen, so the owner can end its move
        // mode in one place.
        if (onMoveEnded)
            onMoveEnded();
        return;
    }
    if (moved)
        return;
    const auto p = toDrawing (e.position);
    // While gaps are on show, a click near one reports the gap and leaves the selection alone; a
    // click elsewhere still selects.
    if (! dropGaps.isEmpty())
    {
        const auto gap = lay::nearestGap (description, measured, dropGaps, p, 24);
        if (gap.isNotEmpty())
        {
            if (onGapClicked)
                onGapClicked (gap);
            return;
        }
    }
    // A hit part also selects its section. A click beside the parts selects the section alone, and
    // one on empty ground leaves both ids empty, which clears the selection.
    juce::String partId, sectionId;
    if (const int hit = lay::partAt (measured, p); hit >= 0)
    {
        partId = description.components[(size_t)hit].id;
        sectionId = description.components[(size_t)hit].section;
    }
    else if (const int section = lay::sectionAt (measured, p); section >= 0)
        sectionId = description.sections[(size_t)section].id;
    selectedPart = partId;
    selectedSection = sectionId;
    repaint();
    if (onSelect)
        onSelect (partId, sectionId);
}

// With Command, or Ctrl on Windows and Linux, the wheel zooms around the pointer. Without it the
// stronger of the two wheel axes scrolls sideways, so an ordinary vertical wheel moves along the
// circuit.
void SchematicCanvas::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (e.mods.isCommandDown())
    {
        const float d = wheel.deltaY;
        // The limit lies just above minimumZoom, so a rounding error can't keep the callback from
        // firing at the smallest zoom.
        if (d < 0 && zoom <= 0.351f && onZoomOutAtMinimum)
        {
            onZoomOutAtMinimum();
            return;
        }
        // One event scales by 0.6 to 1.4 at most.
        const float factor = d < -0.4f ? 0.6f : d > 0.4f ? 1.4f : 1 + d;
        const float next = std::clamp (zoom * factor, minimumZoom, maximumZoom);
        // Taken with the old zoom. Pointer 300, offset 100 and zoom 1 give drawing x = 200; at
        // zoom 1.4 the offset becomes 300 - 280 = 20, and 200 is still under the pointer.
        const auto point = toDrawing (e.position);
        offsetX = e.position.x - point.x * next;
        offsetY = e.position.y - point.y * next;
        zoom = next;
    }
    else
        offsetX += 260 * (std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY);
    clampOffset();
    repaint();
}

// Accepts only drags whose description is text starting with "block:"; itemDropped() relies on
// that prefix.
bool SchematicCanvas::isInterestedInDragSource (const SourceDetails& details)
{
    return details.description.toString().startsWith ("block:");
}

void SchematicCanvas::itemDragMove (const SourceDetails& details)
{
    // Any distance counts here as well, so a block held anywhere over the canvas has the nearest
    // gap as its target.
    const auto gap = lay::nearestGap (description, measured, dropGaps, toDrawing (details.localPosition.toFloat()),
                                      1e9f);
    if (gap != hoveredGap)
    {
        hoveredGap = gap;
        repaint();
    }
}

void SchematicCanvas::itemDragExit (const SourceDetails&)
{
    hoveredGap.clear();
    repaint();
}

void SchematicCanvas::itemDropped (const SourceDetails& details)
{
    // Looked up again at the drop point, so the result doesn't depend on the last move event.
    const auto gap = lay::nearestGap (description, measured, dropGaps, toDrawing (details.localPosition.toFloat()),
                                      1e9f);
    hoveredGap.clear();
    repaint();
    // The callback gets the text after the prefix: "block:abc" arrives as "abc". Hover state is
    // cleared before, as the callback may change the layout.
    if (gap.isNotEmpty() && onBlockDropped)
        onBlockDropped (details.description.toString().fromFirstOccurrenceOf ("block:", false, false), gap);
}

} // namespace talvik::ampsim
