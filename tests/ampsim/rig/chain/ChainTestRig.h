/*
 * Provides a small rig for tests of RigChain: fake devices that apply a gain and a delay and count
 * the calls they get, a host whose parameters come from the chain, and a fixture that joins them.
 * The fixture builds the chain, then the host from it, then attaches the two. Tests set gain and
 * latency on a module directly; the latency has to be set before prepare, which sizes the delay
 * line from it. The counters run on until a test clears them.
 */
#pragma once

#include "ampsim/module/ModuleParameters.h"
#include "ampsim/rig/MixModule.h"
#include "ampsim/rig/PanModule.h"
#include "ampsim/rig/RigChain.h"
#include "tests/ampsim/StateHost.h"
#include "tests/ampsim/rig/routing/GraphText.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace talvik::ampsim::test
{

// A device with a gain and a true latency (a delay line that runs across blocks), which counts
// what the chain does to it. Its records are fixed arrays, so it allocates nothing while running.
class TestModule : public Module
{
public:
    explicit TestModule (ModuleInfo moduleInfo) : info (std::move (moduleInfo)) {}

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout&) override {}
    void attach (juce::AudioProcessorValueTreeState&) override { ++attachCount; }
    void prepare (double, int maximumBlockSize) override
    {
        ++prepareCount;
        preparedBlockSize = maximumBlockSize;
        // Two lines in one array, one per channel, each a sample longer than the latency: a
        // latency of 7 needs 2 x 8 floats.
        memory.assign (static_cast<size_t> (latency + 1) * 2, 0.0f);
        position = 0;
    }
    // Leaves `position` alone: once the lines hold only zeros, it doesn't matter where in the ring
    // the next sample goes.
    void reset() override
    {
        ++resetCount;
        std::fill (memory.begin(), memory.end(), 0.0f);
    }
    void process (juce::dsp::AudioBlock<float> block) override
    {
        recordChunk (block);
        // A cab takes its input on the left and delivers it on both sides.
        if (info.type == ModuleType::cab && block.getNumChannels() == 2)
            block.getSingleChannelBlock (1).copyFrom (block.getSingleChannelBlock (0));
        // The gain comes before the delay, so with a latency of 7 a new gain is heard 7 samples
        // late, while samples already in the line keep the old one.
        block.multiplyBy (gain);
        delay (block);
    }
    // Applies no gain and records no chunk, so tests can tell the two paths apart by their
    // counters. The delay still runs, which keeps a path's length the same when its bypass is
    // switched.
    void processBypassed (juce::dsp::AudioBlock<float> block) override
    {
        ++bypassedBlocks;
        if (keepsLatencyWhenBypassed)
            delay (block);
    }
    int getLatencySamples() const override { return latency; }
    plugins::ui::PanelDescription describe() override { return { info.name, {} }; }
    void updateOnMessageThread() override { ++updateCount; }
    void setNonRealtime (bool offline) override { nonRealtime = offline; }

    // Keeps the sizes of the first 16 chunks. The count goes on beyond that, so it may exceed the
    // number of entries in `chunks`.
    void recordChunk (const juce::dsp::AudioBlock<float>& block)
    {
        if (chunkCount < chunks.size())
            chunks[chunkCount] = static_cast<int> (block.getNumSamples());
        ++chunkCount;
        lastChannels = static_cast<int> (block.getNumChannels());
    }

    ModuleInfo info;
    // With these defaults a module passes its signal unchanged, apart from a cab copying left to
    // right.
    float gain = 1.0f;
    int latency = 0;
    bool keepsLatencyWhenBypassed = true;
    int attachCount = 0, prepareCount = 0, resetCount = 0, updateCount = 0, bypassedBlocks = 0;
    int preparedBlockSize = 0, lastChannels = 0;
    bool nonRealtime = false;
    std::array<int, 16> chunks {};
    size_t chunkCount = 0;

private:
    void delay (juce::dsp::AudioBlock<float>& block)
    {
        // An unprepared module has no lines yet and lets the block through undelayed.
        if (latency == 0 || memory.empty())
            return;
        const auto length = static_cast<size_t> (latency + 1);
        for (size_t s = 0; s < block.getNumSamples(); ++s)
        {
            for (size_t c = 0; c < std::min<size_t> (block.getNumChannels(), 2); ++c)
            {
                auto* line = memory.data() + c * length;
                line[position] = block.getSample (static_cast<int> (c), static_cast<int> (s));
                // The slot after the one just written is the oldest, written `latency` samples
                // ago. With a latency of 2 the ring has 3 slots: sample 0 goes into slot 0, and
                // sample 2, written to slot 2, reads slot 0 back.
                block.setSample (static_cast<int> (c), static_cast<int> (s), line[(position + 1) % length]);
            }
            // Moves once per sample, after both channels, because they share it. It is kept
            // between calls, so a delay carries on across chunks and blocks.
            position = (position + 1) % length;
        }
    }

    std::vector<float> memory;
    size_t position = 0;
};

// The chain's rig in small: input, the default stomps and a few more, amp and cab twice, the
// output, two mixers and two panners (the real ones: the chain hands them their own steps).
inline std::vector<std::unique_ptr<Module>> makeTestModules()
{
    std::vector<std::unique_ptr<Module>> modules;
    const auto add =
        [&] (const juce::String& kind, int index, const juce::String& name, ModuleType type, bool postCapable = false)
    {
        // Devices that exist only once pass no kind and take their lower-case name as id, so
        // "Input" becomes "input". The others get an id made from kind and index.
        const auto id = kind.isEmpty() ? name.toLowerCase() : makeModuleId (kind, index);
        modules.push_back (std::make_unique<TestModule> (
            ModuleInfo { id, kind, index, makeModuleName (name, index), name + " hint", type, postCapable }));
    };
    add ({}, 0, "Input", ModuleType::input);
    for (int index = 0; index < 2; ++index)
    {
        add ("gate", index, "Gate", ModuleType::effect);
        add ("overdrive", index, "Overdrive", ModuleType::effect);
        add ("fuzz", index, "Fuzz", ModuleType::effect);
        add ("eq", index, "EQ", ModuleType::effect, true);
        add ("chorus", index, "Chorus", ModuleType::effect, true);
        add ("delay", index, "Delay", ModuleType::effect, true);
        add ("reverb", index, "Reverb", ModuleType::effect, true);
        add ("amp", index, "Amp", ModuleType::amp);
        add ("cab", index, "Cab", ModuleType::cab);
        // Added at the end of the first pass, so the output stands after the first cab and before
        // all the second instances.
        if (index == 0)
            add ({}, 0, "Output", ModuleType::output);
    }
    for (int index = 0; index < 2; ++index)
        modules.push_back (std::make_unique<MixModule> (index));
    for (int index = 0; index < 2; ++index)
        modules.push_back (std::make_unique<PanModule> (index));
    return modules;
}

// A parameter state made of the chain's parameters.
class ChainHost : public StateHost
{
public:
    explicit ChainHost (RigChain& rigChain) : StateHost (layoutOf (rigChain)) {}

    // Static because it supplies the argument for the base class, at a point where no ChainHost
    // exists yet.
    static juce::AudioProcessorValueTreeState::ParameterLayout layoutOf (RigChain& rigChain)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        rigChain.addParameters (layout);
        return layout;
    }
};

// A chain over the test rig with its host; attached unless asked otherwise.
struct ChainFixture
{
    explicit ChainFixture (bool attachNow = true, std::function<void (juce::ValueTree&)> presetState = {})
        : chain (std::make_unique<RigChain> (makeTestModules())), host (*chain)
    {
        // Runs before attach, so the chain finds these values as if they came from a stored state.
        if (presetState)
            presetState (host.state.state);
        if (attachNow)
            chain->attach (host.state);
    }

    // Finds a module by id and throws when it is missing or isn't a TestModule. The mixers and
    // panners are real modules, so asking for "mix" throws as well.
    TestModule& module (const juce::String& id) const
    {
        auto* found = dynamic_cast<TestModule*> (chain->findModule (id));
        if (found == nullptr)
            throw std::runtime_error ("no test module " + id.toStdString());
        return *found;
    }

    juce::ValueTree& root() { return host.state.state; }

    // Must stay declared before `host`, which is built from it: members are initialised in the
    // order of declaration and destroyed in reverse.
    std::unique_ptr<RigChain> chain;
    ChainHost host;
};

// Two amps on a split, mixed: the second path is `extra` samples later than the first.
inline juce::String splitAndMixGraph()
{
    // Edges refer to the nodes by their place in the list, counted from 1, so "4>7.a" leads the
    // first cab into port a of the mixer. "amp@1" is the second amp, whose module id is amp2.
    return graphJson ({ "input", "split", "amp", "cab", "amp@1", "cab@1", "mix", "output" },
                      { "1>2", "2.a>3", "3>4", "4>7.a", "2.b>5", "5>6", "6>7.b", "7>8" });
}

inline void fillRamp (juce::AudioBuffer<float>& buffer, float start = 0.0f)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            buffer.setSample (c, s, start + 0.001f * static_cast<float> (s + 1));
}

} // namespace talvik::ampsim::test
