// The structure editing of an amp's circuit view: the bench (one channel of the amp as a circuit
// document), placing, moving and removing blocks on it, and playing it once it validates.
#include "ampsim/amp/AmpModule.h"
#include "ampsim/amp/AmpSchematic.h"
#include "ampsim/builders/AmpCatalog.h"
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/AmpStageOrder.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/CircuitView.h"

#include <algorithm>

namespace talvik::ampsim
{
namespace
{
// Kept as the untranslated key and passed through TRANS where it is shown. A constant at namespace
// scope is set up once at program start, too early for a language chosen later.
const char* mustStayText = "This block has to stay: the rest of the amp would not work without it.";
} // namespace

// Turns the view into the amp editor. Creating the palette is what enables structure editing: the
// editing methods return early while it is null, so a view that never came here ignores them.
void CircuitView::setUpStructureEditing()
{
    ampView = true;
    palette = std::make_unique<Palette>();
    addAndMakeVisible (*palette);
    for (juce::Button* b : { &emptyButton, &removeButton, &filesButton })
        addAndMakeVisible (*b);

    palette->onBlockClicked = [this] (const juce::String& type)
    {
        // A second click on the armed block puts it down again, while starting a drag always arms.
        if (type == armedType)
            disarm();
        else
            armBlock (type);
    };
    palette->onBlockDragStarted = [this] (const juce::String& type) { armBlock (type); };
    palette->onMessage = [this] (const juce::String& text) { showStatus (text, true); };
    canvas.onGapClicked = [this] (const juce::String& gap) { placeBlock (armedType, gap); };
    canvas.onBlockDropped = [this] (const juce::String& type, const juce::String& gap) { placeBlock (type, gap); };
    canvas.gapsForMove = [this] (const juce::String& section) { return movesFor (section); };
    canvas.onMoveSection = [this] (const juce::String& section, const juce::String& gap)
    { moveSection (section, gap); };
    canvas.onMoveEnded = [this] { disarm(); };
    emptyButton.onClick = [this] { startFromZero(); };
    removeButton.onClick = [this] { removeSelected(); };
    filesButton.onClick = [this]
    {
        if (onOpenAmpFiles)
            onOpenAmpFiles();
    };

    // The baseline that dropUnfinishedOnModelChange compares against, so it has to be read before
    // an unfinished amp is taken over.
    modelValue = firstAmpModelValue();
    // Picks up an unfinished amp the processor still holds. The flag is set only when the JSON
    // loads, because from then on syncBench leaves the bench alone.
    if (processor.unfinishedAmpJson.isNotEmpty() && bench.loadJson (processor.unfinishedAmpJson))
        unfinished = true;
}

// Looks the module up on each call, so no pointer is held while the chain changes. The cast gives
// null when the module with this id is not an amp, so callers have to check.
AmpModule* CircuitView::ampModule() const
{
    return dynamic_cast<AmpModule*> (processor.getChain().findModule (moduleId));
}

// The parameter's normalised value from 0 to 1, meant for comparing and not as a model index. It
// is 0 when the parameter does not exist.
float CircuitView::firstAmpModelValue() const
{
    if (auto* model = processor.getParameterState().getParameter (AmpModule::modelParameterId()))
        return model->getValue();
    return 0.0f;
}

// The bench holds a single channel, numbered 0, whichever channel of the amp it was built from. So
// "ch2.x" becomes "ch0.x", and an id without a channel prefix passes unchanged.
juce::String CircuitView::toBench (const juce::String& sectionId) const
{
    if (sectionId.startsWith ("ch") && sectionId.containsChar ('.'))
        return "ch0" + sectionId.fromFirstOccurrenceOf (".", true, false);
    return sectionId;
}

// The way back from toBench: with channel 2 requested, "ch0.x" becomes "ch2.x". While the amp is
// unfinished the canvas shows the bench itself, so channel 0 stays as it is.
juce::String CircuitView::toShown (const juce::String& sectionId) const
{
    if (! sectionId.startsWith ("ch0."))
        return sectionId;
    int channel = 0;
    if (auto* amp = ampModule(); amp != nullptr && ! unfinished)
        channel = amp->requestedChannelIndex (amp->requestedModelIndex());
    return "ch" + juce::String (channel) + sectionId.fromFirstOccurrenceOf (".", true, false);
}

// Rebuilds the bench from the model and channel now requested, so that edits start from what the
// amp plays. An unfinished amp is skipped: the bench is its working copy, and a rebuild would
// overwrite the user's edits.
void CircuitView::syncBench()
{
    auto* amp = ampModule();
    if (amp == nullptr || unfinished)
        return;
    const int model = amp->requestedModelIndex();
    circuit::buildFromModel (bench, amp->getPlayingModel (model), amp->requestedChannelIndex (model));
}

// A type can be picked only if the bench, in its present state, has at least one position for it.
void CircuitView::refreshPalette()
{
    if (palette == nullptr)
        return;
    syncBench();
    for (const auto& type : circuit::catalog().getTypes())
        palette->setAvailable (type.id, ! circuit::allowedPositions (bench, type.id).empty());
    palette->armedType = armedType;
    palette->repaint();
}

// Turns positions in the chain into places the canvas can mark. Each position is named after the
// first block at or after it that is neither a cathode follower nor a divider. The map leads from
// that section id back to the position.
juce::StringArray CircuitView::gapsFor (const std::vector<plugins::graph::NodeInfo>& chain,
                                        const std::vector<int>& positions, std::map<juce::String, int>& gaps) const
{
    gaps.clear();
    juce::StringArray list;
    for (const int p : positions)
    {
        // A position at or past the end of the chain finds no block to name it and gives no gap.
        for (size_t i = static_cast<size_t> (std::max (p, 0)); i < chain.size(); ++i)
        {
            if (chain[i].type == "cathode-follower" || chain[i].type == "divider")
                continue;
            const auto id = toShown (circuit::sectionFor (bench, chain[i].id));
            if (id.isNotEmpty())
            {
                // Two positions can share a name, and then the later one wins. In the chain
                // triode, divider, triode, positions 1 and 2 both mark the second triode: the list
                // holds it once and the map ends with 2.
                gaps[id] = p;
                list.addIfNotAlreadyThere (id);
            }
            break;
        }
    }
    return list;
}

// Picks up a block type and marks where it may go. The bench is synced first because the stored
// positions are indexes into its present chain. With no place to go the type is put down again and
// the returned list is empty.
juce::StringArray CircuitView::armBlock (const juce::String& type)
{
    if (palette == nullptr)
        return {};
    syncBench();
    armedType = type;
    const auto gaps = gapsFor (circuit::chain (bench), circuit::allowedPositions (bench, type), gapPositions);
    canvas.setDropGaps (gaps);
    if (gaps.isEmpty())
    {
        armedType.clear();
        showStatus (BlockPalette::noPlaceText(), true);
    }
    else
        showStatus (TRANS ("Choose one of the marked places."), false);
    palette->armedType = armedType;
    palette->repaint();
    if (! gaps.isEmpty())
        canvas.zoomToFit();
    return gaps;
}

// Ends placing and moving alike. movePositions is left as it is: with movingNode empty,
// moveSection calls movesFor, which fills it afresh.
void CircuitView::disarm()
{
    armedType.clear();
    movingSection.clear();
    movingNode.clear();
    gapPositions.clear();
    canvas.setDropGaps ({});
    if (palette != nullptr)
    {
        palette->armedType.clear();
        palette->repaint();
    }
}

// Inserts a block at a marked gap and selects it. Returns false without touching the bench when
// the gap is not among the marked ones.
bool CircuitView::placeBlock (const juce::String& type, const juce::String& gapId)
{
    if (palette == nullptr || type.isEmpty())
        return false;
    // A drop can bring a type other than the armed one, and gapPositions has to belong to the type
    // being placed. If arming finds no place, the map is empty and the lookup below fails.
    if (type != armedType)
        armBlock (type);
    const auto gap = gapPositions.find (gapId);
    if (gap == gapPositions.end())
    {
        disarm();
        return false;
    }
    rememberForUndo();
    // The position has to be read before disarm, which clears gapPositions and with it the entry
    // that gap points to.
    const auto node = circuit::insertAt (bench, type, gap->second);
    const auto section = circuit::sectionFor (bench, node);
    disarm();
    structureChanged();
    if (node.isEmpty())
        return false;
    // The shown id is worked out only now, because structureChanged can change both the unfinished
    // flag and the requested channel that toShown relies on.
    selectSection (toShown (section));
    return true;
}

// Finds the gaps a section may move to. It remembers the section, its node and the positions for
// moveSection, which reuses them if the drop is for the same section.
juce::StringArray CircuitView::movesFor (const juce::String& sectionId)
{
    if (palette == nullptr)
        return {};
    syncBench();
    movingSection = sectionId;
    movingNode = circuit::nodeForSection (bench, toBench (sectionId));
    movePositions.clear();
    auto rest = circuit::chain (bench);
    const auto at = std::find_if (rest.begin(), rest.end(), [this] (const auto& n) { return n.id == movingNode; });
    if (movingNode.isEmpty() || at == rest.end())
        return {};
    // A cathode follower directly behind a triode travels with it. In the chain triode A,
    // follower, triode B, moving A leaves only B, so position 0 marks B.
    auto last = at + 1;
    if (circuit::isTriode (at->type) && last != rest.end() && last->type == "cathode-follower")
        ++last;
    rest.erase (at, last);
    // The positions are looked up in the chain without the moved blocks, so they count what
    // remains and not the present chain.
    return gapsFor (rest, circuit::allowedMoves (bench, movingNode), movePositions);
}

bool CircuitView::moveSection (const juce::String& sectionId, const juce::String& gapId)
{
    if (palette == nullptr)
        return false;
    // Computes the gaps again if the drop is for another section or disarm has cleared the node in
    // the meantime; otherwise old positions would be applied to the wrong block.
    if (sectionId != movingSection || movingNode.isEmpty())
        movesFor (sectionId);
    const auto gap = movePositions.find (gapId);
    if (gap == movePositions.end() || movingNode.isEmpty())
    {
        disarm();
        return false;
    }
    rememberForUndo();
    const auto node = movingNode;
    const bool ok = circuit::moveTo (bench, node, gap->second);
    const auto section = circuit::sectionFor (bench, node);
    disarm();
    structureChanged();
    if (ok)
        selectSection (toShown (section));
    return ok;
}

// Offers a choice only when something is attached to the stage. An empty menu tells removeSelected
// to remove the section without asking.
juce::PopupMenu CircuitView::removalMenu (const juce::String& sectionId)
{
    juce::PopupMenu menu;
    if (palette == nullptr)
        return menu;
    syncBench();
    const auto attached = circuit::attachments (bench, circuit::nodeForSection (bench, toBench (sectionId)));
    if (attached.empty())
        return menu;
    menu.addItem (1, TRANS ("Remove the whole stage"));
    // Item 1 is the whole stage, and from 2 on the id is the index in the attachment list plus 2.
    // The second attachment has id 3, which chooseRemoval turns back into index 1.
    int id = 2;
    for (const auto& node : attached)
        menu.addItem (id++,
                      node.type == "divider" ? TRANS ("Remove only the voltage divider")
                                             : TRANS ("Remove only the cathode follower"));
    return menu;
}

void CircuitView::chooseRemoval (const juce::String& sectionId, int result)
{
    if (result == 1)
        removeSection (sectionId);
    else if (result >= 2)
        removeAttachment (sectionId, result - 2);
}

void CircuitView::removeSelected()
{
    const auto section = canvas.getSelectedSection();
    if (palette == nullptr || section.isEmpty())
        return;
    auto menu = removalMenu (section);
    if (menu.getNumItems() == 0)
    {
        removeSection (section);
        return;
    }
    // The menu answers later, when this view may already be gone, hence the SafePointer and the
    // section id held by value. A result of 0 means the menu was dismissed.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&removeButton),
                        [safe = juce::Component::SafePointer<CircuitView> (this), section] (int result)
                        {
                            if (safe != nullptr && result != 0)
                                safe->chooseRemoval (section, result);
                        });
}

// Removes a stage together with its dividers, or nothing at all. Returns false and tells the user
// when the block has to stay.
bool CircuitView::removeSection (const juce::String& sectionId)
{
    if (palette == nullptr)
        return false;
    disarm();
    syncBench();
    const auto node = circuit::nodeForSection (bench, toBench (sectionId));
    // The ids are copied before anything is removed, so the loop below does not depend on
    // attachments of a chain that is changing.
    juce::StringArray dividers;
    for (const auto& attached : circuit::attachments (bench, node))
        if (attached.type == "divider")
            dividers.add (attached.id);
    rememberForUndo();
    if (node.isNotEmpty())
    {
        // The dividers go first, before it is known whether the stage itself may go. If it may
        // not, this copy brings them back.
        const auto kept = bench.toJson();
        for (const auto& divider : dividers)
            (void)circuit::removeFromChain (bench, divider);
        if (circuit::removeFromChain (bench, node))
        {
            canvas.select ({}, {});
            canvas.repaint();
            structureChanged();
            return true;
        }
        (void)bench.loadJson (kept);
    }
    // The undo step was already opened, so the refused path ends in commit too, as the successful
    // one does through structureChanged.
    commit();
    showStatus (TRANS (mustStayText), true);
    return false;
}

bool CircuitView::removeAttachment (const juce::String& sectionId, int index)
{
    if (palette == nullptr)
        return false;
    disarm();
    syncBench();
    const auto attached = circuit::attachments (bench, circuit::nodeForSection (bench, toBench (sectionId)));
    // The index was chosen in a menu that was open for a while, so it is checked against the
    // attachments as they are now.
    if (index < 0 || index >= static_cast<int> (attached.size()))
        return false;
    rememberForUndo();
    const bool ok = circuit::removeFromChain (bench, attached[static_cast<size_t> (index)].id);
    if (ok)
        structureChanged();
    else
    {
        commit();
        showStatus (TRANS (mustStayText), true);
    }
    return ok;
}

// The present state is remembered for undo before the flag and the bench change. The flag is set
// before the bench is emptied, so a sync cannot put the playing model back.
void CircuitView::startFromZero()
{
    if (palette == nullptr)
        return;
    rememberForUndo();
    disarm();
    unfinished = true;
    circuit::buildEmpty (bench);
    canvas.select ({}, {});
    canvas.repaint();
    structureChanged();
}

// The common end of every structure edit. A bench that validates is loaded into the processor's
// amp circuit and applied. If any of these steps fails, the amp counts as unfinished and its JSON
// is kept.
void CircuitView::structureChanged()
{
    auto* amp = ampModule();
    if (amp == nullptr || editable == nullptr)
        return;
    const auto playsCustom = [amp] { return amp->requestedModelIndex() == amp->getCustomModelIndex(); };
    // Sampled before the circuit is applied, because applying can switch the amp's model. The
    // reset below and the choice of message depend on the earlier state.
    const bool wasCustom = playsCustom();
    bool applied = false;
    if (! circuit::validate (bench).empty())
        unfinished = true;
    else
    {
        if (wasCustom)
            editable->resetCircuit();
        if (! processor.getAmpCircuit().loadJson (bench.toJson()))
            unfinished = true;
        else if (processor.applyAmpCircuit())
        {
            // The design switched the first amp to its custom slot; a second amp keeps its model,
            // and its edits of that model stay.
            if (playsCustom())
                editable->resetCircuit();
            editable->applyCircuitNow();
            unfinished = false;
            applied = true;
        }
        else
            unfinished = true;
    }
    // Applying can itself change the first amp's model. Taking the new value as baseline keeps
    // dropUnfinishedOnModelChange from treating that as a model change made elsewhere.
    modelValue = firstAmpModelValue();
    keepUnfinished (unfinished ? bench.toJson() : juce::String());
    commit();
    canvas.zoomToHeight();
    if (! applied)
        return;
    if (! playsCustom())
        showStatus (TRANS ("Your amp now plays in the first amp. This amp keeps its model: choose Amp Builder on its "
                           "panel to hear your amp here too."),
                    false);
    else if (wasCustom)
        showStatus (TRANS ("The amp is complete and plays."), false);
    else
        showStatus (TRANS ("This is now your own amp with one channel (model Amp Builder). The factory amp is "
                           "unchanged; undo takes you back to it."),
                    false);
}

// The bench itself is not touched: once the flag is off, the next syncBench rebuilds it from the
// playing model. The undo step has to come first, while the flag and the JSON are still there.
void CircuitView::discardUnfinished()
{
    rememberForUndo();
    disarm();
    unfinished = false;
    keepUnfinished ({});
    canvas.select ({}, {});
    canvas.repaint();
    commit();
    canvas.zoomToHeight();
    showStatus (TRANS ("Unfinished amp discarded. Undo brings it back."), false);
}

// Keeps the processor's copy and the file in step. An empty string means that there is no
// unfinished amp and removes the file.
void CircuitView::keepUnfinished (const juce::String& json)
{
    processor.unfinishedAmpJson = json;
    if (json.isEmpty())
        unfinishedFile.remove();
    else
        (void)unfinishedFile.keep (json);
}

// The processor forgets the unfinished amp, but its file stays: a preset load loses nothing.
void CircuitView::dropUnfinishedOnModelChange()
{
    // Comparing floats for equality works here because both values are plain readings of the same
    // parameter, with no arithmetic in between.
    if (palette == nullptr || ! unfinished || firstAmpModelValue() == modelValue)
        return;
    unfinished = false;
    processor.unfinishedAmpJson.clear();
    fingerprint.clear();
}

// Describes the bench as a drawing that can be viewed but not changed, while the last complete amp
// keeps playing.
schematic::Description CircuitView::unfinishedDescription() const
{
    const auto model = circuit::compileDraft (bench);
    auto d = schematic::describe (model, 0, false);
    d.title = bench.getName();
    juce::StringArray dropped;
    // Sections of the draft that have no block on the bench are left out. Their ids are remembered
    // so that their components can go as well.
    std::erase_if (d.sections,
                   [this, &dropped] (const schematic::Section& s)
                   {
                       const bool gone = circuit::nodeForSection (bench, s.id).isEmpty();
                       if (gone)
                           dropped.add (s.id);
                       return gone;
                   });
    // A part of a dropped section would have no board to sit on.
    std::erase_if (d.components, [&dropped] (const schematic::Component& c) { return dropped.contains (c.section); });
    const auto issues = circuit::validate (bench);
    d.status = TRANS ("Not playable yet. You still hear the last complete amp.");
    if (! issues.empty())
        d.status << " " << issues.front().message;
    for (auto& c : d.components)
    {
        // The getter is read now because the model is local to this method. Stock and current
        // value are set alike, so a draft shows no difference between them.
        if (c.getter)
            c.value = c.stockValue = c.getter (model);
        c.editable = false;
        c.note = TRANS ("Finish the amp first: parts can be changed as soon as it plays.");
    }
    return d;
}

} // namespace talvik::ampsim
