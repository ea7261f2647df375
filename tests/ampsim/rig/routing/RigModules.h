/*
 * Stands in for the real rig in the routing tests. RigModules builds and owns a fixed list of
 * FakeModule objects, hands out their first instances as the material for the node catalogue, and
 * wraps lookup, bypass and post capability in a ModuleAccess for the compiler. Tests find a module
 * by id and change its latency or bypass; the planner reads the same latency that process applies,
 * so a wrong alignment shows up in the samples. The pointers given out do not own anything, so the
 * RigModules object has to outlive all plans and access objects made from it.
 */
#pragma once

#include "ampsim/module/Module.h"
#include "ampsim/rig/routing/ModuleAccess.h"
#include "ampsim/rig/routing/RoutingCatalog.h"

#include <memory>
#include <vector>

namespace talvik::ampsim::test
{

// A module with an identity and a latency and nothing else. Its processing delays the block by
// its latency, so that plans can be run to see where paths meet.
class FakeModule : public Module
{
public:
    FakeModule (ModuleInfo moduleInfo) : info (std::move (moduleInfo)) {}

    const ModuleInfo& getInfo() const override { return info; }
    // The fake has no parameters and carries nothing from one block to the next, so there is
    // nothing to set up or clear.
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout&) override {}
    void attach (juce::AudioProcessorValueTreeState&) override {}
    void prepare (double, int) override {}
    void reset() override {}
    // Works in place on one block. Samples pushed past its end are lost, and a latency of at least
    // the block length leaves silence, so a test needs a block longer than the latencies it adds
    // up.
    void process (juce::dsp::AudioBlock<float> block) override
    {
        // A cab takes its input in the left channel and delivers stereo.
        if (info.type == ModuleType::cab && block.getNumChannels() == 2)
            block.getSingleChannelBlock (1).copyFrom (block.getSingleChannelBlock (0));
        // One block at a time from silence: a shift within the block is the whole delay.
        for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
        {
            auto* samples = block.getChannelPointer (channel);
            const auto length = static_cast<int> (block.getNumSamples());
            // Goes from the end to the start so that the earlier samples are still unchanged when
            // they are read. With latency 2, the block 1 0 0 0 becomes 0 0 1 0. Going forwards,
            // the zeros written first would be copied along and wipe out the impulse.
            for (int i = length; --i >= 0;)
                samples[i] = i >= latency ? samples[i - latency] : 0.0f;
        }
    }
    int getLatencySamples() const override { return latency; }
    plugins::ui::PanelDescription describe() override { return { info.name, {} }; }

    ModuleInfo info;
    // In samples, and never negative: process would then read beyond the end of the block.
    int latency = 0;
    // Its address goes into plans through access, so a test can switch bypass after compiling.
    std::atomic<float> bypass { 0.0f };
};

// The rig's 54 modules in the processor's order, with the identities the rig gives them.
class RigModules
{
public:
    // Builds 1 input, 23 devices, 1 output, 22 second instances, 3 mixers and 4 pans, 54 modules
    // in all. The order matters: the catalogue lists its types in it, and the planner tests count
    // on positions in it.
    RigModules()
    {
        // One row describes a device for both instances. The kind leads to the module id, so index
        // 0 of "delay" becomes "delay" and index 1 "delay2".
        struct Device
        {
            const char* kind;
            const char* name;
            const char* description;
            ModuleType type;
            bool postCapable;
            bool secondInstance;
        };
        const auto fx = ModuleType::effect;
        const Device devices[] = {
            { "gate", "Gate", "Noise gate with hysteresis against hum in playing pauses", fx, false, true },
            { "compressor", "Compressor", "Compressor pedal: sustain, attack, level, blend", fx, false, true },
            { "wah", "Wah", "Resonant band-pass with pedal or envelope (auto-wah)", fx, false, true },
            { "overdrive", "Overdrive", "Overdrive pedals calculated from the circuit diagram", fx, false, true },
            { "distortion", "Distortion", "Distortion pedals calculated from the circuit diagram", fx, false, true },
            { "fuzz", "Fuzz", "Germanium fuzz and treble booster, calculated from the circuit diagram", fx, false,
              true },
            { "muff", "Sustain Fuzz", "Sustain fuzz calculated from the circuit diagram", fx, false, true },
            { "vintage-phaser", "Vintage Phaser", "Phasers calculated from the circuit diagram, with their LFO", fx,
              false, true },
            { "tremolo", "Tremolo", "Optical tremolo calculated from the circuit diagram, with LFO and vactrol", fx,
              false, true },
            { "vintage-comp", "Vintage Comp", "OTA compressor calculated from the circuit diagram", fx, false, true },
            { "vintage-chorus", "Vintage Chorus", "Bucket brigade chorus calculated from the circuit diagram", fx,
              false, true },
            { "vintage-flanger", "Vintage Flanger", "Bucket brigade flanger calculated from the circuit diagram", fx,
              false, true },
            { "vintage-delay", "Vintage Delay",
              "Bucket brigade delay with compander calculated from the circuit diagram", fx, false, true },
            { "vintage-octave", "Vintage Octave", "Analog octave divider calculated from the circuit diagram", fx,
              false, true },
            { "vintage-vibe", "Vintage Vibe",
              "Optical vibe calculated from the circuit diagram, with LED and photocells", fx, false, true },
            { "eq", "EQ", "Graphic 10-band EQ", fx, true, true },
            { "custom-pedal", "Custom pedal", "Your own pedal from the Effect Builder", fx, false, false },
            { "chorus", "Chorus", "Chorus or flanger: modulated delay", fx, true, true },
            { "phaser", "Phaser", "All-pass chain with LFO", fx, true, true },
            { "delay", "Delay", "Echo, digital or tape-style, with ping-pong behind the cab", fx, true, true },
            { "reverb", "Reverb", "Reverb: room or spring", fx, true, true },
            { "amp", "Amp", "Amplifier: tube preamp per channel, tone control, push-pull power stage", ModuleType::amp,
              false, true },
            { "cab", "Cab",
              "Speaker cabinet with two microphones and room microphones, calculated from cabinet, speaker, microphone "
              "and room",
              ModuleType::cab, false, true },
        };

        // Input and output exist once and have an empty kind; their ids are written out instead of
        // being made from a kind and an index.
        add ({ "input", {}, 0, "Input", "Input level, tuner and mute for tuning", ModuleType::input, false });
        for (int index = 0; index < 2; ++index)
        {
            // The second round leaves out rows without a second instance, which here is the custom
            // pedal.
            for (const auto& device : devices)
                if (index == 0 || device.secondInstance)
                    add ({ makeModuleId (device.kind, index), device.kind, index, makeModuleName (device.name, index),
                           device.description, device.type, device.postCapable });
            // The output comes between the two rounds, directly after the first instances.
            if (index == 0)
                add ({ "output", {}, 0, "Output", "Output level and limiter", ModuleType::output, false });
        }
        for (int index = 0; index < 3; ++index)
            add ({ makeModuleId ("mix", index), "mix", index, makeModuleName ("Mixer", index),
                   "Brings two paths together: level, pan and mute per input", ModuleType::routing, false });
        for (int index = 0; index < 4; ++index)
            add ({ makeModuleId ("pan", index), "pan", index, makeModuleName ("Pan", index),
                   "Places a path in the stereo image", ModuleType::routing, false });
    }

    // Compares the whole id and returns null when none matches. That covers the empty id of a
    // split, since no module here has an empty id. The module stays owned by the list.
    FakeModule* find (const juce::String& id) const
    {
        for (const auto& module : modules)
            if (module->info.id == id)
                return module.get();
        return nullptr;
    }

    // The 27 modules with index 0: input, 23 devices, output, one mixer and one pan. Further
    // instances would repeat node types, because a type stands for a kind and not for a single
    // module.
    std::vector<ModuleInfo> firstInstances() const
    {
        std::vector<ModuleInfo> result;
        for (const auto& module : modules)
            if (module->info.index == 0)
                result.push_back (module->info);
        return result;
    }

    // The lookup captures this object, so the result must not be used after it is gone.
    routing::ModuleAccess access() const
    {
        return { [this] (const juce::String& id) -> Module* { return find (id); },
                 [] (const Module& module) -> std::atomic<float>*
                 {
                     // The casts hold because add creates all the modules as non-const FakeModule
                     // objects. An access used with another kind of Module would make them
                     // invalid.
                     auto& fake = const_cast<FakeModule&> (static_cast<const FakeModule&> (module));
                     // Null tells the caller that this type of module has no bypass.
                     return hasBypassParameter (fake.info.type) ? &fake.bypass : nullptr;
                 },
                 [] (const Module& module)
                 { return module.getInfo().postCapable || module.getInfo().type == ModuleType::postEffect; } };
    }

    // Held by pointer so that addresses stay the same while the list grows; plans and access users
    // keep raw pointers to the modules.
    std::vector<std::unique_ptr<FakeModule>> modules;

private:
    void add (ModuleInfo info) { modules.push_back (std::make_unique<FakeModule> (std::move (info))); }
};

} // namespace talvik::ampsim::test
