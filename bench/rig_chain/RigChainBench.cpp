// The rig chain's own cost per host block: plan steps, folds, copies, alignment lines, mixing
// and panning, with devices that pass their signal through untouched.
#include "ampsim/rig/MixModule.h"
#include "ampsim/rig/PanModule.h"
#include "ampsim/rig/RigChain.h"
#include "tests/ampsim/StateHost.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace talvik::ampsim;

// Reports a latency without applying it: process never delays the samples, so the chain can be
// given a late path at no cost inside the device itself.
class PassThrough : public Module
{
public:
    PassThrough (ModuleInfo moduleInfo, int latencySamples) : info (std::move (moduleInfo)), latency (latencySamples) {}
    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout&) override {}
    void attach (juce::AudioProcessorValueTreeState&) override {}
    void prepare (double, int) override {}
    void reset() override {}
    void process (juce::dsp::AudioBlock<float> block) override
    {
        // Keeps the compiler from dropping the pointer fetch; no sample is read or written.
        benchmark::DoNotOptimize (block.getChannelPointer (0));
    }
    int getLatencySamples() const override { return latency; }
    talvik::plugins::ui::PanelDescription describe() override { return {}; }

private:
    ModuleInfo info;
    int latency;
};

// Builds 16 modules: input, six devices of index 0, output, six devices of index 1, then the real
// mix and pan, whose own work is therefore part of the timing.
std::unique_ptr<RigChain> makeChain()
{
    std::vector<std::unique_ptr<Module>> modules;
    const auto add = [&] (const char* kind, int index, ModuleType type, int latency = 0)
    {
        // An empty kind marks an end of the chain, whose id comes from its type; the others build
        // theirs from kind and index, so the two instances of a kind stay distinct.
        const juce::String id = kind[0] == 0 ? juce::String (type == ModuleType::input ? "input" : "output")
                                             : makeModuleId (kind, index);
        modules.push_back (
            std::make_unique<PassThrough> (ModuleInfo { id, kind, index, id, {}, type, false }, latency));
    };
    add ("", 0, ModuleType::input);
    for (int index = 0; index < 2; ++index)
    {
        for (const auto* kind : { "gate", "overdrive", "delay", "reverb" })
            add (kind, index, ModuleType::effect);
        // In splitMix the two amps feed separate inputs of the mix, so 37 against 0 makes the
        // paths arrive unequally late; equal values would leave nothing to align.
        add ("amp", index, ModuleType::amp, index == 0 ? 37 : 0); // an oversampler's delay on one path
        add ("cab", index, ModuleType::cab);
        // The output is added on the first pass only, so the list holds one.
        if (index == 0)
            add ("", 0, ModuleType::output);
    }
    modules.push_back (std::make_unique<MixModule> (0));
    modules.push_back (std::make_unique<PanModule> (0));
    return std::make_unique<RigChain> (std::move (modules));
}

void runChain (benchmark::State& state, const char* routing)
{
    auto chain = makeChain();
    // The order matters: the chain fills the layout, the host takes it over by move, and only then
    // is there a state to attach to.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    chain->addParameters (layout);
    talvik::ampsim::test::StateHost host (std::move (layout));
    chain->attach (host.state);
    // A null routing keeps the document the chain was built with. Loading comes before prepare and
    // outside the timed loop.
    if (routing != nullptr)
        if (const auto loaded = chain->getRoutingDocument().loadJson (routing); ! loaded)
        {
            state.SkipWithError (loaded.error().message.c_str());
            return;
        }
    const auto blockSize = static_cast<int> (state.range (0));
    chain->prepare (48000.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    // The buffer's constructor leaves its samples uninitialised, and process reuses the same
    // buffer in each iteration, so it has to start from known values.
    buffer.clear();
    for (auto _ : state)
    {
        chain->process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // Items are sample frames, not channel samples: 1000 iterations of 256 count as 256000,
    // although two channels are processed.
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["steps"] = chain->getPublishedPlan()->stepCount;
}

// Two amp and cab paths from a split, the first 37 samples late, mixed and panned.
const char* splitMix = R"({"schema": "pellaro-routing", "nodes": [
    {"id": "n1", "type": "input"}, {"id": "n2", "type": "split"},
    {"id": "n3", "type": "amp"}, {"id": "n4", "type": "cab"},
    {"id": "n5", "type": "amp", "parameters": {"instance": 1}}, {"id": "n6", "type": "cab", "parameters": {"instance": 1}},
    {"id": "n7", "type": "mix"}, {"id": "n8", "type": "pan"}, {"id": "n9", "type": "output"}],
  "edges": [
    {"from": "n1", "fromPort": "out", "to": "n2", "toPort": "in"},
    {"from": "n2", "fromPort": "a", "to": "n3", "toPort": "in"}, {"from": "n3", "fromPort": "out", "to": "n4", "toPort": "in"},
    {"from": "n2", "fromPort": "b", "to": "n5", "toPort": "in"}, {"from": "n5", "fromPort": "out", "to": "n6", "toPort": "in"},
    {"from": "n4", "fromPort": "out", "to": "n7", "toPort": "a"}, {"from": "n6", "fromPort": "out", "to": "n7", "toPort": "b"},
    {"from": "n7", "fromPort": "out", "to": "n8", "toPort": "in"}, {"from": "n8", "fromPort": "out", "to": "n9", "toPort": "in"}]})";

void defaultPlan (benchmark::State& state) { runChain (state, nullptr); }
void splitMixPlan (benchmark::State& state) { runChain (state, splitMix); }
} // namespace

// The argument is the block size in frames; comparing sizes separates the cost per block from the
// cost per sample.
BENCHMARK (defaultPlan)->Arg (64)->Arg (256)->Arg (1024);
BENCHMARK (splitMixPlan)->Arg (64)->Arg (256)->Arg (1024);
