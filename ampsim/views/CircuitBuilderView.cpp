/*
 * Ties a board editor to the domain that supplies its document, undo history, files and playback.
 * An edit reaches documentChanged, which marks it and queues one asynchronous update; that update
 * validates the board, plays it if live mode is on and there are no issues, and otherwise leaves a
 * recovery copy. pendingApply tracks what has not been played, and unkept what has been neither
 * played nor saved. Toolbar commands end a running rename before they touch the document, and file
 * dialogs return through callbacks that may come after the view is gone.
 */
#include "ampsim/views/CircuitBuilderView.h"

#include "ampsim/rig/AmpSimProcessor.h"
#include "plugins/FileReplacement.h"
#include "plugins/i18n/Format.h"
#include "plugins/ui/Theme.h"

#include <sys/stat.h>

namespace talvik::ampsim
{

namespace theme = plugins::ui::theme;

namespace
{
// Joins the points into one sub-path. The icons give their points as fractions of a unit square,
// with y running down.
juce::Path polyline (std::initializer_list<juce::Point<float>> points, bool closed = false)
{
    juce::Path path;
    bool first = true;
    for (auto p : points)
    {
        if (first)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
        first = false;
    }
    if (closed)
        path.closeSubPath();
    return path;
}

juce::Path deleteIcon()
{
    auto path = polyline ({ { 0.15f, 0.25f }, { 0.85f, 0.25f } });
    path.addPath (polyline ({ { 0.4f, 0.25f }, { 0.4f, 0.12f }, { 0.6f, 0.12f }, { 0.6f, 0.25f } }));
    path.addPath (polyline ({ { 0.22f, 0.3f }, { 0.28f, 0.9f }, { 0.72f, 0.9f }, { 0.78f, 0.3f } }));
    return path;
}

juce::Path expertIcon()
{
    juce::Path path;
    // Each 0.12 wide knob is centred on its line: the first has its top at 0.19, and 0.19 + 0.06 =
    // 0.25.
    for (float y : { 0.25f, 0.5f, 0.75f })
        path.addPath (polyline ({ { 0.15f, y }, { 0.85f, y } }));
    path.addEllipse (0.28f, 0.19f, 0.12f, 0.12f);
    path.addEllipse (0.6f, 0.44f, 0.12f, 0.12f);
    path.addEllipse (0.38f, 0.69f, 0.12f, 0.12f);
    return path;
}

juce::Path liveIcon()
{
    juce::Path path;
    path.addEllipse (0.4f, 0.4f, 0.2f, 0.2f);
    // Angles are in radians, clockwise from the top: 0.6 to 2.54 is centred on the right, 3.74 to
    // 5.68 on the left. Each arc starts a new sub-path, so no line joins it to the one before.
    const auto arc = [&path] (float radius, float from, float to)
    { path.addCentredArc (0.5f, 0.5f, radius, radius, 0.0f, from, to, true); };
    arc (0.28f, 0.6f, 2.54f);
    arc (0.28f, 3.74f, 5.68f);
    arc (0.44f, 0.7f, 2.44f);
    arc (0.44f, 3.84f, 5.58f);
    return path;
}

constexpr juce::int64 largestCircuitFile = 4 * 1024 * 1024;
} // namespace

// The document, the undo manager and several child components are taken from the domain, and
// members are initialised in the order of their declaration, so domain must stay declared before
// them.
CircuitBuilderView::CircuitBuilderView (AmpSimProcessor& processorToUse, std::unique_ptr<BuilderDomain> domainToOwn,
                                        const plugins::ui::AssetLibrary& library)
    : processor (processorToUse),
      domain (std::move (domainToOwn)),
      document (domain->document()),
      undoManager (domain->undo()),
      backButton (polyline ({ { 0.65f, 0.15f }, { 0.3f, 0.5f }, { 0.65f, 0.85f } }), TRANS ("Back to the rig"), false),
      undoButton (plugins::ui::IconButton::undoIcon (false), TRANS ("Undo"), false),
      redoButton (plugins::ui::IconButton::undoIcon (true), TRANS ("Redo"), false),
      deleteButton (deleteIcon(), TRANS ("Delete the selected component or connection"), false),
      expertButton (expertIcon(), TRANS ("Expert view: all component values"), true),
      openButton (
          polyline (
              { { 0.1f, 0.25f }, { 0.4f, 0.25f }, { 0.5f, 0.35f }, { 0.9f, 0.35f }, { 0.9f, 0.8f }, { 0.1f, 0.8f } },
              true),
          domain->openTooltip(), false),
      saveButton (plugins::ui::IconButton::saveIcon(), domain->saveTooltip(), false),
      playButton (polyline ({ { 0.3f, 0.2f }, { 0.8f, 0.5f }, { 0.3f, 0.8f } }, true), domain->applyTooltip(), false),
      liveButton (liveIcon(),
                  TRANS ("Live: every valid change plays in the rig at once (off: only with the play button)"), true),
      palette (domain->catalog(), library),
      board (document, library, domain->backgroundAssetId()),
      inspector (document),
      recovery (domain->folder(), domain->recoveryName(), domain->fileExtension())
{
    for (auto* button : { &backButton, &undoButton, &redoButton, &deleteButton, &expertButton, &openButton, &saveButton,
                          &playButton, &liveButton })
        addAndMakeVisible (*button);
    // Live mode is on from the start; it is set without a notification, and before onClick exists,
    // so nothing is played here.
    liveButton.setToggleState (true, juce::dontSendNotification);

    backButton.onClick = [this]
    {
        if (onBack)
            onBack();
    };
    undoButton.onClick = [this]
    {
        endRenameBurst();
        undoManager.undo();
    };
    redoButton.onClick = [this]
    {
        endRenameBurst();
        undoManager.redo();
    };
    deleteButton.onClick = [this]
    {
        endRenameBurst();
        board.deleteSelection();
    };
    expertButton.onClick = [this] { inspector.setExpert (expertButton.getToggleState()); };
    openButton.onClick = [this] { openFile(); };
    saveButton.onClick = [this] { saveFile(); };
    playButton.onClick = [this] { apply(); };
    // Switching live on goes through the queued update rather than straight to apply, so a waiting
    // change is validated before it plays. Switching it off leaves pendingApply as it is.
    liveButton.onClick = [this]
    {
        if (isLive() && pendingApply)
            triggerAsyncUpdate();
    };

    templates.setTextWhenNothingSelected (TRANS ("Start from..."));
    templates.setTooltip (TRANS ("Load a starting point (replaces the board)"));
    // Ids start at 1 because the combo box uses 0 for no selection; chooseTemplate takes the 1 off
    // again, so id 3 loads template 2.
    int itemId = 1;
    for (const auto& entry : domain->templates())
        templates.addItem (entry.name, itemId++);
    templates.onChange = [this] { chooseTemplate(); };
    addAndMakeVisible (templates);

    nameLabel.setText (TRANS ("Name"), juce::dontSendNotification);
    // The label is 44 wide: the default 15 px would cut "Name" short.
    nameLabel.setFont (juce::Font (12.0f));
    addAndMakeVisible (nameLabel);
    // The false suppresses the change message, so filling the field does not run renameBoard.
    nameField.setText (document.getName(), false);
    nameField.setTooltip (TRANS ("Name"));
    nameField.onTextChange = [this] { renameBoard(); };
    nameField.onFocusLost = [this] { endRenameBurst(); };
    addAndMakeVisible (nameField);

    status.setFont (juce::Font (12.0f));
    status.setMinimumHorizontalScale (0.7f);
    addAndMakeVisible (status);

    // The false leaves ownership here: the palette and the board are members, and the viewports
    // must not delete them.
    paletteViewport.setViewedComponent (&palette, false);
    paletteViewport.setScrollBarsShown (true, false);
    addAndMakeVisible (paletteViewport);
    palette.onInsert = [this] (const juce::String& type)
    {
        endRenameBurst();
        // Opens a new undo step, so that one undo removes this component and nothing done before
        // it.
        undoManager.beginNewTransaction (TRANS ("Insert component"));
        const auto id = document.addNode (type, board.freePosition());
        if (id.isNotEmpty())
            board.selectNode (id);
    };

    board.describeNode = [this] (const juce::String& id) { return domain->describeNode (id); };
    board.onSelectionChanged = [this]
    {
        endRenameBurst();
        inspector.showNode (board.getSelectedNode());
    };
    boardViewport.setViewedComponent (&board, false);
    addAndMakeVisible (boardViewport);
    addAndMakeVisible (inspector);

    // From here on, edits count as changes. The direct validation fills the issues, the button
    // states and the status line without marking anything as pending.
    document.getState().addListener (this);
    validateNow();
}

CircuitBuilderView::~CircuitBuilderView()
{
    // A change whose update has not run yet is kept all the same when the builder closes.
    if (isUpdatePending())
        keepUnapplied();
    // Must come after the check above, since cancelling also clears what isUpdatePending reports.
    cancelPendingUpdate();
    document.getState().removeListener (this);
    chooser.reset();
}

void CircuitBuilderView::chooseTemplate()
{
    const int id = templates.getSelectedId();
    if (id <= 0)
        return;
    // Keeps the typing before it out of the template's undo step.
    endRenameBurst();
    domain->loadTemplate (id - 1);
    // Written here because validateNow leaves the field alone while it has the keyboard focus. The
    // inspector is emptied as well, since the node it showed belonged to the replaced board.
    nameField.setText (document.getName(), false);
    inspector.showNode ({});
    // Back to no selection, so the box shows its prompt again and the same template can be picked
    // twice in a row. Without a notification, as this would otherwise call back into this method.
    templates.setSelectedId (0, juce::dontSendNotification);
}

void CircuitBuilderView::renameBoard()
{
    // The framework reports the focus loss late, so each change is written at once; a burst of
    // typing is one "Rename" step of its own.
    if (! renaming)
        undoManager.beginNewTransaction (TRANS ("Rename"));
    // Holds later keystrokes in the step the first one opened: typing "Lead" makes four name
    // changes but one undo step.
    renaming = true;
    document.setName (nameField.getText());
}

// Several changes before the update runs are merged into one handleAsyncUpdate, so a whole board
// being replaced is not validated and played once per change.
void CircuitBuilderView::documentChanged()
{
    pendingApply = true;
    unkept = true;
    triggerAsyncUpdate();
}

// The synchronous notification runs liveButton.onClick when the state really changes, so switching
// live on from code also plays a waiting change.
void CircuitBuilderView::setLive (bool live) { liveButton.setToggleState (live, juce::sendNotificationSync); }

void CircuitBuilderView::setStatus (const juce::String& text, juce::Colour colour)
{
    status.setText (text, juce::dontSendNotification);
    status.setColour (juce::Label::textColourId, colour);
}

void CircuitBuilderView::validateNow()
{
    auto issues = domain->validate();
    board.setIssues (issues);
    undoButton.setEnabled (undoManager.canUndo());
    redoButton.setEnabled (undoManager.canRedo());
    // A field being typed in is not overwritten, as that would disturb the user's text and caret;
    // an undo made elsewhere does update it.
    if (document.getName() != nameField.getText() && ! nameField.hasKeyboardFocus (true))
        nameField.setText (document.getName(), false);

    const auto& held = board.getIssues();
    if (held.empty())
    {
        setStatus (isLive() ? TRANS ("Circuit is valid. Live: every change plays in the rig at once.")
                            : TRANS ("Circuit is valid: press play to hear it in the rig."),
                   theme::meterLow);
        return;
    }
    const auto& first = held.front();
    juce::String prefix;
    // Only the first issue is spelled out. With two issues, the first on a node named V1, the line
    // reads "2 problems: V1: " and the message; an issue without an id, or whose node is not
    // found, gets no name.
    if (const auto node = first.id.isEmpty() ? std::nullopt : document.findNode (first.id))
        prefix = node->name + ": ";
    setStatus (plugins::i18n::plural (static_cast<int> (held.size()), "{count} problem", "{count} problems") + ": "
                   + prefix + first.message,
               theme::meterHigh);
}

// The order matters: validateNow refreshes the issues that decide whether to play, and a
// successful apply clears unkept, so keepUnapplied then has nothing to write. With live off,
// issues present or a failed apply, the copy is written.
void CircuitBuilderView::handleAsyncUpdate()
{
    validateNow();
    if (isLive() && pendingApply && board.getIssues().empty())
        apply();
    keepUnapplied();
}

void CircuitBuilderView::keepUnapplied()
{
    // unkept stays set after a copy is made, so each later edit replaces the copy with a newer one
    // until the board is played or saved.
    if (! unkept)
        return;
    // A board equal to the one that plays holds nothing to lose: a preset load that replaced the
    // board must not overwrite the copy of the user's own.
    const auto text = document.toJson();
    if (text != domain->playingText())
        if (const auto kept = recovery.keep (text); ! kept)
            setStatus (juce::String::fromUTF8 (kept.error().message.c_str()), theme::meterHigh);
}

void CircuitBuilderView::apply()
{
    // Read before applying, because a successful apply may change what the domain reports as
    // playing. A failure leaves both flags set, so the change still counts as unplayed and unkept.
    const auto playedBefore = domain->playingText();
    const auto result = domain->apply();
    if (result)
    {
        pendingApply = false;
        unkept = false;
        // Playing again what already played (a preset load put it on the board) is no reason to
        // drop the copy of the user's own board.
        if (domain->playingText() != playedBefore)
            recovery.remove();
        setStatus (TRANS ("Playing in Pellaro."), theme::meterLow);
    }
    else
        setStatus (juce::String (result.error().message), theme::meterHigh);
}

// Hands the chosen file to done, or an empty File when the dialog is cancelled. When requestFile
// is set it answers in place of the dialog.
void CircuitBuilderView::ask (bool save, const juce::File& start, std::function<void (juce::File)> done)
{
    if (requestFile)
    {
        requestFile (save, start, std::move (done));
        return;
    }
    // Kept in a member because launchAsync returns at once and the chooser must outlive the call;
    // a new request replaces the old one.
    chooser = std::make_unique<juce::FileChooser> (save ? TRANS ("Save") : TRANS ("Open"), start,
                                                   "*" + domain->fileExtension(), true);
    const int chooserMode = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
            | juce::FileBrowserComponent::warnAboutOverwriting
                                 : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    chooser->launchAsync (chooserMode,
                          [done = std::move (done)] (const juce::FileChooser& c) { done (c.getResult()); });
}

void CircuitBuilderView::openFile()
{
    endRenameBurst();
    // Created first, so that the dialog has a folder to start in.
    domain->folder().createDirectory();
    ask (false, domain->folder(),
         [safe = juce::Component::SafePointer (this)] (juce::File file)
         {
             if (safe != nullptr)
                 safe->openChosen (file);
         });
}

void CircuitBuilderView::openChosen (const juce::File& file)
{
    if (file == juce::File())
        return;
    const auto text = readCircuitFile (file);
    if (! text)
        setStatus (juce::String (text.error().message), theme::meterHigh);
    else
    {
        // Filled aside and copied in as one step, so a failed load changes nothing and undo
        // brings the old board back.
        auto scratch = domain->makeScratch();
        if (const auto loaded = scratch->loadJson (*text); ! loaded)
            setStatus (juce::String (loaded.error().message), theme::meterHigh);
        else
            domain->replaceBoard (*scratch, TRANS ("Open file"));
    }
    // Set directly for the same reason as in chooseTemplate: the field may hold the focus.
    nameField.setText (document.getName(), false);
    inspector.showNode ({});
}

void CircuitBuilderView::saveFile()
{
    endRenameBurst();
    const auto folder = domain->folder();
    folder.createDirectory();
    // Characters that are not allowed in file names are dropped: a board named "Lead/Clean" is
    // offered as "LeadClean" plus the extension.
    const auto initial = folder.getChildFile (juce::File::createLegalFileName (document.getName())
                                              + domain->fileExtension());
    ask (true, initial,
         [safe = juce::Component::SafePointer (this)] (juce::File file)
         {
             if (safe != nullptr)
                 safe->saveChosen (file);
         });
}

void CircuitBuilderView::saveChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    const auto target = withExtension (chosen, domain->fileExtension());
    // The dialog asked about overwriting the name it returned, not about the one with the
    // extension appended: ask again for that one.
    if (target != chosen && target.exists())
    {
        // The second answer comes back through saveChosen. If it already has the extension, target
        // equals chosen and the file is written; if not, the check runs again.
        ask (true, target,
             [safe = juce::Component::SafePointer (this)] (juce::File again)
             {
                 if (safe != nullptr)
                     safe->saveChosen (again);
             });
        return;
    }
    // A failed write keeps both the file's old content and the recovery copy.
    if (plugins::replaceFileWithText (target, document.toJson()).wasOk())
    {
        // pendingApply is left alone: a saved board has not been played, so switching live on will
        // still play it.
        unkept = false;
        recovery.remove();
        setStatus (plugins::i18n::format (TRANS ("Saved: {file}"), { { "file", target.getFileName() } }),
                   theme::meterLow);
    }
    else
        setStatus (TRANS ("Could not save the file."), theme::meterHigh);
}

// Appends instead of replacing, so dots in the name survive: with the extension ".abc", "lead.v2"
// becomes "lead.v2.abc", while "LEAD.ABC" stays as it is.
juce::File CircuitBuilderView::withExtension (const juce::File& chosen, const juce::String& extension)
{
    if (chosen.getFileName().endsWithIgnoreCase (extension))
        return chosen;
    return chosen.getSiblingFile (chosen.getFileName() + extension);
}

std::expected<juce::String, core::Error> CircuitBuilderView::readCircuitFile (const juce::File& file)
{
    // existsAsFile is true for a FIFO or a device, whose read would never end.
    struct stat info {};
    // The size is checked before the file is read into memory; exactly 4 MiB still passes. stat
    // follows symbolic links, so a link to a regular file is accepted.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode)
        || info.st_size > largestCircuitFile)
        return std::unexpected (core::Error {
            core::ErrorCode::invalidInput, TRANS ("The file is not a valid circuit (no JSON object)").toStdString() });
    return file.loadFileAsString();
}

void CircuitBuilderView::paint (juce::Graphics& g) { g.fillAll (theme::backgroundPanel); }

void CircuitBuilderView::resized()
{
    auto bounds = getLocalBounds();
    auto row = bounds.removeFromTop (std::min (36, getHeight())).reduced (4);
    // Gives out at most what is left of the row, so in a narrow window the later controls shrink
    // to zero width instead of overlapping. The fixed parts take 728 px: a 1000 px wide view has
    // 992 after the margins and leaves 264 for the status.
    const auto take = [&row] (int width) { return row.removeFromLeft (std::min (width, row.getWidth())); };
    backButton.setBounds (take (28));
    take (8);
    templates.setBounds (take (220));
    take (8);
    for (auto* button :
         { &undoButton, &redoButton, &deleteButton, &expertButton, &openButton, &saveButton, &playButton, &liveButton })
        button->setBounds (take (28));
    take (8);
    nameLabel.setBounds (take (44));
    nameField.setBounds (take (180));
    take (8);
    status.setBounds (row);

    // The palette takes its share first, then the inspector, and the board gets the rest: 1000 -
    // 200 - 270 = 530 px.
    paletteViewport.setBounds (bounds.removeFromLeft (std::min (200, bounds.getWidth())));
    inspector.setBounds (bounds.removeFromRight (std::min (270, bounds.getWidth())));
    boardViewport.setBounds (bounds);
    // Narrower by the scroll bar, so the vertical bar does not cover the palette's right edge.
    palette.setSize (200 - paletteViewport.getScrollBarThickness(), palette.getContentHeight());
    // Grows the board to fill the viewport but does not shrink it, so a board larger than the
    // window keeps its size and scrolls.
    board.setSize (std::max (boardViewport.getWidth(), board.getWidth()),
                   std::max (bounds.getHeight(), board.getHeight()));
}

} // namespace talvik::ampsim
