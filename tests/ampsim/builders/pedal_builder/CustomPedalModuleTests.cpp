/*
 * Tests the custom pedal as a rig module: its default sound, its six fixed knob parameters, the
 * panel it describes and its behaviour on the audio thread. Most tests set a model, prepare the
 * module at 48 kHz and send a signal through `play`, which overwrites it with the output. Models
 * come either from `modelWithKnobs` or, for the allocation test, from the built-in templates
 * compiled from a document.
 */
#include "ampsim/builders/CustomPedalModule.h"
#include "ampsim/builders/PedalCircuit.h"
#include "ampsim/builders/PedalTemplates.h"
#include "tests/ampsim/builders/pedal_builder/PedalText.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"
#include "tests/support/AllocationCounter.h"

#include <complex>
#include <numbers>

namespace talvik::ampsim
{
namespace
{
constexpr double hostRate = 48000.0;
constexpr int hostBlock = 512;

// Works in place on one channel. The last block may be shorter than the others, which the module
// must accept.
void play (CustomPedalModule& module, std::vector<float>& x, int block = hostBlock)
{
    for (size_t i = 0; i < x.size(); i += static_cast<size_t> (block))
    {
        const auto n = std::min (static_cast<size_t> (block), x.size() - i);
        float* channel = x.data() + i;
        module.process (juce::dsp::AudioBlock<float> (&channel, 1, n));
    }
}

// All knobs drive the level of the single output block. K1 defaults to 0.25 and the rest to 0.5 of
// their travel, so a test can tell a default that was applied from the parameter's own middle
// position.
PedalModel modelWithKnobs (int count)
{
    PedalModel model;
    model.name = "Knobs";
    model.blocks = { { "output", { { "levelDb", 0 } } } };
    for (int i = 0; i < count; ++i)
        model.knobs.push_back ({ "K" + juce::String (i + 1), 0, "levelDb", -30, 12, false, i == 0 ? 0.25 : 0.5 });
    return model;
}

TEST (CustomPedalModule, DefaultModelIsATenHertzHighPassAfterTheOversampler)
{
    // The engine runs the default model at 96 kHz: a bilinear one-pole high-pass at 10 Hz,
    // |H| = t / sqrt(1 + t^2), t = tan(pi f / 96000) / tan(pi 10 / 96000). The oversampler's
    // half-bands (90 dB) add well under 0.01 dB of ripple up to 10 kHz; 0.05 dB leaves room.
    CustomPedalModule module;
    module.prepare (hostRate, hostBlock);
    dsp::nonlinear::Oversampler reference;
    // Same factor, block size and stopband as the module's own oversampler, so the latencies must
    // agree to the sample.
    reference.prepare (2, hostBlock, 90.0);
    ASSERT_GT (module.getLatencySamples(), 0);
    EXPECT_EQ (module.getLatencySamples(), reference.getLatencySamples());

    // 131072 samples are about 2.7 seconds, far longer than the 16 ms time constant of a 10 Hz
    // high-pass, so the response has died away by the end.
    std::vector<float> h (1 << 17, 0.0f);
    h[0] = 1.0f;
    play (module, h);
    const auto peak = std::distance (
        h.begin(),
        std::max_element (h.begin(), h.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
    // The high-pass passes the impulse almost whole at once, so the largest sample marks the delay
    // of the oversampler alone.
    EXPECT_EQ (peak, module.getLatencySamples());
    for (const double f : { 20.0, 100.0, 1000.0, 5000.0, 10000.0 })
    {
        // A Fourier sum at one frequency. The delay turns only the phase, so the magnitude needs
        // no correction for it.
        std::complex<double> sum;
        for (size_t n = 0; n < h.size(); ++n)
            sum += static_cast<double> (h[n])
                * std::polar (1.0, -2.0 * std::numbers::pi * f * static_cast<double> (n) / hostRate);
        // Twice the host rate is the engine's 96 kHz. At 20 Hz t is about 2, which gives 2 /
        // sqrt(5), or -0.97 dB.
        const double t = std::tan (std::numbers::pi * f / (2 * hostRate))
            / std::tan (std::numbers::pi * 10.0 / (2 * hostRate));
        EXPECT_NEAR (20.0 * std::log10 (std::abs (sum)), 20.0 * std::log10 (t / std::sqrt (1.0 + t * t)), 0.05) << f;
    }
}

TEST (CustomPedalModule, SixKnobParameters)
{
    CustomPedalModule module;
    test::ParameterHost host ({ &module });
    const auto ids = host.parameterIds();
    ASSERT_EQ (ids.size(), 6);
    for (int i = 0; i < 6; ++i)
    {
        // Ids and names count from 1, while `knobParameterId` takes an index from 0.
        EXPECT_EQ (ids[i], "custom-pedal.knob" + juce::String (i + 1));
        EXPECT_EQ (CustomPedalModule::knobParameterId (i), ids[i]);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (host.state.getParameter (ids[i]));
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getName (100), "Knob " + juce::String (i + 1));
        EXPECT_EQ (parameter->range.start, 0.0f);
        EXPECT_EQ (parameter->range.end, 10.0f);
        EXPECT_FLOAT_EQ (parameter->range.interval, 0.1f);
        EXPECT_FLOAT_EQ (parameter->get(), 5.0f);
    }
    EXPECT_EQ (module.getInfo().id, "custom-pedal");
    EXPECT_TRUE (module.getInfo().kind.isEmpty());
}

TEST (CustomPedalModule, KnobDefaultsOnApplyNotOnRestore)
{
    CustomPedalModule module;
    test::ParameterHost host ({ &module });
    module.setModel (modelWithKnobs (2), true);
    // The flag asks for the model's defaults, scaled to the 0 ... 10 of the parameter: 0.25
    // becomes 2.5.
    EXPECT_FLOAT_EQ (host.state.getRawParameterValue ("custom-pedal.knob1")->load(), 2.5f);
    EXPECT_FLOAT_EQ (host.state.getRawParameterValue ("custom-pedal.knob2")->load(), 5.0f);
    host.set ("custom-pedal.knob1", 7.0f);
    // Restoring a model must not overwrite a knob position that was set or loaded before it.
    module.setModel (modelWithKnobs (2), false);
    EXPECT_FLOAT_EQ (host.state.getRawParameterValue ("custom-pedal.knob1")->load(), 7.0f);
}

TEST (CustomPedalModule, PanelsByKnobCount)
{
    struct Case
    {
        int knobs;
        bool blocks;
        size_t controls, unassigned;
    };
    // The first section holds one control per used knob, six at most, plus the builder button: 2
    // knobs give 3 controls and leave 4 unassigned, 8 knobs give 7 and leave none. Without blocks
    // one more control appears, hence 2 instead of 1.
    for (const auto& c :
         { Case { 2, true, 3, 4 }, Case { 8, true, 7, 0 }, Case { 0, true, 1, 6 }, Case { 0, false, 2, 6 } })
    {
        SCOPED_TRACE (c.knobs);
        CustomPedalModule module;
        auto model = modelWithKnobs (c.knobs);
        if (! c.blocks)
        {
            model.blocks.clear();
            // An empty name makes the panel fall back to its general title.
            model.name.clear();
        }
        module.setModel (model, false);
        const auto panel = module.describe();
        EXPECT_EQ (panel.title, c.blocks ? "Knobs" : "Custom pedal");
        ASSERT_GE (panel.sections.size(), 1u);
        EXPECT_EQ (panel.sections[0].title, "Controls");
        EXPECT_EQ (panel.sections[0].controls.size(), c.controls);
        EXPECT_EQ (panel.sections[0].controls.back().kind, plugins::ui::Control::button);
        EXPECT_EQ (panel.sections[0].controls.back().label, "Effect Builder...");
        if (c.knobs > 0)
        {
            EXPECT_EQ (panel.sections[0].controls[0].label, "K1");
        }
        // The second section exists only while some of the six parameters have no knob in the
        // model.
        EXPECT_EQ (panel.sections.size(), c.unassigned > 0 ? 2u : 1u);
        if (c.unassigned > 0)
        {
            EXPECT_EQ (panel.sections[1].controls.size(), c.unassigned);
            EXPECT_EQ (panel.sections[1].controls[0].help, "Not used by this pedal");
            EXPECT_TRUE (panel.sections[1].controls[0].label.isEmpty());
        }
    }
    CustomPedalModule fresh;
    bool opened = false;
    fresh.onOpenBuilder = [&] { opened = true; };
    // The button is the last control, and its action has to reach the callback set from outside.
    fresh.describe().sections[0].controls.back().action();
    EXPECT_TRUE (opened);
}

TEST (CustomPedalModule, ModelWithoutBlocksPassesTheSignalDelayed)
{
    CustomPedalModule module;
    // Set before `prepare`, so the module starts with the empty model and not with the default
    // high-pass.
    module.setModel ({}, false);
    module.prepare (hostRate, hostBlock);
    auto x = test::sine (440.0, hostRate, 8192, 0.5);
    const auto dry = x;
    play (module, x);
    const auto latency = static_cast<size_t> (module.getLatencySamples());
    // Skips the start, where the filters still settle and the delayed input has not arrived. The
    // step of 97 does not divide the period of about 109 samples, so the checks fall on different
    // parts of the wave.
    for (size_t i = 2000; i < x.size(); i += 97)
        EXPECT_NEAR (x[i], dry[i - latency], 2e-3f) << i;
}

TEST (CustomPedalModule, RunawayBlockIsSilencedAndTheEngineStartsAfresh)
{
    // The default pedal passes its input at unity, so an input far beyond any instrument
    // reaches the guard.
    CustomPedalModule module;
    module.prepare (hostRate, hostBlock);
    std::vector<float> x (hostBlock, 1000.0f);
    play (module, x);
    for (const float v : x)
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= CustomPedalModule::runawayLimit);
    // The whole block has to be exactly zero: the guard mutes it from the first sample instead of
    // clipping the loud ones.
    EXPECT_EQ (std::count (x.begin(), x.end(), 0.0f), hostBlock);
}

TEST (CustomPedalModule, AudioPathAllocatesNothingAcrossAnEngineSwap)
{
    // Without a working counter the zeros expected below would prove nothing.
    ASSERT_TRUE (pellaro_test::countsAllocations());
    CustomPedalModule module;
    test::ParameterHost host ({ &module });
    module.prepare (hostRate, hostBlock);
    test::PedalDocument doc;
    auto x = test::sine (220.0, hostRate, 4 * hostBlock, 0.5);
    for (int t = 0; t < 10; ++t)
    {
        pedal::buildTemplate (doc.document, t);
        auto model = pedal::compile (doc.document);
        ASSERT_TRUE (model.has_value());
        // Compiling and setting the model may allocate, so both come before the counting scope.
        // Odd and even templates alternate between keeping the knobs and applying the defaults.
        module.setModel (std::move (*model), t % 2 == 0);
        host.set ("custom-pedal.knob1", static_cast<float> (t));
        // From here on the thread plays the audio role: the new engine is taken over inside
        // `play`, and that swap must neither allocate nor free.
        pellaro_test::ThreadAllocationScope scope;
        play (module, x);
        // The temporary array of channel pointers lives until the end of the full expression, so
        // it outlasts the call.
        module.processBypassed (juce::dsp::AudioBlock<float> (std::array<float*, 1> { x.data() }.data(), 1, hostBlock));
        module.reset();
        EXPECT_EQ (scope.allocated(), 0) << t;
        EXPECT_EQ (scope.freed(), 0) << t;
        // Message-thread work comes after both counts have been read, so memory handled here does
        // not count against the audio path.
        module.updateOnMessageThread();
    }
}

} // namespace
} // namespace talvik::ampsim
