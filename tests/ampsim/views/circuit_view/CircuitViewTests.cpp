/*
 * Drives a CircuitView over a real AmpSimProcessor the way a user would, by selecting a part and
 * then typing, dragging, pressing keys or resetting. The fixture holds one processor and opens a
 * view for a module id; a test may open a second view on the same processor, and the edits stay
 * with the processor. A part must be selected before a value is set, because typed text and
 * setSelectedValue act on the selection. Results are mostly read back from the processor's
 * circuit, so a check covers the whole way from view to amp. The sound and level tests push a sine
 * through the processor or its amp and compare samples or drawn levels.
 */
#include "ampsim/amp/AmpModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/schematic/EditableCircuit.h"
#include "ampsim/views/CircuitView.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim
{
namespace
{
// A block lasts about 5.3 ms at this rate, so the 20 blocks of the level test are about 107 ms of
// sound and the 40 blocks of the compare test about 213 ms.
constexpr double viewRate = 48000.0;
constexpr int viewBlock = 256;

// A sine through the processor, or through its first amp alone from a reset; left channel out.
std::vector<float> render (AmpSimProcessor& p, int blocks, float amplitude = 0.3f, bool ampAlone = false)
{
    // The processor passed in must hold a module with the id "amp"; the pointer is used as it
    // comes.
    auto* amp = p.getChain().findModule ("amp");
    // Preparing on every call makes two runs start from the same state. The exact comparison of
    // whole renders in the compare test depends on this.
    if (ampAlone)
        amp->prepare (viewRate, viewBlock);
    else
        p.prepareToPlay (viewRate, viewBlock);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, viewBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < viewBlock; ++i)
        {
            // The phase comes from the sample index over all blocks, so the sine runs on without a
            // jump at a block border: block 1 starts at index 256, not at 0. The sum is done in
            // double and only the result is cut to float.
            const auto x = amplitude
                * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double)(b * viewBlock + i)
                                   / viewRate);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        if (ampAlone)
            amp->process (juce::dsp::AudioBlock<float> (buffer));
        else
            p.processBlock (buffer, midi);
        // Processing is done in place, so the buffer now holds the output. 40 blocks give 10240
        // samples.
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + viewBlock);
    }
    return out;
}

struct ViewTest : ::testing::Test
{
    // The order of these members matters. They are destroyed from the last to the first, so the
    // view goes before the processor it was built on, and JUCE itself is shut down last.
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    std::unique_ptr<CircuitView> view;

    // A second call replaces the view but keeps the processor, so parts edited through the first
    // view are still edited in the next. Setting the size gives the view its first layout.
    void open (const juce::String& module)
    {
        view = std::make_unique<CircuitView> (processor, module);
        view->setSize (1180, 640);
    }
    // Looked up anew at each call; the "amp" module must have an editable circuit, since the
    // result is dereferenced.
    EditableCircuit& circuit() { return *processor.getEditableCircuit ("amp"); }

    // The first editable number part whose kind and limits take the value.
    juce::String partFor (schematic::Kind kind, double value)
    {
        // A part that already has the value is passed over, so setting it is a real change that
        // makes an undo record. With a resistor at 2700 and 2700 asked for, the search goes on to
        // the next one. An empty id means that no part fits.
        for (const auto& c : view->getDescription().components)
            if (c.kind == kind && c.editable && ! c.isChoice() && c.minimum <= value && value <= c.maximum
                && std::abs (c.value - value) > 1e-12)
                return c.id;
        return {};
    }
    // Reads the processor's circuit and not the view's copy, so it shows whether an edit arrived
    // there. The id must exist in the circuit.
    double valueOf (const juce::String& id) { return circuit().describeCircuit().find (id)->value; }

    void type (const juce::String& text)
    {
        auto& entry = view->getInspector().getEntry();
        // With false, setText sends no change message, so it is the Return key alone that commits
        // the text.
        entry.setText (text, false);
        entry.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The text editor posts its Return as a message. Without this short run of the message
        // loop the caller would check before the value was handed on.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
};

TEST_F (ViewTest, TypedValuesSetFittingPartsAndRefusalsLeaveNoUndoRecord)
{
    open ("amp");
    ASSERT_TRUE (view->isElectrical());
    EXPECT_FALSE (view->getResetButton().isEnabled());
    EXPECT_EQ (view->getResetButton().getTooltip(), "Nothing changed: the circuit is as from the factory");
    struct Case
    {
        const char* text;
        schematic::Kind kind;
        double value;
    };
    // The four spellings cover a decimal comma with a prefix, a micro sign without a unit, a space
    // before prefix and unit, and a bare number. "2,7k" is 2.7 times 1000, and "22 nF" is 22 times
    // 1e-9, which is 2.2e-8.
    const Case cases[] { { "2,7k", schematic::Kind::resistor, 2700.0 },
                         { "4.7\xc2\xb5", schematic::Kind::capacitor, 4.7e-6 },
                         { "22 nF", schematic::Kind::capacitor, 2.2e-8 },
                         { "470", schematic::Kind::resistor, 470.0 } };
    // One accepted value is one undo record, so this ends at 4 and is compared with the number of
    // undos at the end.
    size_t records = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto id = partFor (c.kind, c.value);
        ASSERT_TRUE (id.isNotEmpty());
        view->selectComponent (id);
        type (juce::String::fromUTF8 (c.text));
        EXPECT_DOUBLE_EQ (valueOf (id), c.value);
        EXPECT_TRUE (view->canUndo());
        ++records;
    }
    EXPECT_TRUE (view->getResetButton().isEnabled());
    EXPECT_EQ (view->getResetButton().getTooltip(), "Reset the whole circuit of this device to factory");

    // A capacitor of 470 F: refused in orange, old value kept, no new record.
    const auto cap = partFor (schematic::Kind::capacitor, 1e-8);
    view->selectComponent (cap);
    const double before = valueOf (cap);
    view->undo(); // one record fewer, so a new record would show
    view->redo();
    EXPECT_FALSE (view->setSelectedValue (470.0));
    EXPECT_EQ (valueOf (cap), before);
    EXPECT_TRUE (view->getStatusText().isNotEmpty());
    type ("abc");
    EXPECT_EQ (view->getStatusText(), "Not a value. Examples: 2.7k, 22n, 470");
    int undos = 0;
    // Empties the undo stack while counting. Four accepted values give four undos; a record left
    // behind by the 470 F or by "abc" would give five. With all of them undone the circuit must
    // have no edits left.
    while (view->canUndo())
    {
        view->undo();
        ++undos;
    }
    EXPECT_EQ ((size_t)undos, records);
    EXPECT_FALSE (circuit().hasCircuitEdits());
}

TEST_F (ViewTest, UndoRedoKeysAndTheStateRoundTrip)
{
    open ("amp");
    const auto id = partFor (schematic::Kind::resistor, 2700.0);
    view->selectComponent (id);
    ASSERT_TRUE (view->setSelectedValue (2700.0));
    // An edit changes value but leaves stockValue alone, so the factory value can still be read
    // here, after the edit, as the value expected after an undo.
    const double stock = circuit().describeCircuit().find (id)->stockValue;
    // In JUCE this is the Command key on macOS and Ctrl elsewhere, so the test holds on both.
    const auto ctrl = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE (view->keyPressed (juce::KeyPress ('z', ctrl, 0)));
    EXPECT_EQ (valueOf (id), stock);
    EXPECT_TRUE (view->keyPressed (juce::KeyPress ('z', ctrl | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (valueOf (id), 2700.0);
    view->keyPressed (juce::KeyPress ('z', ctrl, 0));
    EXPECT_TRUE (view->keyPressed (juce::KeyPress ('y', ctrl, 0)));
    EXPECT_EQ (valueOf (id), 2700.0);
    EXPECT_FALSE (view->canRedo());
    EXPECT_TRUE (view->keyPressed (juce::KeyPress ('y', ctrl, 0))); // nothing to redo: nothing happens
    EXPECT_EQ (valueOf (id), 2700.0);

    // The edits are a property of the parameter state and are saved along with it. The second
    // processor gets them from the saved block alone, with no view open on it, and must describe
    // the same part value.
    EXPECT_TRUE (processor.getParameterState().state.hasProperty (AmpSimProcessor::circuitEditsProperty));
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    AmpSimProcessor restored;
    restored.setStateInformation (saved.getData(), (int)saved.getSize());
    EXPECT_TRUE (restored.getEditableCircuit ("amp")->getCircuitEdits() == circuit().getCircuitEdits());
    EXPECT_EQ (restored.getEditableCircuit ("amp")->describeCircuit().find (id)->value, 2700.0);

    view->resetAll();
    EXPECT_FALSE (circuit().hasCircuitEdits());
    EXPECT_EQ (view->getStatusText(), "Circuit reset to factory. Undo brings your changes back.");
    // Resetting everything is itself one undoable step, so a single undo brings back 2700.
    view->undo();
    EXPECT_EQ (valueOf (id), 2700.0);
    // The part picked at the start is still selected after the undos, redos and the full reset,
    // which is why this call knows what to reset.
    view->resetSelected();
    EXPECT_EQ (valueOf (id), stock);
}

TEST_F (ViewTest, CompareOnPlaysTheFactoryCircuitSampleForSample)
{
    // An untouched second processor gives the reference. Both processors are rendered through the
    // amp alone, so the other modules of the chain have no share in the result.
    AmpSimProcessor factory;
    const auto reference = render (factory, 40, 0.3f, true);

    open ("amp");
    view->selectComponent (partFor (schematic::Kind::resistor, 2700.0));
    ASSERT_TRUE (view->setSelectedValue (2700.0));
    const auto edited = render (processor, 40, 0.3f, true);
    view->setCompare (true);
    EXPECT_EQ (view->getStatusText(), "A/B: you hear the factory circuit. Your changes are kept.");
    const auto compared = render (processor, 40, 0.3f, true);
    // The edit must change the sound first; without this, the equality below would prove nothing
    // about compare.
    EXPECT_NE (edited, reference);
    EXPECT_EQ (compared, reference);
    view->setCompare (false);
    // Switching compare off must give back the edited sound exactly, which shows that the edit was
    // only set aside.
    EXPECT_EQ (render (processor, 40, 0.3f, true), edited);
}

TEST_F (ViewTest, ATonePlayedLightsTheBoardsAndSilenceFadesThem)
{
    open ("amp");
    // The levels are picked up from played audio by tick, so the sound has to be rendered before
    // it.
    render (processor, 20);
    view->tick();
    float lit = 0.0f;
    for (const auto& [id, level] : view->getCanvas().getShownLevels())
        lit = std::max (lit, level.level);
    EXPECT_GT (lit, 0.05f);
    render (processor, 20, 0.0f);
    view->tick(); // the first silent reading: the levels fall by the factor 0.84 at most
    float after = 0.0f;
    // A fall by 0.84 per tick over 80 ticks leaves about 9e-7 of a level. The check below asks for
    // exactly 0, so the fade has to end in a true zero and not just in a very small number.
    for (int i = 0; i < 80; ++i)
        view->tick();
    for (const auto& [id, level] : view->getCanvas().getShownLevels())
        after = std::max (after, level.level);
    EXPECT_EQ (after, 0.0f);
}

TEST_F (ViewTest, FirstLayoutFitsTheHeightLaterOnesAndUnchangedReloadsKeepTheView)
{
    // Built by hand because open() would set a height of 640, and the first height given is the
    // one that decides the zoom.
    view = std::make_unique<CircuitView> (processor, "amp");
    view->setSize (1180, 434); // canvas 400 high: (400 - 8) / 330
    auto& canvas = view->getCanvas();
    EXPECT_FLOAT_EQ (canvas.getZoom(), 392.0f / 330.0f);
    canvas.zoomBy (1.25f);
    const auto zoom = canvas.getZoom();
    const auto offset = canvas.getOffset();
    view->setSize (1180, 600);
    EXPECT_EQ (canvas.getZoom(), zoom);
    view->reload();
    for (int i = 0; i < 12; ++i)
        view->tick();
    EXPECT_EQ (canvas.getZoom(), zoom);
    EXPECT_EQ (canvas.getOffset().x, offset.x);

    view->setSize (60, 600); // narrower than the buttons: they shrink to nothing, the status too
    EXPECT_EQ (view->getSaveButton().getWidth(), 0);
    EXPECT_EQ (view->getCompareButton().getWidth(), 28);
}

TEST_F (ViewTest, PartEditsOfANewerVersionAreNamedUntilAPartIsEdited)
{
    // The edits are put in through the parameter state, as loading a saved state would do it. This
    // has to happen before the view opens, since the notice is expected right after opening.
    auto state = processor.getParameterState().copyState();
    state.setProperty (AmpSimProcessor::circuitEditsProperty,
                       R"({"schema": "pellaro-circuit-edits", "version": 2, "devices": {}})", nullptr);
    processor.getParameterState().replaceState (state);
    const juce::String notice ("The saved part edits come from a newer version and are not applied.");

    open ("reverb"); // no parts, so nothing to say about them
    EXPECT_NE (view->getStatusText(), notice);
    open ("amp");
    EXPECT_EQ (view->getStatusText(), notice);
    // A refused value is no edit: the saved edits still wait for their version.
    const auto cap = partFor (schematic::Kind::capacitor, 1e-8);
    view->selectComponent (cap);
    EXPECT_FALSE (view->setSelectedValue (470.0));
    view->tick();
    EXPECT_TRUE (processor.hasNewerCircuitEdits());

    // An accepted edit takes the place of the waiting edits: the processor no longer reports newer
    // ones, and the notice goes away with them.
    const auto id = partFor (schematic::Kind::resistor, 2700.0);
    view->selectComponent (id);
    EXPECT_TRUE (view->setSelectedValue (2700.0));
    EXPECT_FALSE (processor.hasNewerCircuitEdits());
    EXPECT_NE (view->getStatusText(), notice);
}

// A slider drag on an amp part hands the amp's engine builds to its worker thread from the first
// step to the release; the drawn value follows each step at once.
TEST_F (ViewTest, ASliderDragOnAnAmpPartBuildsOnTheAmpsWorkerUntilReleased)
{
    processor.prepareToPlay (viewRate, viewBlock);
    open ("amp");
    view->selectComponent ("pa.vb");
    // A cast to a reference throws if the circuit is not an AmpModule, so the test fails here and
    // does not run on with a null pointer.
    auto& amp = dynamic_cast<AmpModule&> (circuit());
    auto& slider = view->getInspector().getSlider();
    ASSERT_TRUE (view->getInspector().getShownPart().has_value());
    // A copy, taken before the drag. Its limits are what valueAt needs, and it stays the same
    // while the inspector is updated by the steps.
    const auto part = *view->getInspector().getShownPart();

    slider.onDragStart();
    EXPECT_TRUE (amp.isLiveEdit());
    for (const double position : { 0.3, 0.7 })
    {
        // The synchronous notification runs the slider's callback before setValue returns, so the
        // new value can be checked on the next line without running the message loop.
        slider.setValue (position, juce::sendNotificationSync);
        EXPECT_EQ (view->getDescription().find ("pa.vb")->value, PartInspector::valueAt (part, position));
    }
    slider.onDragEnd();
    EXPECT_FALSE (amp.isLiveEdit());
}

TEST_F (ViewTest, ADeviceWithoutACircuitDisablesItsButtons)
{
    open ("reverb");
    EXPECT_FALSE (view->getCompareButton().isEnabled());
    EXPECT_FALSE (view->getResetButton().isEnabled());
    EXPECT_FALSE (view->getSaveButton().isEnabled());
    EXPECT_EQ (view->getCompareButton().getTooltip(), "A/B compare: change a part first");
    // With no circuit behind the view, setting a value and clearing a selection that does not
    // exist both answer false and do nothing else.
    EXPECT_FALSE (view->setSelectedValue (1.0));
    EXPECT_FALSE (view->clearSelection());
    // Function blocks, with the subtitle of a digital effect as the resting status.
    EXPECT_FALSE (view->isElectrical());
    EXPECT_EQ (view->getStatusText(), "Digital effect: function blocks, no circuit model");
    // More than two, because the first and last sections are the input and output; at least one
    // block must lie between them.
    ASSERT_GT (view->getDescription().sections.size(), 2u);
    const auto& first = view->getDescription().components.front();
    view->selectComponent (first.id);
    EXPECT_EQ (view->getSelectedComponentName(), first.designator);
    // The value of a digital control is shown as one disabled choice button, so it can be read but
    // not changed here.
    EXPECT_EQ (view->getInspector().getChoiceButtons().size(), 1u);
    EXPECT_FALSE (view->getInspector().getChoiceButtons()[0]->isEnabled());
    // The image is thrown away; the point is that painting function blocks with one selected runs
    // to its end.
    view->createComponentSnapshot (view->getLocalBounds());
}

} // namespace
} // namespace talvik::ampsim
