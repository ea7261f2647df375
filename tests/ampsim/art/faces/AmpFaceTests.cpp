/*
 * Checks the face layouts that ampFace and pedalFace return, and the embedded asset manifest from
 * which the library given to pedalFace is built. The amp tests take real designs from a running
 * processor, work out the expected row from the design's flags and compare it control by control,
 * position included. The pedal tests use a stub module instead: its parameters go into a layout,
 * the layout into a state host, and the module and state together into pedalFace. In both, the
 * count of controls is asserted before any is indexed, so a wrong count ends the test there.
 */
#include "ampsim/amp/AmpModule.h"
#include "ampsim/art/RigFaces.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

using talvik::ampsim::ampFace;
using talvik::ampsim::AmpModel;
using talvik::ampsim::AmpModule;
using talvik::ampsim::AmpSimProcessor;
using talvik::plugins::ui::FaceControl;

namespace
{
// Members are built in this order and destroyed in reverse, so JUCE is initialised and the
// temporary home is in place for the whole life of the processor. Keep the processor last.
struct AmpFaceTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;

    // Relies on the processor's chain holding an AmpModule under the id "amp".
    AmpModule& amp() { return *dynamic_cast<AmpModule*> (processor.getChain().findModule ("amp")); }
};

// The row the face must show for a design, by its flags, in panel order.
std::vector<std::pair<juce::String, int>> expectedRow (const AmpModel& model)
{
    std::vector<std::pair<juce::String, int>> row;
    if (model.channels.size() > 1)
        row.emplace_back ("channel", FaceControl::selector);
    // Gain is added without a flag, so the row has at least one entry and the division by its size
    // in the test is sound.
    row.emplace_back ("gain", FaceControl::knob);
    // One channel with a switchable bright is enough to give the whole face its toggle.
    if (std::any_of (model.channels.begin(), model.channels.end(), [] (const auto& c) { return c.brightSwitchable; }))
        row.emplace_back ("bright", FaceControl::toggle);
    // Only the first entry spells out std::pair; it fixes the element type of the list and the
    // other entries convert to it. The list order is the panel order.
    for (const auto& [flag, name] : { std::pair { model.hasBass, "bass" },
                                      { model.hasMid, "mid" },
                                      { model.hasTreble, "treble" },
                                      { model.hasPresence, "presence" },
                                      { model.hasResonance, "resonance" },
                                      { model.hasMaster, "master" } })
        if (flag)
            row.emplace_back (name, FaceControl::knob);
    if (model.hasRectifierSwitch)
        row.emplace_back ("rectifier", FaceControl::selector);
    // The lamp is not part of the row, which is why callers compare against one control more.
    return row;
}

TEST_F (AmpFaceTest, EveryBuiltInDesignGetsItsRowBoundToTheRealState)
{
    const auto& models = amp().getModels();
    ASSERT_GE (models.size(), 25u);
    auto& state = processor.getParameterState();
    // Stops before the custom slot, whose face is flagged custom and is checked in the next test.
    for (int m = 0; m < amp().getCustomModelIndex(); ++m)
    {
        const auto& model = models[(size_t)m];
        const auto face = ampFace (model, "amp");
        SCOPED_TRACE (model.id.toStdString());
        EXPECT_EQ (face.artworkId, "amp-face/" + model.id);
        EXPECT_EQ (face.title, model.name);
        EXPECT_FALSE (face.custom);
        EXPECT_EQ (face.labelColour, model.labelColour);

        const auto row = expectedRow (model);
        // The extra control is the lamp, which must come last.
        ASSERT_EQ (face.controls.size(), row.size() + 1);
        const float n = (float)row.size();
        for (size_t i = 0; i < row.size(); ++i)
        {
            const auto& c = face.controls[i];
            EXPECT_EQ (c.parameterId, "amp." + row[i].first);
            EXPECT_EQ (c.kind, row[i].second);
            // The row spans x from 300 to 1150, cut into n equal cells with a control in the
            // middle of each. With five controls a cell is 170 wide and the centres are 385, 555,
            // 725, 895 and 1065.
            EXPECT_NEAR (c.x, 300.0f + ((float)i + 0.5f) * 850.0f / n, 1e-3f);
            EXPECT_EQ (c.y, 170.0f);
            EXPECT_EQ (c.size, c.kind == FaceControl::knob ? 80.0f : 24.0f);
            // Selectors and toggles share the design's one switch asset; only knobs use the knob
            // asset.
            EXPECT_EQ (c.assetId, c.kind == FaceControl::knob ? model.knob : model.switchAsset);
            // Looks the id up in the processor's real state, so a name that agrees with the
            // expected row but has no parameter behind it still fails.
            EXPECT_NE (state.getParameter (c.parameterId), nullptr) << c.parameterId;
        }
        if (model.channels.size() > 1)
        {
            // With more than one channel the selector heads the row, so index 0 is the channel
            // control.
            EXPECT_EQ (face.controls[0].choices.size(), (int)model.channels.size());
        }

        // The lamp sits at x 1170, just right of the 1150 where the row ends, and is bound to no
        // parameter.
        const auto& lamp = face.controls.back();
        EXPECT_EQ (lamp.kind, FaceControl::lamp);
        EXPECT_TRUE (lamp.parameterId.isEmpty());
        EXPECT_EQ (juce::Point<float> (lamp.x, lamp.y), juce::Point<float> (1170.0f, 170.0f));
        EXPECT_EQ (lamp.assetId, model.lamp);
    }
}

TEST_F (AmpFaceTest, AGainOnlyDesignCentresItsOneKnobAndTheBuilderSlotIsCustom)
{
    // A copy, so stripping it down leaves the processor's own models as they were.
    AmpModel bare = amp().getModels().front();
    // One channel removes the channel selector; the lines below clear every other flag that adds a
    // control, which leaves gain alone.
    bare.channels.resize (1);
    bare.channels[0].brightSwitchable = false;
    bare.hasBass = bare.hasMid = bare.hasTreble = bare.hasPresence = bare.hasResonance = bare.hasMaster = false;
    bare.hasRectifierSwitch = false;
    // The second argument is the prefix of the parameter ids: "amp2" must give "amp2.gain".
    const auto face = ampFace (bare, "amp2");
    ASSERT_EQ (face.controls.size(), 2u);
    EXPECT_EQ (face.controls[0].parameterId, "amp2.gain");
    // One cell fills the whole row, so its centre is 300 + 0.5 * 850 = 725.
    EXPECT_FLOAT_EQ (face.controls[0].x, 725.0f);

    // Changing nothing but the id turns the custom flag on.
    bare.id = "custom";
    EXPECT_TRUE (ampFace (bare, "amp").custom);
}

} // namespace

#include "PellaroContent.h"
#include "plugins/ui/AssetLibrary.h"

namespace
{
TEST (AssetManifest, TheEmbeddedManifestListsTwentyKindsAnd401AssetsWithKnownKinds)
{
    int size = 0;
    const auto* data = PellaroContent::getNamedResource ("assets_manifest_json", size);
    ASSERT_NE (data, nullptr);
    // The length is passed along, so the text does not depend on a terminating zero in the
    // resource.
    const auto text = juce::String::fromUTF8 (data, size);
    const talvik::plugins::ui::AssetLibrary library (text);
    EXPECT_EQ (library.getAssetIds().size(), 401);
    int kinds = 0;
    for (const auto& id : library.getAssetIds())
        EXPECT_TRUE (library.kindOf (id).has_value()) << id;
    // Each name that is found adds one, so the total reaches 20 only when all of these kinds
    // exist.
    for (const auto* kind : { "amp-face",
                              "amp-back",
                              "amp-thumb",
                              "cab-face",
                              "cab-thumb",
                              "pedal-face",
                              "pedal-face-wide",
                              "pedal-face-treadle",
                              "pedal-thumb",
                              "pedal-template",
                              "knob",
                              "knob-shadow",
                              "switch",
                              "lamp",
                              "led",
                              "footswitch",
                              "texture",
                              "node-icon",
                              "builder-background",
                              "brand" })
        kinds += library.findKind (kind).has_value() ? 1 : 0;
    EXPECT_EQ (kinds, 20);
    EXPECT_EQ (library.getAssetIds()[0], "amp-face/tweed-59");
    // The kind is not simply the part of the id before the slash: this id starts with "pedal-face"
    // but belongs to the treadle kind.
    EXPECT_EQ (library.kindOf ("pedal-face/wah")->name, "pedal-face-treadle");
    EXPECT_EQ (library.logicalSize ("knob/davies-black"), (std::pair { 64, 64 }));
    // Parsed a second time to read the top-level fields. A text that does not parse gives a void
    // var, whose fields read as 0, so both checks would fail.
    const auto parsed = juce::JSON::parse (text);
    EXPECT_EQ ((int)parsed["version"], 2);
    EXPECT_EQ ((int)parsed["scale"], 2);
}
} // namespace

#include "ampsim/module/Module.h"
#include "plugins/ParameterStateHost.h"

namespace
{
juce::String embeddedManifest()
{
    int size = 0;
    const auto* data = PellaroContent::getNamedResource ("assets_manifest_json", size);
    return juce::String::fromUTF8 (data, size);
}

// A small effect with n float knobs, one choice and one switch, and its bypass.
class TestPedal : public talvik::ampsim::Module
{
public:
    // The kind doubles as the module id, so it prefixes the parameter ids as well as choosing the
    // artwork: "overdrive" gives "overdrive.k0" and "pedal-face/overdrive".
    TestPedal (juce::String kind, int knobs) : knobCount (knobs)
    {
        info.id = kind;
        info.kind = kind;
        info.name = "Test " + kind;
    }

    const talvik::ampsim::ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        for (int i = 0; i < knobCount; ++i)
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID (info.id + ".k" + juce::String (i), 1), "K" + juce::String (i),
                juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID (info.id + ".on", 1), "On", true));
        layout.add (
            std::make_unique<juce::AudioParameterBool> (juce::ParameterID (info.id + ".bypass", 1), "Bypass", false));
    }
    void attach (juce::AudioProcessorValueTreeState&) override {}
    void prepare (double, int) override {}
    void reset() override {}
    void process (juce::dsp::AudioBlock<float>) override {}
    // Lists the switch first, then the knobs, then an id that addParameters never creates. The
    // bypass is left out, so a face that has one must have found it by other means than this
    // panel.
    talvik::plugins::ui::PanelDescription describe() override
    {
        talvik::plugins::ui::Section section;
        auto add = [&section] (const juce::String& id)
        {
            talvik::plugins::ui::Control control;
            control.parameterId = id;
            section.controls.push_back (control);
        };
        add (info.id + ".on");
        for (int i = 0; i < knobCount; ++i)
            add (info.id + ".k" + juce::String (i));
        // No such parameter exists in the state; the face must drop it, or the control counts
        // below would be one too high.
        add (info.id + ".missing");
        return { info.name, { section } };
    }

    talvik::ampsim::ModuleInfo info;
    int knobCount;
};

struct PedalFaceCase
{
    const char* kind;
    int knobs;
    std::vector<juce::Point<float>> positions; // of the kept controls
    // Shared by all knobs of the case; not compared when there are no positions.
    float size;
};

TEST (PedalFace, KnobsInOneOrTwoRowsThenTheBypassLedAndFootswitch)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const talvik::plugins::ui::AssetLibrary library (embeddedManifest());
    // Centres follow equal cells between margins of 10. Across 10 to 190, three knobs fall at 40,
    // 100 and 160, two at 55 and 145, one at 100. The fuzz offers nine knobs and keeps six; the
    // delay fits four larger ones in a single row, in cells of 70 from 10 to 290.
    const PedalFaceCase cases[] = {
        { "overdrive", 5, { { 40, 48 }, { 100, 48 }, { 160, 48 }, { 55, 116 }, { 145, 116 } }, 46.0f },
        { "chorus", 4, { { 40, 48 }, { 100, 48 }, { 160, 48 }, { 100, 116 } }, 46.0f },
        { "fuzz", 9, { { 40, 48 }, { 100, 48 }, { 160, 48 }, { 40, 116 }, { 100, 116 }, { 160, 116 } }, 46.0f },
        { "delay", 4, { { 45, 80 }, { 115, 80 }, { 185, 80 }, { 255, 80 } }, 60.0f },
        { "gate", 0, {}, 0.0f },
    };
    for (const auto& c : cases)
    {
        TestPedal pedal (c.kind, c.knobs);
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        pedal.addParameters (layout);
        talvik::plugins::ParameterStateHost host (std::move (layout));
        const auto face = talvik::ampsim::pedalFace (library, pedal, host.state);
        SCOPED_TRACE (c.kind);
        EXPECT_EQ (face.artworkId, juce::String ("pedal-face/") + c.kind);
        // Two more than the knobs, for the LED and the footswitch; the gate has nothing else.
        ASSERT_EQ (face.controls.size(), c.positions.size() + 2);
        // Taken from the library because faces differ in width; LED and footswitch are centred on
        // it.
        const float w = (float)library.logicalSize (face.artworkId).first;
        for (size_t i = 0; i < c.positions.size(); ++i)
        {
            EXPECT_EQ (face.controls[i].kind, FaceControl::knob);
            EXPECT_EQ (juce::Point<float> (face.controls[i].x, face.controls[i].y), c.positions[i]);
            EXPECT_EQ (face.controls[i].size, c.size);
        }
        const auto& led = face.controls[c.positions.size()];
        const auto& foot = face.controls.back();
        EXPECT_EQ (led.kind, FaceControl::led);
        EXPECT_TRUE (led.inverted);
        EXPECT_EQ (juce::Point<float> (led.x, led.y), juce::Point<float> (w / 2.0f, 258.0f));
        EXPECT_EQ (foot.kind, FaceControl::footswitch);
        EXPECT_EQ (foot.parameterId, juce::String (c.kind) + ".bypass");
        EXPECT_EQ (juce::Point<float> (foot.x, foot.y), juce::Point<float> (w / 2.0f, 300.0f));
    }
}

TEST (PedalFace, ATreadleFaceGetsATreadleOnItsFirstControlAndNoFootswitch)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const talvik::plugins::ui::AssetLibrary library (embeddedManifest());
    TestPedal wah ("wah", 3);
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    wah.addParameters (layout);
    talvik::plugins::ParameterStateHost host (std::move (layout));
    const auto face = talvik::ampsim::pedalFace (library, wah, host.state);
    // Of the three knobs only the first survives, as the treadle. It is k0 although the panel
    // lists the switch before it.
    ASSERT_EQ (face.controls.size(), 2u);
    EXPECT_EQ (face.controls[0].kind, FaceControl::treadle);
    EXPECT_EQ (face.controls[0].parameterId, "wah.k0");
    EXPECT_EQ (face.controls[1].kind, FaceControl::led);
    EXPECT_EQ (juce::Point<float> (face.controls[1].x, face.controls[1].y), juce::Point<float> (196.0f, 24.0f));
    EXPECT_EQ (face.titleZone, juce::Rectangle<float> (10.0f, 345.0f, 200.0f, 30.0f));

    // The state still holds the wah's parameters, none of which belong to this pedal; a kind
    // without artwork must yield an empty artwork id.
    TestPedal unknown ("nothing-like-it", 2);
    EXPECT_TRUE (talvik::ampsim::pedalFace (library, unknown, host.state).artworkId.isEmpty());
}
} // namespace
