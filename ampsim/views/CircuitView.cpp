/*
 * Ties a circuit drawing, a part inspector and a toolbar to one device's circuit, which the device
 * and the processor hold. User edits follow one path: rememberForUndo() records the state, the
 * device takes the change and applyCircuitNow() hands it over, then commit() drops an empty
 * record, stores the edits and redraws. The timer polls the device for playing activity and for
 * changes made elsewhere, and reload() redraws only when the description's fingerprint differs.
 * Undo and redo swap whole snapshots through restore(), so a change made outside the record and
 * commit pair has no undo step of its own.
 */
#include "ampsim/views/CircuitView.h"

#include "ampsim/amp/AmpModule.h"
#include "ampsim/builders/AmpCatalog.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/schematic/EditableCircuit.h"
#include "ampsim/schematic/FunctionBlocks.h"
#include "plugins/ui/Theme.h"

#include <algorithm>

namespace talvik::ampsim
{
namespace theme = plugins::ui::theme;

namespace
{
constexpr int messageTicks = 210; // 7 s at 30 Hz

// Used both by setCompare() and by the standing status in showStatus(), so that the line reads the
// same after another message has timed out.
const char* abText = "A/B: you hear the factory circuit. Your changes are kept.";

juce::Path compareIcon()
{
    juce::Path p;
    p.startNewSubPath (0.06f, 0.82f);
    p.lineTo (0.22f, 0.22f);
    p.lineTo (0.38f, 0.82f);
    p.startNewSubPath (0.12f, 0.6f);
    p.lineTo (0.32f, 0.6f);
    p.startNewSubPath (0.5f, 0.1f);
    p.lineTo (0.5f, 0.9f);
    p.startNewSubPath (0.64f, 0.22f);
    p.lineTo (0.64f, 0.82f);
    p.lineTo (0.86f, 0.82f);
    p.quadraticTo (0.98f, 0.66f, 0.84f, 0.52f);
    p.lineTo (0.64f, 0.52f);
    p.startNewSubPath (0.84f, 0.52f);
    p.quadraticTo (0.94f, 0.38f, 0.82f, 0.22f);
    p.lineTo (0.64f, 0.22f);
    return p;
}

// Draws four corner brackets in unit coordinates; dx and dy point from each corner into the
// picture. The corner (0.9, 0.1) with directions (-1, 1) starts at (0.66, 0.1), runs to the corner
// and ends at (0.9, 0.34).
juce::Path fitIcon()
{
    juce::Path p;
    for (auto [x, y, dx, dy] : { std::tuple { 0.1f, 0.1f, 1.0f, 1.0f },
                                 { 0.9f, 0.1f, -1.0f, 1.0f },
                                 { 0.1f, 0.9f, 1.0f, -1.0f },
                                 { 0.9f, 0.9f, -1.0f, -1.0f } })
    {
        p.startNewSubPath (x + 0.24f * dx, y);
        p.lineTo (x, y);
        p.lineTo (x, y + 0.24f * dy);
    }
    return p;
}

// The lens spans 0.1 to 0.66, so its centre is 0.38; both bars run from 0.24 to 0.52 to stay
// centred in it. The plus only adds the upright bar to the minus.
juce::Path zoomIcon (bool plus)
{
    juce::Path p;
    p.addEllipse (0.1f, 0.1f, 0.56f, 0.56f);
    p.startNewSubPath (0.6f, 0.6f);
    p.lineTo (0.92f, 0.92f);
    p.startNewSubPath (0.24f, 0.38f);
    p.lineTo (0.52f, 0.38f);
    if (plus)
    {
        p.startNewSubPath (0.38f, 0.24f);
        p.lineTo (0.38f, 0.52f);
    }
    return p;
}

juce::Path emptyIcon()
{
    juce::Path p;
    p.addRoundedRectangle (0.06f, 0.24f, 0.88f, 0.56f, 0.08f);
    p.startNewSubPath (0.5f, 0.38f);
    p.lineTo (0.5f, 0.66f);
    p.startNewSubPath (0.36f, 0.52f);
    p.lineTo (0.64f, 0.52f);
    return p;
}

juce::Path folderIcon()
{
    juce::Path p;
    p.startNewSubPath (0.1f, 0.25f);
    p.lineTo (0.4f, 0.25f);
    p.lineTo (0.5f, 0.35f);
    p.lineTo (0.9f, 0.35f);
    p.lineTo (0.9f, 0.8f);
    p.lineTo (0.1f, 0.8f);
    p.closeSubPath();
    return p;
}

// Joins the section ids in order, so adding, removing or reordering a section changes the key
// while a new part value does not. reload() uses it to rebuild the palette only when the structure
// changed.
juce::String sectionKeyOf (const schematic::Description& d)
{
    juce::String key;
    for (const auto& s : d.sections)
        key << s.id << " ";
    return key;
}

// A text that stands for what the view shows, compared by reload() instead of whole descriptions.
// It covers the titles, the status, the sections and each part's value and first choice; a
// difference in anything else goes unnoticed, which is why commit() and restore() clear the stored
// text. The separators keep the result from ever being empty, so a cleared fingerprint always
// forces a redraw.
juce::String fingerprintOf (const schematic::Description& d)
{
    juce::String text;
    text << d.title << "|" << d.subtitle << "|" << (int)d.components.size() << "|" << d.status << "|"
         << sectionKeyOf (d);
    for (const auto& c : d.components)
        text << "|" << juce::String (c.value, 9) << (c.choices.isEmpty() ? juce::String() : c.choices[0]);
    return text;
}

} // namespace

// `editable` stays null for a device without an editable circuit. The view then still shows a
// block drawing, and the editing methods return early. Structure editing is set up only when the
// module is an amp.
CircuitView::CircuitView (AmpSimProcessor& owner, juce::String module)
    : processor (owner),
      moduleId (std::move (module)),
      editable (owner.getEditableCircuit (moduleId)),
      compareButton (compareIcon(), TRANS ("A/B: play the factory circuit to compare (your changes stay)"), true),
      undoButton (plugins::ui::IconButton::undoIcon (false), TRANS ("Undo the last change to the circuit"), false),
      redoButton (plugins::ui::IconButton::undoIcon (true), TRANS ("Redo"), false),
      resetButton (plugins::ui::IconButton::resetIcon(), TRANS ("Reset the whole circuit of this device to factory"),
                   false),
      saveButton (plugins::ui::IconButton::saveIcon(),
                  TRANS ("Save the rig with this modified circuit as your own preset"), false),
      fitButton (fitIcon(), TRANS ("Show the whole circuit"), false),
      zoomInButton (zoomIcon (true), TRANS ("Zoom in (Ctrl + wheel)"), false),
      zoomOutButton (zoomIcon (false), TRANS ("Zoom out (Ctrl + wheel)"), false),
      emptyButton (emptyIcon(),
                   TRANS ("Start from zero: an empty chassis with only input and speaker output (undo brings the amp "
                          "back)"),
                   false),
      removeButton (plugins::ui::IconButton::binIcon(), TRANS ("Remove the selected block from the amp"), false),
      filesButton (folderIcon(), TRANS ("Amp files: open or save your own amp as a file (opens the board view)"),
                   false),
      bench ("talvik.amp-circuit", circuit::catalog(), nullptr),
      unfinishedFile (AmpSimProcessor::userAmpDirectory(), RecoveryFile::unfinishedAmp, ".talvikamp")
{
    setWantsKeyboardFocus (true);
    addAndMakeVisible (canvas);
    addAndMakeVisible (inspector);
    for (juce::Button* b : { &compareButton, &undoButton, &redoButton, &resetButton, &saveButton, &fitButton,
                             &zoomInButton, &zoomOutButton })
        addAndMakeVisible (*b);

    if (dynamic_cast<AmpModule*> (processor.getChain().findModule (moduleId)) != nullptr)
        setUpStructureEditing();
    // A state of the device, not of the view: the destructor turns it off again.
    if (editable != nullptr)
        editable->setCircuitActivityEnabled (true);

    status.setFont (juce::Font (12.0f));
    status.setColour (juce::Label::textColourId, theme::textSecondary);
    status.setMinimumHorizontalScale (0.8f);
    addAndMakeVisible (status);

    compareButton.onClick = [this] { setCompare (compareButton.getToggleState()); };
    undoButton.onClick = [this] { undo(); };
    redoButton.onClick = [this] { redo(); };
    resetButton.onClick = [this] { resetAll(); };
    saveButton.onClick = [this]
    {
        if (onSavePreset)
            onSavePreset();
    };
    fitButton.onClick = [this] { canvas.zoomToFit(); };
    // 1.25 and 0.8 are reciprocals, so one step in and one step out cancel: 1.25 x 0.8 = 1.
    zoomInButton.onClick = [this] { canvas.zoomBy (1.25f); };
    zoomOutButton.onClick = [this] { canvas.zoomBy (0.8f); };

    // Handles selections made on the drawing. selectComponent() and selectSection() carry out the
    // same steps themselves, so a new step belongs in all three places.
    canvas.onSelect = [this] (const juce::String& part, const juce::String& section)
    {
        inspector.show (canvas.getDescription(), part, section);
        updateButtons();
        if (onSelectionChanged)
            onSelectionChanged();
    };
    canvas.onZoomOutAtMinimum = [this]
    {
        if (onZoomOutAtMinimum)
            onZoomOutAtMinimum();
    };
    // A drag is bracketed: one undo record at its start, many live values without records, and one
    // commit at its end. The whole drag is therefore a single undo step.
    inspector.onEditStart = [this]
    {
        rememberForUndo();
        setLiveEdit (true);
    };
    inspector.onLiveValue = [this] (double v) { liveValue (v); };
    // A value entered in one go brings its own record and commit, unlike the live values of a
    // drag.
    inspector.onValue = [this] (double v) { setSelectedValue (v); };
    inspector.onEditEnd = [this]
    {
        setLiveEdit (false);
        commit();
    };
    inspector.onReset = [this] { resetSelected(); };
    inspector.onShowPart = [this] (const juce::String& id) { selectComponent (id); };
    inspector.onMessage = [this] (const juce::String& text) { showStatus (text, true); };

    // Compare is kept by the device, so a view opened while it is on must take the state over; no
    // notification is sent, as nothing is being switched.
    if (editable != nullptr)
        compareButton.setToggleState (editable->getCircuitCompare(), juce::dontSendNotification);
    reload();
    inspector.show (canvas.getDescription(), {}, {});
    updateButtons();
    // messageTicks and the divider in timerCallback() count on this rate.
    startTimerHz (30);
}

// Live editing and activity reading are switched on in the device, so both are switched off here,
// even when the view closes in the middle of a drag.
CircuitView::~CircuitView()
{
    stopTimer();
    setLiveEdit (false);
    if (editable != nullptr)
        editable->setCircuitActivityEnabled (false);
}

// Looks the selected id up in the description on show and gives an empty string when no such part
// is found.
juce::String CircuitView::getSelectedComponentName() const
{
    const auto* part = getDescription().find (canvas.getSelectedPart());
    return part != nullptr ? part->designator : juce::String();
}

juce::String CircuitView::getSelectedSectionTitle() const
{
    const auto* section = getDescription().findSection (canvas.getSelectedSection());
    return section != nullptr ? section->title : juce::String();
}

bool CircuitView::getCompare() const { return editable != nullptr && editable->getCircuitCompare(); }

// Picks the source in order of precedence: the unfinished amp on the bench, the device's own
// editable circuit, then a block drawing made from the module and its parameters. A module that is
// no longer in the chain gives an empty description.
schematic::Description CircuitView::currentDescription() const
{
    if (unfinished)
        return unfinishedDescription();
    if (editable != nullptr)
        return editable->describeCircuit();
    if (auto* module = processor.getChain().findModule (moduleId))
        return describeAsBlocks (*module, processor.getParameterState());
    return {};
}

// Cheap enough to be called often: it returns before touching the canvas when the fingerprint is
// unchanged. Otherwise the inspector is shown again with whatever selection the canvas reports
// after taking the new description.
void CircuitView::reload()
{
    auto d = currentDescription();
    auto print = fingerprintOf (d);
    if (print == fingerprint)
        return;
    fingerprint = print;
    // Taken before `d` is moved into the canvas, after which its sections can no longer be read.
    auto key = sectionKeyOf (d);
    canvas.setDescription (std::move (d));
    inspector.show (canvas.getDescription(), canvas.getSelectedPart(), canvas.getSelectedSection());
    if (key != paletteKey)
    {
        paletteKey = key;
        refreshPalette();
    }
    updateButtons();
}

// Selects a part together with its section. An id that is not in the description clears the
// selection instead of leaving the previous part selected.
void CircuitView::selectComponent (const juce::String& partId)
{
    const auto* part = getDescription().find (partId);
    canvas.select (part != nullptr ? partId : juce::String(), part != nullptr ? part->section : juce::String());
    canvas.reveal (partId);
    inspector.show (getDescription(), canvas.getSelectedPart(), canvas.getSelectedSection());
    updateButtons();
    if (onSelectionChanged)
        onSelectionChanged();
}

// Selects a section without a part. An empty or unknown id clears the selection, which
// clearSelection() relies on.
void CircuitView::selectSection (const juce::String& sectionId)
{
    canvas.select ({}, getDescription().findSection (sectionId) != nullptr ? sectionId : juce::String());
    inspector.show (getDescription(), {}, canvas.getSelectedSection());
    updateButtons();
    if (onSelectionChanged)
        onSelectionChanged();
}

// Takes back one thing per call: an armed block first, and the selection only on the next call.
// False means there was nothing to take back.
bool CircuitView::clearSelection()
{
    if (armedType.isNotEmpty())
    {
        disarm();
        return true;
    }
    if (canvas.getSelectedPart().isEmpty() && canvas.getSelectedSection().isEmpty())
        return false;
    selectSection ({});
    return true;
}

// Switches what is heard without touching the edits, so it makes no undo record and stores
// nothing.
void CircuitView::setCompare (bool on)
{
    if (editable == nullptr)
        return;
    editable->setCircuitCompare (on);
    editable->applyCircuitNow();
    compareButton.setToggleState (on, juce::dontSendNotification);
    if (on)
    {
        showStatus (TRANS (abText), false);
        // Cancels the countdown that showStatus() has just started: this text holds for as long as
        // compare is on, not for 7 s.
        statusTicks = 0;
    }
    else
        showStatus ({}, false);
}

// One complete edit step, returning whether the device accepted the value. It refuses when there
// is no editable circuit, no selected part, or an unfinished amp on show, whose parts are not
// those of the playing device.
bool CircuitView::setSelectedValue (double value)
{
    if (editable == nullptr || unfinished || canvas.getSelectedPart().isEmpty())
        return false;
    rememberForUndo();
    const auto result = editable->setCircuitValue (canvas.getSelectedPart(), value);
    if (result)
    {
        editable->applyCircuitNow();
        showStatus ({}, false);
    }
    else
        showStatus (result.error().message, true);
    // Runs after a refusal too: if the edits are still as recorded, commit() removes the record,
    // so undo gets no empty step.
    commit();
    return result.has_value();
}

// Does nothing for devices other than an amp. A null `editable` needs no check of its own, since
// the cast then yields null.
void CircuitView::setLiveEdit (bool on)
{
    // An amp engine takes tens of milliseconds to build: while a value is dragged the amp builds
    // them on its worker thread, so that the slider and the drawing follow the mouse.
    if (auto* amp = dynamic_cast<AmpModule*> (editable))
        amp->setLiveEdit (on);
}

// One value during a drag. It neither records nor stores, since onEditStart has made the record
// and onEditEnd commits; reload() is called here so that the drawing does not wait for the next
// poll.
void CircuitView::liveValue (double value)
{
    if (editable == nullptr || unfinished || canvas.getSelectedPart().isEmpty())
        return;
    if (const auto result = editable->setCircuitValue (canvas.getSelectedPart(), value))
    {
        editable->applyCircuitNow();
        reload();
    }
    else
        showStatus (result.error().message, true);
}

// Uses the same record and commit pair as a new value, so a reset can be undone, and one that
// changes nothing leaves no undo step.
void CircuitView::resetSelected()
{
    if (editable == nullptr || unfinished || canvas.getSelectedPart().isEmpty())
        return;
    rememberForUndo();
    editable->resetCircuitValue (canvas.getSelectedPart());
    editable->applyCircuitNow();
    commit();
}

// With an unfinished amp on show, reset means discarding that amp; the edits of the playing
// circuit are then not reset here.
void CircuitView::resetAll()
{
    if (editable == nullptr)
        return;
    if (unfinished)
    {
        discardUnfinished();
        return;
    }
    rememberForUndo();
    editable->resetCircuit();
    editable->applyCircuitNow();
    commit();
    showStatus (TRANS ("Circuit reset to factory. Undo brings your changes back."), false);
}

// A given text is shown for messageTicks. An empty text ends any message and brings back the
// standing line, where the first that applies wins: compare, edits from a newer version, the
// description's status, then the subtitle of a drawing that is not electrical.
void CircuitView::showStatus (const juce::String& text, bool warning)
{
    juce::String shown = text;
    if (text.isNotEmpty())
        statusTicks = messageTicks;
    else
    {
        statusTicks = 0;
        const auto& d = getDescription();
        if (getCompare())
            shown = TRANS (abText);
        else if (editable != nullptr && processor.hasNewerCircuitEdits())
        {
            // Said for as long as it holds: an edit here replaces what a newer version saved.
            shown = TRANS ("The saved part edits come from a newer version and are not applied.");
            warning = true;
        }
        else if (d.status.isNotEmpty())
            shown = d.status;
        else if (! d.electrical)
            shown = d.subtitle;
    }
    // The warning colour is used only when there is text to show.
    status.setColour (juce::Label::textColourId, warning && shown.isNotEmpty() ? theme::solo : theme::textSecondary);
    status.setText (shown, juce::dontSendNotification);
}

void CircuitView::updateButtons()
{
    const bool edits = editable != nullptr && editable->hasCircuitEdits();
    const bool compareOn = getCompare();
    // Stays enabled while compare is on even if no edits are left, as the user could not switch it
    // off otherwise.
    compareButton.setEnabled (edits || compareOn);
    undoButton.setEnabled (! undoStack.empty());
    redoButton.setEnabled (! redoStack.empty());
    resetButton.setEnabled (edits || unfinished);
    saveButton.setEnabled (editable != nullptr);
    if (palette != nullptr)
    {
        const auto& section = canvas.getSelectedSection();
        // The sections "in" and "load" and those whose id starts with "drv" cannot be removed with
        // this button.
        const bool removable = section.isNotEmpty() && section != "in" && section != "load"
            && ! section.startsWith ("drv");
        removeButton.setEnabled (removable);
        removeButton.setTooltip (removable ? TRANS ("Remove the selected block from the amp")
                                           : TRANS ("Remove a block: click its board first"));
    }
    compareButton.setTooltip (edits || compareOn
                                  ? TRANS ("A/B: play the factory circuit to compare (your changes stay)")
                                  : TRANS ("A/B compare: change a part first"));
    resetButton.setTooltip (unfinished  ? TRANS ("Discard the unfinished amp and go back to the amp that plays")
                                : edits ? TRANS ("Reset the whole circuit of this device to factory")
                                        : TRANS ("Nothing changed: the circuit is as from the factory"));
    // Refreshes the standing line only when no timed message is running, so an update of the
    // buttons does not wipe a fresh warning.
    if (statusTicks == 0)
        showStatus ({}, false);
}

// Captures what restore() needs. In an amp's view `circuitJson` holds the bench while the amp is
// unfinished and the processor's amp circuit otherwise; `unfinished` tells restore() which of the
// two to load.
CircuitView::Snapshot CircuitView::snapshot() const
{
    Snapshot s;
    if (editable != nullptr)
        s.edits = editable->getCircuitEdits();
    if (ampView)
    {
        s.unfinished = unfinished;
        s.circuitJson = unfinished ? bench.toJson() : processor.getAmpCircuit().toJson();
        s.modelValue = firstAmpModelValue();
    }
    return s;
}

// Must be called before the change. A state equal to the newest record is not added twice, and the
// redo records are dropped because a new change makes them lead nowhere.
void CircuitView::rememberForUndo()
{
    if (editable == nullptr)
        return;
    auto s = snapshot();
    if (undoStack.empty() || ! (undoStack.back() == s))
        undoStack.push_back (std::move (s));
    redoStack.clear();
}

// Must be called after the change. If the newest record equals the present state, nothing changed
// and it is removed: setting a part from 100 to 100 leaves no undo step. Clearing the fingerprint
// forces the redraw.
void CircuitView::commit()
{
    if (editable == nullptr)
        return;
    if (! undoStack.empty() && undoStack.back() == snapshot())
        undoStack.pop_back();
    processor.storeCircuitEdits();
    fingerprint.clear();
    reload();
    updateButtons();
}

// Puts a whole record back: in an amp's view the design and the model first, then the part edits.
// It leaves both stacks alone; undo() and redo() move the records.
void CircuitView::restore (const Snapshot& s)
{
    if (editable == nullptr)
        return;
    if (ampView && ampModule() != nullptr)
    {
        unfinished = s.unfinished;
        keepUnfinished (s.unfinished ? s.circuitJson : juce::String());
        if (s.unfinished)
            (void)bench.loadJson (s.circuitJson);
        // The record's amp circuit is played again whenever it differs from the document, before
        // the model, so that undoing a change of a factory amp brings the user's own amp back into
        // the custom slot and applying does not leave the custom slot selected.
        else if (s.circuitJson.isNotEmpty() && processor.getAmpCircuit().toJson() != s.circuitJson
                 && processor.getAmpCircuit().loadJson (s.circuitJson))
            (void)processor.applyAmpCircuit();
        if (auto* model = processor.getParameterState().getParameter (AmpModule::modelParameterId()))
            model->setValueNotifyingHost (s.modelValue);
        // Kept in step with the parameter just written, so the view's idea of the model matches
        // the restored one.
        modelValue = firstAmpModelValue();
    }
    editable->setCircuitEdits (s.edits);
    editable->applyCircuitNow();
    processor.storeCircuitEdits();
    fingerprint.clear();
    reload();
    updateButtons();
}

// Pushes the present state straight to the redo stack, since rememberForUndo() would clear that
// stack. With state A recorded and B playing, undo leaves A playing and B as the redo record.
void CircuitView::undo()
{
    if (editable == nullptr || undoStack.empty())
        return;
    redoStack.push_back (snapshot());
    // Copied, not referenced: pop_back() destroys the stored record before restore() reads it.
    const auto s = undoStack.back();
    undoStack.pop_back();
    restore (s);
}

// The mirror image of undo(): the present state goes to the undo stack, so the step can be undone
// again.
void CircuitView::redo()
{
    if (editable == nullptr || redoStack.empty())
        return;
    undoStack.push_back (snapshot());
    const auto s = redoStack.back();
    redoStack.pop_back();
    restore (s);
}

// Hands pending circuit changes to the device before reading its activity, then checks whether the
// unfinished amp must give way to another model.
void CircuitView::timerCallback()
{
    if (editable != nullptr)
    {
        editable->applyCircuitNow();
        canvas.setActivity (editable->readCircuitActivity());
    }
    dropUnfinishedOnModelChange();
    // Every sixth tick, five times a second, looks for changes made outside this view; the
    // activity above is refreshed on every tick.
    if (++tickCount % 6 == 0)
        reload();
    // Counts a timed message down; on reaching zero, the standing line returns. At zero the
    // decrement is skipped, so the counter never goes negative.
    if (statusTicks > 0 && --statusTicks == 0)
        showStatus ({}, false);
}

// Returns true only for keys it has used, so that others can travel on to the parent components.
bool CircuitView::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // A selected part carries its section with it, so without the test for an empty part, Delete
    // on a resistor would remove its whole block.
    if (palette != nullptr
        && (key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey))
        && canvas.getSelectedPart().isEmpty() && canvas.getSelectedSection().isNotEmpty())
    {
        removeSelected();
        return true;
    }
    if (! mods.isCommandDown())
        return false;
    const int code = key.getKeyCode();
    const bool z = code == 'Z' || code == 'z', y = code == 'Y' || code == 'y';
    if (z && ! mods.isShiftDown())
    {
        undo();
        return true;
    }
    // Redo answers to both common shortcuts, Shift with Z and Y, each with the command key (Ctrl
    // on Windows and Linux).
    if ((z && mods.isShiftDown()) || y)
    {
        redo();
        return true;
    }
    return false;
}

// The strip of 34 px and the line in its last row, y = 33, must match the toolbar height in
// resized().
void CircuitView::paint (juce::Graphics& g)
{
    g.fillAll (theme::backgroundBase);
    g.setColour (theme::backgroundPanel);
    g.fillRect (0, 0, getWidth(), std::min (34, getHeight()));
    g.setColour (theme::borderSubtle);
    g.fillRect (0, 33, getWidth(), 1);
}

// Lays out the toolbar, then the palette on the left, the inspector on the right and the canvas in
// what remains. Sizes are clamped so that a tiny window gives empty, not negative, bounds.
void CircuitView::resized()
{
    const auto bounds = getLocalBounds();
    const int toolbar = std::min (34, bounds.getHeight()), buttonHeight = std::max (toolbar - 6, 0);
    const int left = bounds.getX() + 8, inner = std::max (bounds.getWidth() - 16, 0);
    int used = 0;
    // Both button groups draw on one width budget, so they cannot overlap. In a view 100 px wide
    // `inner` is 84: compare and undo take 28 each with gaps of 10 and 2, redo gets the last 16,
    // and the rest have width 0.
    auto take = [&] (int amount)
    {
        const int t = std::min (amount, inner - used);
        used += t;
        return t;
    };
    int x = left;
    auto place = [&] (juce::Component& c, int gap)
    {
        const int w = take (28);
        c.setBounds (x, bounds.getY() + 3, w, buttonHeight);
        x += w + take (gap);
    };
    place (compareButton, 10);
    place (undoButton, 2);
    place (redoButton, 10);
    place (resetButton, 2);
    place (saveButton, 2);
    if (palette != nullptr)
    {
        x += take (8);
        place (emptyButton, 2);
        place (removeButton, 2);
        place (filesButton, 0);
    }
    const int leftEnd = x;
    int right = left + inner;
    auto placeRight = [&] (juce::Component& c, int gap)
    {
        const int w = take (28);
        right -= w;
        c.setBounds (right, bounds.getY() + 3, w, buttonHeight);
        right -= take (gap);
    };
    placeRight (zoomInButton, 2);
    placeRight (zoomOutButton, 2);
    placeRight (fitButton, 2);
    status.setBounds (leftEnd + 8, bounds.getY() + 3, std::max (right - leftEnd - 16, 0), buttonHeight);

    auto body = bounds.withTrimmedTop (toolbar);
    if (palette != nullptr)
        // Wide enough for the longest one-word block name (about 92 px at 11.5 px bold) beside its icon.
        palette->setBounds (body.removeFromLeft (std::min (168, body.getWidth())));
    // At most half of the remaining width: 832 px leave the full 310, while 432 px give 216, so
    // the canvas keeps at least as much room.
    const int inspectorWidth = std::min (310, body.getWidth() / 2);
    inspector.setBounds (body.removeFromRight (inspectorWidth));
    // Read before setBounds(): the drawing is fitted to the height only when the canvas had no
    // width yet, so later resizes do not override the user's zoom.
    const bool first = canvas.getWidth() == 0;
    canvas.setBounds (body);
    if (first)
        canvas.zoomToHeight();
}

} // namespace talvik::ampsim
