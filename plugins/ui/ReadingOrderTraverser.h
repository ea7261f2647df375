#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace talvik::plugins::ui
{

// Keyboard focus in reading order: the children of each component in rows from top to bottom,
// each row from left to right, and a child's own children right after it. A child joins the row
// of the first child whose vertical span holds its centre, so a large knob and a small switch
// beside it on one line of a face are one row although their tops differ (JUCE's own traverser
// orders by top edge and would jump between them). Components marked as keyboard focus
// containers are entered only through their own traverser. Message thread only.
class ReadingOrderTraverser : public juce::ComponentTraverser
{
public:
    juce::Component* getDefaultComponent (juce::Component* parentComponent) override;
    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parentComponent) override;

    // The visible, enabled children of a component in reading order.
    static std::vector<juce::Component*> childrenInReadingOrder (const juce::Component& parent);
};

} // namespace talvik::plugins::ui
