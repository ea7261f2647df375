#pragma once

#include "ampsim/schematic/CircuitActivity.h"
#include "ampsim/schematic/Description.h"
#include "ampsim/views/SchematicLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

namespace talvik::ampsim
{

// The zoomable, pannable drawing of one device's circuit: section boards with their physical
// parts lit by the playing signal, or a pedal's fixed drawing. It never changes the circuit: what
// the user does reaches the owner through the on... callbacks (each called only when set).
// Threads: message thread only; activity arrives already read by the owner's timer.
class SchematicCanvas : public juce::Component, public juce::SettableTooltipClient, public juce::DragAndDropTarget
{
public:
    SchematicCanvas();

    std::function<void()> onZoomOutAtMinimum;
    std::function<void (const juce::String& partId, const juce::String& sectionId)> onSelect;
    std::function<void (const juce::String& gapId)> onGapClicked;
    std::function<void (const juce::String& blockType, const juce::String& gapId)> onBlockDropped;
    std::function<juce::StringArray (const juce::String& sectionId)> gapsForMove;
    std::function<void (const juce::String& sectionId, const juce::String& gapId)> onMoveSection;
    std::function<void()> onMoveEnded;

    // Keeps zoom, offset, the shown levels and whatever selection the new description still has.
    void setDescription (schematic::Description d);
    const schematic::Description& getDescription() const noexcept { return description; }
    // Smooths the levels (a section that stops reporting fades by 0.84 a call); repaints only on a
    // visible change.
    void setActivity (const CircuitActivity& activity);
    void setDropGaps (const juce::StringArray& gaps);
    const juce::StringArray& getDropGaps() const noexcept { return dropGaps; }
    void select (const juce::String& partId, const juce::String& sectionId);
    const juce::String& getSelectedPart() const noexcept { return selectedPart; }
    const juce::String& getSelectedSection() const noexcept { return selectedSection; }
    void reveal (const juce::String& partId);

    void zoomBy (float factor);
    // The whole device while its smallest text stays 9 px or more; else the first section fills
    // the height and the rest scrolls.
    void zoomToFit();
    void zoomToHeight();
    void clampOffset();
    float getZoom() const noexcept { return zoom; }
    juce::Point<float> getOffset() const noexcept { return { offsetX, offsetY }; }
    const schematic::layout::Measured& getMeasured() const noexcept { return measured; }
    const std::map<juce::String, CircuitActivity::Level>& getShownLevels() const noexcept { return shownLevels; }
    // Where a drawing point shows, in component pixels.
    juce::Point<float> toScreen (juce::Point<float> drawingPoint) const noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;

private:
    juce::Point<float> toDrawing (juce::Point<float> screenPoint) const noexcept;
    void remeasure();
    void setGaps (const juce::StringArray& gaps);
    void paintSections (juce::Graphics& g);
    void paintGaps (juce::Graphics& g);
    void paintChassis (juce::Graphics& g);

    juce::StringArray dropGaps;
    juce::String hoveredGap;
    juce::String pressedSection;
    bool sectionDragActive = false;
    juce::Point<float> dragPosition;
    std::map<juce::String, CircuitActivity::Level> shownLevels;
    schematic::Description description;
    schematic::layout::Measured measured;
    juce::String selectedPart;
    juce::String selectedSection;
    float zoom = 1.0f;
    float offsetX = 8.0f, offsetY = 4.0f;
    bool pressed = false;
    bool moved = false;
    juce::Point<float> downPosition;
    juce::Point<float> downOffset;
    juce::Image chassisImage; // the chassis at the canvas's size in device pixels, made once per size

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SchematicCanvas)
};

} // namespace talvik::ampsim
