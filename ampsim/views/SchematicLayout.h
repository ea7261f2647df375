#pragma once

#include "ampsim/schematic/Description.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Where the schematic canvas puts everything, in drawing coordinates: one row of section boards
// 330 high, or a pedal's fixed drawing as high as its record lays it out. Measuring and painting
// share these functions, so a box that is hit is always what was drawn there. Pure; message thread
// by use, any thread by nature.
namespace talvik::ampsim::schematic::layout
{

using Point = juce::Point<float>;
using Area = juce::Rectangle<float>;

inline constexpr float drawingHeight = 330.0f;

// One part position: from a to b with its label area (empty: no label). component is the index into
// the description's parts, or -1 where the part is missing (drawn as a plain wire, no box).
struct Slot
{
    int component = -1;
    Point a, b;
    Area label;
    juce::Justification justification = juce::Justification::centred;

    bool present() const noexcept { return component >= 0; }
};

// The body (a to b grown by 10, or a 42 square around a single point) joined with the label.
Area boxOf (const Slot& slot);

enum class Arrangement
{
    stage,
    toneStack,
    group,
};

Arrangement arrangementFor (const Description& d, const Section& s);

// A tube stage by place; points relative to the section's origin.
struct StageSlots
{
    bool wide = false; // a cathode follower follows (width 392, else 262)
    Slot seriesCapacitor, seriesResistor, shunt, shuntCapacitor, gridStopper, tube, plate, supply, plateCapacitor,
        follower, coupling, screen, cathode, bypassSwitch, bypassCapacitor;

    float width() const noexcept { return wide ? 392.0f : 262.0f; }
};
StageSlots stageSlots (const Description& d, const Section& s);

// The three-knob stack by the end of the part ids.
struct ToneSlots
{
    Slot trebleCap, treblePot, slope, bassCap, bassPot, midCap, midPot;
    static constexpr float width = 272.0f;
};
ToneSlots toneSlots (const Description& d, const Section& s);

// The row cards of a group section (the card is the box); five per column. A card is 160 wide, or
// as wide as the section's longest texts need beside the 44 of its symbol: the name on its own line,
// designator and value side by side on the line above.
inline constexpr float cardNameFontHeight = 9.5f;
inline constexpr float cardLineFontHeight = 11.0f;
std::vector<Slot> groupCards (const Description& d, const Section& s);
float groupWidth (const Description& d, const Section& s);

// The section's width: its parts' width, or more where its title (in at most two lines) or the
// subtitle over its cards would not show whole words at that width.
float sectionWidth (const Description& d, const Section& s);

// A section's title and the subtitle above a group's or tone stack's parts, in a section at x
// that is w wide; the canvas paints them there at these sizes, wrapped between words.
inline constexpr float titleFontHeight = 12.5f;
inline constexpr float subtitleFontHeight = 10.0f;
Area titleBox (float x, float w);
Area subtitleBox (float x, float w);

// A pedal's fixed drawing: one slot per placed part that matches a part (the last of equal ids).
std::vector<Slot> pedalSlots (const Description& d);
bool hasDrawing (const Description& d);
// The drawing's height: the layout's own, or the row's 330 where it gives none.
float pedalDrawingHeight (const Description& d);
// The board a pedal drawing sits on: 8 below the top, 2 beyond the drawing's bottom, as a row's
// section boards do.
Area pedalBoard (const Description& d);

struct PartBox
{
    int component = 0;
    Area box;
};
struct SectionBox
{
    int section = 0;
    Area box;
};

struct Measured
{
    std::vector<PartBox> parts;
    std::vector<SectionBox> sections;
    float width = 1.0f;
    float height = drawingHeight;
};

// Sections 10 apart, or 40 when drop gaps are shown (room for the gap marks).
Measured measure (const Description& d, bool gapsShown);

// The smallest box containing p (left and top inclusive), the earlier at equal area; -1 for none.
int partAt (const Measured& m, Point p);
// The section index of the first section box containing p; -1 for none.
int sectionAt (const Measured& m, Point p);
// The mark of the gap in front of section `gapId` (empty when that section has no box).
Area gapArea (const Description& d, const Measured& m, const juce::String& gapId);
// The gap whose centre lies horizontally nearest to p, when nearer than `limit`; empty for none.
juce::String nearestGap (const Description& d, const Measured& m, const juce::StringArray& gaps, Point p, float limit);

// The text of a part's value: its choice text, else the engineering notation with its unit.
juce::String valueText (const Component& c);

} // namespace talvik::ampsim::schematic::layout
