/*
 * Builds device faces from a small manifest and a set of parameters, then checks scaling, label
 * layout and how the parts answer the mouse. Each test fills a FaceDescription with controls, and
 * viewOf turns it into a sized view whose child components are the parts. Mouse handlers are
 * called directly with synthetic events, so no window is needed. The parts write to the plug-in's
 * parameters, and the fixture's log, listening to the same plug-in, shows whether a host would see
 * one clean gesture. The log has to be cleared before the action under test.
 */
#include "plugins/ui/DeviceFaceView.h"
#include "plugins/ui/UpperCase.h"
#include "tests/plugins/TestPlugin.h"
#include "tests/plugins/ui/GestureLog.h"
#include "tests/plugins/ui/MouseEvents.h"

#include <gtest/gtest.h>

using namespace talvik::plugins::ui;
using talvik::test::GestureLog;
using talvik::test::mouseAt;
using talvik::test::TestPlugin;

namespace
{
// Each kind gives the natural size that scaling starts from, and each asset names its kind. The
// tests rely on 1200 x 300 for the amp face and 200 x 340 for the pedal face. Only the pedal face
// carries a label colour, which the label colour test reads back.
const char* faceManifest = R"({
  "kinds": {
    "amp-face": { "title": "Face", "width": 1200, "height": 300, "states": [] },
    "pedal-face": { "title": "Pedal", "width": 200, "height": 340, "states": [] },
    "knob": { "title": "Knob", "width": 64, "height": 64, "rotates": true, "states": [] },
    "switch": { "title": "Switch", "width": 24, "height": 40, "states": ["up", "down"] },
    "lamp": { "title": "Lamp", "width": 32, "height": 32, "states": ["off", "on"] },
    "led": { "title": "LED", "width": 16, "height": 16, "states": ["off", "on"] },
    "footswitch": { "title": "Footswitch", "width": 56, "height": 56, "states": ["up", "down"] }
  },
  "assets": [
    { "id": "amp-face/test", "kind": "amp-face" },
    { "id": "pedal-face/dark-label", "kind": "pedal-face", "style": { "label": "#1a1a1a" } },
    { "id": "knob/k", "kind": "knob" },
    { "id": "switch/s", "kind": "switch" },
    { "id": "lamp/l", "kind": "lamp" },
    { "id": "led/red", "kind": "led" },
    { "id": "footswitch/chrome", "kind": "footswitch" }
  ]
})";

// Ids here must match those used in the face descriptions. Both float parameters start at 5 of
// 0..10, a normalised 0.5, which the drag test takes as its starting point. The channel has three
// choices on purpose, one more than the two-channel design laid over it.
juce::AudioProcessorValueTreeState::ParameterLayout faceLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    result.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("gain", 1), "Gain",
                                                             juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f));
    // Goes through fromUTF8 because the name holds a two-byte letter, which a plain char literal
    // would not carry into a juce::String. A hex escape runs on over any hex digits that follow
    // it, so the next letter must not be one of a to f.
    result.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("treble", 1),
                                                             juce::String::fromUTF8 ("H\xc3\xb6hen"),
                                                             juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f));
    result.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID ("channel", 1), "Channel",
                                                              juce::StringArray { "1", "2", "3" }, 0));
    result.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID ("pair", 1), "Pair",
                                                              juce::StringArray { "A", "B" }, 0));
    result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("bright", 1), "Bright", false));
    result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("bypass", 1), "Bypass", false));
    return result;
}

// The position is the control's centre in face units, and the size is its edge length in the same
// units; the view scales both.
FaceControl control (int kind, const char* id, float x, float y, float size, const char* asset)
{
    FaceControl c;
    c.kind = kind;
    c.parameterId = id;
    c.x = x;
    c.y = y;
    c.size = size;
    c.assetId = asset;
    c.showLabel = true;
    return c;
}

// Every asset exists as built-in artwork here, so the view reads the manifest's label colour.
std::unique_ptr<juce::Drawable> anyArtwork (const juce::String&, const juce::String&)
{
    // The same small grey square whatever id is asked for: its look does not matter, just that
    // artwork is there.
    auto drawable = std::make_unique<juce::DrawableRectangle>();
    drawable->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0, 0, 10, 10)));
    drawable->setFill (juce::Colours::grey);
    return drawable;
}

struct DeviceFaceViewTest : ::testing::Test
{
    // Order matters: JUCE must be up before the plug-in exists, and the log is declared after the
    // plug-in it listens to, so it is destroyed, and unregistered, first.
    juce::ScopedJuceInitialiser_GUI gui;
    TestPlugin plugin { TestPlugin::effectInfo(), faceLayout() };
    // Two libraries over one manifest. This one has no artwork source, so parts fall back to
    // placeholders; the other finds artwork for every id.
    AssetLibrary placeholders { faceManifest };
    AssetLibrary drawn { faceManifest, {}, &anyArtwork };
    GestureLog log { plugin };

    // The id must be in faceLayout: getParameter returns null for an unknown one, and the result
    // is dereferenced straight away.
    juce::RangedAudioParameter& parameter (const char* id) { return *plugin.getParameterState().getParameter (id); }

    std::unique_ptr<DeviceFaceView> viewOf (FaceDescription face, int w, int h, const AssetLibrary* library = nullptr)
    {
        auto view = std::make_unique<DeviceFaceView> (plugin.getParameterState(), library ? *library : placeholders,
                                                      std::move (face));
        // Setting the size lays the parts out, so the returned view is ready to be measured or
        // clicked. A null library means the placeholders.
        view->setSize (w, h);
        return view;
    }

    template <typename T>
    static T* partAt (DeviceFaceView& view, int index)
    {
        return dynamic_cast<T*> (view.getChildComponent (index));
    }
};

FaceDescription ampDescription()
{
    FaceDescription face;
    face.artworkId = "amp-face/test";
    face.title = "Test Amp";
    face.titleZone = { 30, 110, 260, 80 };
    face.controls.push_back (control (FaceControl::knob, "gain", 370.83f, 170.0f, 80.0f, "knob/k"));
    return face;
}

TEST_F (DeviceFaceViewTest, AmpFaceScalesUniformlyAndCentres)
{
    auto view = viewOf (ampDescription(), 600, 300);
    // The smaller of 600 / 1200 and 300 / 300 wins, so the face keeps its proportions and fits
    // both ways.
    EXPECT_FLOAT_EQ (view->scale(), 0.5f);
    // The face is 150 high in a 300 high view, so it starts at y 75. The knob's centre lands at
    // (370.83 * 0.5, 170 * 0.5 + 75) = (185.4, 160), and its 40 pixel box starts 20 before that,
    // at (165, 140) in whole pixels.
    EXPECT_EQ (view->getChildComponent (0)->getBounds(), juce::Rectangle<int> (165, 140, 40, 40));
    const auto face = juce::Rectangle<float> (0, 0, 1200, 300).transformedBy (view->faceToComponent());
    EXPECT_EQ (face, juce::Rectangle<float> (0, 75, 600, 150));
    EXPECT_EQ (view->getHeightForWidth (600), 150);

    FaceDescription pedal;
    pedal.artworkId = "pedal-face/dark-label";
    auto pedalView = viewOf (pedal, 200, 340);
    EXPECT_FLOAT_EQ (pedalView->scale(), 1.0f);
    // Height follows the face's proportions: 100 * 340 / 200 = 170.
    EXPECT_EQ (pedalView->getHeightForWidth (100), 170);
}

TEST_F (DeviceFaceViewTest, LabelColourComesFromTheManifestUnlessTheDescriptionSetsOne)
{
    FaceDescription pedal;
    pedal.artworkId = "pedal-face/dark-label";
    EXPECT_EQ (viewOf (pedal, 200, 340, &drawn)->getDescription().labelColour, juce::Colour (0xff1a1a1a));
    // A colour set in the description beats the one in the manifest, even with artwork present.
    pedal.labelColour = juce::Colour (0xffc0c0c0);
    EXPECT_EQ (viewOf (pedal, 200, 340, &drawn)->getDescription().labelColour, juce::Colour (0xffc0c0c0));
    pedal.labelColour = juce::Colour (0xffe8e8ea);
    EXPECT_EQ (viewOf (pedal, 200, 340)->getDescription().labelColour, juce::Colour (0xffe8e8ea))
        << "without artwork the label takes the theme's text colour";
    pedal.artworkId = "pedal-face/unknown";
    // An id missing from the manifest still yields a usable size. The extra parentheses keep the
    // macro from splitting the pair at its comma.
    EXPECT_EQ (viewOf (pedal, 200, 340)->getFaceSize(), (std::pair { 200, 340 }));
}

TEST_F (DeviceFaceViewTest, CaptionsAreUpperCaseWithLatinOneLettersAndFitBetweenNeighbours)
{
    auto face = ampDescription();
    face.controls = { control (FaceControl::knob, "gain", 500.0f, 170.0f, 80.0f, "knob/k"),
                      control (FaceControl::knob, "treble", 600.0f, 170.0f, 80.0f, "knob/k") };
    auto view = viewOf (face, 1200, 300);
    const auto labels = view->layoutLabels();
    // Stops here on a wrong count, since the lines below index both labels.
    ASSERT_EQ (labels.size(), 2u);
    EXPECT_EQ (labels[0].name, "GAIN");
    EXPECT_EQ (labels[1].name, juce::String::fromUTF8 ("H\xc3\x96HEN"));
    for (const auto& label : labels)
        EXPECT_LE (label.bounds.getWidth(), 94.0f + 0.01f) << "half the distance less 3 on each side";
    // At scale 1 the caption starts 4 below the knob: centre 170 plus half of 80 plus 4 is 214.
    EXPECT_FLOAT_EQ (labels[0].bounds.getY(), 170.0f + 40.0f + 4.0f);

    face.controls[1].x = 505.0f; // 5 units apart: the box is 1 pixel, the font at its floor
    auto crowded = viewOf (face, 1200, 300);
    const auto squeezed = crowded->layoutLabels();
    // 5 apart leaves 5 - 6 = -1 for the box, so the width is held at 1 and the font height at 8
    // instead of collapsing.
    EXPECT_FLOAT_EQ (squeezed[0].bounds.getWidth(), 1.0f);
    EXPECT_FLOAT_EQ (squeezed[0].fontHeight, 8.0f);

    // Accented letters are raised along with the plain ones, while the sharp s, which has no
    // single capital in Latin-1, stays as it is.
    EXPECT_EQ (upperCase (juce::String::fromUTF8 ("Pr\xc3\xa4senz \xc3\xa9t\xc3\xa9 \xc3\x9f")),
               juce::String::fromUTF8 ("PR\xc3\x84SENZ \xc3\x89T\xc3\x89 \xc3\x9f"));
}

TEST_F (DeviceFaceViewTest, SelectorsShowUpMidDownAndStepThroughTheirPositions)
{
    FaceDescription face;
    face.artworkId = "pedal-face/dark-label";
    face.controls = { control (FaceControl::selector, "channel", 50, 50, 24, "switch/s"),
                      control (FaceControl::selector, "pair", 100, 50, 24, "switch/s"),
                      control (FaceControl::toggle, "bright", 150, 50, 24, "switch/s") };
    face.controls[0].choices = { "Clean", "Lead" }; // a two-channel design on a three-choice parameter
    auto view = viewOf (face, 200, 340);
    struct Probe
    {
        juce::Component* part;
        const char* parameter;
    };
    auto* channel = view->getChildComponent (0);
    auto* pair = view->getChildComponent (1);
    auto* bright = view->getChildComponent (2);
    auto click = [&] (juce::Component* part)
    {
        // Cleared before each click so that the check covers this click alone, not what earlier
        // ones logged.
        log.clear();
        // The release alone is enough: these switches act in mouseUp and need no press before it.
        part->mouseUp (mouseAt (*part, part->getLocalBounds().getCentre().toFloat()));
        EXPECT_TRUE (log.isOneGesture()) << log.describe();
    };
    // The stored value is normalised to 0..1; converting and rounding gives the choice index. With
    // three choices 0.5 becomes 1.
    auto index = [&] (const char* id)
    { return juce::roundToInt (parameter (id).convertFrom0to1 (parameter (id).getValue())); };

    // The design's own name for the position, raised to capitals, is shown in place of the
    // parameter's text "1".
    EXPECT_EQ (view->layoutLabels()[0].value, "CLEAN");
    click (channel);
    EXPECT_EQ (index ("channel"), 1);
    EXPECT_EQ (view->layoutLabels()[0].value, "LEAD");
    click (channel);
    // The step after "Lead" wraps to 0. Counting the parameter's three choices would have given 2,
    // a position the design does not have.
    EXPECT_EQ (index ("channel"), 0) << "steps through the design's two channels only";

    EXPECT_EQ (view->layoutLabels()[1].value, "A") << "without choices: the parameter's own text";
    click (pair);
    EXPECT_EQ (index ("pair"), 1);
    click (bright);
    EXPECT_GE (parameter ("bright").getValue(), 0.5f);

    log.clear();
    bright->mouseUp (mouseAt (*bright, { -5.0f, -5.0f }));
    EXPECT_GE (parameter ("bright").getValue(), 0.5f) << "a release outside changes nothing";
    // No gesture may be opened either, or a host would record an edit in which nothing happened.
    EXPECT_TRUE (log.describe().empty());
}

TEST_F (DeviceFaceViewTest, FootswitchLatchesOnReleaseInsideAndLedsAndLampsShowTheirState)
{
    FaceDescription face;
    face.artworkId = "pedal-face/dark-label";
    auto led = control (FaceControl::led, "bypass", 100, 258, 16, "led/red");
    // Turns the light round: lit while the parameter is off, dark while it is on.
    led.inverted = true;
    auto foot = control (FaceControl::footswitch, "bypass", 100, 300, 56, "footswitch/chrome");
    auto lamp = control (FaceControl::lamp, "", 20, 20, 32, "lamp/l");
    auto missing = control (FaceControl::knob, "nothing", 50, 50, 40, "knob/k");
    // The control with the unknown id comes last, so leaving it out does not shift the child
    // indices of the other three.
    face.controls = { led, foot, lamp, missing };
    auto view = viewOf (face, 200, 340);
    ASSERT_EQ (view->getNumChildComponents(), 3) << "a control without its parameter gets no part";
    EXPECT_EQ (view->getNumBoundControls(), 2) << "the unbound lamp is not counted";

    auto lit = [] (juce::Component* part)
    {
        const auto image = part->createComponentSnapshot (part->getLocalBounds());
        return image.getPixelAt (part->getWidth() / 2, 3).getAlpha() == 255; // the "on" placeholder is opaque
    };
    auto* ledPart = view->getChildComponent (0);
    auto* footPart = view->getChildComponent (1);
    EXPECT_TRUE (lit (ledPart)) << "inverted: lit while bypass is off";
    EXPECT_TRUE (lit (view->getChildComponent (2))) << "an unbound lamp stays lit";

    const auto centre = footPart->getLocalBounds().getCentre().toFloat();
    footPart->mouseDown (mouseAt (*footPart, centre));
    // The press was inside but the release is not: letting go away from the switch calls the
    // action off.
    footPart->mouseUp (mouseAt (*footPart, { -10.0f, -10.0f }));
    EXPECT_LT (parameter ("bypass").getValue(), 0.5f) << "released outside: nothing changes";

    log.clear();
    footPart->mouseDown (mouseAt (*footPart, centre));
    footPart->mouseUp (mouseAt (*footPart, centre));
    EXPECT_GE (parameter ("bypass").getValue(), 0.5f);
    EXPECT_TRUE (log.isOneGesture()) << log.describe();
    // Read without running the message loop in between, so the LED must take up the new state as
    // soon as the parameter changes.
    EXPECT_FALSE (lit (ledPart));
}

TEST_F (DeviceFaceViewTest, FaceKnobDragIsOneGestureAndTurnsTheCap)
{
    auto view = viewOf (ampDescription(), 1200, 300);
    auto* knob = dynamic_cast<juce::Slider*> (view->getChildComponent (0));
    ASSERT_NE (knob, nullptr);
    knob->setPopupDisplayEnabled (false, false, nullptr); // the value pop-up is a desktop window: none headless
    // Drops whatever was logged while the view was being built, so the log holds just the drag.
    log.clear();
    const auto centre = knob->getLocalBounds().getCentre().toFloat();
    knob->mouseDown (mouseAt (*knob, centre));
    // Up is a smaller y, so 30 pixels upwards must raise the value above its starting 0.5. Press,
    // drag and release have to come in this order for the changes to fall inside one gesture.
    knob->mouseDrag (mouseAt (*knob, centre.translated (0.0f, -30.0f)));
    knob->mouseUp (mouseAt (*knob, centre.translated (0.0f, -30.0f)));
    EXPECT_GT (parameter ("gain").getValue(), 0.5f);
    EXPECT_TRUE (log.isOneGesture()) << log.describe();
    EXPECT_FLOAT_EQ (knob->getRotaryParameters().startAngleRadians, 1.25f * juce::MathConstants<float>::pi);
}

} // namespace
