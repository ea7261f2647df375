/*
 * Finds parts and sections by exact id with a linear search and returns a pointer into the
 * description's own vectors, so adding or removing elements can leave it dangling.
 */
#include "ampsim/schematic/Description.h"

#include <algorithm>

namespace talvik::ampsim::schematic
{

const Component* Description::find (const juce::String& id) const
{
    const auto found = std::find_if (components.begin(), components.end(),
                                     [&id] (const Component& c) { return c.id == id; });
    return found != components.end() ? &*found : nullptr;
}

Component* Description::find (const juce::String& id)
{
    // Reuses the const search. The cast only takes back the const added by as_const, since this
    // overload runs on a non-const description.
    return const_cast<Component*> (std::as_const (*this).find (id));
}

const Section* Description::findSection (const juce::String& id) const
{
    const auto found = std::find_if (sections.begin(), sections.end(), [&id] (const Section& s) { return s.id == id; });
    return found != sections.end() ? &*found : nullptr;
}

} // namespace talvik::ampsim::schematic
