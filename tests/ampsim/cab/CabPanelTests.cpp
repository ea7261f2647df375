/*
 * Drives the cabinet's panel as a user would, through its described sections, its buttons and
 * mouse events on the stage, and checks what reaches the parameters and the render request. The
 * fixture attaches one cabinet to a host, takes the stage component out of the first section and
 * logs the parameter gestures. The tests then go both ways: dragging on the stage must write
 * parameters, and setting parameters must move the objects on the stage.
 */
#include "ampsim/cab/CabModule.h"
#include "plugins/ui/StageView.h"
#include "tests/ampsim/cab/CabHost.h"
#include "tests/ampsim/cab/user_ir/TestFiles.h"
#include "tests/plugins/ui/GestureLog.h"
#include "tests/plugins/ui/MouseEvents.h"

#include <gtest/gtest.h>

using talvik::ampsim::CabModule;
using talvik::plugins::ui::StageView;
using talvik::test::GestureLog;
using talvik::test::mouseAt;
namespace test = talvik::ampsim::test;

namespace
{
// The order of the members matters: each is built from those above it, and destruction runs
// backwards, so the component goes before the log, the host and the cabinet it works with. The
// stage is a reference into the component, not a second owner.
struct CabPanelTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    CabModule cab { 0 };
    test::CabHost host { &cab };
    GestureLog log { host };
    std::unique_ptr<juce::Component> component = cab.describe().sections[0].component();
    StageView& stage = dynamic_cast<StageView&> (*component);

    CabPanelTest() { stage.setSize (400, 200); } // stage area (22, 22, 356, 156)

    // Reads a parameter of this cabinet in its own units, undoing the 0 to 1 scale the host sees;
    // the name comes without the "cab." prefix.
    float value (const char* name) const
    {
        auto* p = host.state.getParameter ("cab." + juce::String (name));
        return p->convertFrom0to1 (p->getValue());
    }
};

TEST_F (CabPanelTest, DescribesSevenSectionsWithTheStageFirst)
{
    const auto panel = cab.describe();
    juce::StringArray titles;
    for (const auto& section : panel.sections)
        titles.add (section.title);
    // The order is part of the check, because tests pick sections by index: 0 for the stage, 6 for
    // the custom responses.
    EXPECT_EQ (titles,
               juce::StringArray ({ "Cab from above", "Cab", "Microphone 1", "Microphone 2", "Room", "Mix",
                                    "Custom impulse responses" }));
    EXPECT_EQ (panel.sections[0].componentHeight, 200);
    EXPECT_EQ (panel.sections[2].controls[2].parameterId, "cab.mic1Distance");
    EXPECT_EQ (panel.sections[3].controls[0].parameterId, "cab.mic2Type");
    EXPECT_EQ (stage.getNumObjects(), 3);
}

TEST_F (CabPanelTest, CustomResponsesLoadThroughTheChooserShowTheirNamesAndGoBackToTheRecipe)
{
    using talvik::plugins::ui::Control;
    talvik::test::TemporaryFolder folder;
    const auto first = folder.child ("first.wav");
    const auto second = folder.child ("second room.wav");
    for (const auto& file : { first, second })
        talvik::test::writeAudioFile (file, talvik::test::AudioFileKind::wav, 48000.0,
                                      { std::vector<float> (64, 0.25f) });
    // The name ends in .wav but the content is text, so a refusal has to come from reading the
    // file, not from its extension.
    const auto notAudio = folder.child ("notes.wav");
    ASSERT_TRUE (notAudio.replaceWithText ("text"));

    // The chooser answers later, as the dialog does: the test holds the answer until it replies.
    std::function<void (const juce::File&)> pending;
    int asked = 0;
    cab.setImpulseResponseChooser (
        [&] (std::function<void (const juce::File&)> picked)
        {
            ++asked;
            pending = std::move (picked);
        });

    // One copy of the section serves the whole test: its texts are functions, so each call gives
    // the state of that moment.
    const auto section = cab.describe().sections[6];
    ASSERT_EQ (section.controls.size(), 5u);
    const int kinds[] = { Control::button, Control::statusText, Control::button, Control::statusText, Control::button };
    const char* labels[] = { "Load IR 1...", "", "Load IR 2...", "", "Back to recipe" };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (section.controls[i].kind, kinds[i]) << i;
        EXPECT_EQ (section.controls[i].label, labels[i]) << i;
    }
    const auto status = [&] (size_t i) { return section.controls[i].text(); };
    EXPECT_EQ (status (1), "Mic 1: recipe");
    EXPECT_EQ (status (3), "Mic 2: recipe");

    // Load IR 2: nothing is stored before the answer; a cancel and an unreadable file change nothing.
    section.controls[2].action();
    ASSERT_EQ (asked, 1);
    EXPECT_EQ (status (3), "Mic 2: recipe");
    // An empty File is the answer of a cancelled dialog.
    pending (juce::File());
    EXPECT_EQ (status (3), "Mic 2: recipe");
    section.controls[2].action();
    pending (second);
    EXPECT_EQ (status (3), "Mic 2: second room.wav");
    section.controls[2].action();
    // The slot already holds a file here, so this shows that a failed load keeps the earlier
    // response rather than falling back to the recipe.
    pending (notAudio);
    EXPECT_EQ (status (3), "Mic 2: second room.wav") << "a refused file leaves the slot as it was";
    EXPECT_EQ (status (1), "Mic 1: recipe");

    section.controls[0].action();
    pending (first);
    EXPECT_EQ (status (1), "Mic 1: first.wav");
    // The request carries the full path, while the status shows the file name alone.
    EXPECT_EQ (cab.currentRequest().mics[0].irFile, first.getFullPathName());
    // Three requests for microphone 2 (cancelled, loaded, refused) and one for microphone 1.
    EXPECT_EQ (asked, 4);

    // One button clears both slots.
    section.controls[4].action();
    EXPECT_EQ (status (1), "Mic 1: recipe");
    EXPECT_EQ (status (3), "Mic 2: recipe");
    EXPECT_EQ (cab.currentRequest().mics[1].irFile, "");
}

TEST (CabPanel, BackToRecipeOnAModuleNotAttachedChangesNothingAndSaysRecipe)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // No CabHost is made, so this module has no parameter state when its panel is described and
    // its button pressed.
    CabModule cab (1);
    const auto section = cab.describe().sections[6];
    section.controls[4].action();
    EXPECT_EQ (section.controls[1].text(), "Mic 1: recipe");
    EXPECT_EQ (section.controls[3].text(), "Mic 2: recipe");
}

TEST_F (CabPanelTest, GrabsWithinFifteenPointFourPixelsAndMicrophoneTwoWins)
{
    const auto centre = stage.getObjectCentre (1);
    EXPECT_EQ (stage.objectAt (centre.translated (15.4f, 0.0f)), 1);
    EXPECT_EQ (stage.objectAt (centre.translated (15.5f, 0.0f)), -1);

    // Copies the position of microphone 1, whatever its defaults are, so that both lie on the same
    // point and only the precedence decides.
    host.set ("cab.mic2Axis", value ("mic1Axis"));
    host.set ("cab.mic2Distance", value ("mic1Distance"));
    EXPECT_EQ (stage.objectAt (stage.getObjectCentre (1)), 2);

    // The cabinet has no parameter: never grabbed, never highlighted.
    host.set ("cab.mic1Distance", 60.0f);
    host.set ("cab.mic2Distance", 60.0f);
    // Both microphones now stand at the far end of the distance range, out of reach of this point,
    // so the answer concerns the cabinet alone.
    EXPECT_EQ (stage.objectAt (stage.getObjectCentre (0)), -1);
}

TEST_F (CabPanelTest, DraggingPastTheEdgesClampsAndIsOneGesturePerParameter)
{
    const auto start = stage.getObjectCentre (1);
    log.clear();
    stage.mouseDown (mouseAt (stage, start));
    stage.mouseDrag (mouseAt (stage, { 100.0f, 100.0f }));
    // Left of and above the stage area, so both parameters are pushed past their limits: the axis
    // stops at -1, the distance at 60.
    stage.mouseDrag (mouseAt (stage, { -50.0f, -50.0f }));
    stage.mouseUp (mouseAt (stage, { -50.0f, -50.0f }));
    EXPECT_FLOAT_EQ (value ("mic1Axis"), -1.0f);
    EXPECT_FLOAT_EQ (value ("mic1Distance"), 60.0f);
    const auto& events = log.describe();
    // Both gestures open before any value is written and close after the last one. The counts
    // below show that the second drag event opened no further gesture.
    EXPECT_EQ (events.substr (0, 2), "BB") << events;
    EXPECT_EQ (events.substr (events.size() - 2), "EE") << events;
    EXPECT_EQ (std::count (events.begin(), events.end(), 'B'), 2) << events;
    EXPECT_EQ (std::count (events.begin(), events.end(), 'E'), 2) << events;
    // The top left corner of the stage area: axis -1 is its left edge and distance 60 its top.
    EXPECT_EQ (stage.getObjectCentre (1), juce::Point<float> (22.0f, 22.0f)) << "the object follows its parameters";
}

TEST_F (CabPanelTest, AKnobMovesTheMicrophoneAtOnce)
{
    const auto before = stage.getObjectCentre (1);
    host.set ("cab.mic1Distance", 30.0f);
    // Distance runs upwards from the bottom edge, so 30 of 60 lies halfway, at y = 100. No message
    // loop runs between the change and this read; the position must not wait for a repaint or a
    // timer.
    EXPECT_FLOAT_EQ (stage.getObjectCentre (1).y, 22.0f + 156.0f * 0.5f);
    EXPECT_NE (stage.getObjectCentre (1), before);
}

TEST_F (CabPanelTest, AStageWithoutAreaWritesNothing)
{
    stage.setSize (40, 40); // the area is 0 x 0: every object sits on one point
    const float axis = value ("mic2Axis");
    const float distance = value ("mic2Distance");
    const auto point = stage.getObjectCentre (2);
    // All objects share this point, and microphone 2 wins the grab, which is why its parameters
    // are the ones watched.
    stage.mouseDown (mouseAt (stage, point));
    // Turning a pixel position into a share of the area would divide by zero here and give
    // infinity or NaN, which must not reach a parameter.
    stage.mouseDrag (mouseAt (stage, point.translated (5.0f, 5.0f)));
    stage.mouseUp (mouseAt (stage, point.translated (5.0f, 5.0f)));
    EXPECT_FLOAT_EQ (value ("mic2Axis"), axis);
    EXPECT_FLOAT_EQ (value ("mic2Distance"), distance);
    EXPECT_FALSE (std::isnan (value ("mic2Axis")));
}

} // namespace
