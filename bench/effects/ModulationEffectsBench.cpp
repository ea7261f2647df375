// Chorus/flanger, phaser, delay and reverb at 48 kHz in blocks of 128, on one channel (among the
// stomps) and two (behind the cab), at their defaults and at their heaviest settings, and the four
// post group in series on a stereo path. per_sample is the time per frame.
#include "ampsim/effects/DelayModule.h"
#include "ampsim/effects/GraphicEqModule.h"
#include "ampsim/effects/ModulationModule.h"
#include "ampsim/effects/PhaserModule.h"
#include "ampsim/effects/ReverbModule.h"
#include "bench/PerSampleCounter.h"
#include "plugins/ParameterStateHost.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
using namespace talvik::ampsim;

constexpr double rate = 48000.0;
constexpr int blockSize = 128;

struct Setting
{
    const char* id;
    // In the parameter's own units, not 0 to 1; Rig converts it.
    float value;
};

// Modules attached to a state of their own, the settings applied, prepared.
struct Rig
{
    // Takes ownership of the modules. The layout is read from the member, because chain has
    // already been moved from when host is initialised.
    explicit Rig (std::vector<std::unique_ptr<Module>> chain, std::initializer_list<Setting> settings)
        : modules (std::move (chain)), host (layoutOf (modules))
    {
        // Attaching comes after host exists, since the modules bind to its state.
        for (auto& module : modules)
            module->attach (host.state);
        // Settings go in before prepare, so that prepare already sees them and the clock never
        // covers the change. An id that no module declares is skipped silently, which leaves that
        // case running at its default.
        for (const auto& setting : settings)
            if (auto* parameter = host.state.getParameter (setting.id))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));
        for (auto& module : modules)
            module->prepare (rate, blockSize);
    }

    // Static because it runs in the initialiser list, before host exists; it may use only the list
    // passed in.
    static juce::AudioProcessorValueTreeState::ParameterLayout layoutOf (
        const std::vector<std::unique_ptr<Module>>& modules)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        for (const auto& module : modules)
            module->addParameters (layout);
        return layout;
    }

    // Must stay declared above host: members are initialised in declaration order, and host's
    // layout comes from these modules.
    std::vector<std::unique_ptr<Module>> modules;
    talvik::plugins::ParameterStateHost host;
};

// The fold pushes one module for each type, left to right, and run processes them in that order,
// so the order of the template arguments is the order of the signal path.
template <typename... Kinds>
std::vector<std::unique_ptr<Module>> make()
{
    std::vector<std::unique_ptr<Module>> modules;
    (modules.push_back (std::make_unique<Kinds> (0)), ...);
    return modules;
}

// A guitar-like signal: noise, so that no effect meets a special case.
juce::AudioBuffer<float> signal (int channels)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);
    // The fixed seed gives every case and every repeat the same samples. One generator fills the
    // channels in turn, so left and right differ.
    std::mt19937 generator (1);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, noise (generator));
    return buffer;
}

// A knob turned on every block, between two values.
struct Turning
{
    const char* id;
    // Stored as they are, with no conversion, so both must be in the parameter's own units and
    // within its range.
    float a, b;
};

// Times the rig's chain on one block per iteration. Module state such as delay lines carries over
// from one iteration to the next.
void run (benchmark::State& state, Rig& rig, int channels, std::initializer_list<Turning> turning = {})
{
    const auto input = signal (channels);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    std::vector<std::pair<std::atomic<float>*, Turning>> knobs;
    // Looked up once here to keep the search by id out of the timed loop. Each id must exist, as
    // the pointer is used unchecked below.
    for (const auto& knob : turning)
        knobs.emplace_back (rig.host.state.getRawParameterValue (knob.id), knob);
    bool flip = false;
    for (auto _ : state)
    {
        // Flipped before use, so the first block gets a, the second b: 500, 12000, 500 for the
        // delay's tone.
        flip = ! flip;
        for (auto& [value, knob] : knobs)
            value->store (flip ? knob.a : knob.b);
        // The modules work in place, so without a fresh copy each block would process the last
        // one's output. The copy is part of the measured time.
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input, c, 0, blockSize);
        // A view of buffer, not a copy: each module reads what the one before it wrote.
        juce::dsp::AudioBlock<float> block (buffer);
        for (auto& module : rig.modules)
            module->process (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // Divides by frames, not by frames times channels: a stereo block still counts as 128, so two
    // channels show the cost of both.
    pellaro_bench::reportPerSample (state, blockSize);
}

// Valid only for benchmarks registered with an Arg; the post chain cases have none and pass 2
// themselves.
int channelsOf (const benchmark::State& state) { return static_cast<int> (state.range (0)); }

void chorusDefault (benchmark::State& state)
{
    Rig rig (make<ModulationModule>(), {});
    run (state, rig, channelsOf (state));
}

void flangerHeaviest (benchmark::State& state)
{
    Rig rig (make<ModulationModule>(), { { "chorus.mode", 1 }, { "chorus.depth", 100 }, { "chorus.feedback", 90 } });
    run (state, rig, channelsOf (state));
}

void phaserDefault (benchmark::State& state)
{
    Rig rig (make<PhaserModule>(), {});
    run (state, rig, channelsOf (state));
}

void phaserHeaviest (benchmark::State& state)
{
    Rig rig (make<PhaserModule>(), { { "phaser.depth", 100 }, { "phaser.rate", 8 }, { "phaser.feedback", 90 } });
    run (state, rig, channelsOf (state));
}

void delayDefault (benchmark::State& state)
{
    Rig rig (make<DelayModule>(), {});
    run (state, rig, channelsOf (state));
}

// The longest line, the saturating loop, ping-pong, and the tone knob turning on every block
// (the one setting that costs a tangent).
void delayHeaviest (benchmark::State& state)
{
    Rig rig (make<DelayModule>(),
             { { "delay.time", 2000 }, { "delay.feedback", 95 }, { "delay.mode", 1 }, { "delay.pingPong", 1 } });
    run (state, rig, channelsOf (state), { { "delay.tone", 500.0f, 12000.0f } });
}

void reverbDefault (benchmark::State& state)
{
    Rig rig (make<ReverbModule>(), {});
    run (state, rig, channelsOf (state));
}

void reverbHeaviest (benchmark::State& state)
{
    Rig rig (make<ReverbModule>(), { { "reverb.mode", 1 }, { "reverb.size", 10 } });
    run (state, rig, channelsOf (state));
}

// The post group behind the cab: EQ, chorus, phaser, delay, reverb on two channels.
void postChainDefault (benchmark::State& state)
{
    Rig rig (make<GraphicEqModule, ModulationModule, PhaserModule, DelayModule, ReverbModule>(), {});
    run (state, rig, 2);
}

void postChainHeaviest (benchmark::State& state)
{
    // Not the sum of the single heaviest cases: phaser.feedback and delay.mode stay at their
    // defaults here.
    Rig rig (make<GraphicEqModule, ModulationModule, PhaserModule, DelayModule, ReverbModule>(),
             { { "chorus.mode", 1 },
               { "chorus.depth", 100 },
               { "chorus.feedback", 90 },
               { "phaser.depth", 100 },
               { "phaser.rate", 8 },
               { "delay.time", 2000 },
               { "delay.feedback", 95 },
               { "delay.pingPong", 1 },
               { "reverb.mode", 1 },
               { "reverb.size", 10 } });
    // Both knobs flip on the same block, so tone 500 goes with band -6 and tone 12000 with band 6.
    run (state, rig, 2, { { "delay.tone", 500.0f, 12000.0f }, { "eq.band5", -6.0f, 6.0f } });
}
} // namespace

BENCHMARK (chorusDefault)->ArgName ("channels")->Arg (1)->Arg (2);
BENCHMARK (flangerHeaviest)->ArgName ("channels")->Arg (1)->Arg (2);
BENCHMARK (phaserDefault)->ArgName ("channels")->Arg (1)->Arg (2);
BENCHMARK (phaserHeaviest)->ArgName ("channels")->Arg (1)->Arg (2);
BENCHMARK (delayDefault)->ArgName ("channels")->Arg (1)->Arg (2);
BENCHMARK (delayHeaviest)->ArgName ("channels")->Arg (1)->Arg (2);
BENCHMARK (reverbDefault)->ArgName ("channels")->Arg (1)->Arg (2);
BENCHMARK (reverbHeaviest)->ArgName ("channels")->Arg (1)->Arg (2);
BENCHMARK (postChainDefault);
BENCHMARK (postChainHeaviest);
