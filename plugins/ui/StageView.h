#pragma once

#include "plugins/ui/StageObject.h"

#include <memory>
#include <vector>

namespace talvik::plugins::ui
{

// A view from above on which objects bound to two parameters are dragged: left/right sets the
// horizontal parameter, up/down the vertical one, each drag one gesture per parameter.
// Message thread only.
class StageView : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct Placed
    {
        StageObject object;
        juce::Point<float> position; // normalised: x 0 left .. 1 right, y 0 bottom .. 1 top
        std::unique_ptr<juce::ParameterAttachment> horizontalAttachment;
        std::unique_ptr<juce::ParameterAttachment> verticalAttachment;
    };

    StageView();
    ~StageView() override;

    void addObject (StageObject object);
    int getNumObjects() const { return (int)objects.size(); }
    juce::Point<float> getObjectCentre (int index) const;
    juce::Rectangle<float> getStageArea() const;
    int objectAt (juce::Point<float> point) const;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

private:
    juce::Point<float> centreFor (const Placed& placed) const;
    void drawObject (juce::Graphics& g, const Placed& placed, bool highlighted) const;

    std::vector<std::unique_ptr<Placed>> objects;
    int dragIndex = -1;
    int hoverIndex = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StageView)
};

} // namespace talvik::plugins::ui
