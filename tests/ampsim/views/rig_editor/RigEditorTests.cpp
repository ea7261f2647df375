/*
 * Drives the rig editor through its public calls and callbacks, without a window, and checks what
 * it then shows: rig, front panel, circuit, builder or routing graph. Navigation starts from
 * openDevice, the trail, Esc, the wheel or a chain selection, and the tests read the result from
 * getView and from which sub-views exist or are visible. Some changes show at once, while others
 * are posted or left pending and need pump or tick first, so where those calls stand in a test is
 * part of what it checks.
 */
#include "RigEditorFixture.h"
#include "ampsim/builders/CustomPedalModule.h"
#include "ampsim/views/ButtonPlate.h"
#include "tests/plugins/ui/MouseEvents.h"
#include "tests/plugins/ui/PaintProbe.h"

#include <algorithm>
#include <thread>

namespace
{
using talvik::ampsim::AmpSimEditor;
using View = AmpSimEditor::View;

struct RigEditor : talvik::test::RigEditorFixture
{
    juce::String trail() { return editor->getDeviceBar().getTrailText(); }
    static juce::String sep() { return juce::String ("  ") + juce::String::charToString (0x203a) + "  "; }
};

TEST_F (RigEditor, StartsAtTheRigWithTheAmpsFaceAndPanel)
{
    EXPECT_EQ (editor->getView(), View::rig);
    EXPECT_FALSE (editor->isRoutingShown());
    ASSERT_NE (editor->getFaceView(), nullptr);
    // Only the prefix is compared, so the check does not depend on which amp model is the default.
    EXPECT_TRUE (editor->getFaceView()->getDescription().artworkId.startsWith ("amp-face/"));
    ASSERT_NE (editor->getDetailView(), nullptr);
    EXPECT_TRUE (editor->getChainView().isVisible());
    EXPECT_FALSE (editor->getRoutingView().isVisible());
    EXPECT_TRUE (editor->getOpenDeviceButton().isVisible());
    EXPECT_FALSE (editor->getDeviceBar().isVisible());
    // Outside a window the height is exactly the header and the whole content.
    EXPECT_EQ (editor->getHeight(), 40 + editor->contentHeight (editor->getWidth()));
}

TEST_F (RigEditor, FrontPanelCircuitAndBackWithEscape)
{
    // At the rig the trail holds the device's name alone.
    ASSERT_EQ (editor->getDeviceBar().getTrail().size(), 2);
    // Index 1 is the device's own entry, the same index that navigate (1) uses to reach its front
    // panel.
    const auto name = editor->getDeviceBar().getTrail()[1];
    EXPECT_EQ (name, "Tweed 59");
    editor->openDevice ("amp", false);
    EXPECT_EQ (editor->getView(), View::frontPanel);
    EXPECT_EQ (trail(), "Rig" + sep() + name + sep() + "Front panel");
    EXPECT_TRUE (editor->getDeviceBar().isVisible());
    EXPECT_FALSE (editor->getChainView().isVisible());

    editor->openDevice ("amp", true);
    EXPECT_EQ (editor->getView(), View::circuit);
    ASSERT_NE (editor->getCircuitView(), nullptr);
    EXPECT_EQ (editor->getWidth(), 1180);
    // Only the start is compared, so whatever the trail adds after the circuit entry does not
    // matter here.
    EXPECT_TRUE (trail().startsWith ("Rig" + sep() + name + sep() + "Circuit")) << trail();
    EXPECT_FALSE (editor->getFaceView()->isVisible());

    // Esc first clears a selection, then goes to the front panel, then to the rig.
    editor->getCircuitView()->selectComponent ("ch0.s0.ra");
    EXPECT_TRUE (press (escape(), *editor));
    EXPECT_EQ (editor->getView(), View::circuit);
    EXPECT_TRUE (press (escape(), *editor));
    EXPECT_EQ (editor->getView(), View::frontPanel);
    EXPECT_EQ (editor->getCircuitView(), nullptr);
    EXPECT_TRUE (press (escape(), *editor));
    EXPECT_EQ (editor->getView(), View::rig);
    // At the rig there is nothing left to step back from. keyPressed returns false, which in JUCE
    // lets the key travel on to the parent component.
    EXPECT_FALSE (press (escape(), *editor));
    EXPECT_FALSE (press (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), *editor));
}

// The index counts trail entries from the left: 0 is the rig, 1 the front panel, 2 the circuit
// with no section selected, 3 the selected section.
TEST_F (RigEditor, NavigateMovesByTrailIndex)
{
    editor->openDevice ("amp", true);
    auto* circuit = editor->getCircuitView();
    ASSERT_NE (circuit, nullptr);
    // Selecting a part selects its section too, which gives the trail a level below the circuit to
    // return to.
    circuit->selectComponent ("ch0.s0.ra");
    const auto section = circuit->getSelectedSectionId();
    ASSERT_TRUE (section.isNotEmpty());
    editor->navigate (3); // keeps the section, drops the part
    EXPECT_EQ (circuit->getSelectedSectionId(), section);
    EXPECT_TRUE (circuit->getSelectedComponent().isEmpty());
    editor->navigate (2);
    EXPECT_TRUE (circuit->getSelectedSectionId().isEmpty());
    editor->navigate (1);
    EXPECT_EQ (editor->getView(), View::frontPanel);
    editor->navigate (3); // no circuit view: nothing
    // An index past the end of the trail is ignored as well.
    editor->navigate (7);
    EXPECT_EQ (editor->getView(), View::frontPanel);
    editor->navigate (0);
    EXPECT_EQ (editor->getView(), View::rig);
}

// Over every amp's face the open-device button keeps its place, and as painted its plate stands out
// from the face around it (the middle luminance of a 6-pixel ring) and its text from the plate, by
// 4.5:1 each.
TEST_F (RigEditor, OpenDeviceStandsOutFromEveryAmpFace)
{
    using talvik::ampsim::ButtonPlate;
    auto* a = amp();
    ASSERT_NE (a, nullptr);
    auto& button = editor->getOpenDeviceButton();
    // The bound is the custom model's index, so the loop covers the models before it and leaves
    // the custom one out.
    for (int m = 0; m < a->getCustomModelIndex(); ++m)
    {
        setPlain (talvik::ampsim::AmpModule::modelParameterId(), (float)m);
        // The model change reaches the face through an async update; without the pump the picture
        // would still show the previous amp.
        pump();
        SCOPED_TRACE (a->getModels()[(size_t)m].id.toStdString());
        ASSERT_TRUE (button.isVisible());
        const auto at = editor->getLocalArea (&button, button.getLocalBounds());
        EXPECT_EQ (at.getRight(), editor->getWidth() - 12);
        const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        // Collects the pixels within 6 px of the button but outside it. For a button of 124 x 28
        // that is 136 * 40 - 124 * 28 = 1968 pixels, so the median read below sits at index 984. A
        // median keeps a few very bright or dark details of the face from deciding the result.
        std::vector<double> ring;
        for (int y = at.getY() - 6; y < at.getBottom() + 6; ++y)
            for (int x = at.getX() - 6; x < at.getRight() + 6; ++x)
                if (! at.contains (x, y))
                    ring.push_back (ButtonPlate::luminance (shot.getPixelAt (x, y)));
        // A partial sort is enough: nth_element puts the right value at the middle index and
        // leaves the rest unordered.
        std::nth_element (ring.begin(), ring.begin() + (std::ptrdiff_t)ring.size() / 2, ring.end());
        const double face = ring[ring.size() / 2];
        // A point of the plate left of the centred text, clear of the rounded corners.
        const double plate = ButtonPlate::luminance (shot.getPixelAt (at.getX() + 6, at.getCentreY()));
        // The text colour comes from the button and not from the picture, where antialiased
        // strokes blend with the plate.
        const double text = ButtonPlate::luminance (button.findColour (juce::TextButton::textColourOffId));
        EXPECT_GE (ButtonPlate::contrast (plate, face), 4.5);
        EXPECT_GE (ButtonPlate::contrast (plate, text), 4.5);
    }
}

TEST_F (RigEditor, OpenDeviceIgnoresWhatIsNoDevice)
{
    // The rejected ids must leave the chain's selection alone too, so it is still the amp it was
    // at the start.
    for (const auto* id : { "output", "input", "no-such-module" })
    {
        editor->openDevice (id, false);
        EXPECT_EQ (editor->getView(), View::rig) << id;
        EXPECT_EQ (chain().getSelectedModuleId(), "amp") << id;
    }
}

TEST_F (RigEditor, EachAmpsBuilderButtonOpensItsOwnCircuit)
{
    for (const auto* id : { "amp", "amp2" })
    {
        auto* module = amp (id);
        ASSERT_NE (module, nullptr) << id;
        ASSERT_TRUE (module->onOpenBuilder) << id;
        // Back to the rig before each round; otherwise the circuit view left by the first amp
        // would satisfy the view check for the second.
        editor->showRig();
        module->onOpenBuilder();
        EXPECT_EQ (editor->getView(), View::circuit) << id;
        ASSERT_NE (editor->getCircuitView(), nullptr);
        EXPECT_EQ (editor->getCircuitView()->getModuleId(), id);
        EXPECT_EQ (chain().getSelectedModuleId(), id);
    }
}

TEST_F (RigEditor, SelectedDeviceVanishingFallsBackToTheRig)
{
    editor->openDevice ("amp", true);
    ASSERT_EQ (editor->getView(), View::circuit);
    // The output has neither face nor circuit. The editor follows the chain's selection within
    // this call, so the checks need no pump.
    chain().selectChainItem ("output");
    EXPECT_EQ (editor->getView(), View::rig);
    EXPECT_EQ (editor->getCircuitView(), nullptr);
    EXPECT_EQ (editor->getFaceView(), nullptr);
    EXPECT_FALSE (editor->getOpenDeviceButton().isVisible());
}

TEST_F (RigEditor, BuilderTakesThePlaceOfFaceAndPanelAndComesBack)
{
    auto* custom = dynamic_cast<talvik::ampsim::CustomPedalModule*> (chain().findModule ("custom-pedal"));
    ASSERT_NE (custom, nullptr);
    ASSERT_TRUE (custom->onOpenBuilder);
    custom->onOpenBuilder();
    ASSERT_NE (editor->getBuilder(), nullptr);
    EXPECT_EQ (editor->getFaceView(), nullptr);
    EXPECT_EQ (editor->getDetailView(), nullptr);
    EXPECT_FALSE (editor->getOpenDeviceButton().isVisible());
    // 40 px is the header; the content below it is 108 + 640 = 748 px, 788 px in all.
    EXPECT_EQ (editor->getHeight(), 40 + 108 + 640);

    editor->getBuilder()->onBack();
    EXPECT_NE (editor->getBuilder(), nullptr); // posted: the builder is not destroyed inside its callback
    pump();
    EXPECT_EQ (editor->getBuilder(), nullptr);
    EXPECT_NE (editor->getDetailView(), nullptr);
    EXPECT_TRUE (editor->getOpenDeviceButton().isVisible());
}

// Components belong to the message thread, so a change made on another thread only marks the model
// as pending, and the face is rebuilt on the next tick.
TEST_F (RigEditor, ModelChangeFromAnotherThreadIsPickedUpByTheTimer)
{
    const auto before = editor->getFaceView()->getDescription().artworkId;
    auto* parameter = processor->getParameterState().getParameter (amp()->getModelParameterId());
    std::thread other ([parameter] { parameter->setValueNotifyingHost (parameter->convertTo0to1 (2.0f)); });
    // Joining makes sure the write is done before the checks. There is no pump here, so the new
    // face can only come from tick().
    other.join();
    EXPECT_TRUE (editor->isModelChangePending());
    EXPECT_EQ (editor->getFaceView()->getDescription().artworkId, before);
    editor->tick();
    EXPECT_FALSE (editor->isModelChangePending());
    EXPECT_NE (editor->getFaceView()->getDescription().artworkId, before);
}

// The chain and its modules belong to the processor and outlive the editor, so a callback left set
// would call into a destroyed object.
TEST_F (RigEditor, TeardownClearsEveryCallbackWithWorkStillPosted)
{
    auto* custom = dynamic_cast<talvik::ampsim::CustomPedalModule*> (chain().findModule ("custom-pedal"));
    ASSERT_NE (custom, nullptr);
    EXPECT_TRUE (chain().onSelectionChanged && chain().onRoutingChanged && chain().moduleIconPainter);

    // A posted open, and an async update pending from a model change on the message thread.
    editor->getRoutingView().onOpenDevice ("amp");
    // Set on the message thread, but the update is still deferred: the pending flag is up when the
    // editor is destroyed, and nothing has been pumped in between.
    setPlain (amp()->getModelParameterId(), 1.0f);
    EXPECT_TRUE (editor->isModelChangePending());
    editor.reset();

    EXPECT_FALSE (chain().onSelectionChanged);
    EXPECT_FALSE (chain().onRoutingChanged);
    EXPECT_FALSE (chain().moduleIconPainter);
    EXPECT_FALSE (amp ("amp")->onOpenBuilder);
    EXPECT_FALSE (amp ("amp2")->onOpenBuilder);
    EXPECT_FALSE (custom->onOpenBuilder);
    pump(); // the posted open finds no editor
    // The processor is still alive, so a parameter change and a selection change now run with no
    // editor to receive them.
    setPlain (amp()->getModelParameterId(), 0.0f); // no listener left
    chain().selectChainItem ("output");
    pump();
}

TEST_F (RigEditor, LanguageMenuStoresTheChoiceAndSaysSo)
{
    const auto menu = AmpSimEditor::buildLanguageMenu();
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.add (juce::String (it.getItem().itemID) + " " + it.getItem().text);
    EXPECT_EQ (items, juce::StringArray ({ "1 English", "2 Deutsch" }));

    // JUCE reports 0 when a menu is closed without a choice, which is why the item ids start at 1.
    editor->languagePicked (0); // dismissed
    EXPECT_FALSE (editor->getLanguageMessage().isVisible());
    editor->languagePicked (2);
    EXPECT_TRUE (home.settingsFile().loadFileAsString().contains ("\"de\""));
    EXPECT_TRUE (editor->getLanguageMessage().isVisible());
    // The message takes the place of the preset bar, so the two are not visible together.
    EXPECT_FALSE (editor->getPresetBar().isVisible());
    EXPECT_EQ (editor->getLanguageButton().getButtonText(), "DE");
    // The message's life is counted in ticks, not in clock time: 50 calls in a row without waiting
    // outlast it.
    for (int i = 0; i < 50; ++i)
        editor->tick();
    EXPECT_FALSE (editor->getLanguageMessage().isVisible());
    EXPECT_TRUE (editor->getPresetBar().isVisible());
}

TEST_F (RigEditor, BranchingRoutingForcesTheGraph)
{
    editor->setRoutingShown (true);
    EXPECT_TRUE (editor->getRoutingView().isVisible());
    EXPECT_EQ (editor->getHeight(), 40 + editor->contentHeight (editor->getWidth()));
    // While the chain is simple the user may switch freely between graph and row.
    editor->setRoutingShown (false);
    EXPECT_TRUE (editor->getChainView().isVisible());

    const auto split = chain().addRoutingNode ("split", {});
    ASSERT_TRUE (split.isNotEmpty());
    // A lone split on the side is no simple chain any more.
    ASSERT_FALSE (chain().isSimpleChain());
    {
        // Called directly so that the test does not depend on when the editor hears of the new
        // node.
        editor->updateSignalPathView();
        EXPECT_TRUE (editor->isRoutingShown());
        EXPECT_FALSE (editor->getRowButton().isEnabled());
        EXPECT_EQ (editor->getRowButton().getTooltip(),
                   "The signal path branches: use the graph (the row needs a simple chain)");
        // The request for the row is refused while the path branches, so the graph stays.
        editor->setRoutingShown (false);
        EXPECT_TRUE (editor->isRoutingShown());
    }
}
} // namespace

namespace
{
// The first builder is destroyed between the two openings, so both the board and its undo history
// have to live somewhere that outlasts the view.
TEST_F (RigEditor, LeavingTheBuilderLosesNeitherBoardNorUndo)
{
    editor->openAmpBuilder();
    ASSERT_NE (editor->getBuilder(), nullptr);
    auto& domain = editor->getBuilder()->getDomain();
    // Starts a new undo step, so that the single undo at the end takes back exactly the added
    // node.
    domain.undo().beginNewTransaction();
    const auto added = domain.document().addNode ("triode", { 200.0f, 120.0f });
    ASSERT_TRUE (added.isNotEmpty());
    const auto board = domain.document().toJson();

    editor->getBuilder()->onBack();
    pump();
    ASSERT_EQ (editor->getBuilder(), nullptr);

    editor->openAmpBuilder();
    // The domain is fetched again from the new builder; the reference taken above belongs to the
    // one that was closed.
    auto& again = editor->getBuilder()->getDomain();
    EXPECT_EQ (again.document().toJson(), board);
    ASSERT_TRUE (again.undo().canUndo());
    again.undo().undo();
    EXPECT_FALSE (again.document().findNode (added).has_value());
}
} // namespace

namespace
{
TEST_F (RigEditor, CtrlWheelMovesBetweenFrontPanelAndCircuitOnly)
{
    // Calls the handler directly with Ctrl held. A positive delta goes deeper into the device, a
    // negative one back out.
    const auto wheel = [this] (float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        const auto e = talvik::test::mouseAt (*editor, { 400.0f, 400.0f }, 1, juce::ModifierKeys::ctrlModifier);
        editor->mouseWheelMove (e, details);
    };
    wheel (0.5f); // at the rig: passed on
    EXPECT_EQ (editor->getView(), View::rig);
    editor->openDevice ("amp", false);
    wheel (0.01f); // too small
    EXPECT_EQ (editor->getView(), View::frontPanel);
    wheel (0.5f);
    EXPECT_EQ (editor->getView(), View::circuit);
    // Back to the front panel first, so the downward step starts there and ends at the rig. Upward
    // from the rig, as checked above, the wheel enters no device.
    editor->openDevice ("amp", false);
    wheel (-0.5f);
    EXPECT_EQ (editor->getView(), View::rig);
}
// The after picture is taken on the transition's first tick, when the overlay already covers the
// viewport: it must show the device's view, not the overlay's own first frame.
TEST_F (RigEditor, TheMoveEndsOnThePictureOfTheNewView)
{
    // Transitions are switched on explicitly because this editor is in no window.
    editor->setTransitionsWithoutWindow (true);
    editor->openDevice ("amp", false);
    auto& zoom = editor->getZoomTransition();
    ASSERT_TRUE (zoom.isVisible());
    // Just short of the end, the overlay is still up but its picture should already equal the
    // final view.
    zoom.setProgressForTest (0.999);
    const auto frame = talvik::test::snapshotOf (zoom);
    // Finishing removes the overlay, so the second picture shows the real view in the same area.
    zoom.finish();
    const auto view = editor->createComponentSnapshot (zoom.getBounds(), true, 1.0f);
    ASSERT_EQ (frame.getBounds(), view.getBounds());
    // Samples every third pixel in both directions, about one in nine, and demands exactly equal
    // colours. The bounds were asserted equal first, so the same coordinates are valid in both
    // pictures.
    int differing = 0;
    for (int y = 0; y < view.getHeight(); y += 3)
        for (int x = 0; x < view.getWidth(); x += 3)
            differing += frame.getPixelAt (x, y).getARGB() != view.getPixelAt (x, y).getARGB() ? 1 : 0;
    EXPECT_EQ (differing, 0);
}
} // namespace
