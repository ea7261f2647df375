#pragma once

#include "ampsim/builders/BuilderDomain.h"
#include "ampsim/rig/RecoveryFile.h"
#include "plugins/graph/GraphCanvas.h"
#include "plugins/graph/NodeInspector.h"
#include "plugins/graph/NodePalette.h"
#include "plugins/ui/AssetLibrary.h"
#include "plugins/ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace talvik::ampsim
{

class AmpSimProcessor;

// The editor level where a custom amp or pedal is built on a board: starting points, a name, a
// status line with the live check, the node palette, the board and the node inspector. Checks the
// board after every change (coalesced), plays it in the rig on request or, live, after every valid
// change, and opens and saves circuit files. Message thread only.
class CircuitBuilderView : public juce::Component,
                           public juce::DragAndDropContainer,
                           private juce::ValueTree::Listener,
                           private juce::AsyncUpdater
{
public:
    // Asks the user for a file: to open (save false) or to save, starting at `start`; calls `done`
    // with the chosen file, or with no file when cancelled. Tests put their own in its place.
    using FileRequest = std::function<void (bool save, const juce::File& start, std::function<void (juce::File)> done)>;

    CircuitBuilderView (AmpSimProcessor& processor, std::unique_ptr<BuilderDomain> domain,
                        const plugins::ui::AssetLibrary& library);
    ~CircuitBuilderView() override;

    std::function<void()> onBack;
    FileRequest requestFile; // empty: the platform's file chooser

    void openFile();
    void saveFile();
    void validateNow();
    void apply();
    void documentChanged();
    void setLive (bool live);
    bool isLive() const { return liveButton.getToggleState(); }

    plugins::graph::GraphCanvas& getCanvas() { return board; }
    juce::String getStatusText() const { return status.getText(); }
    juce::Colour getStatusColour() const { return status.findColour (juce::Label::textColourId); }
    BuilderDomain& getDomain() { return *domain; }
    // Where a board that is neither applied nor saved is kept ("Unsaved amp.talvikamp").
    const juce::File& getRecoveryFile() const { return recovery.getFile(); }
    juce::ComboBox& getTemplateChooser() { return templates; }
    juce::TextEditor& getNameField() { return nameField; }

    // The chosen name with the domain's extension appended when it lacks it; what was typed stays.
    static juce::File withExtension (const juce::File& chosen, const juce::String& extension);
    // A circuit file's text: only a regular file of at most 4 MiB is read.
    [[nodiscard]] static std::expected<juce::String, core::Error> readCircuitFile (const juce::File& file);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { documentChanged(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { documentChanged(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { documentChanged(); }
    void handleAsyncUpdate() override;

    void chooseTemplate();
    void renameBoard();
    void ask (bool save, const juce::File& start, std::function<void (juce::File)> done);
    void openChosen (const juce::File& file);
    void saveChosen (const juce::File& chosen);
    void setStatus (const juce::String& text, juce::Colour colour);
    void endRenameBurst() { renaming = false; }
    void keepUnapplied();

    AmpSimProcessor& processor;
    std::unique_ptr<BuilderDomain> domain;
    plugins::graph::GraphDocument& document;
    juce::UndoManager& undoManager;
    plugins::ui::IconButton backButton;
    juce::ComboBox templates;
    plugins::ui::IconButton undoButton, redoButton, deleteButton, expertButton, openButton, saveButton, playButton,
        liveButton;
    bool pendingApply = false;
    bool unkept = false; // changed since the last apply or save
    bool renaming = false; // the current transaction is the name field's "Rename"
    juce::Label nameLabel;
    juce::TextEditor nameField;
    juce::Label status;
    plugins::graph::NodePalette palette;
    juce::Viewport paletteViewport;
    plugins::graph::GraphCanvas board;
    juce::Viewport boardViewport;
    plugins::graph::NodeInspector inspector;
    std::unique_ptr<juce::FileChooser> chooser;
    RecoveryFile recovery;
};

} // namespace talvik::ampsim
