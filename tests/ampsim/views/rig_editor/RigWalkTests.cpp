#include "RigEditorFixture.h"
#include "ampsim/cab/CabModule.h"
#include "tests/plugins/ui/MouseEvents.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// A walk through the rig editor on the real processor, through its real components: synthetic
// mouse events, key presses and the menus' handlers called with the ids a user would pick.
namespace
{
using talvik::ampsim::AmpSimEditor;
using talvik::plugins::ui::ChainView;
using talvik::test::mouseAt;
using View = AmpSimEditor::View;

struct RigWalk : talvik::test::RigEditorFixture
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 480;

    void SetUp() override
    {
        processor->setPlayConfigDetails (2, 2, rate, block);
        processor->prepareToPlay (rate, block);
        // In real time the cabinets render after prepare; renders compared below need them.
        if (const auto* plan = processor->getChain().getPublishedPlan())
            for (int i = 0; i < plan->moduleCount; ++i)
                if (auto* cab = dynamic_cast<talvik::ampsim::CabModule*> (plan->modules[(size_t)i]))
                {
                    ASSERT_TRUE (cab->waitUntilRendered (20000));
                }
    }
    void TearDown() override { processor->releaseResources(); }

    // 0.1 s of a 110 Hz tone from silence (the processor reset first); the last block.
    juce::AudioBuffer<float> render()
    {
        processor->reset();
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        double phase = 0.0;
        for (int b = 0; b < 10; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                const auto v = (float)(0.3 * std::sin (phase));
                phase += 2.0 * std::numbers::pi * 110.0 / rate;
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor->processBlock (buffer, midi);
        }
        return buffer;
    }

    // The largest sample difference between two renders' last blocks; a render from reset plays
    // the same input the same, so any difference comes from what the walk changed.
    static float difference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float most = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                most = std::max (most, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        return most;
    }

    ChainView& row() { return editor->getChainView(); }
    ChainView::Tile& tile (const juce::String& id)
    {
        row().rebuildNow();
        auto* t = row().getTile (id);
        EXPECT_NE (t, nullptr) << id;
        return *t;
    }

    void click (ChainView::Tile& t, int clicks = 1)
    {
        const auto e = mouseAt (t, { 30.0f, 20.0f }, clicks);
        row().tileMouseDown (t, e);
        row().tileMouseUp (t, e);
        if (clicks == 2)
            editor->mouseDoubleClick (e);
    }

    float raw (const juce::String& id) { return processor->getParameterState().getRawParameterValue (id)->load(); }
};

TEST_F (RigWalk, AddMoveBypassOpenEditSaveAndLoad)
{
    // Add a pedal from the stomps' "+".
    const auto stompsBefore = chain().getStomps();
    row().rebuildNow();
    ChainView::Tile* insert = nullptr;
    for (int i = 0; i < row().getNumTiles() && insert == nullptr; ++i)
        if (row().getTile (i)->getItem().compact)
            insert = row().getTile (i);
    ASSERT_NE (insert, nullptr);
    const auto group = insert->getItem().id;
    const auto options = chain().getChainOptions (group);
    int pick = 0;
    juce::String added;
    for (size_t i = 0; i < options.size() && pick == 0; ++i)
        if (options[i].id.startsWith ("comp"))
        {
            pick = (int)i + 1;
            added = options[i].id;
        }
    ASSERT_GT (pick, 0);
    row().addMenuPicked (group, options, pick);
    ASSERT_TRUE (chain().getStomps().contains (added)) << chain().getStomps().joinIntoString (",");
    ASSERT_EQ (chain().getStomps().size(), stompsBefore.size() + 1);

    // Drag it before the first stomp: the drop marker shows during the drag.
    row().rebuildNow();
    auto& moved = *row().getTile (added);
    const auto& target = *row().getTile (stompsBefore[0]);
    const auto start = mouseAt (moved, { 40.0f, 40.0f });
    row().tileMouseDown (moved, start);
    const float dx = (float)(target.getX() - moved.getX() - 10);
    row().tileMouseDrag (moved, start.withNewPosition (start.position + juce::Point<float> (dx, 0.0f)));
    EXPECT_GE (row().getDropIndex(), 0);
    row().tileMouseUp (moved, start.withNewPosition (start.position + juce::Point<float> (dx, 0.0f)));
    EXPECT_EQ (chain().getStomps()[0], added);
    EXPECT_TRUE (processor->getParameterState().state.getProperty ("stomps").toString().startsWith (added));

    // Bypass it with its power button: parameter 1, the tile reads off, the output changes.
    const auto playing = render();
    EXPECT_EQ (difference (playing, render()), 0.0f); // the added pedal's plan plays the same twice
    auto* power = tile (added).getPowerButton();
    ASSERT_NE (power, nullptr);
    power->setToggleState (! power->getToggleState(), juce::dontSendNotification);
    power->onClick();
    EXPECT_EQ (raw (added + ".bypass"), 1.0f);
    EXPECT_TRUE (tile (added).isOff());
    const auto bypassed = render();
    // The pedal moves the output by about 0.06 here; a hundredth is far above rounding.
    EXPECT_GT (difference (bypassed, playing), 0.01f);

    // Double-click the amp's tile: its front panel.
    click (tile ("amp"), 2);
    EXPECT_EQ (editor->getView(), View::frontPanel);
    const auto sep = juce::String ("  ") + juce::String::charToString (0x203a) + "  ";
    EXPECT_EQ (editor->getDeviceBar().getTrailText(), "Rig" + sep + "Tweed 59" + sep + "Front panel");

    // Drag the panel's gain knob up: the raw value and the output change.
    auto* control = editor->getDetailView()->findControl ("amp.gain");
    ASSERT_NE (control, nullptr);
    juce::Slider* knob = nullptr;
    for (auto* child : control->getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            knob = slider;
    ASSERT_NE (knob, nullptr);
    const auto gainBefore = raw ("amp.gain");
    const auto before = render();
    EXPECT_EQ (difference (before, render()), 0.0f);
    const auto centre = knob->getLocalBounds().getCentre().toFloat();
    knob->mouseDown (mouseAt (*knob, centre));
    knob->mouseDrag (mouseAt (*knob, centre - juce::Point<float> (0.0f, 60.0f)));
    knob->mouseUp (mouseAt (*knob, centre - juce::Point<float> (0.0f, 60.0f)));
    const auto gainAfter = raw ("amp.gain");
    EXPECT_GT (gainAfter, gainBefore);
    const auto after = render();
    EXPECT_GT (difference (after, before), 0.01f); // about 0.25 here

    // "Look inside" and back with Esc.
    editor->getDeviceBar().getLookInsideTab().onClick();
    EXPECT_EQ (editor->getView(), View::circuit);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (editor->getView(), View::frontPanel);

    // Save a preset: a CR LF file in the temporary HOME.
    auto& presets = editor->getPresetBar();
    presets.beginSave();
    presets.getNameEditor().setText ("Walk", false);
    presets.commitSave();
    const auto file = processor->getPresetManager().getUserDirectory().getChildFile (
        "Walk" + juce::String (talvik::plugins::presets::PresetManager::fileExtension));
    ASSERT_TRUE (file.existsAsFile());
    ASSERT_TRUE (file.getFullPathName().startsWith (home.getFolder().getFullPathName()));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    // Change the knob, load the preset from the menu: the value is back, the name has no " *".
    setPlain ("amp.gain", 1.0f);
    int item = 0;
    const auto& list = processor->getPresetManager().getPresets();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == "Walk")
            item = (int)i + 1;
    ASSERT_GT (item, 0);
    presets.menuPicked (item);
    presets.timerCallback();
    EXPECT_NEAR (raw ("amp.gain"), gainAfter, 1.0e-4);
    EXPECT_EQ (presets.getDisplayedName(), "Walk");
}
} // namespace

namespace
{
struct GraphWalk : RigWalk
{
    talvik::ampsim::RoutingView& graph() { return editor->getRoutingView(); }
    juce::String nodeOf (const char* module) { return chain().nodeForModule (module); }
    juce::String added (const char* type)
    {
        graph().addNode (type);
        return graph().getSelectedNode();
    }
    // Drags a cable from one port to another as the mouse would.
    void cable (const juce::String& from, const char* fromPort, const juce::String& to, const char* toPort)
    {
        auto& document = chain().getRoutingDocument();
        const auto a = graph().portPosition (*document.findNode (from), fromPort).transformedBy (graph().toScreen());
        const auto b = graph().portPosition (*document.findNode (to), toPort).transformedBy (graph().toScreen());
        const auto down = mouseAt (graph(), a);
        graph().mouseDown (down);
        graph().mouseDrag (down.withNewPosition (b));
        graph().mouseUp (down.withNewPosition (b));
    }
    bool hasCable (const juce::String& from, const char* fromPort, const juce::String& to, const char* toPort)
    {
        for (const auto& e : chain().getRoutingDocument().getEdges())
            if (e.from == from && e.fromPort == fromPort && e.to == to && e.toPort == toPort)
                return true;
        return false;
    }
};

TEST_F (GraphWalk, SplitIntoTwoAmpsPlaysAsDrawnUndoesAndGoesBackToTheRow)
{
    editor->getGraphButton().onClick();
    ASSERT_TRUE (editor->isRoutingShown());
    ASSERT_TRUE (graph().isVisible());

    const auto amp = nodeOf ("amp"), cab = nodeOf ("cab");
    juce::String beforeAmp, output;
    for (const auto& e : chain().getRoutingDocument().getEdges())
        if (e.to == amp)
            beforeAmp = e.from;
    for (const auto& n : chain().getRoutingDocument().getNodes())
        if (n.type == "output")
            output = n.id;
    ASSERT_TRUE (beforeAmp.isNotEmpty() && output.isNotEmpty());

    const auto split = added ("split"), amp2 = added ("amp"), cab2 = added ("cab"), mix = added ("mix");
    for (const auto& id : { split, amp2, cab2, mix })
        ASSERT_TRUE (id.isNotEmpty());
    graph().getButton (talvik::ampsim::RoutingView::arrangeButton).onClick();
    graph().zoomToFit();

    cable (beforeAmp, "out", split, "in");
    cable (split, "a", amp, "in");
    cable (split, "b", amp2, "in");
    cable (amp2, "out", cab2, "in");
    cable (cab, "out", mix, "a");
    cable (cab2, "out", mix, "b");
    cable (mix, "out", output, "in");
    ASSERT_TRUE (hasCable (mix, "out", output, "in"));
    EXPECT_EQ (graph().getStatusText(), "The signal path plays exactly as drawn");

    // The row cannot show a branching path.
    EXPECT_FALSE (editor->getRowButton().isEnabled());
    EXPECT_EQ (editor->getRowButton().getTooltip(),
               "The signal path branches: use the graph (the row needs a simple chain)");
    editor->getRowButton().onClick();
    EXPECT_TRUE (editor->isRoutingShown());

    // The plan runs both amps.
    const auto* plan = chain().getPublishedPlan();
    ASSERT_NE (plan, nullptr);
    juce::StringArray ran;
    for (int i = 0; i < plan->moduleCount; ++i)
        ran.add (plan->modules[(size_t)i]->getInfo().id);
    EXPECT_TRUE (ran.contains ("amp") && ran.contains ("amp2")) << ran.joinIntoString (",");
    EXPECT_GT (render().getMagnitude (0, 0, block), 0.0f);

    // Undo and redo the last cable.
    EXPECT_FALSE (chain().getRoutingUndo().canRedo());
    graph().getButton (talvik::ampsim::RoutingView::undoButton).onClick();
    EXPECT_FALSE (hasCable (mix, "out", output, "in"));
    EXPECT_TRUE (chain().getRoutingUndo().canRedo());
    graph().getButton (talvik::ampsim::RoutingView::redoButton).onClick();
    EXPECT_TRUE (hasCable (mix, "out", output, "in"));

    // Back to the simple chain: the row works again.
    graph().getButton (talvik::ampsim::RoutingView::simpleChainButton).onClick();
    EXPECT_TRUE (chain().isSimpleChain());
    EXPECT_TRUE (editor->getRowButton().isEnabled());
    editor->getRowButton().onClick();
    EXPECT_FALSE (editor->isRoutingShown());
    EXPECT_TRUE (editor->getChainView().isVisible());
}
} // namespace
