#pragma once

#include "plugins/ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvik::ampsim
{

// The bar above a device's front panel or circuit: a back button, the breadcrumb trail from
// "Rig", and the two tabs "Front panel" and "Look inside". It only reports clicks; the editor
// changes the view. Message thread only.
class DeviceBar : public juce::Component
{
public:
    class Tab : public juce::Button
    {
    public:
        Tab (juce::Path icon, const juce::String& buttonText, const juce::String& tooltip);
        int getPreferredWidth() const;
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    private:
        juce::Path icon;
    };

    static constexpr int height = 36;

    std::function<void (int)> onNavigate;
    std::function<void (bool)> onShowCircuit;

    DeviceBar();

    void setTrail (const juce::StringArray& items);
    void setCircuitShown (bool shown);
    juce::String getTrailText() const;
    const juce::StringArray& getTrail() const { return trail; }
    int levelAt (juce::Point<int> position) const;
    juce::Rectangle<int> getItemBounds (int index) const { return itemBounds[index]; }
    int getHovered() const { return hovered; }
    Tab& getFrontPanelTab() { return frontPanelTab; }
    Tab& getLookInsideTab() { return lookInsideTab; }
    juce::Button& getBackButton() { return backButton; }

    // Clickable rectangles of the trail's items laid out from the left of the trail area.
    static juce::Array<juce::Rectangle<int>> layoutTrail (const juce::StringArray& items, juce::Rectangle<int> area);

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    int firstItemAt (juce::Point<int> position) const;

    plugins::ui::IconButton backButton;
    Tab frontPanelTab;
    Tab lookInsideTab;
    juce::StringArray trail;
    juce::Array<juce::Rectangle<int>> itemBounds;
    int hovered = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceBar)
};

} // namespace talvik::ampsim
