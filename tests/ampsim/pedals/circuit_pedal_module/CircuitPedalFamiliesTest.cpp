/*
 * Pins down what a circuit pedal module tells its host and panel, and the pure arithmetic its
 * engine runs on, mostly without rendering sound. The module tests put a pedal into a PedalRig,
 * which gives it host parameters; they write a parameter and then read back what the module
 * derives from it, such as the selected model, knob positions, panel or oversampling. The engine
 * tests need no rig: they call static functions with plain numbers, or step a divider state by
 * hand. Several tests walk a table of cases, so a new rule usually means a new row.
 */
#include "PedalRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim
{
namespace
{
using test::PedalRig;
using K = dsp::circuit::NonlinearCircuit::ElementKind;

// The caller owns the module and passes it on to a rig. Instances count from 0, so instance 1 is
// the family's second pedal.
std::unique_ptr<CircuitPedalModule> fuzz (int instance = 0)
{
    return std::make_unique<CircuitPedalModule> (CircuitPedalModule::fuzzSetup(), instance);
}

TEST (CircuitPedalFamilies, TheSecondFuzzHasItsOwnIdNameAndParameters)
{
    PedalRig rig (fuzz (1));
    const auto& info = rig.pedal().getInfo();
    EXPECT_EQ (info.id, "fuzz2");
    EXPECT_EQ (info.kind, "fuzz");
    EXPECT_EQ (info.index, 1);
    EXPECT_EQ (info.name, "Fuzz B");
    EXPECT_EQ (info.type, ModuleType::effect);
    EXPECT_FALSE (info.postCapable);
    EXPECT_EQ (rig.pedal().getModelParameterId(), "fuzz2.model");
    // Collected in host order and compared as one string, so an extra, missing or reordered
    // parameter fails as well as a renamed one.
    juce::StringArray ids;
    for (auto* parameter : rig.host->getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (withId->paramID.startsWith ("fuzz2"))
            {
                ids.add (withId->paramID);
                EXPECT_EQ (withId->getVersionHint(), 1) << withId->paramID;
            }
    EXPECT_EQ (ids.joinIntoString (" "), "fuzz2.model fuzz2.fuzz fuzz2.volume fuzz2.guitar");
    auto* guitar = dynamic_cast<juce::AudioParameterFloat*> (rig.host->state.getParameter ("fuzz2.guitar"));
    // Stops the test here if the parameter is missing or of another type, as the lines below
    // dereference it.
    ASSERT_NE (guitar, nullptr);
    EXPECT_EQ (guitar->get(), 10.0f);
    EXPECT_EQ (guitar->range.interval, 0.1f);
    EXPECT_EQ (guitar->range.end, 10.0f);
}

TEST (CircuitPedalFamilies, EachFamilyPlaysTheRecordsOfItsKeyInIndexOrder)
{
    struct Case
    {
        // A function pointer rather than a finished setup, so that each row builds its own when
        // its turn comes.
        CircuitPedalModule::Setup (*setup)();
        // Record names joined by a bar, as the names themselves contain spaces. The order matters
        // because the model parameter selects by index: in the fuzz family 2 is the Treble
        // Booster.
        const char* models;
    };
    const Case cases[] = {
        { &CircuitPedalModule::fuzzSetup, "Round Fuzz|MK Fuzz|Treble Booster" },
        { &CircuitPedalModule::overdriveSetup, "Green Drive|Gold Drive|Blues Drive|Clear Drive|Yellow Drive" },
        { &CircuitPedalModule::distortionSetup, "Op-Amp Distortion|Orange Distortion" },
        { &CircuitPedalModule::muffSetup, "Pi Fuzz" },
        { &CircuitPedalModule::vintagePhaserSetup, "Block Phaser|Script Phaser|Phase Stone" },
        { &CircuitPedalModule::tremoloSetup, "Opto Tremolo" },
        { &CircuitPedalModule::vintageCompSetup, "Red Comp|Grey Comp" },
        { &CircuitPedalModule::vintageChorusSetup, "Blue Chorus" },
        { &CircuitPedalModule::vintageFlangerSetup, "Violet Flanger" },
        { &CircuitPedalModule::vintageDelaySetup, "Pink Delay" },
        { &CircuitPedalModule::vintageOctaveSetup, "Brown Octave" },
        { &CircuitPedalModule::vintageVibeSetup, "Deep Vibe" },
    };
    for (const auto& c : cases)
    {
        // No rig here: the records can be read before the module has any host parameters.
        CircuitPedalModule module (c.setup(), 0);
        juce::StringArray names;
        for (const auto& record : module.getModels())
            names.add (record.name);
        EXPECT_EQ (names.joinIntoString ("|"), c.models) << module.getInfo().id;
    }
}

TEST (CircuitPedalFamilies, TheModelChoiceIsTruncatedAndClamped)
{
    PedalRig rig (fuzz());
    struct Case
    {
        float raw;
        int model;
    };
    // The fuzz family has three models, so the valid indices are 0 to 2. 2.9 gives 2 where
    // rounding would give 3, and 7 is held at 2. NAN must be caught before the conversion, since
    // turning it into an int is undefined in C++.
    for (const auto& c : { Case { 2.9f, 2 }, Case { -0.5f, 0 }, Case { 7.0f, 2 }, Case { 1.0f, 1 }, Case { NAN, 0 } })
    {
        rig.setRaw ("fuzz.model", c.raw);
        EXPECT_EQ (rig.pedal().selectedModel(), c.model) << c.raw;
    }
    // The loop ended on NAN, so a valid model is chosen again before its face is read.
    rig.setRaw ("fuzz.model", 1.0f);
    EXPECT_EQ (rig.pedal().getFaceAssetId(), "pedal-face/mk-fuzz");
}

TEST (CircuitPedalFamilies, ControlPositionsFollowTheKnobsAndDefaultWhereThereIsNone)
{
    CircuitPedalModule unattached (CircuitPedalModule::fuzzSetup(), 0);
    EXPECT_EQ (unattached.selectedModel(), 0);
    // Without parameters the five knob places read as the middle, and the last place, the guitar
    // volume, as fully up.
    EXPECT_EQ (unattached.controlPositions(), (CircuitControls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f }));

    PedalRig rig (fuzz());
    rig.set ("fuzz.fuzz", 7.0f);
    rig.set ("fuzz.volume", 3.0f);
    rig.set ("fuzz.guitar", 10.0f);
    const auto p = rig.pedal().controlPositions();
    // Knobs run from 0 to 10 and positions from 0 to 1, so 7 becomes 0.7. The fuzz has only two
    // knobs; the three places after them keep the default 0.5.
    const CircuitControls expected { 0.7f, 0.3f, 0.5f, 0.5f, 0.5f, 1.0f };
    for (std::size_t j = 0; j < p.size(); ++j)
        EXPECT_NEAR (p[j], expected[j], 1e-6f) << j;
}

TEST (CircuitPedalFamilies, ASetupWithSixControlsGivesFiveKnobs)
{
    PedalRig rig (std::make_unique<CircuitPedalModule> (test::fixtureSetup (1, 6), 0,
                                                        std::vector { test::fixtureRecord ("a", K::resistor, 1e6) }));
    // The sixth control is dropped, as the positions hold five knobs before the guitar volume. Ids
    // count from 0, so c4 is the last one kept and c5 gets no parameter.
    EXPECT_EQ (rig.pedal().getSetup().controls.size(), 5u);
    EXPECT_NE (rig.host->state.getParameter ("fixture.c4"), nullptr);
    EXPECT_EQ (rig.host->state.getParameter ("fixture.c5"), nullptr);
}

TEST (CircuitPedalFamilies, ThePanelShowsTheSelectedModelsKnobsWithItsLabels)
{
    PedalRig rig (std::make_unique<CircuitPedalModule> (CircuitPedalModule::vintagePhaserSetup(), 0));
    rig.set ("vintage-phaser.model", 2.0f);
    ASSERT_EQ (rig.pedal().getModels()[2].id, "phase-stone");
    const auto panel = rig.pedal().describe();
    EXPECT_EQ (panel.title, "Vintage Phaser");
    ASSERT_EQ (panel.sections.size(), 2u);
    juce::StringArray controls;
    for (const auto& control : panel.sections[0].controls)
        controls.add (control.parameterId + "=" + control.label);
    // The parameter id belongs to the family and stays the same for every model, while the label
    // comes from the selected record: speed is shown as Rate here. The model and guitar controls
    // carry no label.
    EXPECT_EQ (controls.joinIntoString (" "),
               "vintage-phaser.model= vintage-phaser.speed=Rate vintage-phaser.color=Color "
               "vintage-phaser.level=Level vintage-phaser.guitar=");
    EXPECT_TRUE (panel.sections[0].controls.back().help.isNotEmpty());
    EXPECT_EQ (panel.sections[1].title, "About this model");
    ASSERT_EQ (panel.sections[1].controls.size(), 2u);
    EXPECT_EQ (panel.sections[1].controls[0].label, "Built after the circuit diagram of the original");
    EXPECT_EQ (panel.sections[1].controls[1].label, rig.pedal().getModels()[2].description);
}

TEST (CircuitPedalFamilies, AFamilyWithoutRecordsOffersItsNameAndPassesAudio)
{
    PedalRig rig (std::make_unique<CircuitPedalModule> (test::fixtureSetup(), 0, std::vector<CircuitPedal> {}));
    auto& pedal = rig.pedal();
    auto* model = dynamic_cast<juce::AudioParameterChoice*> (rig.host->state.getParameter ("fixture.model"));
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (model->choices.joinIntoString ("|"), "Fixture");
    // -1 means there is no record to index, so code that uses the result as an index into the
    // models has to check for it first.
    EXPECT_EQ (pedal.selectedModel(), -1);
    EXPECT_EQ (pedal.getFaceAssetId(), "");
    const auto panel = pedal.describe();
    // With no model to tell about, the second section is left out, and only the model choice and
    // the guitar volume remain.
    ASSERT_EQ (panel.sections.size(), 1u);
    ASSERT_EQ (panel.sections[0].controls.size(), 2u);
    EXPECT_EQ (panel.sections[0].controls[1].parameterId, "fixture.guitar");

    pedal.prepare (48000.0, 64);
    // The comparison below is exact: the samples must come through unchanged, not merely close.
    std::vector<float> block (64, 0.25f);
    test::play (pedal, block);
    for (const float x : block)
        ASSERT_EQ (x, 0.25f);
}

TEST (CircuitPedalFamilies, OversamplingFollowsRateFactorQualityAndHostRate)
{
    struct Case
    {
        int rateFactor;
        double rate;
        int factors[4];
    };
    // Every row fits rateFactor × 2^quality / 2, halved at 88.2 and 96 kHz, quartered at 192 kHz,
    // and held between 1 and 8. Factor 4 at quality 3 and 48 kHz would be 16 and is held at 8; at
    // 192 kHz it is 4.
    const Case cases[] = {
        { 1, 44100.0, { 1, 1, 2, 4 } },  { 1, 48000.0, { 1, 1, 2, 4 } }, { 1, 96000.0, { 1, 1, 1, 2 } },
        { 1, 192000.0, { 1, 1, 1, 1 } }, { 2, 44100.0, { 1, 2, 4, 8 } }, { 2, 88200.0, { 1, 1, 2, 4 } },
        { 2, 192000.0, { 1, 1, 1, 2 } }, { 4, 48000.0, { 2, 4, 8, 8 } }, { 4, 96000.0, { 1, 2, 4, 8 } },
        { 4, 192000.0, { 1, 1, 2, 4 } },
    };
    for (const auto& c : cases)
        for (int quality = 0; quality < 4; ++quality)
            EXPECT_EQ (CircuitPedalModule::oversamplingFor (c.rateFactor, quality, c.rate), c.factors[quality])
                << c.rateFactor << " " << c.rate << " " << quality;
    // Outside the quality range the nearest level counts.
    EXPECT_EQ (CircuitPedalModule::oversamplingFor (4, 9, 44100.0), 8);
    EXPECT_EQ (CircuitPedalModule::oversamplingFor (4, -1, 44100.0), 2);
}

TEST (CircuitPedalFamilies, RealTimeNeverPlaysAtRenderQualityAndOfflineAlwaysDoes)
{
    PedalRig rig (fuzz());
    auto& pedal = rig.pedal();
    pedal.prepare (48000.0, 64);
    struct Case
    {
        float quality;
        bool offline;
        int factor;
    };
    // These are the factors of a circuit with rate factor 4. Real-time qualities 2 and 3 both give
    // 8, but the ceiling of 8 alone would do that too, so the muff below is needed to show the
    // real-time limit.
    for (const auto& c : { Case { 0, false, 2 }, Case { 1, false, 4 }, Case { 2, false, 8 }, Case { 3, false, 8 },
                           Case { 0, true, 8 } })
    {
        rig.setRaw (qualityParameterId(), c.quality);
        pedal.setNonRealtime (c.offline);
        EXPECT_EQ (pedal.requestedOversampling(), c.factor) << c.quality << " " << c.offline;
    }
    // A sustain fuzz (rate factor 2): quality 3 in real time plays as 2.
    PedalRig muff (std::make_unique<CircuitPedalModule> (CircuitPedalModule::muffSetup(), 0));
    muff.pedal().prepare (48000.0, 64);
    muff.setRaw (qualityParameterId(), 3.0f);
    // Quality 3 would give 8 at this rate factor, so 4 can only come from the step down to quality
    // 2.
    EXPECT_EQ (muff.pedal().requestedOversampling(), 4);
    muff.pedal().setNonRealtime (true);
    EXPECT_EQ (muff.pedal().requestedOversampling(), 8);
}

TEST (CircuitPedalEngine, ControlDecimationAndItsGuards)
{
    struct Case
    {
        double rate;
        double controlRate;
        int decimation;
    };
    // The decimation is rate / controlRate, rounded and at least 1: 88200 / 12000 = 7.35 gives 7,
    // and 96000 / 200000 = 0.48 gives 1 instead of 0. Control rates that are zero, negative or not
    // finite also give 1.
    const Case cases[] = {
        { 96000.0, 12000.0, 8 }, { 96000.0, 1000.0, 96 },  { 96000.0, 200000.0, 1 },
        { 88200.0, 12000.0, 7 }, { 96000.0, 0.0, 1 },      { 96000.0, -12000.0, 1 },
        { 96000.0, NAN, 1 },     { 96000.0, INFINITY, 1 }, { 48000.0, 19200.0, 3 }, // 2.5 rounds away from zero
    };
    for (const auto& c : cases)
        EXPECT_EQ (CircuitPedalEngine::decimationFor (c.rate, c.controlRate), c.decimation) << c.controlRate;
}

TEST (CircuitPedalEngine, ControlValueIsAClockOrAnExponentialBiasCurrent)
{
    auto record = test::fixtureRecord ("c", K::resistor, 1e6);
    EXPECT_EQ (CircuitPedalEngine::controlValue (record, 1.0), 0.0) << "no control circuit";

    record.control.emplace();
    record.control->drives = CircuitPedal::ControlCircuit::Drives::clock;
    EXPECT_EQ (CircuitPedalEngine::controlValue (record, 2.0), 0.0) << "a clock without a delay path";
    record.delay.emplace();
    EXPECT_DOUBLE_EQ (CircuitPedalEngine::controlValue (record, 2.0), record.delay->clockHz (2.0));

    // The delay path stays in the record, which shows that the drives setting picks the formula,
    // not the presence of a delay.
    record.control->drives = CircuitPedal::ControlCircuit::Drives::bias;
    struct Case
    {
        double volts;
        double amps;
    };
    // 3.7e-16 A × (e^(v / (0.025852 V × 2)) − 1): 0.6 V gives about 41 pA.
    for (const auto& c : { Case { 0.0, 0.0 }, Case { -0.5, 0.0 }, Case { NAN, 0.0 },
                           Case { 0.6, 3.7e-16 * std::expm1 (0.6 / 0.051704) } })
        EXPECT_DOUBLE_EQ (CircuitPedalEngine::controlValue (record, c.volts), c.amps) << c.volts;
    // A literal figure beside the formula, so that a wrong constant shared by the code and the
    // table above would still show up.
    EXPECT_NEAR (CircuitPedalEngine::controlValue (record, 0.6), 4.06e-11, 0.01e-11);
}

TEST (CircuitPedalEngine, TheDividerHalvesAndQuartersTheTriggerPhases)
{
    // The state carries over from step to step, so the rows below only hold in this order.
    CircuitPedalEngine::DividerState divider;
    struct Step
    {
        bool probe, output;
        bool first, second;
    };
    // From the reset state the first trigger finds the first stage held already.
    const Step steps[] = {
        { true, true, false, false }, { true, false, false, false }, { true, true, true, false },
        { true, false, true, false }, { true, true, false, true },
    };
    int n = 0;
    for (const auto& s : steps)
    {
        divider.step (s.probe, s.output);
        EXPECT_EQ (divider.firstStage, s.first) << n;
        EXPECT_EQ (divider.secondStage, s.second) << n;
        ++n;
    }
}

} // namespace
} // namespace talvik::ampsim
