#pragma once

#include "ampsim/rig/RecoveryFile.h"
#include "ampsim/schematic/CircuitEdits.h"
#include "ampsim/views/BlockPalette.h"
#include "ampsim/views/PartInspector.h"
#include "ampsim/views/SchematicCanvas.h"
#include "plugins/graph/GraphDocument.h"
#include "plugins/ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace talvik::ampsim
{
class AmpModule;
class AmpSimProcessor;
class EditableCircuit;

// The circuit level of one device of the rig: its schematic lit by the playing signal, the part
// inspector, part edits with A/B against the factory circuit, reset, undo and redo. An amp's view
// also edits the amp's structure on a copy of one channel (the bench), which plays as the user's
// amp as soon as it validates. The view writes no file: every committed change is stored into the
// plug-in state through the processor.
// Threads: message thread only (its 30 Hz timer hands circuit changes over and reads activity).
class CircuitView : public juce::Component, public juce::DragAndDropContainer, private juce::Timer
{
public:
    using Inspector = PartInspector;
    using Palette = BlockPalette;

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

    // Structure editing (CircuitViewStructure.cpp); outside an amp view each does nothing and
    // returns false or an empty list. Section and gap ids are as shown, the bench's carry channel 0.
    AmpModule* ampModule() const;
    bool isUnfinished() const noexcept { return unfinished; }
    const juce::String& getArmedType() const noexcept { return armedType; }
    const plugins::graph::GraphDocument& getBench() const noexcept { return bench; }
    Palette* getPalette() noexcept { return palette.get(); }
    juce::String toBench (const juce::String& sectionId) const;
    juce::String toShown (const juce::String& sectionId) const;
    void syncBench();
    void refreshPalette();
    juce::StringArray armBlock (const juce::String& type);
    void disarm();
    // The gap in front of the first node at or after each position that is a stage of its own (no
    // cathode follower or divider), keyed to that position; a later position replaces an earlier.
    juce::StringArray gapsFor (const std::vector<plugins::graph::NodeInfo>& chain, const std::vector<int>& positions,
                               std::map<juce::String, int>& gaps) const;
    bool placeBlock (const juce::String& type, const juce::String& gapId);
    juce::StringArray movesFor (const juce::String& sectionId);
    bool moveSection (const juce::String& sectionId, const juce::String& gapId);
    void removeSelected();
    // Item 1 removes the whole stage, item k >= 2 only its attachment k - 2; empty without attachments.
    juce::PopupMenu removalMenu (const juce::String& sectionId);
    // The removal menu's answer; 0 (dismissed) does nothing.
    void chooseRemoval (const juce::String& sectionId, int result);
    bool removeSection (const juce::String& sectionId);
    bool removeAttachment (const juce::String& sectionId, int index);
    void startFromZero();
    void structureChanged();

    SchematicCanvas& getCanvas() noexcept { return canvas; }
    Inspector& getInspector() noexcept { return inspector; }
    juce::Button& getCompareButton() noexcept { return compareButton; }
    juce::Button& getResetButton() noexcept { return resetButton; }
    juce::Button& getUndoButton() noexcept { return undoButton; }
    juce::Button& getSaveButton() noexcept { return saveButton; }
    juce::Button& getEmptyButton() noexcept { return emptyButton; }
    juce::Button& getRemoveButton() noexcept { return removeButton; }
    juce::Button& getFilesButton() noexcept { return filesButton; }
    // One 30 Hz tick; the timer calls it, tests may too.
    void tick() { timerCallback(); }

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void timerCallback() override;
    void setLiveEdit (bool on);
    void liveValue (double value);
    bool isAmpView() const noexcept { return ampView; }
    void setUpStructureEditing();
    float firstAmpModelValue() const;
    schematic::Description unfinishedDescription() const;
    void discardUnfinished();
    void dropUnfinishedOnModelChange();
    void keepUnfinished (const juce::String& json);

    AmpSimProcessor& processor;
    const juce::String moduleId;
    EditableCircuit* editable = nullptr;
    bool ampView = false;
    SchematicCanvas canvas;
    Inspector inspector;
    plugins::ui::IconButton compareButton, undoButton, redoButton, resetButton, saveButton, fitButton, zoomInButton,
        zoomOutButton, emptyButton, removeButton, filesButton;
    std::unique_ptr<Palette> palette;
    plugins::graph::GraphDocument bench;
    bool unfinished = false;
    // An unfinished amp outlives a preset load or a quit in this file until it is applied or discarded.
    RecoveryFile unfinishedFile;
    float modelValue = 0.0f;
    juce::String armedType;
    std::map<juce::String, int> gapPositions;
    juce::String movingSection, movingNode;
    std::map<juce::String, int> movePositions;
    juce::String paletteKey;
    juce::Label status;
    int statusTicks = 0;
    int tickCount = 0;
    juce::String fingerprint;
    std::vector<Snapshot> undoStack, redoStack;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CircuitView)
};

} // namespace talvik::ampsim
