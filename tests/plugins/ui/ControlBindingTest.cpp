/*
 * Ties knobs, switches and choices to the parameters of a test plugin and checks both directions.
 * Going out, a user action on a control must change the parameter and reach the gesture log as one
 * complete gesture. Coming back, a parameter change must show in the control, at once or after the
 * message loop has run, depending on the thread it came from. The fixture owns the plugin and the
 * log, and tests clear the log before an action so that earlier gestures do not count.
 */
#include "plugins/ui/Choice.h"
#include "plugins/ui/Knob.h"
#include "plugins/ui/Switch.h"
#include "tests/plugins/TestPlugin.h"
#include "tests/plugins/ui/GestureLog.h"
#include "tests/plugins/ui/MouseEvents.h"

#include <gtest/gtest.h>

#include <thread>

using namespace talvik::plugins::ui;
using talvik::test::GestureLog;
using talvik::test::mouseAt;
using talvik::test::TestPlugin;

namespace
{
// Adds two parameters to the plugin's mixed layout, which supplies the "gain", "bright" and "mode"
// used below.
juce::AudioProcessorValueTreeState::ParameterLayout layout()
{
    auto result = TestPlugin::mixedLayout();
    // The 0.5 interval and the default of 0 give the arrow and double-click tests exact values.
    // The text function returns the bare number, so the unit has to come from the label.
    result.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID ("trim", 1), "Trim", juce::NormalisableRange<float> (-12.0f, 12.0f, 0.5f), 0.0f,
        juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (
            [] (float v, int) { return juce::String (v, 1); })));
    // No unit and a 35-character name, to test text without a suffix and the shortened caption.
    result.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("plain", 1),
                                                             "A parameter with a long name indeed",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    return result;
}

// JUCE keeps a slider's value box as a child Label. Returns null if there is none, and callers
// here use the result unchecked, so the slider must have a text box.
juce::Label* valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

struct ControlBindingTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Declared after the JUCE initialiser and before the log that refers to it, so the three are
    // torn down in the reverse order.
    TestPlugin plugin { TestPlugin::effectInfo(), layout() };
    GestureLog log { plugin };

    // The id must exist in the layout, because the lookup result is dereferenced directly.
    juce::RangedAudioParameter& parameter (const char* id) { return *plugin.getParameterState().getParameter (id); }
};

TEST_F (ControlBindingTest, EveryKnobGestureIsOneHostGesture)
{
    Knob knob (parameter ("gain"));
    knob.setSize (72, 100);
    auto& slider = knob.getSlider();
    const auto centre = slider.getLocalBounds().getCentre().toFloat();

    struct Step
    {
        const char* name;
        std::function<void()> act;
    };
    // The steps share one slider and run in this order, each starting from the value the last one
    // left. The double-click depends on that: it restores the default, which would change nothing
    // if the knob were already there. The drag has two moves between press and release and must
    // still count as one gesture.
    const Step steps[] = {
        { "drag",
          [&]
          {
              slider.mouseDown (mouseAt (slider, centre));
              slider.mouseDrag (mouseAt (slider, centre.translated (0.0f, -20.0f)));
              slider.mouseDrag (mouseAt (slider, centre.translated (0.0f, -40.0f)));
              slider.mouseUp (mouseAt (slider, centre.translated (0.0f, -40.0f)));
          } },
        { "wheel",
          [&]
          {
              juce::MouseWheelDetails wheel { 0.0f, 0.5f, false, false, false };
              slider.mouseWheelMove (mouseAt (slider, centre, 0, {}), wheel);
          } },
        { "double-click", [&] { slider.mouseDoubleClick (mouseAt (slider, centre, 2)); } },
        { "typed", [&] { valueBoxOf (slider)->setText ("2.5", juce::sendNotificationSync); } },
        { "arrow", [&] { slider.keyPressed (juce::KeyPress (juce::KeyPress::upKey)); } },
    };
    for (const auto& step : steps)
    {
        // Clearing here means the check below sees this step's gesture alone.
        log.clear();
        const float before = parameter ("gain").getValue();
        step.act();
        EXPECT_NE (parameter ("gain").getValue(), before) << step.name;
        EXPECT_TRUE (log.isOneGesture()) << step.name << ": " << log.describe();
    }
}

TEST_F (ControlBindingTest, DoubleClickReturnsToTheDefaultAndArrowsStepOneInterval)
{
    Knob knob (parameter ("trim"));
    knob.setSize (72, 100);
    auto& slider = knob.getSlider();
    // Moves away from the default first, so that the double-click has something to reset.
    slider.setValue (6.0, juce::sendNotificationSync);
    slider.mouseDoubleClick (mouseAt (slider, { 30.0f, 30.0f }, 2));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.0);
    // From 0, one arrow press adds the parameter's interval of 0.5.
    slider.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.5);
    // Without keyboard focus, real arrow keys would not reach the slider; the test calls its
    // handler directly.
    EXPECT_TRUE (slider.getWantsKeyboardFocus());
}

TEST_F (ControlBindingTest, SwitchClickAndChoicePickAreOneGestureEach)
{
    Switch toggle (parameter ("bright"));
    log.clear();
    toggle.getButton().triggerClick();
    // The triggered click arrives as a posted message, so the loop must run before the parameter
    // is read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_GE (parameter ("bright").getValue(), 0.5f);
    EXPECT_TRUE (log.isOneGesture()) << log.describe();

    Choice choice (static_cast<juce::AudioParameterChoice&> (parameter ("mode")));
    log.clear();
    // Combo box ids start at 1, so id 3 is choice index 2. The synchronous notification makes
    // running the loop unnecessary.
    choice.getComboBox().setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (static_cast<juce::AudioParameterChoice&> (parameter ("mode")).getIndex(), 2);
    EXPECT_TRUE (log.isOneGesture()) << log.describe();
}

TEST_F (ControlBindingTest, CaptionsTooltipsAndUnitText)
{
    Knob trim (parameter ("trim"));
    trim.getSlider().setValue (-6.0, juce::sendNotificationSync);
    // One decimal from the parameter's text function, then a space and the label.
    EXPECT_EQ (trim.getSlider().getTextFromValue (-6.0), "-6.0 dB");
    EXPECT_EQ (valueBoxOf (trim.getSlider())->getText(), "-6.0 dB");
    EXPECT_EQ (trim.getSlider().getTitle(), "Trim");

    Knob plain (parameter ("plain"));
    // The cut is by character count, so the caption keeps the space after "long". The tooltip
    // still carries the full name.
    EXPECT_EQ (plain.getDisplayName(), "A parameter with a long ") << "the first 24 characters";
    EXPECT_EQ (plain.getSlider().getTooltip(),
               "A parameter with a long name indeed (double-click: default value, Ctrl+drag: fine)");
    // With an empty label, the separating space must be left out too.
    EXPECT_FALSE (plain.getSlider().getTextFromValue (0.5).endsWith (" "));

    plain.setSize (60, 100);
    EXPECT_EQ (plain.getSlider().getBounds(), juce::Rectangle<int> (0, 16, 60, 84));
    // The caption takes the top 16 px, leaving 100 - 16 = 84 for the slider. At a height of 10 the
    // remainder would be -6, and it is held at 0.
    plain.setSize (60, 10);
    EXPECT_EQ (plain.getSlider().getHeight(), 0);
}

TEST_F (ControlBindingTest, ParameterReachesTheControlAtOnceOrAfterOneLoopTurn)
{
    Knob knob (parameter ("gain"));
    parameter ("gain").setValueNotifyingHost (0.8f);
    EXPECT_DOUBLE_EQ (knob.getSlider().getValue(), 8.0) << "on the message thread: at once";

    // join() guarantees that the parameter has already changed when the slider is read, so the old
    // 8.0 shows that the update is waiting for the message thread. Running the loop then brings it
    // to 2.0.
    std::thread ([this] { parameter ("gain").setValueNotifyingHost (0.2f); }).join();
    EXPECT_DOUBLE_EQ (knob.getSlider().getValue(), 8.0) << "from another thread: not before the loop turns";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_DOUBLE_EQ (knob.getSlider().getValue(), 2.0);
}

} // namespace
