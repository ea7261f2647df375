// Circuit documents from files and states are outside input: no value may make a builder crash,
// hang, or an engine scream.
#include "ampsim/amp/AmpModule.h"
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/CustomPedalModule.h"
#include "ampsim/builders/PedalCircuit.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/ampsim/amp/AmpHost.h"
#include "tests/ampsim/builders/amp_builder/AmpText.h"
#include "tests/ampsim/builders/pedal_builder/PedalText.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// One row of the table that both table-driven tests walk. The name appears only in the failure
// trace, while `amp` decides which builder, or which state property, receives the document.
struct Hostile
{
    const char* name;
    bool amp; // amp or pedal document
    juce::String json;
};

// Describes a complete amp from input to output, one string per node with its settings after a
// colon. An empty `pi` leaves the inverter as a bare type, so only the row that sets its gain
// sends it any setting.
std::vector<std::string> ampWith (const std::string& triode, const std::string& power, const std::string& pi = "")
{
    return { "input",
             "triode:" + triode,
             "phase-inverter" + (pi.empty() ? "" : ":" + pi),
             "power-amp:" + power,
             "output-transformer",
             "output" };
}

// Repeats one node type between an input and `last`. With "triode" the amp's tail is added as
// well, so 4000 triodes make 4005 nodes; 4000 reverbs make 4002.
std::vector<std::string> manyOf (const char* type, int count, const char* last)
{
    std::vector<std::string> nodes { "input" };
    for (int i = 0; i < count; ++i)
        nodes.push_back (type);
    // The arguments are turned into std::string because comparing two const char* would compare
    // addresses, not text.
    for (const auto* tail : { "phase-inverter", "power-amp", "output-transformer" })
        if (std::string (last) == "output" && std::string (type) == "triode")
            nodes.push_back (tail);
    nodes.push_back (last);
    return nodes;
}

// The magnitudes are chosen by type: 1e30 still fits a float but its square does not, and 1e400 is
// beyond even a double (about 1.8e308), so it is passed as text. Other rows put a bool or a list
// where a number belongs, or go far past a choice's range. Amp rows come before the pedal rows.
std::vector<Hostile> cases()
{
    using test::ampJson;
    using test::pedalJson;
    const std::vector<std::string> chain { "chain" };
    return {
        { "1e30", true,
          ampJson (ampWith ("supplyVolts=1e30,plateResistorOhms=1e30", "supplyVolts=1e30,feedbackDb=1e30")) },
        { "-1e30", true, ampJson (ampWith ("supplyVolts=-1e30,couplingHz=-1e30", "sagAmount=-1e30,biasVolts=-1e30")) },
        { "1e400 as text", true, ampJson (ampWith ("supplyVolts=\"1e400\"", "supplyVolts=\"1e400\"")) },
        { "true", true, ampJson (ampWith ("cathodeBypass=true,tube=true", "count=true")) },
        { "empty list", true, ampJson (ampWith ("plateResistorOhms=[]", "tube=[]")) },
        { "negative log value", true,
          ampJson (ampWith ("plateResistorOhms=-5,cathodeBypassHz=-5", "plateLoadOhms=-5"), chain) },
        { "choice 1e12", true,
          ampJson (
              ampWith ("tube=1e12,cathodeBypass=1e12", "tube=1e12,count=1e12,matching=1e12,operatingClass=1e12")) },
        { "seed -5", true, ampJson (ampWith ("", "count=3,matching=3,toleranceSeed=-5")) },
        { "seed 1e30", true, ampJson (ampWith ("", "count=3,matching=3,toleranceSeed=1e30")) },
        { "inverter gain 1e30", true, ampJson (ampWith ("", "count=1", "gain=1e30")) },
        { "4000 triodes", true, ampJson (manyOf ("triode", 4000, "output")) },
        { "pedal 1e30", false,
          pedalJson ({ "input:highPassHz=1e30", "opamp:gainDb=1e30,railVolts=-1e30", "output:levelDb=1e30" },
                     { "1>2", "2>3" }) },
        { "pedal 1e400 as text", false,
          pedalJson ({ "input", "tone:cutoffHz=\"1e400\"", "output:levelDb=\"-1e400\"" }, { "1>2", "2>3" }) },
        { "pedal true and list", false,
          pedalJson ({ "input", "delay:kind=true,timeMs=[]", "output:colour=[]" }, { "1>2", "2>3" }) },
        { "pedal choice 1e12", false,
          pedalJson ({ "input", "diodes:type=1e12,arrangement=-1e12", "output:colour=1e12" }, { "1>2", "2>3" }) },
        { "bias 5", false, pedalJson ({ "input", "transistor:bias=5,gainDb=50", "output" }, { "1>2", "2>3" }) },
        { "lowHz over highHz", false,
          pedalJson ({ "input", "envelope-filter:lowHz=6000,highHz=100,sensitivity=1", "output" }, { "1>2", "2>3" }) },
        { "resonance 5", false,
          pedalJson ({ "input", "filter:resonance=5,mode=2", "envelope-filter:resonance=5", "output" },
                     { "1>2", "2>3", "3>4" }) },
        { "feedback 5", false,
          pedalJson (
              { "input", "delay:feedback=5,mix=5", "modulated-delay:kind=1,feedback=5", "phaser:feedback=5", "output" },
              { "1>2", "2>3", "3>4", "4>5" }) },
        { "negative log value", false,
          pedalJson ({ "input:highPassHz=-5", "tone:cutoffHz=-5", "output" }, { "1>2", "2>3" }) },
        { "4000 reverbs", false, pedalJson (manyOf ("reverb", 4000, "output"), { "chain" }) },
    };
}

// A NaN or infinity anywhere makes the result infinity, and it stays so because max (infinity,
// |v|) is infinity: { 1, NaN, 0.5 } gives infinity. Without the isfinite test, std::max (peak,
// NaN) would return the old peak and hide the NaN. An empty signal gives 0.
float peakOf (const std::vector<float>& x)
{
    float peak = 0.0f;
    for (const float v : x)
        peak = std::isfinite (v) ? std::max (peak, std::abs (v)) : std::numeric_limits<float>::infinity();
    return peak;
}

// Plays a quarter of a second (12000 samples at 48 kHz) of a full-scale sine through the design
// and returns the peak. The model parameter has to be pointed at the custom index, otherwise the
// design is loaded but not the selected one.
float playAmp (const AmpModel& design)
{
    AmpModule amp (0);
    test::AmpHost host { &amp };
    amp.setCustomModel (design);
    host.set ("amp.model", static_cast<float> (amp.getCustomModelIndex()));
    amp.prepare (48000.0, 256);
    auto x = test::sine (110.0, 48000.0, 12000, 1.0);
    test::run (amp, x, 256);
    return peakOf (x);
}

// Here the model arrives after prepare, so it is loaded into a module that is already prepared.
// The signal is 256 * 188 = 48128 samples, just over a second, which gives feedback time to build
// up. Keep the length a multiple of 256: the loop hands over full blocks only.
float playPedal (PedalModel model)
{
    CustomPedalModule pedal;
    pedal.prepare (48000.0, 256);
    pedal.setModel (std::move (model), false);
    auto x = test::sine (110.0, 48000.0, 256 * 188, 1.0);
    for (size_t i = 0; i < x.size(); i += 256)
    {
        // AudioBlock takes an array of channel pointers, so the address of this one pointer stands
        // for a mono block. Processing happens in place in `x`.
        float* channel = x.data() + i;
        pedal.process (juce::dsp::AudioBlock<float> (&channel, 1, 256));
    }
    return peakOf (x);
}

TEST (HostileInput, DocumentsCompileDescribeAndPlayBounded)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        if (c.amp)
        {
            test::AmpDocument doc (c.json);
            // The text is discarded; the call only has to return for each node.
            for (const auto& node : doc.document.getNodes())
                (void)circuit::describeNode (doc.document, node.id);
            const auto draft = circuit::compileDraft (doc.document);
            // Fatal on failure because the checks below index channel 0.
            ASSERT_EQ (draft.channels.size(), 1u);
            // Matters for the row with 4000 triodes: the draft has to cap them at 16 stages.
            EXPECT_LE (draft.channels[0].stages.size(), 16u);
            for (const auto& stage : draft.channels[0].stages)
                for (const double v :
                     { stage.design.supplyVolts, stage.design.plateResistorOhms, stage.design.couplingHz })
                    ASSERT_TRUE (std::isfinite (v) && v > 0.0);
            EXPECT_TRUE (std::isfinite (draft.powerAmp.driverGain) && draft.powerAmp.driverGain <= 1000.0);
            EXPECT_LE (draft.powerAmp.power.deviations.size(), 6u);
            // The strict compile may refuse a document, but then it owes the user a message. The
            // draft is played instead, so each amp row is heard either way.
            const auto compiled = circuit::compile (doc.document);
            if (! compiled)
            {
                EXPECT_FALSE (compiled.error().message.empty());
            }
            EXPECT_LT (playAmp (compiled ? *compiled : draft), 100.0f);
        }
        else
        {
            test::PedalDocument doc;
            doc.load (c.json);
            // This is a plain substring search, so a description containing a word such as "info"
            // would fail too.
            for (const auto& node : doc.document.getNodes())
                EXPECT_FALSE (pedal::describeNode (doc.document, node.id).containsIgnoreCase ("inf"));
            const auto compiled = pedal::compile (doc.document);
            if (! compiled)
            {
                EXPECT_FALSE (compiled.error().message.empty());
                // A refused pedal has no draft to fall back on, so the row ends here without
                // playing.
                continue;
            }
            for (const auto& block : compiled->blocks)
                for (const auto& [id, value] : block.values)
                    ASSERT_TRUE (std::isfinite (value)) << id;
            // NaN fails both comparisons, so no separate finiteness check is needed.
            for (const auto& knob : compiled->knobs)
                ASSERT_TRUE (knob.defaultPosition >= 0.0 && knob.defaultPosition <= 1.0);
            EXPECT_LE (playPedal (*compiled), CustomPedalModule::runawayLimit);
        }
    }
}

// One processor lives through all the rows, so each document replaces the previous one in a
// running rig. `home` is declared first so that it outlives the processor.
TEST (HostileInput, ThroughTheState)
{
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    // The custom amp plays on the first amp and the custom pedal stands in the stomps, so every
    // restored design that compiles is heard.
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    ASSERT_EQ (processor.applyPedalCircuit(), AmpSimProcessor::PedalPlacement::inStomps);
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        // Only the property of the row's own kind is written; the other is left alone. The timer
        // callback is then called by hand, so the test does not depend on a running message loop.
        processor.getParameterState().state.setProperty (c.amp ? "ampCircuit" : "pedalCircuit", c.json, nullptr);
        processor.timerCallback();
        for (int block = 0; block < 8; ++block)
        {
            // The phase counts on across the 8 blocks (block 1 starts at sample 256), since
            // restarting at 0 would put a step at each block edge. The buffer is refilled each
            // time because processBlock overwrites it.
            for (int s = 0; s < 256; ++s)
                buffer.setSample (0, s, std::sin (0.02f * static_cast<float> (s + 256 * block)));
            buffer.copyFrom (1, 0, buffer, 0, 0, 256);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 256; ++s)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, s))
                                 && std::abs (buffer.getSample (ch, s)) < 100.0f);
        }
    }
}

// The model is built by hand and goes straight to the module, without the document compiler in
// between.
TEST (HostileInput, AModelWhoseUnknownBlockPrecedesAKnobsBlock)
{
    PedalModel model;
    model.blocks = { { "input", { { "highPassHz", 20 } } },
                     { "from-the-future", {} },
                     { "output", { { "levelDb", 0 } } } };
    // The 2 is a zero-based index into `blocks` and means "output". If the unknown block at index
    // 1 were dropped without remapping, only two blocks would remain and index 2 would point past
    // the end.
    model.knobs = { { "Level", 2, "levelDb", -30, 12, false, 0.0 } };
    CustomPedalModule pedal;
    pedal.prepare (48000.0, 256);
    pedal.setModel (model, false);
    std::vector<float> x (256, 0.5f);
    float* channel = x.data();
    pedal.process (juce::dsp::AudioBlock<float> (&channel, 1, 256));
    EXPECT_TRUE (std::isfinite (x.back()) && std::abs (x.back()) < 1.0f);
}

} // namespace
} // namespace talvik::ampsim
