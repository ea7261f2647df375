/*
 * Copies a stored drawing, held as a juce::var object, into a Description: size, terminals, dots,
 * grounds, wires, rails and parts. Small helpers read each value and turn a missing or misshapen
 * one into a default, so nothing is reported to the caller. Parts are looked up among the
 * components already in the description, so those must be filled in first.
 */
#include "ampsim/pedals/PedalLayout.h"

namespace talvik::ampsim::schematic
{

namespace
{
juce::Point<float> pointOf (const juce::var& value)
{
    // Exactly two entries are needed: [3, 4, 5] gives (0, 0), just as a missing key does.
    const auto* array = value.getArray();
    if (array == nullptr || array->size() != 2)
        return {};
    return { static_cast<float> (static_cast<double> ((*array)[0])),
             static_cast<float> (static_cast<double> ((*array)[1])) };
}

// A value that is not an array counts as an empty list, so an absent key adds nothing.
template <typename Each>
void forEach (const juce::var& list, Each&& each)
{
    if (const auto* array = list.getArray())
        for (const auto& entry : *array)
            each (entry);
}

int labelSideOf (const juce::var& part)
{
    // A label point wins over a named side. The array's length is not looked at here; pointOf does
    // that when the part is stored.
    if (part["labelAt"].isArray())
        return PlacedPart::atPoint;
    const auto side = part["labelSide"].toString();
    return side == "below" ? PlacedPart::below
        : side == "left"   ? PlacedPart::left
        : side == "right"  ? PlacedPart::right
        : side == "top"    ? PlacedPart::top
                           : PlacedPart::standard;
}
} // namespace

void fillPedalLayout (const juce::var& layout, Description& d)
{
    if (layout.getDynamicObject() == nullptr)
        return;
    d.width = static_cast<float> (static_cast<double> (layout["width"]));
    d.height = static_cast<float> (static_cast<double> (layout["height"]));
    d.input = pointOf (layout["input"]);
    d.output = pointOf (layout["output"]);
    forEach (layout["dots"], [&] (const juce::var& p) { d.dots.push_back (pointOf (p)); });
    forEach (layout["grounds"], [&] (const juce::var& p) { d.grounds.push_back (pointOf (p)); });
    forEach (layout["wires"],
             [&] (const juce::var& wire)
             {
                 // The line is added before its points are read, so a wire without points still
                 // takes a place in the list.
                 auto& line = d.wires.emplace_back();
                 forEach (wire, [&] (const juce::var& p) { line.push_back (pointOf (p)); });
             });
    forEach (layout["rails"],
             [&] (const juce::var& rail)
             {
                 // A real boolean is required: the number 1 or the text "true" counts as false.
                 const auto below = rail["below"];
                 d.rails.push_back (
                     { pointOf (rail["at"]), rail["text"].toString(), below.isBool() && static_cast<bool> (below) });
             });
    forEach (layout["parts"],
             [&] (const juce::var& part)
             {
                 // The exact id, or the id of a diode's or transistor's part: "e1" never draws "e12".
                 const auto wanted = "e" + juce::String (static_cast<int> (part["element"]));
                 const auto found = std::find_if (d.components.begin(), d.components.end(), [&] (const Component& c)
                                                  { return c.id == wanted || c.id.startsWith (wanted + "."); });
                 // An element that got no component has nothing to draw. Otherwise the component's
                 // full id is stored, such as "e4.type" for element 4.
                 if (found == d.components.end())
                     return;
                 d.parts.push_back ({ found->id, pointOf (part["from"]), pointOf (part["to"]), labelSideOf (part),
                                      pointOf (part["labelAt"]) });
             });
}

} // namespace talvik::ampsim::schematic
