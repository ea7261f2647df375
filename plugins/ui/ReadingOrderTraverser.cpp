/*
 * Flattens a component tree into a keyboard focus order and steps through it. Visible, enabled
 * children are grouped into rows, and a recursive walk appends those that want focus, descending
 * into a child right after the child itself. No order is stored: each step forward or back
 * rebuilds the list for the focus container around the current component, so changes of layout or
 * visibility count from the next step.
 */
#include "plugins/ui/ReadingOrderTraverser.h"

#include <algorithm>

namespace talvik::plugins::ui
{
namespace
{
void collect (const juce::Component& parent, std::vector<juce::Component*>& out)
{
    for (auto* child : ReadingOrderTraverser::childrenInReadingOrder (parent))
    {
        if (child->getWantsKeyboardFocus())
            out.push_back (child);
        // A container child can be a stop itself, but its children are left to that container's
        // own traversal.
        if (! child->isKeyboardFocusContainer())
            collect (*child, out);
    }
}

juce::Component* neighbour (juce::Component* current, int step)
{
    if (current == nullptr)
        return nullptr;
    auto* container = current->findKeyboardFocusContainer();
    if (container == nullptr)
        return nullptr;
    std::vector<juce::Component*> all;
    collect (*container, all);
    // A current component that is hidden, disabled or does not want focus is not in the list and
    // so has no neighbour.
    const auto found = std::find (all.begin(), all.end(), current);
    if (found == all.end())
        return nullptr;
    const auto index = std::distance (all.begin(), found) + step;
    // The order does not wrap: a step past either end gives null.
    return index >= 0 && index < std::ssize (all) ? all[static_cast<size_t> (index)] : nullptr;
}
} // namespace

std::vector<juce::Component*> ReadingOrderTraverser::childrenInReadingOrder (const juce::Component& parent)
{
    std::vector<juce::Component*> pending;
    for (auto* child : parent.getChildren())
        if (child->isVisible() && child->isEnabled())
            pending.push_back (child);

    std::stable_sort (pending.begin(), pending.end(), [] (const juce::Component* a, const juce::Component* b)
                      { return a->getBounds().getCentreY() < b->getBounds().getCentreY(); });

    std::vector<juce::Component*> ordered;
    ordered.reserve (pending.size());
    auto rowStart = pending.begin();
    while (rowStart != pending.end())
    {
        const int rowBottom = (*rowStart)->getBottom();
        // Centres ascend, so only the row's bottom needs testing. A knob from y 10 to 70 takes in
        // a switch centred at 55; a centre at 70 opens the next row. The search starts after the
        // first child, so even a child of zero height forms a row and the loop moves on.
        auto rowEnd = std::find_if (std::next (rowStart), pending.end(), [rowBottom] (const juce::Component* c)
                                    { return c->getBounds().getCentreY() >= rowBottom; });
        std::stable_sort (rowStart, rowEnd,
                          [] (const juce::Component* a, const juce::Component* b) { return a->getX() < b->getX(); });
        ordered.insert (ordered.end(), rowStart, rowEnd);
        rowStart = rowEnd;
    }
    return ordered;
}

std::vector<juce::Component*> ReadingOrderTraverser::getAllComponents (juce::Component* parentComponent)
{
    std::vector<juce::Component*> all;
    if (parentComponent != nullptr)
        collect (*parentComponent, all);
    return all;
}

juce::Component* ReadingOrderTraverser::getDefaultComponent (juce::Component* parentComponent)
{
    const auto all = getAllComponents (parentComponent);
    return all.empty() ? nullptr : all.front();
}

juce::Component* ReadingOrderTraverser::getNextComponent (juce::Component* current) { return neighbour (current, 1); }

juce::Component* ReadingOrderTraverser::getPreviousComponent (juce::Component* current)
{
    return neighbour (current, -1);
}

} // namespace talvik::plugins::ui
