// The circuit builders' block icons: part pictograms composed on a transparent 96 x 96 view.
#include "ampsim/art/RigArtPalette.h"
#include "ampsim/art/RigVectors.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace talvik::ampsim::vectors
{
namespace
{
// Turns a block id into one pictogram by passing its type name through three drawers in turn. Each
// drawer compares the name with its own list, draws through Parts and Canvas on the first match
// and returns true, or returns false with nothing drawn so that the next may try. Within a drawer
// the order of tests matters where an exact name shares a prefix with a wider test. Shapes are
// painted back to front in fixed coordinates, centred near (48, 48), and related types often share
// a shape and differ in colour or in one added mark.
const juce::Colour outline { 0xff101214 };
const juce::Colour glass { 0xffd8e8f0 };
const juce::Colour amber { 0xffffb020 };
const juce::Colour green { 0xff30c56a };
const juce::Colour lead { 0xffb8bcc2 };
const juce::Colour black1c { 0xff1c1c1c };
const juce::Colour blueCan { 0xff2f5fb3 };
const juce::Colour resistorBody { 0xffd8c39a };
const juce::Colour redGlass { 0xfff04040 };

// Compares whole names and case, unlike the startsWith tests, so "pot" does not match "gain-pot".
bool isOneOf (const juce::String& type, std::initializer_list<const char*> keys)
{
    for (const auto* key : keys)
        if (type == key)
            return true;
    return false;
}

// Points around a centre at the given angles in degrees.
std::vector<juce::Point<float>> ring (float cx, float cy, float r, std::initializer_list<float> degrees)
{
    std::vector<juce::Point<float>> points;
    for (const float d : degrees)
    {
        const float phi = d * std::numbers::pi_v<float> / 180.0f;
        points.emplace_back (cx + r * std::cos (phi), cy + r * std::sin (phi));
    }
    return points;
}

// The wave's box leaves 6 at the sides and 8 above and below inside the screen, and is drawn
// second to lie on it. kind is handed to wave as it is.
void screenWithWave (Parts& parts, const juce::String& kind)
{
    parts.screen ({ 10, 20, 76, 56 });
    parts.wave ({ 16, 28, 64, 40 }, kind, green);
}

// Tubes, pots and passive parts: the amp builder's side of the table.
bool drawValveOrPassive (Parts& parts, Canvas& canvas, const juce::String& type)
{
    // A prefix test: any triode type draws this tube, and one without a tint of its own keeps the
    // plain glass colour, so a new triode needs no entry here.
    if (type.startsWith ("triode-"))
    {
        auto tint = glass;
        if (type == "triode-12at7")
            tint = juce::Colour (0xffb8d8f8);
        else if (type == "triode-12au7")
            tint = juce::Colour (0xfff0d8a8);
        else if (type == "triode-12ay7")
            tint = juce::Colour (0xffc8f0c8);
        parts.tube (48, 80, 34, 66, "noval", tint);
    }
    else if (type == "cathode-follower")
    {
        parts.tube (40, 80, 32, 64, "noval", glass);
        parts.arrow (74, 24, 74, 72, amber);
    }
    else if (type == "cold-clipper")
    {
        parts.tube (32, 80, 30, 62, "noval", glass);
        parts.wave ({ 52, 34, 38, 28 }, "clip", amber);
    }
    else if (type == "power-el34")
        parts.tube (48, 78, 34, 70, "straight", glass);
    else if (type == "power-6l6gc")
        parts.tube (48, 78, 42, 70, "coke", glass);
    else if (type == "power-el84")
        parts.tube (48, 80, 28, 52, "noval", glass);
    else if (type == "power-6v6")
        parts.tube (48, 78, 30, 54, "straight", glass);
    else if (type == "power-kt88")
        parts.tube (48, 78, 46, 72, "shoulder", glass);
    else if (type == "power-kt66")
        parts.tube (48, 78, 46, 72, "coke", juce::Colour (0xffe0e0d0));
    else if (type == "power-push-pull")
    {
        parts.tube (30, 78, 26, 60, "straight", glass);
        parts.tube (66, 78, 26, 60, "straight", glass);
    }
    else if (type == "power-single-ended")
        parts.tube (48, 78, 32, 64, "straight", glass);
    else if (type == "rectifier-tube")
        parts.tube (48, 78, 40, 70, "coke", juce::Colour (0xfff0e0c8));
    else if (type == "tube-matching")
    {
        // Four tubes at x = 18, 38, 58 and 78, each over a green bar. The bars share their top
        // edge and alternate between 4 and 6 high, so the difference shows at the bottom.
        for (int j = 0; j < 4; ++j)
        {
            const float x = 18.0f + 20.0f * static_cast<float> (j);
            parts.tube (x, 60, 16, 40, "straight", glass);
            canvas.rect (x - 7, 72, 14, j % 2 == 0 ? 4.0f : 6.0f, 1).fill (green);
        }
    }
    else if (isOneOf (type, { "pi-long-tail", "pi-cathodyne" }))
    {
        // Both arrows leave the same point, one rising and one falling by 20, for the two outputs
        // of the stage. Just the second arrow's colour tells the two types apart: amber for
        // "pi-long-tail", blue for "pi-cathodyne".
        parts.tube (34, 80, 30, 62, "noval", glass);
        parts.arrow (56, 48, 84, 28, amber);
        parts.arrow (56, 48, 84, 68, type == "pi-long-tail" ? amber : juce::Colour (0xff4aa3ff));
    }
    else if (isOneOf (type, { "gain-pot", "volume-pot", "pot", "presence", "depth", "wet-dry" }))
    {
        // The plain pot types stop here and look alike; "presence", "depth" and "wet-dry" add an
        // amber curve in the strip below the knob.
        parts.pot (48, 42, 24);
        if (type == "presence")
            parts.wave ({ 14, 72, 68, 14 }, "highpass", amber);
        else if (type == "depth")
            parts.wave ({ 14, 72, 68, 14 }, "lowpass", amber);
        else if (type == "wet-dry")
            canvas.path ("M14 84 L48 70 L82 84").stroke (amber, 3).rounded();
    }
    else if (type == "bias-fixed")
    {
        parts.pot (36, 42, 20);
        parts.elko (74, 42, 32, black1c);
    }
    else if (isOneOf (type, { "coupling-cap", "capacitor-film" }))
        parts.filmCap (48, 46, juce::Colour (0xffe8b02a));
    else if (type == "bright-cap")
    {
        parts.filmCap (42, 52, juce::Colour (0xffc0282d));
        // Five angles 72 degrees apart from -90 give a regular pentagon with its tip up at (76,
        // 12).
        canvas.polygon (ring (76, 22, 10, { -90, -18, 54, 126, 198 })).fill (amber);
    }
    else if (type == "capacitor-electrolytic")
        parts.elko (48, 44, 44, blueCan);
    else if (type == "power-supply")
    {
        for (const float x : { 26.0f, 50.0f, 74.0f })
            parts.elko (x, 44, 44, blueCan);
    }
    else if (isOneOf (type, { "cathode-network", "bias-cathode" }))
    {
        // Both types show a resistor beside a can, and the can's colour alone separates them: dark
        // for "bias-cathode", blue for "cathode-network".
        parts.resistor (34, 56, 30, resistorBody);
        parts.elko (72, 44, 36, type == "bias-cathode" ? black1c : blueCan);
    }
    else if (isOneOf (type, { "grid-stopper", "resistor" }))
        parts.resistor (48, 48, 40, resistorBody);
    else if (type == "divider")
    {
        parts.resistor (48, 32, 36, resistorBody);
        parts.resistor (48, 64, 36, resistorBody);
    }
    else if (type == "interstage-filter")
    {
        parts.resistor (34, 36, 28, resistorBody);
        parts.filmCap (60, 66, juce::Colour (0xffe8b02a));
    }
    else if (isOneOf (type, { "tone-stack", "tone-stack-vox", "filter-tone" }))
    {
        // "filter-tone" has to be caught here, ahead of the general "filter-" test below. That
        // test cuts off the prefix and passes the rest on as the wave's name, so "filter-lowpass"
        // asks for "lowpass" and this type would ask for a wave called "tone".
        canvas.rect (8, 24, 80, 52, 4).fill (juce::Colour (0xff1f6a45)).stroke (outline, 1.2f);
        canvas.rect (11, 27, 74, 46, 3).stroke (juce::Colour (0xffc9a54a).withAlpha (0.5f), 1);
        const int n = type == "tone-stack" ? 3 : 2;
        // Centres each pot in an equal share of the 80 wide board, which starts at 8. Three pots
        // land at about 21.3, 48 and 74.7, two at 28 and 68.
        for (int j = 0; j < n; ++j)
            parts.pot ((static_cast<float> (j) + 0.5f) * 80.0f / static_cast<float> (n) + 8.0f, 44, 11);
    }
    else if (type.startsWith ("filter-"))
        screenWithWave (parts, type.fromFirstOccurrenceOf ("filter-", false, false));
    else
        return false;
    return true;
}

// Transformers, loads, sockets, semiconductors and effect blocks.
bool drawBlock (Parts& parts, Canvas& canvas, const juce::String& type)
{
    if (type == "channel-switch")
    {
        canvas.rect (22, 24, 52, 44, 4).fill (blueCan).stroke (outline, 1.2f);
        canvas.rect (22, 24, 52, 12, 4).fill (white.withAlpha (0.2f));
        for (const float x : { 30.0f, 39.0f, 48.0f, 57.0f, 66.0f })
            canvas.line (x, 68, x, 78).stroke (metal, 2);
    }
    else if (isOneOf (type, { "negative-feedback", "feedback" }))
    {
        // Three quarters of a circle of radius 26 around (48, 50), clockwise from its right to its top.
        canvas.path ("M74 50 A26 26 0 1 1 48 24").stroke (amber, 4).rounded();
        // The arrowhead sits on the arc's end at (48, 24) and points right, the direction of
        // clockwise travel at the top of a circle. If the arc's end moves, these points must move
        // with it.
        canvas.polygon ({ { 48, 17 }, { 57, 24 }, { 48, 31 } }).fill (amber);
    }
    else if (type == "output-transformer")
    {
        canvas.rect (18, 26, 60, 44, 3).fill (juce::Colour (0xff3a3d42)).stroke (outline, 1.2f);
        for (int k = 0; k < 10; ++k)
        {
            const float y = 30.0f + 4.0f * static_cast<float> (k);
            canvas.line (20, y, 76, y).stroke (white.withAlpha (0.12f), 1);
        }
        canvas.rect (32, 22, 32, 52, 4).fill (juce::Colour (0xffb87333)).stroke (outline, 1.2f);
        canvas.rect (32, 22, 32, 10, 4).fill (white.withAlpha (0.2f));
    }
    else if (type == "speaker-load")
    {
        canvas.circle (48, 48, 30).fill (juce::Colour (0xff2a2a2a)).stroke (outline, 1.2f);
        canvas.circle (48, 48, 25)
            .fill (canvas.radial ({ juce::Colour (0xff6a5a48), juce::Colour (0xff2a241c) }, 0.4f, 0.4f, 0.8f));
        canvas.circle (48, 48, 8).fill (
            canvas.radial ({ juce::Colour (0xffb8bcc2), juce::Colour (0xff4a4d52) }, 0.35f, 0.35f, 0.8f));
    }
    else if (type == "rectifier-silicon")
    {
        parts.diode (48, 34, black1c, juce::Colour (0xffd8dadd));
        parts.diode (48, 62, black1c, juce::Colour (0xffd8dadd));
    }
    else if (isOneOf (type, { "input", "output" }))
    {
        // Steps of 60 degrees from -90 make a hexagonal nut with a corner at the top; the two
        // circles then form the bushing and the dark hole. Input and output share the picture.
        canvas.polygon (ring (48, 48, 22, { -90, -30, 30, 90, 150, 210 }))
            .fill (canvas.radial ({ juce::Colour (0xffe8eaee), juce::Colour (0xff6a6e74) }, 0.35f, 0.35f, 0.85f))
            .stroke (outline, 1.2f);
        canvas.circle (48, 48, 12).fill (juce::Colour (0xff8e9296));
        canvas.circle (48, 48, 6).fill (juce::Colour (0xff0e0e0e));
    }
    else if (isOneOf (type, { "input-buffer", "output-buffer", "level" }))
    {
        canvas.polygon ({ { 22, 20 }, { 78, 48 }, { 22, 76 } }).fill (juce::Colour (0xff3a3d42)).stroke (outline, 1.5f);
        // Four bars stacked upwards from y = 70 in steps of 12, each 9 high, so 3 remains between
        // them. The top one, j = 3, is red like the peak light of a meter. They start at x = 82,
        // clear of the triangle's tip at 78.
        if (type == "level")
            for (int j = 0; j < 4; ++j)
                canvas.rect (82, 70.0f - 12.0f * static_cast<float> (j), 8, 9, 1)
                    .fill (j < 3 ? green : juce::Colour (0xffc0282d));
    }
    else if (type == "opamp")
        parts.chip (48, 46, 4, 34);
    else if (type == "delay-digital")
        parts.chip (48, 46, 8, 50);
    else if (type == "delay-bbd")
        parts.chip (48, 46, 6, 40);
    else if (isOneOf (type, { "transistor-si", "jfet" }))
        parts.to92 (48, 50, type == "jfet" ? juce::Colour (0xff3a2a1a) : black1c);
    else if (type == "transistor-ge")
    {
        // The legs start at 54, inside the can that ends at 57, and are drawn first so that the
        // can hides their upper ends.
        for (const float x : { 42.0f, 48.0f, 54.0f })
            canvas.line (x, 54, x, 68).stroke (lead, 2);
        canvas.circle (48, 42, 15)
            .fill (canvas.radial ({ juce::Colour (0xffe8eaee), juce::Colour (0xff8e9296) }, 0.35f, 0.35f, 0.8f))
            .stroke (outline, 1.2f);
        // The tab turns around its own centre, (61, 50), which lies about 15.3 from the can's
        // centre. With a can radius of 15 it straddles the rim at the lower right.
        canvas.rect (58, 48, 6, 4, 0).fill (juce::Colour (0xff8e9296)).rotate (45, 61, 50);
    }
    else if (type == "diode-si")
        parts.diode (48, 48, redGlass, black1c);
    else if (type == "diode-ge")
        parts.diode (48, 48, juce::Colour (0xffe8c050), black1c);
    else if (type == "diode-led")
    {
        // One leg ends at 66 and the other at 62, the usual sign of an LED's polarity. They reach
        // up to 46, and the lens over them is translucent, so their tips show through.
        canvas.line (44, 46, 44, 66).stroke (lead, 2);
        canvas.line (52, 46, 52, 62).stroke (lead, 2);
        // The arc spans 39 to 57 with radius 9, exactly half a circle, so it meets the straight
        // sides smoothly.
        canvas.path ("M39 48 L39 34 A9 9 0 0 1 57 34 L57 48 Z")
            .fill (juce::Colour (0xffff3030).withAlpha (0.8f))
            .stroke (outline, 1.2f);
    }
    else if (type == "diode-mosfet")
    {
        parts.to92 (32, 50, black1c);
        parts.to92 (64, 50, black1c);
    }
    else if (type == "diode-asymmetric")
    {
        // One diode above and two below show the unequal count in the two directions that gives
        // the type its name.
        parts.diode (48, 30, redGlass, black1c);
        parts.diode (40, 56, redGlass, black1c);
        parts.diode (56, 74, redGlass, black1c);
    }
    else
        return false;
    return true;
}

// Tried last, so a name that an earlier drawer accepts never gets here.
bool drawEffectBlock (Parts& parts, Canvas& canvas, const juce::String& type)
{
    if (isOneOf (type, { "lfo", "envelope-follower", "modulated-delay", "allpass" }))
    {
        // "envelope-follower" has its own curve and the other three share a sine. "allpass" adds a
        // dashed ring at the screen's centre, while "lfo" and "modulated-delay" come out
        // identical.
        screenWithWave (parts, type == "envelope-follower" ? "envelope" : "sine");
        if (type == "allpass")
            canvas.circle (48, 48, 18).stroke (amber, 2.5f).dashed (5, 4);
    }
    else if (type == "delay-tape")
    {
        for (const float x : { 28.0f, 68.0f })
        {
            canvas.circle (x, 42, 18).fill (juce::Colour (0xff3a2a1a)).stroke (outline, 1.2f);
            canvas.circle (x, 42, 5).fill (metal);
        }
        // The tape runs from the left reel's outer edge, 28 - 18 = 10, down to y = 72 and up to
        // the right reel's, 68 + 18 = 86. Changing the reels means changing this path too.
        canvas.path ("M10 42 L10 72 L86 72 L86 42").stroke (juce::Colour (0xff6a4a2a), 3);
    }
    else if (isOneOf (type, { "photocell", "comp-opto" }))
    {
        // The dark case has to go down before the lamp and the cell so that they lie on it.
        // Without it, the same pair stands for the bare photocell.
        if (type == "comp-opto")
            canvas.rect (8, 22, 80, 52, 6).fill (black1c).stroke (outline, 1.2f);
        canvas.circle (32, 48, 14).fill (amber.withAlpha (0.85f)).stroke (outline, 1.2f);
        canvas.circle (66, 48, 15).fill (juce::Colour (0xffc04030)).stroke (outline, 1.2f);
        canvas.path ("M58 42 L62 54 L66 42 L70 54 L74 42").stroke (juce::Colour (0xffe8e0c8), 2).rounded();
    }
    else if (isOneOf (type, { "comp-fet", "comp-vca" }))
    {
        // The gain element on the left tells the two compressors apart, a transistor or a chip;
        // the falling arrow on the right is common to both.
        if (type == "comp-fet")
            parts.to92 (34, 50, black1c);
        else
            parts.chip (34, 46, 4, 28);
        parts.arrow (60, 26, 82, 66, amber);
    }
    else if (type == "gate")
    {
        canvas.rect (18, 20, 60, 56, 4).stroke (metal, 4);
        // The bars are 12 apart, the same as the distance from the outer ones to the frame at 18
        // and 78. They end at 22 and 74, where the inner edge of the 4 wide frame stroke lies.
        for (const float x : { 30.0f, 42.0f, 54.0f, 66.0f })
            canvas.line (x, 22, x, 74).stroke (amber, 4);
    }
    else if (type == "reverb-spring")
    {
        canvas.rect (8, 30, 80, 36, 4).fill (juce::Colour (0xff3a3d42)).stroke (outline, 1.2f);
        parts.spring (14, 42, 6);
        parts.spring (14, 56, 6);
    }
    else if (type == "reverb-plate")
    {
        canvas.rect (12, 18, 72, 60, 2)
            .fill (canvas.linear ({ juce::Colour (0xffe8eaee), juce::Colour (0xff8e9296) }, true))
            .stroke (outline, 1.2f);
        // Each pass draws the upper and lower fixing on one side, so two passes give the four
        // corners of the plate.
        for (const float x : { 16.0f, 80.0f })
        {
            canvas.circle (x, 22, 2.5f).fill (outline);
            canvas.circle (x, 74, 2.5f).fill (outline);
        }
    }
    else if (type == "reverb-fdn")
    {
        // Tiles of 12 at a pitch of 16 cover 18 to 78, which centres the block in the 96 wide
        // view. The parity of j + k alternates the two blues like a chessboard.
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                canvas.rect (18.0f + 16.0f * static_cast<float> (k), 18.0f + 16.0f * static_cast<float> (j), 12, 12, 2)
                    .fill ((j + k) % 2 == 0 ? juce::Colour (0xff4aa3ff) : juce::Colour (0xff2a5a8a));
    }
    else if (type == "pitch-shift")
    {
        const juce::Colour note { 0xffe8e8ea };
        canvas.ellipse (34, 66, 9, 7).fill (note).rotate (-20, 34, 66);
        // The stem stands at 42, just inside the note head's right end near 43, so the two touch;
        // the flag then starts from the stem's top at (42, 32).
        canvas.line (42, 64, 42, 32).stroke (note, 3);
        canvas.path ("M42 32 q 12 6 10 18").stroke (note, 3).rounded();
        parts.arrow (70, 72, 70, 24, amber);
    }
    else if (type == "mixer")
    {
        for (const float x : { 28.0f, 48.0f, 68.0f })
        {
            canvas.line (x, 18, x, 78).stroke (black1c, 5).rounded();
            // Raises the middle fader to 30 and leaves the outer two at 50. Comparing floats with
            // == works because x takes the very literal 48.0f from the list above and no
            // arithmetic touches it.
            canvas.rect (x - 8, x == 48.0f ? 30.0f : 50.0f, 16, 10, 2).fill (metal).stroke (outline, 1);
        }
    }
    else if (type == "splitter")
    {
        // The first arrow ends at (46, 48), where the other two begin, so the three read as one
        // path that forks evenly up and down by 24.
        parts.arrow (14, 48, 46, 48, amber);
        parts.arrow (46, 48, 82, 24, amber);
        parts.arrow (46, 48, 82, 72, amber);
    }
    else
        return false;
    return true;
}
} // namespace

void drawNodeIcon (Document& document, const juce::String& id)
{
    Canvas canvas (document);
    Parts parts { canvas, outline };
    // Keeps just the part after the last slash, so "a/b/pot" and "pot" give the same icon. An id
    // that ends in a slash leaves an empty type, which matches no test and gets the chip.
    const auto type = id.containsChar ('/') ? id.fromLastOccurrenceOf ("/", false, false) : id;
    // The && chain stops at the first drawer that returns true, so one icon is drawn and the
    // pictures never stack. The fallback is the same chip as for "opamp". A new type whose name
    // begins with "triode-" or "filter-" is taken by the first drawer, so a picture of its own has
    // to be tested for there, ahead of the prefix.
    if (! drawValveOrPassive (parts, canvas, type) && ! drawBlock (parts, canvas, type)
        && ! drawEffectBlock (parts, canvas, type))
        parts.chip (48, 46, 4, 34); // a block added later: the generic chip
}

} // namespace talvik::ampsim::vectors
