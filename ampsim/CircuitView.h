#pragma once

#include "ampsim/CircuitEdits.h"
#include "ampsim/PartInspector.h"
#include "ampsim/SchematicCanvas.h"
#include "plugins/ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace talvik::ampsim
{
class AmpSimProcessor;
class EditableCircuit;

// The circuit level of one device of the rig: its schematic lit by the playing signal, the part
// inspector, part edits with A/B against the factory circuit, reset, undo and redo. The view writes
// no file: every committed change is stored into the plug-in state through the processor.
// Threads: message thread only (its 30 Hz timer hands circuit changes over and reads activity).
class CircuitView : public juce::Component, public juce::DragAndDropContainer, private juce::Timer
{
public:
    using Inspector = PartInspector;

    // One undo record: the device's part edits and, in an amp's view, the amp circuit and the
    // first amp's model (normalised), so that undo also brings back which design played.
    struct Snapshot
    {
        CircuitEdits edits;
        juce::String circuitJson;
        bool unfinished = false;
        float modelValue = 0.0f;

        bool operator== (const Snapshot&) const = default;
    };

    CircuitView (AmpSimProcessor& processor, juce::String moduleId);
    ~CircuitView() override;

    std::function<void()> onSelectionChanged, onSavePreset, onOpenAmpFiles, onZoomOutAtMinimum;

    const schematic::Description& getDescription() const noexcept { return canvas.getDescription(); }
    bool isElectrical() const noexcept { return getDescription().electrical; }
    const juce::String& getModuleId() const noexcept { return moduleId; }
    // The selected section's id, empty with none: the rig editor's trail selects it again.
    const juce::String& getSelectedSectionId() const noexcept { return canvas.getSelectedSection(); }
    juce::String getSelectedComponent() const { return canvas.getSelectedPart(); }
    juce::String getSelectedComponentName() const;
    juce::String getSelectedSectionTitle() const;
    juce::String getStatusText() const { return status.getText(); }
    bool getCompare() const;
    bool canUndo() const noexcept { return ! undoStack.empty(); }
    bool canRedo() const noexcept { return ! redoStack.empty(); }

    void selectComponent (const juce::String& partId);
    void selectSection (const juce::String& sectionId);
    bool clearSelection();
    void setCompare (bool on);
    bool setSelectedValue (double value);
    void resetSelected();
    void resetAll();
    void showStatus (const juce::String& text, bool warning);
    void updateButtons();
    void reload();
    schematic::Description currentDescription() const;

    Snapshot snapshot() const;
    void rememberForUndo();
    void commit();
    void restore (const Snapshot& s);
    void undo();
    void redo();

    SchematicCanvas& getCanvas() noexcept { return canvas; }
    Inspector& getInspector() noexcept { return inspector; }
    juce::Button& getCompareButton() noexcept { return compareButton; }
    juce::Button& getResetButton() noexcept { return resetButton; }
    juce::Button& getUndoButton() noexcept { return undoButton; }
    juce::Button& getSaveButton() noexcept { return saveButton; }
    // One 30 Hz tick; the timer calls it, tests may too.
    void tick() { timerCallback(); }

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void timerCallback() override;
    void liveValue (double value);
    bool isAmpView() const noexcept { return ampView; }

    AmpSimProcessor& processor;
    const juce::String moduleId;
    EditableCircuit* editable = nullptr;
    bool ampView = false;
    SchematicCanvas canvas;
    Inspector inspector;
    plugins::ui::IconButton compareButton, undoButton, redoButton, resetButton, saveButton, fitButton, zoomInButton,
        zoomOutButton;
    float modelValue = 0.0f;
    juce::Label status;
    int statusTicks = 0;
    int tickCount = 0;
    juce::String fingerprint;
    std::vector<Snapshot> undoStack, redoStack;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CircuitView)
};

} // namespace talvik::ampsim
