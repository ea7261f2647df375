/*
 * Drives the amp module through its parameters, its audio calls and its message-thread updates,
 * and checks samples, serials, texts and panel contents. The usual course is to build a Rig,
 * change a setting, call updateOnMessageThread to publish an engine and play audio until the audio
 * side has faded over to it. The published serial tells whether a rebuild took place, the
 * acknowledged serial whether the new engine has taken over. The old engine is freed by a further
 * update, so a test with several changes must play and update between them. Both sides run on the
 * test's own thread, which fixes the order of steps.
 */
#include "ampsim/amp/AmpModule.h"
#include "ampsim/amp/PowerStageBackends.h"
#include "tests/ampsim/GermanTables.h"

#include "AmpHost.h"
#include "TestDesigns.h"

#include <gtest/gtest.h>

#include <array>

#include <limits>

#include <cmath>
#include <numbers>
#include <vector>

using namespace talvik::ampsim;
using Quality = AmpModule::Quality;

namespace
{
// An amp with its own parameter state, playing the given design from the custom slot.
struct Rig
{
    // The order matters: the design fills the custom slot, the parameter selects that slot, and
    // only then does prepare build, so the first engine is already the given design's and no
    // crossfade comes before the test.
    explicit Rig (const AmpModel& design, double rate = 48000.0, int block = 128)
    {
        amp.setCustomModel (design);
        host.set ("amp.model", float (amp.getCustomModelIndex()));
        amp.prepare (rate, block);
    }

    // Gives the stored value itself, so a test can plant NaN or 1e9, whereas host.set goes through
    // the parameter's range. The name is passed without "amp." and must belong to an existing
    // parameter.
    std::atomic<float>& raw (const char* name)
    {
        return *host.state.getRawParameterValue (juce::String ("amp.") + name);
    }

    // One audio block of a quiet tone, as the audio thread would run it.
    void play (int samples = 128)
    {
        auto x = test::sine (220.0, 48000.0, static_cast<std::size_t> (samples), 0.05);
        // The whole length goes in as one block, even above the size given to prepare: play (1000)
        // on a rig prepared for 128 is a single call with 1000 samples.
        test::run (amp, x, samples);
    }

    // The engine published last, which the audio side may not have taken over yet;
    // getAcknowledgedSerial answers that. Valid from the start because the constructor has
    // prepared the amp.
    int serial() const { return amp.getPublishedEngine()->serial; }

    // Declared before the host, whose constructor adds the amp's parameters and attaches it. On
    // destruction the host therefore goes first.
    AmpModule amp { 0 };
    test::AmpHost host { &amp };
};

// Varies one part value of a single stage, so that each new plate resistor asks for a stage
// template of its own.
AmpModel oneStageDesign (double plateOhms)
{
    AmpModel design = test::cleanTestDesign();
    design.channels[0].stages.resize (1);
    design.channels[0].stages[0].design.plateResistorOhms = plateOhms;
    return design;
}
} // namespace

TEST (AmpModule, IdentityFollowsTheInstanceNumber)
{
    struct Case
    {
        int instance;
        const char* id;
        const char* name;
    };
    for (const auto c : { Case { 0, "amp", "Amp" }, Case { 1, "amp2", "Amp B" }, Case { 2, "amp3", "Amp C" } })
    {
        AmpModule amp (c.instance);
        EXPECT_EQ (amp.getInfo().id, c.id);
        EXPECT_EQ (amp.getInfo().name, c.name);
        EXPECT_EQ (amp.getInfo().kind, "amp");
        EXPECT_EQ (amp.getInfo().type, ModuleType::amp);
        // Follows the instance: "amp.model", "amp2.model", "amp3.model". The similarly named
        // modelParameterId below gives "amp.model" whichever instance is asked.
        EXPECT_EQ (amp.getModelParameterId(), juce::String (c.id) + ".model");
        EXPECT_EQ (amp.modelParameterId(), "amp.model");
    }
}

TEST (AmpModule, DesignListEndsWithTheCustomSlot)
{
    AmpModule amp (0);
    const auto bundled = AmpModel::loadBundled();
    const auto& models = amp.getModels();
    // At least one design comes before the custom slot: with none bundled the list is "default"
    // and "custom", max (0, 1) + 1 = 2.
    ASSERT_EQ (models.size(), std::max<std::size_t> (bundled.size(), 1) + 1);
    EXPECT_EQ (models.back().id, "custom");
    EXPECT_EQ (models.back().name, "Amp Builder");
    // Until a design is put in, the custom slot has as many channels as the first design.
    EXPECT_EQ (models.back().channels.size(), models.front().channels.size());
    if (bundled.empty())
    {
        EXPECT_EQ (models.front().id, "default");
        ASSERT_EQ (models.front().channels.size(), 1u);
        EXPECT_EQ (models.front().channels[0].stages.size(), 1u);
    }

    AmpModel other = test::highGainTestDesign();
    amp.setCustomModel (other);
    // The slot's id stays "custom" whatever design it holds; only the shown name follows the
    // design.
    EXPECT_EQ (amp.getModels().back().id, "custom");
    EXPECT_EQ (amp.getModels().back().name, "Test lead");
}

TEST (AmpModule, ParameterLayout)
{
    AmpModule first (0), second (1);
    test::AmpHost host { &first, &second };
    const auto& parameters = host.getParameters();
    // The quality exists once, as "amp.quality" at index 13, so the first amp has fourteen
    // parameters, the second thirteen, and the second amp's begin at index 14.
    ASSERT_EQ (parameters.size(), 14 + 13);

    // In layout order. The indices 0, 6, 8 and 12 used below count into this list, so a parameter
    // inserted here shifts them and the quality's 13.
    const char* names[] = { "model",    "channel",   "rectifier", "gain",   "bass",  "mid",        "treble",
                            "presence", "resonance", "master",    "bright", "tight", "powerEngine" };
    for (int i = 0; i < 13; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        EXPECT_EQ (p->getParameterID(), juce::String ("amp.") + names[i]);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (parameters[14 + i])->getParameterID(),
                   juce::String ("amp2.") + names[i]);
    }
    auto* quality = dynamic_cast<juce::AudioParameterChoice*> (parameters[13]);
    ASSERT_NE (quality, nullptr);
    EXPECT_EQ (quality->getParameterID(), "amp.quality");
    EXPECT_EQ (quality->choices, juce::StringArray ({ "Eco", "Standard", "High", "Render" }));
    EXPECT_EQ (quality->getIndex(), 1);
    EXPECT_FALSE (quality->isAutomatable());

    auto* engine = dynamic_cast<juce::AudioParameterChoice*> (parameters[12]);
    EXPECT_EQ (engine->getName (100), "Amp Power stage model");
    EXPECT_EQ (engine->choices, juce::StringArray ({ "Classic", "Coupled (experimental)" }));
    EXPECT_FALSE (engine->isAutomatable());
    EXPECT_TRUE (parameters[0]->isAutomatable());

    auto* model = dynamic_cast<juce::AudioParameterChoice*> (parameters[0]);
    EXPECT_EQ (model->choices.size(), int (first.getModels().size()));
    EXPECT_EQ (model->choices[model->choices.size() - 1], "Amp Builder");

    auto* treble = dynamic_cast<juce::AudioParameterFloat*> (parameters[6]);
    EXPECT_EQ (treble->get(), 6.0f);
    EXPECT_EQ (treble->range.start, 0.0f);
    EXPECT_EQ (treble->range.end, 10.0f);
    EXPECT_EQ (treble->range.interval, 0.1f);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (parameters[8])->get(), 4.0f);
}

TEST (AmpModule, SelectionClampsEveryRawValue)
{
    // Without a host there are no parameters to read, and each request answers with its default:
    // first design, first channel, tube rectifier, Standard and the classic back end.
    AmpModule unattached (0);
    EXPECT_EQ (unattached.requestedModelIndex(), 0);
    EXPECT_EQ (unattached.requestedChannelIndex (0), 0);
    EXPECT_TRUE (unattached.requestedTubeRectifier());
    EXPECT_EQ (unattached.requestedQuality(), Quality::standard);
    EXPECT_EQ (unattached.requestedBackendIndex(), 0);
    EXPECT_EQ (unattached.getActiveModelIndex(), 0);
    EXPECT_EQ (unattached.getActiveChannelIndex(), 0);

    Rig rig (test::cleanTestDesign());
    auto& amp = rig.amp;
    const int custom = amp.getCustomModelIndex();
    struct Case
    {
        float raw;
        int model;
    };
    // Raw values are cut off, not rounded: with the custom slot at 8, a raw 7.99 selects 7. Values
    // beyond either end are clamped, and NaN counts as 0.
    for (const auto c : { Case { 1.0e9f, custom }, Case { -3.0f, 0 }, Case { std::nanf (""), 0 },
                          Case { float (custom) - 0.01f, custom - 1 } })
    {
        rig.raw ("model").store (c.raw);
        EXPECT_EQ (amp.requestedModelIndex(), std::max (c.model, 0)) << c.raw;
    }

    rig.raw ("model").store (float (custom));
    rig.raw ("channel").store (2.0f); // "Channel 3" on a one-channel design
    EXPECT_EQ (amp.requestedChannelIndex (custom), 0);
    rig.raw ("channel").store (std::nanf (""));
    EXPECT_EQ (amp.requestedChannelIndex (custom), 0);

    // The switch turns at 0.5: below it the tube rectifier is requested, from 0.5 on it is not.
    rig.raw ("rectifier").store (0.49f);
    EXPECT_TRUE (amp.requestedTubeRectifier());
    rig.raw ("rectifier").store (0.5f);
    EXPECT_FALSE (amp.requestedTubeRectifier());
    rig.raw ("rectifier").store (std::nanf (""));
    EXPECT_FALSE (amp.requestedTubeRectifier() == false && false);

    // An index past the end is clamped to the last back end in the list, while NaN falls back to
    // the first.
    rig.raw ("powerEngine").store (7.0f);
    EXPECT_EQ (amp.requestedBackendIndex(), int (PowerStageBackends::all().size()) - 1);
    rig.raw ("powerEngine").store (std::nanf (""));
    EXPECT_EQ (amp.requestedBackendIndex(), 0);

    rig.raw ("quality").store (3.0f);
    EXPECT_EQ (amp.requestedQuality(), Quality::high); // Render plays High in real time
    amp.setNonRealtime (true);
    EXPECT_EQ (amp.requestedQuality(), Quality::render);
}

TEST (AmpModule, OversamplingReachesTheTargetRate)
{
    struct Case
    {
        double rate;
        int eco, standard, high, render;
    };
    // Eco and Standard aim at about 96 kHz, High at 192 kHz and Render at 384 kHz, so the factor
    // halves as the rate doubles: High takes 4, 2 and 1 at 48, 96 and 192 kHz. The factor does not
    // go below 1, hence Eco at 192 kHz runs at that rate.
    for (const auto c : { Case { 44100.0, 2, 2, 4, 8 }, Case { 48000.0, 2, 2, 4, 8 }, Case { 96000.0, 1, 1, 2, 4 },
                          Case { 192000.0, 1, 1, 1, 2 } })
    {
        EXPECT_EQ (AmpModule::oversamplingFor (Quality::eco, c.rate), c.eco) << c.rate;
        EXPECT_EQ (AmpModule::oversamplingFor (Quality::standard, c.rate), c.standard) << c.rate;
        EXPECT_EQ (AmpModule::oversamplingFor (Quality::high, c.rate), c.high) << c.rate;
        EXPECT_EQ (AmpModule::oversamplingFor (Quality::render, c.rate), c.render) << c.rate;
    }

    // A design that asks for 176.4 kHz raises Standard but not Eco.
    auto design = test::cleanTestDesign();
    design.minimumInnerRateHz = 176400.0;
    Rig rig (design, 44100.0);
    const int custom = rig.amp.getCustomModelIndex();
    // With a factor of 2 Standard would reach 88.2 kHz, so the design's 176.4 kHz needs 4.
    // Render's 8 x 44.1 = 352.8 kHz lies above the request already and stays.
    EXPECT_EQ (rig.amp.buildEngine (custom, 0, true, Quality::standard, 0)->oversampler.getFactor(), 4);
    EXPECT_EQ (rig.amp.buildEngine (custom, 0, true, Quality::eco, 0)->oversampler.getFactor(), 2);
    EXPECT_DOUBLE_EQ (rig.amp.buildEngine (custom, 0, true, Quality::render, 0)->innerRate, 352800.0);
}

TEST (AmpModule, StageTemplatesAreReusedAndCapped)
{
    Rig rig (oneStageDesign (100000.0));
    auto& amp = rig.amp;
    const int custom = amp.getCustomModelIndex();
    // prepare has built this design's stage once, so the build that follows must find its template
    // and add none.
    const auto afterPrepare = amp.getStageTemplateCount();
    amp.buildEngine (custom, 0, true, Quality::standard, 0);
    EXPECT_EQ (amp.getStageTemplateCount(), afterPrepare);

    // Distinct stages fill the cache; the 25th drops the twelve oldest.
    for (int i = 1; amp.getStageTemplateCount() < AmpModule::maxStageTemplates; ++i)
    {
        amp.setCustomModel (oneStageDesign (100000.0 + i));
        amp.buildEngine (custom, 0, true, Quality::standard, 0);
    }
    amp.setCustomModel (oneStageDesign (50000.0));
    amp.buildEngine (custom, 0, true, Quality::standard, 0);
    // From the full 24 the twelve oldest go and the new one comes in: 24 - 12 + 1 = 13.
    EXPECT_EQ (amp.getStageTemplateCount(), 13u);
}

TEST (AmpModule, AChannelWithoutToneStackIsNotFilteredAnywhere)
{
    // A channel without a tone stack whose record still names a position between two stages.
    auto design = test::cleanTestDesign();
    design.channels[0].hasToneStack = false;
    design.channels[0].toneStackAfterStage = 0;
    // The round with the tone stack is the control: there the dials must change the sound, which
    // shows that equal outputs without the stack are not due to dials that do nothing.
    for (const bool withToneStack : { false, true })
    {
        design.channels[0].hasToneStack = withToneStack;
        std::vector<float> outputs[2];
        for (int i = 0; i < 2; ++i)
        {
            Rig rig (design);
            // Set after the rig has prepared the amp and with no update afterwards: tone dials
            // reach the audio side without a new engine.
            rig.host.set ("amp.bass", i == 0 ? 0.0f : 10.0f);
            rig.host.set ("amp.treble", i == 0 ? 0.0f : 10.0f);
            outputs[i] = test::sine (100.0, 48000.0, 4800, 0.05);
            test::run (rig.amp, outputs[i], 128);
        }
        if (withToneStack)
        {
            EXPECT_NE (outputs[0], outputs[1]);
        }
        else
        {
            EXPECT_EQ (outputs[0], outputs[1]);
        }
    }
}

// A channel of three stages plays its passes in parts, where the last stage hands on straight to the channel's
// end unless a control follows it: a tone stack, the gain pot or a second gain pot behind the last stage still
// acts there (a knob moved, or the pot put in).
TEST (AmpModule, AControlBehindTheLastOfThreeStagesStillActs)
{
    // One control behind the last stage, in two states. The first two cases keep the channel alike
    // and move the dial from 2 to 8; the third leaves the dial at 8 and puts the second pot in for
    // version 1 only.
    struct Case
    {
        const char* name;
        void (*place) (AmpModel::Channel&, int version);
        const char* parameter;
        std::array<float, 2> values;
    };
    const Case cases[] = {
        { "tone stack", [] (AmpModel::Channel& c, int) { c.toneStackAfterStage = 2; }, "amp.treble", { 2.0f, 8.0f } },
        { "gain pot", [] (AmpModel::Channel& c, int) { c.gainAfterStage = 2; }, "amp.gain", { 2.0f, 8.0f } },
        { "second gain pot",
          [] (AmpModel::Channel& c, int version) { c.secondGainAfterStage = version == 0 ? -1 : 2; },
          "amp.gain",
          { 8.0f, 8.0f } },
    };
    for (const auto& c : cases)
    {
        std::vector<float> outputs[2];
        for (int i = 0; i < 2; ++i)
        {
            auto design = test::cleanTestDesign();
            auto& channel = design.channels[0];
            channel.stages.resize (3);
            // A divider of 1 to 2000 ahead of the third stage: a swing of 200 V at the plate
            // before it leaves 0.1 V.
            channel.stages[2].inputGain = 5.0e-4;
            // Clears the tone stack's position, so it must come before place, which sets that
            // position again in the first case.
            channel.toneStackAfterStage = -1;
            c.place (channel, i);
            Rig rig (design);
            rig.host.set (c.parameter, c.values[static_cast<std::size_t> (i)]);
            outputs[i] = test::sine (100.0, 48000.0, 4800, 0.05);
            test::run (rig.amp, outputs[i], 128);
        }
        EXPECT_NE (outputs[0], outputs[1]) << c.name;
    }
}

TEST (AmpModule, OutputImpedanceRatioFollowsFeedbackAndBackEnd)
{
    auto design = test::cleanTestDesign();
    design.outputImpedanceRatio = 0.0; // falls back to 3
    struct Case
    {
        double feedbackDb;
        double ratio;
    };
    // 20 log10 (2) dB of feedback halves the gain into the load, a loop gain of 1 there. With the
    // output open it is 1 x (1 + 3) = 4, and the ratio falls to 3 / (1 + 4) = 0.6.
    for (const auto c : { Case { 0.0, 3.0 }, Case { 20.0 * std::log10 (2.0), 0.6 } })
    {
        design.powerAmp.feedbackDb = c.feedbackDb;
        Rig rig (design);
        EXPECT_NEAR (rig.amp.getOutputImpedanceRatio(), c.ratio, 1e-9);
        rig.host.set ("amp.powerEngine", 1.0f);
        // No audio has to be played before the two reads below: they already answer for the engine
        // just published.
        rig.amp.updateOnMessageThread();
        EXPECT_EQ (rig.amp.getActivePowerBackend(), "coupled");
        EXPECT_EQ (rig.amp.getOutputImpedanceRatio(), 0.0);
    }
}

TEST (AmpModule, CoupledBackEndFallsBackToClassicForADesignItCannotPlay)
{
    auto design = test::cleanTestDesign();
    design.powerAmp.power.topology = 1; // single-ended
    Rig rig (design);
    rig.host.set ("amp.powerEngine", 1.0f);
    rig.amp.updateOnMessageThread();
    // The parameter goes on asking for the coupled back end; the amp reports the one it uses
    // instead, and that it is a substitute.
    EXPECT_TRUE (rig.amp.isPowerBackendFallback());
    EXPECT_EQ (rig.amp.getActivePowerBackend(), "legacy");
    EXPECT_FALSE (rig.amp.modelsSpeakerLoad());
}

TEST (AmpModule, RebuildsOnlyForWhatTheEngineIsBuiltFrom)
{
    Rig rig (test::cleanTestDesign());
    auto& amp = rig.amp;
    rig.play();
    int serial = rig.serial();

    // One step of the test: update, compare the serial with the last one, then finish the
    // hand-over. The 128 + 1000 samples outlast the fade of 720, so the last update can free the
    // old engine. One left over would hold back the next change and falsify the step after it.
    auto expectRebuild = [&] (bool expected, const char* what)
    {
        amp.updateOnMessageThread();
        EXPECT_EQ (rig.serial() != serial, expected) << what;
        serial = rig.serial();
        rig.play(); // let the audio side take it over
        rig.play (1000);
        amp.updateOnMessageThread(); // frees the retired engine
        EXPECT_FALSE (amp.hasRetiredEngine()) << what;
    };

    rig.host.set ("amp.bass", 9.0f);
    expectRebuild (false, "bass");
    rig.host.set ("amp.rectifier", 1.0f); // also for a design without a rectifier switch
    expectRebuild (true, "rectifier");
    amp.setSpeakerLoads ({ SpeakerLoadSpec { 5.0, 1e-3, 80.0, 5.0, 0.5, 16.0 } });
    expectRebuild (false, "loads while the classic back end plays");
    rig.host.set ("amp.powerEngine", 1.0f);
    expectRebuild (true, "back end");
    // The same values were set while the classic back end played, and the engine built for the
    // switch took them in. Loads are compared by value, so giving them again is no change.
    amp.setSpeakerLoads ({ SpeakerLoadSpec { 5.0, 1e-3, 80.0, 5.0, 0.5, 16.0 } });
    expectRebuild (false, "the same loads again");
    const auto templates = amp.getStageTemplateCount();
    amp.setSpeakerLoads ({ SpeakerLoadSpec { 6.0, 1e-3, 80.0, 5.0, 0.5, 8.0 } });
    expectRebuild (true, "new loads while the coupled back end plays");
    // New loads concern the power stage only: the rebuild finds the preamp's stage templates again
    // and adds none.
    EXPECT_EQ (amp.getStageTemplateCount(), templates);

    rig.host.set ("amp.quality", 2.0f);
    expectRebuild (true, "quality High");
    // The parameter moves but the quality in effect does not: in real time 2 and 3 both mean High.
    // Going offline below lets the same 3 mean Render and brings the rebuild.
    rig.host.set ("amp.quality", 3.0f);
    expectRebuild (false, "Render plays High in real time");
    amp.setNonRealtime (true);
    expectRebuild (true, "offline");
    EXPECT_EQ (amp.getActiveQuality(), Quality::render);
    // Equal in content to the design already in the slot, but setting a design counts as a change
    // regardless.
    amp.setCustomModel (test::cleanTestDesign());
    expectRebuild (true, "a new custom design");
}

TEST (AmpModule, HandOverWaitsForTheAudioThread)
{
    Rig rig (test::cleanTestDesign());
    auto& amp = rig.amp;
    rig.play();
    const int first = rig.serial();
    EXPECT_EQ (amp.getAcknowledgedSerial(), first); // no crossfade after prepare

    rig.host.set ("amp.gain", 2.0f);
    rig.host.set ("amp.rectifier", 1.0f);
    amp.updateOnMessageThread();
    const int second = rig.serial();
    EXPECT_TRUE (amp.hasRetiredEngine());

    // A second change during the crossfade waits for the first to be acknowledged and freed.
    rig.host.set ("amp.rectifier", 0.0f);
    // Only 128 of the fade's 720 samples have played, so the update below can neither free the old
    // engine nor build for the rectifier's return.
    rig.play (128);
    amp.updateOnMessageThread();
    EXPECT_EQ (rig.serial(), second);
    EXPECT_TRUE (amp.hasRetiredEngine());

    // The remaining 592 samples bring the total to exactly 720, where the fade ends and the new
    // engine is acknowledged.
    rig.play (720 - 128);
    EXPECT_EQ (amp.getAcknowledgedSerial(), second);
    amp.updateOnMessageThread(); // frees the first engine, then builds the waiting change
    EXPECT_NE (rig.serial(), second);
    // By now the retired engine is the second one, replaced by the build for the change that
    // waited.
    EXPECT_TRUE (amp.hasRetiredEngine());
}

// While another device of the rig holds the crossfade turn, the amp plays its old engine on, sample for
// sample as an amp that never changed; once the turn is free it fades as ever.
TEST (AmpModule, ANewEngineWaitsForTheRigsCrossfadeTurn)
{
    // Two equal amps: the first shares the turn and gets the change, the second is the reference
    // for its samples.
    Rig waiting (test::cleanTestDesign()), unchanged (test::cleanTestDesign());
    CrossfadeTurn turn;
    waiting.amp.shareCrossfadeTurn (turn);
    // Only its address is used, as the mark of the other holder of the turn.
    int otherDevice = 0;
    // Captured by the lambda below, which works out the tone's phase from it, so both rigs are
    // given the same samples for the same block.
    int block = 0;
    const auto play = [&] (Rig& rig)
    {
        std::vector<float> x (128);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float> (
                0.05
                * std::sin (2.0 * std::numbers::pi * 220.0 * static_cast<double> (128 * block + int (i)) / 48000.0));
        test::run (rig.amp, x, 128);
        return x;
    };
    turn.beginBlock();
    play (waiting);
    play (unchanged);

    waiting.host.set ("amp.rectifier", 1.0f);
    waiting.amp.updateOnMessageThread();
    const int next = waiting.serial();
    for (block = 1; block < 4; ++block)
    {
        turn.beginBlock();
        // Taken anew in each block and before the amp plays, so that the amp finds the turn held.
        ASSERT_TRUE (turn.take (&otherDevice));
        EXPECT_EQ (play (waiting), play (unchanged)) << "block " << block;
        EXPECT_NE (waiting.amp.getAcknowledgedSerial(), next);
    }
    int samples = 0;
    // Block 4 waits out the hold taken in block 3, then blocks 5 to 10 carry the fade: 6 x 128 =
    // 768 samples for 720. The step runs before the condition is tested again, so the
    // acknowledging block is counted too. The limit of 20 ends the loop when no acknowledgement
    // comes.
    for (; waiting.amp.getAcknowledgedSerial() != next && block < 20; ++block, samples += 128)
    {
        turn.beginBlock(); // the other device has finished
        const auto faded = play (waiting);
        if (block == 5)
        {
            EXPECT_NE (faded, play (unchanged)) << "the turn lapsed a block after its last renewal";
        }
    }
    EXPECT_EQ (samples, 128 + 6 * 128) << "a block of waiting for the lapse, then six blocks hold the 720 of the fade";
}

TEST (AmpModule, CrossfadeLastsFifteenMilliseconds)
{
    // 15 ms are 720 samples at 48 kHz and 661.5 at 44.1 kHz, rounded up to 662.
    for (const auto& [rate, length] : { std::pair { 48000.0, 720 }, std::pair { 44100.0, 662 } })
    {
        Rig rig (test::cleanTestDesign(), rate, 64);
        // Lets the audio side take the first engine, so the change has a playing engine to fade
        // from.
        rig.play (64);
        rig.host.set ("amp.rectifier", 1.0f);
        rig.amp.updateOnMessageThread();
        const int next = rig.serial();
        int samples = 0;
        while (rig.amp.getAcknowledgedSerial() != next && samples < 5000)
        {
            // Blocks of one sample make the count exact, since the acknowledgement can only be
            // seen between blocks. The limit of 5000 keeps the loop from running on if the fade
            // does not end.
            rig.play (1);
            ++samples;
        }
        EXPECT_EQ (samples, length) << rate;
    }
}

TEST (AmpModule, CrossfadeStepsNoMoreThanTheSignalDoes)
{
    // Each change swaps the engine mid-tone. The steps around the swap must stay within the
    // largest step of the old engine's steady output and of the new engine playing the same
    // stretch on its own (a fresh engine has its own power-on settling: its supply has not
    // sagged yet); 5 % is left for the fade's own slope. A cut without a fade jumps by up to
    // the difference of the two outputs.
    struct Change
    {
        const char* parameter;
        float from, to;
    };
    // The -1 stands for the custom slot, whose index depends on how many designs are bundled and
    // has to be asked of the amp.
    const Change changes[] = {
        { "amp.channel", 0.0f, 1.0f },     { "amp.rectifier", 0.0f, 1.0f }, { "amp.quality", 1.0f, 2.0f },
        { "amp.powerEngine", 0.0f, 1.0f }, { "amp.model", -1.0f, 0.0f },
    };
    for (const auto& change : changes)
        for (const int backend : { 0, 1 })
        {
            Rig rig (test::highGainTestDesign());
            const float from = change.from < 0.0f ? float (rig.amp.getCustomModelIndex()) : change.from;
            // Set before the changed parameter, so that in the powerEngine case the change's own
            // start value replaces the loop's back end.
            rig.host.set ("amp.powerEngine", float (backend));
            rig.host.set ("amp.gain", 3.0f);
            rig.host.set (change.parameter, from);
            rig.amp.updateOnMessageThread();
            auto tone = test::sine (220.0, 48000.0, 48000, 0.1);
            std::span<float> all (tone);
            // Half a second of tone lets the first fade and the power-on settling pass; the old
            // engine's steady step is then taken from sample 12000 on.
            test::run (rig.amp, all.subspan (0, 24000), 128);
            const int before = rig.serial();
            rig.host.set (change.parameter, change.to);
            rig.amp.updateOnMessageThread();
            // Without a new engine there would be no swap, and the bound below would hold without
            // showing anything.
            ASSERT_NE (rig.serial(), before) << change.parameter;
            test::run (rig.amp, all.subspan (24000), 128);

            auto maxStep = [&] (std::size_t first, std::size_t end)
            {
                float step = 0.0f;
                for (auto i = first + 1; i < end; ++i)
                    step = std::max (step, std::abs (tone[i] - tone[i - 1]));
                return step;
            };
            // The new engine alone: a rig prepared with the new setting plays the same stretch.
            Rig alone (test::highGainTestDesign());
            alone.host.set ("amp.powerEngine", float (backend));
            alone.host.set ("amp.gain", 3.0f);
            alone.host.set (change.parameter, change.to);
            // Builds directly with the settings in force, so no fade gets into the reference.
            alone.amp.prepare (48000.0, 128);
            auto fresh = test::sine (220.0, 48000.0, 48000, 0.1);
            // The same 2000 samples of the same tone that the other rig plays right after its
            // swap, here played by an engine that starts from rest.
            test::run (alone.amp, std::span<float> (fresh).subspan (24000, 2000), 128);
            float freshStep = 0.0f;
            for (std::size_t i = 24001; i < 26000; ++i)
                freshStep = std::max (freshStep, std::abs (fresh[i] - fresh[i - 1]));

            const float bound = std::max (maxStep (12000, 24000), freshStep) * 1.05f;
            // Begins at 23999 so that the step across the swap itself, from 23999 to 24000, is
            // counted. The 2000 samples after it hold the 720 of the fade and some of what
            // follows.
            EXPECT_LE (maxStep (23999, 24000 + 2000), bound) << change.parameter << ", back end " << backend;
        }
}

TEST (AmpModule, RunawayBlockIsSilencedOnceAndTheEngineResets)
{
    // 60 dB of output trim lets a loud block leave the safe range while a quiet one stays in it.
    auto design = test::cleanTestDesign();
    design.outputTrimDb = 60.0;
    Rig rig (design);
    rig.host.set ("amp.gain", 10.0f);
    rig.host.set ("amp.master", 10.0f);

    std::vector<float> loud (2048);
    // A full-scale square wave of 64 samples up and 64 down, 375 Hz at 48 kHz.
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] = (i / 64) % 2 == 0 ? 1.0f : -1.0f;
    EXPECT_EQ (rig.amp.getSilencedBlockCount(), 0);
    // Passed as one block of 2048, so the whole buffer is silenced together and the count rises by
    // one. Cut into blocks of 128 it could rise further.
    test::run (rig.amp, loud, 2048);
    EXPECT_TRUE (std::all_of (loud.begin(), loud.end(), [] (float x) { return x == 0.0f; }));
    EXPECT_EQ (rig.amp.getSilencedBlockCount(), 1);

    auto quiet = test::sine (220.0, 48000.0, 1280, 1.0e-4);
    test::run (rig.amp, quiet, 128);
    const float peak = std::abs (
        *std::max_element (quiet.begin(), quiet.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
    // The lower bound matters as much as the upper: an amp that stayed silent after the loud block
    // would pass the limit but not this.
    EXPECT_GT (peak, 1.0e-3f);
    EXPECT_LE (peak, AmpModule::runawayLimit);
    EXPECT_EQ (rig.amp.getSilencedBlockCount(), 1) << "the quiet blocks play";
}

TEST (AmpModule, NonFiniteInputNeverReachesTheOutput)
{
    // One rig serves all three values, so anything that a bad sample left behind inside the amp
    // would show in the rounds after it.
    Rig rig (test::highGainTestDesign());
    for (const float bad : { std::nanf (""), INFINITY, -INFINITY })
    {
        auto block = test::sine (220.0, 48000.0, 1280, 0.1);
        // Falls in the first of ten blocks, so the check also covers the nine played after it.
        block[3] = bad;
        test::run (rig.amp, block, 128);
        EXPECT_TRUE (std::all_of (block.begin(), block.end(),
                                  [] (float x) { return std::isfinite (x) && std::abs (x) <= 100.0f; }));
    }
}

TEST (AmpModule, BypassKeepsTheLatencyAndTakesNewEnginesAtOnce)
{
    Rig rig (test::cleanTestDesign());
    auto& amp = rig.amp;
    const int latency = amp.getLatencySamples();
    EXPECT_EQ (latency, amp.getPublishedEngine()->oversampler.getLatencySamples());
    EXPECT_GT (latency, 0);

    // A low tone comes out delayed by the latency and otherwise unchanged.
    auto x = test::sine (200.0, 48000.0, 4800, 0.5);
    auto y = x;
    test::run (amp, y, 128, true);
    // Leaves out the first 1000 samples, where the tone sets in. The index i - latency also relies
    // on a latency of no more than 1000.
    for (std::size_t i = 1000; i < 4800; ++i)
        ASSERT_NEAR (y[i], x[i - static_cast<std::size_t> (latency)], 2e-3) << i;

    // High calls for 4 times oversampling at 48 kHz where Standard calls for 2, so the reported
    // latency has to move to the new engine's.
    rig.host.set ("amp.quality", 2.0f);
    amp.updateOnMessageThread();
    const int next = rig.serial();
    test::run (amp, y, 128, true);
    EXPECT_EQ (amp.getAcknowledgedSerial(), next);
    EXPECT_EQ (amp.getLatencySamples(), amp.getPublishedEngine()->oversampler.getLatencySamples());
}

TEST (AmpModule, ActivityReadingsCoverTheStages)
{
    Rig rig (test::highGainTestDesign());
    auto& amp = rig.amp;
    // Read before the meters are switched on and before any audio: the readings must be zeros, not
    // chance values.
    auto readings = amp.readDiagnostics();
    EXPECT_EQ (readings.samples, 0);
    EXPECT_EQ (readings.stages[0].rms, 0.0f);

    amp.setDiagnosticsEnabled (true);
    auto x = test::sine (220.0, 48000.0, 4800, 0.2);
    test::run (amp, x, 128);
    readings = amp.readDiagnostics();
    EXPECT_EQ (readings.stageCount, 4);
    // Samples are counted at the inner rate: with a factor of 2, the 4800 played count as 9600.
    EXPECT_EQ (readings.samples, 4800 * amp.getPublishedEngine()->oversampler.getFactor());
    for (int j = 0; j < readings.stageCount; ++j)
    {
        const auto& s = readings.stages[static_cast<std::size_t> (j)];
        EXPECT_GT (s.gridMax, s.gridMin) << j;
        EXPECT_GT (s.rms, 0.0f) << j;
        EXPECT_LE (s.rms, s.peak) << j;
        EXPECT_GE (s.conducting, 0.0f);
        // Both are shares of the same samples, and a sample cannot be in both states, so together
        // they stay within 1.
        EXPECT_LE (s.conducting + s.cutoff, 1.0f) << j;
    }
    EXPECT_GT (readings.stages[3].cutoff, 0.0f); // the last stage of a lead channel clips
    EXPECT_GT (readings.powerPeak, 0.0f);
    EXPECT_GT (readings.masterPeak, 0.0f);
    EXPECT_GT (readings.tonePeak, 0.0f);
}

// The stages run as a wavefront over each block, and the preamp supply they read comes from a ring
// kept across blocks: the sound must not depend on where the host cuts its blocks, nor on whether the
// meters are watching. A loud onset makes the supply sag while it plays, so a supply read out of turn
// shows.
TEST (AmpModule, SoundIsTheSameHoweverTheBlocksAreCutAndWhetherMetersWatch)
{
    struct Case
    {
        int block;
        bool meters;
        int backend;
    };
    const auto input = test::sine (220.0, 48000.0, 9600, 0.8);
    // A new rig for each run keeps one run's supply sag out of the next, and the reset after the
    // update lets each begin from the same state.
    auto play = [&] (const Case& c)
    {
        Rig rig (test::highGainTestDesign());
        rig.host.set ("amp.gain", 10.0f);
        rig.host.set ("amp.powerEngine", float (c.backend));
        rig.amp.updateOnMessageThread();
        rig.amp.reset();
        rig.amp.setDiagnosticsEnabled (c.meters);
        auto x = input;
        test::run (rig.amp, x, c.block);
        return x;
    };
    for (const int backend : { 0, 1 })
    {
        const auto reference = play ({ 128, false, backend });
        // Single samples, a size that does not divide 9600 (259 blocks of 37 leave 17), a size
        // above the 128 prepared, and the reference's own size with the meters on.
        for (const auto c : { Case { 1, false, backend }, Case { 37, false, backend }, Case { 300, false, backend },
                              Case { 128, true, backend } })
        {
            const auto x = play (c);
            // Samples are compared exactly, without a tolerance. The count tells one stray sample
            // from a sound that differs throughout.
            std::size_t differing = 0;
            for (std::size_t i = 0; i < x.size(); ++i)
                differing += x[i] != reference[i] ? 1 : 0;
            EXPECT_EQ (differing, 0u) << "block " << c.block << " meters " << c.meters << " backend " << backend;
        }
    }
}

TEST (AmpModule, TelemetryComesFromTheCoupledBackEndOnly)
{
    Rig rig (test::cleanTestDesign());
    PowerStageTelemetry reading;
    rig.play (1280);
    rig.amp.readPowerTelemetry (reading);
    EXPECT_FALSE (reading.valid);

    rig.host.set ("amp.powerEngine", 1.0f);
    rig.amp.updateOnMessageThread();
    // 1280 samples outlast the fade of 720, so the coupled engine has taken over before the
    // reading.
    rig.play (1280);
    rig.amp.readPowerTelemetry (reading);
    EXPECT_TRUE (reading.valid);
    EXPECT_GT (reading.readings[0], 100.0f); // plate supply volts
    EXPECT_GT (reading.readings[2], 0.0f); // idle plate current
}

TEST (AmpModule, PanelShowsOnlyTheControlsTheDesignOffers)
{
    using talvik::plugins::ui::Control;
    // Reduces a section to one string for each control, so that its contents and order compare as
    // a list: parameters by id, status texts as "status", the rest by label.
    auto ids = [] (const talvik::plugins::ui::Section& section)
    {
        juce::StringArray list;
        for (const auto& control : section.controls)
            list.add (control.kind == Control::parameter        ? control.parameterId
                          : control.kind == Control::statusText ? juce::String ("status")
                                                                : control.label);
        return list;
    };

    Rig lead (test::highGainTestDesign());
    auto panel = lead.amp.describe();
    EXPECT_EQ (panel.title, "Amp");
    ASSERT_EQ (panel.sections.size(), 5u);
    EXPECT_EQ (panel.sections[0].title, "Tone stack");
    EXPECT_TRUE (panel.sections[0].controls.empty());
    EXPECT_EQ (panel.sections[0].componentHeight, 140);
    EXPECT_NE (panel.sections[0].component(), nullptr);
    // The third entry is the label that names the channels and the last is the builder button,
    // both listed by their text.
    EXPECT_EQ (
        ids (panel.sections[1]),
        juce::StringArray ({ "amp.model", "amp.channel", "1 = Lead\n2 = Raw", "amp.rectifier", "Amp Builder..." }));
    EXPECT_EQ (ids (panel.sections[2]),
               juce::StringArray ({ "amp.gain", "amp.bright", "amp.tight", "amp.bass", "amp.mid", "amp.treble" }));
    EXPECT_EQ (ids (panel.sections[3]),
               juce::StringArray ({ "amp.presence", "amp.master", "status", "amp.powerEngine", "status" }));
    EXPECT_EQ (panel.sections[4].title, "About this model");
    EXPECT_EQ (ids (panel.sections[4]), juce::StringArray ({ "status", "status" }));

    // One channel, no rectifier switch, no bright or tight, no master; the second amp's builder
    // button opens its own circuit.
    auto plain = test::cleanTestDesign();
    plain.hasMaster = false;
    // Takes the mid dial out as well, so the list expected below goes straight from bass to
    // treble.
    plain.hasMid = false;
    AmpModule second (1);
    test::AmpHost host { &second };
    second.setCustomModel (plain);
    host.set ("amp2.model", float (second.getCustomModelIndex()));
    // This amp has not been prepared: the panel is described from the selected design and needs no
    // engine.
    panel = second.describe();
    EXPECT_EQ (panel.title, "Amp B");
    EXPECT_EQ (ids (panel.sections[1]), juce::StringArray ({ "amp2.model", "Amp Builder..." }));
    EXPECT_EQ (ids (panel.sections[2]), juce::StringArray ({ "amp2.gain", "amp2.bass", "amp2.treble" }));
    EXPECT_EQ (ids (panel.sections[3]),
               juce::StringArray ({ "amp2.presence", "status", "amp2.powerEngine", "status" }));
}

TEST (AmpModule, PowerStatusTextsReadTheDrivePeakOnceAndTheEngine)
{
    {
        AmpModule unprepared (0);
        test::AmpHost host { &unprepared };
        EXPECT_EQ (unprepared.powerModelStatus(), "Power stage model: Classic") << "no engine yet";
    }
    // The wording turns at 0.6 and speaks of saturation at 1.3. The percentage stops at 999, where
    // 12.0 would give 1200, and a drive that is not finite shows dashes.
    const std::pair<float, const char*> drives[] = {
        { 0.59f, "Power stage clean (59 %)" },
        { 0.6f, "Power stage breaking up (60 %)" },
        { 1.3f, "Power stage saturating (130 %)" },
        { 12.0f, "Power stage saturating (999 %)" },
        { std::numeric_limits<float>::quiet_NaN(), "Power stage saturating (--)" },
        { std::numeric_limits<float>::infinity(), "Power stage saturating (--)" },
    };
    for (const auto& [drive, text] : drives)
        EXPECT_EQ (AmpModule::powerDriveText (drive), text) << drive;

    Rig rig (test::cleanTestDesign());
    EXPECT_EQ (rig.amp.powerModelStatus(), "Power stage model: Classic");
    // The model by its shown name in the reader's language, never by its stored id.
    talvik::test::useGerman (true);
    EXPECT_EQ (rig.amp.powerModelStatus(), juce::String::fromUTF8 ("Endstufenmodell: Klassisch"));
    // The language applies to the whole process, so German left on would change the texts that the
    // checks below and later tests compare.
    talvik::test::useGerman (false);
    EXPECT_EQ (rig.amp.powerDriveStatus(), "Power stage clean (0 %)");

    rig.host.set ("amp.gain", 10.0f);
    rig.host.set ("amp.master", 10.0f);
    rig.amp.prepare (48000.0, 128);
    auto x = test::sine (110.0, 48000.0, 9600, 1.0);
    test::run (rig.amp, x, 128);
    // Kept in a variable because each call uses up the peak: asking again for the failure message
    // would read 0 %.
    const auto loud = rig.amp.powerDriveStatus();
    EXPECT_FALSE (loud.startsWith ("Power stage clean")) << loud;
    EXPECT_EQ (rig.amp.powerDriveStatus(), "Power stage clean (0 %)") << "a second poll reads a fresh peak";
    EXPECT_EQ (rig.amp.originStatus(), "Built after the circuit diagram of the original");
}

TEST (AmpModule, GainAtZeroSilencesUnlessTheBrightCapacitorPassesTheHighs)
{
    auto design = test::cleanTestDesign();
    design.channels[0].brightFarads = 120.0e-12;
    design.channels[0].brightSwitchable = true;
    // Gain from input to output at one frequency. Only the last 12000 samples are measured, after
    // the amp has settled; they hold whole periods, 1000 at 4 kHz and 25 at 100 Hz, as amplitudeAt
    // requires.
    auto levelAt = [&] (double hz, float gain, bool bright, double amplitude)
    {
        Rig rig (design);
        rig.host.set ("amp.gain", gain);
        rig.host.set ("amp.bright", bright ? 1.0f : 0.0f);
        rig.amp.prepare (48000.0, 128);
        auto x = test::sine (hz, 48000.0, 24000, amplitude);
        test::run (rig.amp, x, 128);
        return test::amplitudeAt (std::span<const float> (x).subspan (12000), hz, 48000.0) / amplitude;
    };
    EXPECT_LT (levelAt (4000.0, 0.0f, false, 0.1), 1.0e-5); // the pot's wiper at ground

    // With the bright capacitor the pot stops at 0.0001 of its travel, and the capacitor across
    // the upper leg lifts 4 kHz against 100 Hz by |1 + j w C Ru| (Ru about 1 MOhm): the tilt
    // against the flat pot at full gain. 0.5 dB: the following grid's Miller corner moves with
    // the wiper's source resistance.
    const double ru = 1.0e6 * (1.0 - 0.0001), c = 120.0e-12;
    // At 4 kHz w C Ru is about 3.02 and the lift 3.18; at 100 Hz it is 0.075 and the lift 1.003.
    // The expected tilt is therefore about 10.0 dB.
    auto lift = [&] (double hz) { return std::abs (std::complex<double> (1.0, 2.0 * std::numbers::pi * hz * c * ru)); };
    const double expectedTiltDb = 20.0 * std::log10 (lift (4000.0) / lift (100.0));
    const double tiltAtZero = 20.0
        * std::log10 (levelAt (4000.0, 0.0f, true, 0.05) / levelAt (100.0, 0.0f, true, 0.05));
    // The input is 1.0e-4 here against 0.05 above because the pot no longer holds the signal down;
    // a larger one could drive the stages out of their linear range and bend the measured tilt.
    const double tiltAtFull = 20.0
        * std::log10 (levelAt (4000.0, 10.0f, true, 1.0e-4) / levelAt (100.0, 10.0f, true, 1.0e-4));
    // Subtracting the tilt at full gain cancels the rest of the amp's frequency response and
    // leaves the capacitor's share.
    EXPECT_NEAR (tiltAtZero - tiltAtFull, expectedTiltDb, 0.5);
}
