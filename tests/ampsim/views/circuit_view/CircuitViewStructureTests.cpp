/*
 * Exercises structure edits in the amp's CircuitView: blocks are armed, placed in gaps, moved and
 * removed, and the resulting design is read back from the real processor. A complete design plays
 * from the first amp's custom slot, while an unfinished one stays on the view's bench, in the
 * processor's JSON text and in a recovery file. Tests set up the model first and then open the
 * view, because the view starts from the amp that is chosen at that moment. Snapshots of block
 * types or JSON taken between steps are what undo and redo are measured against. Further tests
 * cover gap naming, drop snapping, palette state, pedal and second amp views, and German texts.
 */
#include "ampsim/amp/AmpModule.h"
#include "ampsim/builders/AmpCatalog.h"
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/AmpStageOrder.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/CircuitView.h"
#include "ampsim/views/SchematicLayout.h"
#include "tests/ampsim/GermanTables.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/plugins/ui/MouseEvents.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
using talvik::test::mouseAt;
namespace lay = schematic::layout;

const juce::String mustStay = "This block has to stay: the rest of the amp would not work without it.";

// The view is not built with the fixture, so that a test can choose a model or fill the custom
// slot before calling open(). It is declared last and is therefore destroyed before the processor
// it refers to.
struct StructureTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    std::unique_ptr<CircuitView> view;

    AmpModule& amp() { return *dynamic_cast<AmpModule*> (processor.getChain().findModule ("amp")); }
    juce::RangedAudioParameter& modelParameter()
    {
        return *processor.getParameterState().getParameter (AmpModule::modelParameterId());
    }
    // Parameters take normalised values from 0 to 1, so the index is converted first. Going
    // through the parameter makes this a change from outside the view, as a host would make it.
    void chooseModel (int index)
    {
        modelParameter().setValueNotifyingHost (modelParameter().convertTo0to1 ((float)index));
    }
    static juce::File recoveryFile()
    {
        return AmpSimProcessor::userAmpDirectory().getChildFile ("Unfinished amp.talvikamp");
    }
    // Compared line by line: the file is written with CR LF line ends.
    static juce::String lines (const juce::String& text) { return text.replace ("\r\n", "\n").trimEnd(); }
    static juce::String recoveryText() { return lines (recoveryFile().loadFileAsString()); }
    // Loads the file into a separate document, which shows that the recovered text is a readable
    // circuit and not just present on disk.
    juce::StringArray recoveredTypes()
    {
        plugins::graph::GraphDocument doc ("talvik.amp-circuit", circuit::catalog(), nullptr);
        EXPECT_TRUE (doc.loadJson (recoveryFile().loadFileAsString()));
        return typesOf (doc);
    }

    void open()
    {
        view = std::make_unique<CircuitView> (processor, "amp");
        view->setSize (1180, 640);
    }
    // Lists block types in chain order from input to output, so two lists differ when a block is
    // added, removed or moved to another place.
    juce::StringArray typesOf (const plugins::graph::GraphDocument& d)
    {
        juce::StringArray types;
        for (const auto& node : circuit::chain (d))
            types.add (node.type);
        return types;
    }
    // Looks the model up on each call, so the count reflects the design that is in the custom slot
    // now. It covers the first channel.
    size_t customStages() { return amp().getModels()[(size_t)amp().getCustomModelIndex()].channels[0].stages.size(); }
    // Where a gap shows on the canvas, in its pixels.
    juce::Point<float> gapOnCanvas (const juce::String& gap)
    {
        // The gap is found in layout coordinates and then converted to canvas pixels. The point
        // belongs to the current layout, so it has to be computed again after the structure
        // changes.
        auto& canvas = view->getCanvas();
        return canvas.toScreen (lay::gapArea (canvas.getDescription(), canvas.getMeasured(), gap).getCentre());
    }
    void click (juce::Component& c, juce::Point<float> at)
    {
        c.mouseDown (mouseAt (c, at));
        c.mouseUp (mouseAt (c, at));
    }
};

// The walk-through on the real processor: arm, place, move by the header, remove through the
// menu, the refusal, start from zero and discard, and undo back to the factory amp.
TEST_F (StructureTest, ArmPlaceMoveRemoveStartFromZeroAndUndoToTheFactoryAmp)
{
    open();
    // Index, parameter value and stage count of the factory amp are kept here for comparison after
    // the last undo and after each structure change.
    const int factory = amp().requestedModelIndex();
    const float factoryValue = modelParameter().getValue();
    const auto factoryStages = amp().getModels()[(size_t)factory].channels[0].stages.size();
    ASSERT_NE (view->getPalette(), nullptr);
    EXPECT_TRUE (view->getEmptyButton().isVisible());

    // Arm a triode by clicking its palette entry: gaps are marked.
    auto& palette = *view->getPalette();
    click (palette, palette.getEntries()[0].bounds.getCentre().toFloat());
    ASSERT_EQ (view->getArmedType(), "triode");
    const auto gaps = view->getCanvas().getDropGaps();
    ASSERT_GE (gaps.size(), 2);
    EXPECT_EQ (view->getStatusText(), "Choose one of the marked places.");
    EXPECT_EQ (palette.armedType, "triode");

    // Place it by clicking the second marked gap: the first amp plays it from its custom slot.
    auto& canvas = view->getCanvas();
    click (canvas, gapOnCanvas (gaps[1]));
    EXPECT_TRUE (view->getArmedType().isEmpty());
    EXPECT_TRUE (canvas.getDropGaps().isEmpty());
    EXPECT_FALSE (view->isUnfinished());
    EXPECT_EQ (amp().requestedModelIndex(), amp().getCustomModelIndex());
    // The custom slot starts as a copy of the factory channel, so one placed triode gives exactly
    // one stage more.
    EXPECT_EQ (customStages(), factoryStages + 1);
    EXPECT_EQ (view->getStatusText(),
               "This is now your own amp with one channel (model Amp Builder). The factory amp is unchanged; undo "
               "takes you back to it.");
    const auto placed = typesOf (processor.getAmpCircuit());
    EXPECT_FALSE (canvas.getSelectedSection().isEmpty());

    // Move the selected stage by dragging its header onto another gap.
    const auto moving = canvas.getSelectedSection();
    const auto moves = view->movesFor (moving);
    ASSERT_FALSE (moves.isEmpty());
    // A measured box refers to its section by index, so the id has to be looked up in the
    // description to find the box of the selected stage.
    const auto* box = [&]() -> const lay::SectionBox*
    {
        for (const auto& b : canvas.getMeasured().sections)
            if (canvas.getDescription().sections[(size_t)b.section].id == moving)
                return &b;
        return nullptr;
    }();
    ASSERT_NE (box, nullptr);
    // Ten layout units below the top edge, in the middle of the box, is where the header can be
    // grabbed.
    const auto header = canvas.toScreen ({ box->box.getCentreX(), box->box.getY() + 10 });
    canvas.mouseDown (mouseAt (canvas, header));
    // The first drag of 8 pixels is enough to start the move and mark the gaps. The second one
    // carries the header to the target, where the mouse is released.
    canvas.mouseDrag (mouseAt (canvas, header + juce::Point<float> (8, 0)));
    ASSERT_EQ (canvas.getDropGaps(), moves);
    const auto target = gapOnCanvas (moves[moves.size() - 1]);
    canvas.mouseDrag (mouseAt (canvas, target));
    canvas.mouseUp (mouseAt (canvas, target));
    EXPECT_TRUE (canvas.getDropGaps().isEmpty());
    const auto moved = typesOf (processor.getAmpCircuit());
    EXPECT_NE (moved, placed);
    EXPECT_EQ (customStages(), factoryStages + 1);

    // A cathode follower behind a stage: the removal menu offers the stage or the follower alone.
    const auto followerGaps = view->armBlock ("cathode-follower");
    ASSERT_FALSE (followerGaps.isEmpty());
    ASSERT_TRUE (view->placeBlock ("cathode-follower", followerGaps[0]));
    // A follower gets no section of its own: after placing it, the selection is the stage it
    // belongs to. That id serves the divider and the removal menu below.
    const auto stage = canvas.getSelectedSection();
    const auto withFollower = typesOf (processor.getAmpCircuit());
    // and a voltage divider in front of it: three items, in chain order.
    ASSERT_TRUE (view->armBlock ("divider").contains (stage));
    ASSERT_TRUE (view->placeBlock ("divider", stage));
    const auto menu = view->removalMenu (stage);
    // The item numbers are checked along with the texts because chooseRemoval takes the chosen
    // number, with 0 for a dismissed menu.
    juce::PopupMenu::MenuItemIterator items (menu);
    juce::StringArray texts;
    while (items.next())
        texts.add (juce::String (items.getItem().itemID) + " " + items.getItem().text);
    EXPECT_EQ (texts,
               juce::StringArray ({ "1 Remove the whole stage", "2 Remove only the voltage divider",
                                    "3 Remove only the cathode follower" }));
    const auto withBoth = typesOf (processor.getAmpCircuit());
    view->chooseRemoval (stage, 0); // dismissed: nothing
    EXPECT_EQ (typesOf (processor.getAmpCircuit()), withBoth);
    // The numbers follow the blocks that are there now. With divider and follower present, 2
    // removes the divider; after that the follower moves up to 2, so the same call removes it and
    // leaves the stage as it was after the move.
    view->chooseRemoval (stage, 2);
    EXPECT_EQ (typesOf (processor.getAmpCircuit()), withFollower);
    view->chooseRemoval (stage, 2);
    EXPECT_EQ (typesOf (processor.getAmpCircuit()), moved);

    // The input has to stay: the remove button is off, Delete still tries and warns, no record.
    view->selectSection ("in");
    EXPECT_FALSE (view->getRemoveButton().isEnabled());
    EXPECT_EQ (view->getRemoveButton().getTooltip(), "Remove a block: click its board first");
    const bool redoBefore = view->canRedo();
    EXPECT_TRUE (view->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (view->getStatusText(), mustStay);
    EXPECT_EQ (view->canRedo(), redoBefore);
    EXPECT_EQ (typesOf (processor.getAmpCircuit()), moved);
    view->selectSection (stage);
    EXPECT_TRUE (view->getRemoveButton().isEnabled());

    // Start from zero: an unfinished chassis, read-only, first problem shown; the amp keeps playing.
    view->getEmptyButton().triggerClick();
    // triggerClick works through a queued message, so the dispatch loop has to run before the
    // bench can be checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_TRUE (view->isUnfinished());
    EXPECT_EQ (typesOf (view->getBench()), juce::StringArray ({ "input", "output" }));
    EXPECT_EQ (amp().requestedModelIndex(), amp().getCustomModelIndex());
    EXPECT_EQ (customStages(), factoryStages + 1);
    // The first issue is part of the expected status text, so the list must not be empty.
    const auto issues = circuit::validate (view->getBench());
    ASSERT_FALSE (issues.empty());
    // At 30 ticks a second, 210 ticks make up the 7 seconds. The test calls tick itself and does
    // not have to wait in real time.
    for (int i = 0; i < 210; ++i) // the refusal's 7 s run out: the resting text shows
        view->tick();
    EXPECT_EQ (view->getStatusText(), "Not playable yet. You still hear the last complete amp. " + issues[0].message);
    for (const auto& part : view->getDescription().components)
        EXPECT_FALSE (part.editable) << part.id;
    EXPECT_EQ (view->getResetButton().getTooltip(), "Discard the unfinished amp and go back to the amp that plays");
    EXPECT_TRUE (view->getResetButton().isEnabled());
    // The unfinished design is held twice: in the processor, where another view can pick it up,
    // and on disk. Both have to match the bench.
    EXPECT_EQ (processor.unfinishedAmpJson, view->getBench().toJson());
    EXPECT_EQ (recoveryText(), lines (processor.unfinishedAmpJson));
    {
        CircuitView later (processor, "amp"); // a view opened later takes the unfinished amp over
        EXPECT_TRUE (later.isUnfinished());
    }

    // Discard: the playing amp is shown again; undo brings the chassis back, redo discards again.
    view->resetAll();
    EXPECT_FALSE (view->isUnfinished());
    EXPECT_TRUE (processor.unfinishedAmpJson.isEmpty());
    EXPECT_EQ (view->getStatusText(), "Unfinished amp discarded. Undo brings it back.");
    // The recovery file follows the unfinished state through the history: discarding deletes it,
    // undo writes it again and redo deletes it once more.
    EXPECT_FALSE (recoveryFile().exists());
    view->undo();
    EXPECT_TRUE (view->isUnfinished());
    EXPECT_EQ (typesOf (view->getBench()), juce::StringArray ({ "input", "output" }));
    EXPECT_EQ (recoveryText(), lines (processor.unfinishedAmpJson));
    view->redo();
    EXPECT_FALSE (view->isUnfinished());
    EXPECT_FALSE (recoveryFile().exists());

    // Undo everything: the factory amp plays again, with its model value; redo goes back to the custom slot.
    int undos = 0;
    // Goes back through the whole history. The steps above made eight changes: three placings, one
    // move, two removals, the start from zero and the discard.
    while (view->canUndo())
    {
        view->undo();
        ++undos;
    }
    EXPECT_GE (undos, 5);
    EXPECT_FALSE (view->isUnfinished());
    EXPECT_EQ (amp().requestedModelIndex(), factory);
    EXPECT_EQ (modelParameter().getValue(), factoryValue);
    // A single redo repeats just the first placing, so the circuit has to equal the snapshot taken
    // before the move.
    view->redo();
    EXPECT_EQ (amp().requestedModelIndex(), amp().getCustomModelIndex());
    EXPECT_EQ (typesOf (processor.getAmpCircuit()), placed);
}

// A structure edit of factory amp F, then undo: the user's own amp X is back in the custom slot,
// the document and the state, and F plays.
TEST_F (StructureTest, UndoOfAFactoryAmpEditBringsTheUsersOwnAmpBack)
{
    auto& document = processor.getAmpCircuit();
    // The user's own amp is model 2 with a cold clipper added, which sets it apart from the
    // factory design. applyAmpCircuit then puts it into the custom slot.
    circuit::buildFromModel (document, amp().getModels()[2], 0);
    const auto positions = circuit::allowedPositions (document, "cold-clipper");
    ASSERT_FALSE (positions.empty());
    ASSERT_TRUE (circuit::insertAt (document, "cold-clipper", positions.front()).isNotEmpty());
    ASSERT_TRUE (processor.applyAmpCircuit());
    const auto own = document.toJson();
    const auto ownStages = customStages();

    // The view has to open on a factory amp, so that the edit below replaces the user's design in
    // the custom slot.
    chooseModel (1);
    open();
    const auto gaps = view->armBlock ("triode");
    ASSERT_FALSE (gaps.isEmpty());
    ASSERT_TRUE (view->placeBlock ("triode", gaps[0]));
    ASSERT_EQ (amp().requestedModelIndex(), amp().getCustomModelIndex());
    const auto edited = document.toJson();
    ASSERT_NE (edited, own);

    view->undo();
    EXPECT_EQ (amp().requestedModelIndex(), 1);
    EXPECT_EQ (document.toJson(), own);
    // The saved state keeps its own copy of the circuit as JSON. If undo restored just the
    // document, a saved session would still hold the replaced design.
    EXPECT_EQ (processor.getParameterState().state["ampCircuit"].toString(), own);
    EXPECT_EQ (customStages(), ownStages);

    view->redo();
    EXPECT_EQ (amp().requestedModelIndex(), amp().getCustomModelIndex());
    EXPECT_EQ (document.toJson(), edited);
}

TEST_F (StructureTest, GapsAreNamedAfterTheStageBehindThem)
{
    chooseModel (1);
    open();
    // Brings the amp that is playing onto the bench, from which the chain is read next.
    view->syncBench();
    const auto chain = circuit::chain (view->getBench());
    juce::StringArray types;
    for (const auto& n : chain)
        types.add (n.type);
    // Positions index the chain: the gap in front of chain[p], followers and dividers skipped.
    const int last = (int)chain.size();
    const int follower = types.indexOf ("cathode-follower");
    const int divider = types.indexOf ("divider");
    ASSERT_GE (follower, 0) << types.joinIntoString (" ");
    ASSERT_GE (divider, 0) << types.joinIntoString (" ");
    // Gives the expected gap name for a position: the section of the first block from there on
    // that is neither a follower nor a divider. Past the end of the chain the name is empty.
    auto shownAfter = [&] (int from)
    {
        for (int i = from; i < last; ++i)
            if (types[i] != "cathode-follower" && types[i] != "divider")
                return view->toShown (circuit::sectionFor (view->getBench(), chain[(size_t)i].id));
        return juce::String();
    };
    struct Case
    {
        std::vector<int> positions;
        juce::StringArray gaps;
        std::map<juce::String, int> map;
    };
    // Two positions can share a gap. In front of a divider and right behind it both lead to the
    // same stage, so the name appears once and the map keeps the later position, divider + 1.
    const Case cases[] {
        { { 1 }, { "ch0.s0" }, { { "ch0.s0", 1 } } },
        { { follower }, { shownAfter (follower) }, { { shownAfter (follower), follower } } },
        { { divider, divider + 1 }, { shownAfter (divider) }, { { shownAfter (divider), divider + 1 } } },
        { { last - 1 }, { "load" }, { { "load", last - 1 } } },
        { { last }, {}, {} }, // nothing after the end of the chain
        { {}, {}, {} },
    };
    for (const auto& c : cases)
    {
        // The map starts with an old entry to show that gapsFor clears it, even when there are no
        // positions.
        std::map<juce::String, int> gaps { { "stale", 9 } };
        EXPECT_EQ (view->gapsFor (chain, c.positions, gaps), c.gaps) << c.gaps.joinIntoString (",");
        EXPECT_EQ (gaps, c.map);
    }
}

TEST_F (StructureTest, DropsSnapToTheNearestMarkedGap)
{
    open();
    const auto gaps = view->armBlock ("triode");
    ASSERT_GE (gaps.size(), 2);
    auto& canvas = view->getCanvas();
    const auto x0 = gapOnCanvas (gaps[0]), x1 = gapOnCanvas (gaps[1]);
    juce::String dropped;
    const auto wired = canvas.onBlockDropped;
    // The drops are recorded instead of carried out. A real placing would change the amp and shift
    // the gaps that the remaining cases aim at.
    canvas.onBlockDropped = [&] (const juce::String& type, const juce::String& gap) { dropped = type + "@" + gap; };
    const auto zoom = canvas.getZoom();
    struct Case
    {
        juce::Point<float> at;
        juce::String gap;
    };
    const float between = (x0.x + x1.x) / 2;
    // The border lies halfway between two gaps, and the offset is one layout unit at the current
    // zoom. With gaps at 100 and 200 and a zoom of 1, a drop at 149 goes to the first and one at
    // 151 to the second.
    const Case cases[] { { x0, gaps[0] },
                         { { between - 1 * zoom, x0.y }, gaps[0] },
                         { { between + 1 * zoom, x0.y }, gaps[1] },
                         { { -5000, x0.y }, gaps[0] }, // a drop has no distance limit
                         { x1 + juce::Point<float> (0, 300), gaps[1] } }; // height does not matter
    for (const auto& c : cases)
    {
        dropped.clear();
        // The drag description carries the block type behind the colon, and the callback receives
        // it without the prefix.
        canvas.itemDropped ({ "block:triode", &canvas, c.at.roundToInt() });
        EXPECT_EQ (dropped, "triode@" + c.gap) << c.at.toString();
    }
    // With the view's own handler back in place, the same kind of drop has to place the block and
    // switch to the custom slot.
    canvas.onBlockDropped = wired;
    canvas.itemDropped ({ "block:triode", &canvas, x1.roundToInt() });
    EXPECT_EQ (amp().requestedModelIndex(), amp().getCustomModelIndex());

    // A gap the view does not know cancels the placing and changes nothing.
    view->armBlock ("triode");
    const auto before = processor.getAmpCircuit().toJson();
    EXPECT_FALSE (view->placeBlock ("triode", "nowhere"));
    EXPECT_TRUE (view->getArmedType().isEmpty());
    EXPECT_EQ (processor.getAmpCircuit().toJson(), before);
}

TEST_F (StructureTest, PaletteAvailabilityAndArmingFollowTheAmp)
{
    open();
    auto& palette = *view->getPalette();
    // A type that the palette does not list also counts as not available.
    auto available = [&] (const juce::String& type)
    {
        for (const auto& e : palette.getEntries())
            if (e.type == type)
                return e.available;
        return false;
    };
    // One power stage at most: the factory amp has one, so it has no place.
    EXPECT_FALSE (available ("power-amp"));
    EXPECT_TRUE (available ("triode"));
    EXPECT_TRUE (view->armBlock ("power-amp").isEmpty());
    EXPECT_TRUE (view->getArmedType().isEmpty());
    EXPECT_EQ (view->getStatusText(), "There is no place for this block in the amp as it is now.");

    // Picking the armed block again disarms it; another block re-arms; Esc disarms first.
    palette.onBlockClicked ("triode");
    EXPECT_EQ (view->getArmedType(), "triode");
    palette.onBlockClicked ("triode");
    EXPECT_TRUE (view->getArmedType().isEmpty());
    palette.onBlockClicked ("triode");
    palette.onBlockClicked ("cold-clipper");
    EXPECT_EQ (view->getArmedType(), "cold-clipper");
    // Clearing goes one step at a time: the first call disarms the block and keeps the section,
    // the second deselects the section, and the third finds nothing left and returns false.
    view->selectSection ("in");
    EXPECT_TRUE (view->clearSelection());
    EXPECT_TRUE (view->getArmedType().isEmpty());
    EXPECT_EQ (view->getCanvas().getSelectedSection(), "in");
    EXPECT_TRUE (view->clearSelection());
    EXPECT_FALSE (view->clearSelection());
}

TEST_F (StructureTest, OnlyAnAmpViewHasThePaletteAndTheStructureButtons)
{
    open();
    // The palette fills the height below the top 34 pixels, 34 + 606 = 640, and the canvas starts
    // at its right edge.
    EXPECT_EQ (view->getPalette()->getBounds(), juce::Rectangle<int> (0, 34, 168, 606));
    EXPECT_EQ (view->getCanvas().getX(), 168);
    EXPECT_EQ (view->getEmptyButton().getX(), view->getSaveButton().getRight() + 2 + 8);
    EXPECT_EQ (view->getFilesButton().getX(), view->getRemoveButton().getRight() + 2);
    EXPECT_FALSE (view->getRemoveButton().isEnabled()); // nothing selected

    juce::String pedalId;
    // Takes the first circuit pedal in the chain by its type, so the test does not depend on a
    // particular pedal id.
    for (const auto& module : processor.getChain().getModules())
        if (pedalId.isEmpty() && dynamic_cast<CircuitPedalModule*> (module.get()) != nullptr)
            pedalId = module->getInfo().id;
    ASSERT_TRUE (pedalId.isNotEmpty());
    CircuitView pedal (processor, pedalId);
    pedal.setSize (1180, 640);
    EXPECT_EQ (pedal.getPalette(), nullptr);
    EXPECT_FALSE (pedal.getEmptyButton().isVisible());
    EXPECT_FALSE (pedal.getRemoveButton().isVisible());
    EXPECT_EQ (pedal.getCanvas().getX(), 0);
    ASSERT_FALSE (pedal.getDescription().sections.empty());
    // A section is selected first, so that Delete is refused because this is a pedal and not
    // because nothing is selected.
    pedal.selectSection (pedal.getDescription().sections.front().id);
    EXPECT_FALSE (pedal.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_TRUE (pedal.armBlock ("triode").isEmpty());
    EXPECT_FALSE (pedal.placeBlock ("triode", "ch0.s0"));
    EXPECT_FALSE (pedal.removeSection ("in"));
}

TEST_F (StructureTest, AChangeOfModelElsewhereDropsTheUnfinishedAmp)
{
    open();
    view->startFromZero();
    ASSERT_TRUE (view->isUnfinished());
    // A tick without a model change must leave the chassis alone; otherwise the check after
    // chooseModel would prove nothing.
    view->tick();
    EXPECT_TRUE (view->isUnfinished());
    chooseModel (3);
    // The view notices the new model on its next tick, not in the parameter call itself.
    view->tick();
    EXPECT_FALSE (view->isUnfinished());
    EXPECT_TRUE (processor.unfinishedAmpJson.isEmpty());
    // Nothing is lost: the chassis stays in its recovery file.
    EXPECT_EQ (recoveredTypes(), juce::StringArray ({ "input", "output" }));
    for (int i = 0; i < 6; ++i)
        view->tick();
    EXPECT_EQ (view->getDescription().title, amp().describeCircuit().title);
}

// The second amp's view: the design plays in the first amp's custom slot; this amp keeps its model
// and its part edits, shows its own circuit again and says where the new amp plays.
TEST_F (StructureTest, ASecondAmpsViewSaysWhereTheNewAmpPlays)
{
    auto* second = dynamic_cast<AmpModule*> (processor.getChain().findModule ("amp2"));
    ASSERT_NE (second, nullptr);
    // Built by hand because open() shows the first amp.
    view = std::make_unique<CircuitView> (processor, "amp2");
    view->setSize (1180, 640);
    const int model = second->requestedModelIndex();
    const auto title = view->getDescription().title;
    // Sets the first suitable number part to its maximum and stops as soon as the amp accepts one.
    // A part already at its maximum is passed over, since that would not be an edit.
    for (const auto& c : view->getDescription().components)
        if (c.editable && ! c.isChoice() && c.value != c.maximum && second->setCircuitValue (c.id, c.maximum))
            break;
    ASSERT_TRUE (second->hasCircuitEdits());

    const auto gaps = view->armBlock ("triode");
    ASSERT_FALSE (gaps.isEmpty());
    ASSERT_TRUE (view->placeBlock ("triode", gaps[0]));
    EXPECT_EQ (amp().requestedModelIndex(), amp().getCustomModelIndex());
    EXPECT_EQ (second->requestedModelIndex(), model);
    EXPECT_TRUE (second->hasCircuitEdits());
    EXPECT_EQ (view->getDescription().title, title);
    EXPECT_EQ (view->getStatusText(),
               "Your amp now plays in the first amp. This amp keeps its model: choose Amp "
               "Builder on its panel to hear your amp here too.");
    // Undo in this view has to reach the first amp, because that is where the placing took effect.
    view->undo();
    EXPECT_NE (amp().requestedModelIndex(), amp().getCustomModelIndex());
}

TEST (CircuitViewStructureGerman, EveryShownTextIsTranslated)
{
    // No processor or view is needed here, as the texts are looked up directly. The status about
    // an amp that is not playable is listed without the problem message that the view appends to
    // it.
    test::useGerman (true);
    const char* texts[] {
        "Blocks",
        "Drag into the amp, or click and pick a place.",
        "There is no place for this block in the amp as it is now.",
        "Start from zero: an empty chassis with only input and speaker output (undo brings the amp back)",
        "Remove the selected block from the amp",
        "Amp files: open or save your own amp as a file (opens the board view)",
        "Remove a block: click its board first",
        "Discard the unfinished amp and go back to the amp that plays",
        "Choose one of the marked places.",
        "This block has to stay: the rest of the amp would not work without it.",
        "The amp is complete and plays.",
        "This is now your own amp with one channel (model Amp Builder). The factory amp is unchanged; undo takes you "
        "back to it.",
        "Unfinished amp discarded. Undo brings it back.",
        "Not playable yet. You still hear the last complete amp.",
        "Finish the amp first: parts can be changed as soon as it plays.",
        "Remove the whole stage",
        "Remove only the voltage divider",
        "Remove only the cathode follower",
        "Your amp now plays in the first amp. This amp keeps its model: choose Amp Builder on its panel to hear your "
        "amp here too.",
    };
    for (const char* text : texts)
        EXPECT_NE (TRANS (text), juce::String (text)) << text;
    // Later tests compare English texts, so the German table must not stay active.
    test::useGerman (false);
}

} // namespace
} // namespace talvik::ampsim
