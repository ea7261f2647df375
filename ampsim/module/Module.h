#pragma once

#include "ampsim/module/CrossfadeTurn.h"
#include "ampsim/module/ModuleInfo.h"
#include "plugins/ui/PanelDescription.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

namespace talvik::ampsim
{

// One device of the rig. The rig chain owns every module, adds and attaches its parameters,
// prepares it and runs it through the routing plan.
//
// Threads: process, processBypassed and getInfo run on the audio thread; reset runs there too
// when a new plan brings the module into the signal path, so it must not allocate, lock or wait.
// Everything else runs on the message thread.
class Module
{
public:
    virtual ~Module() = default;

    virtual const ModuleInfo& getInfo() const = 0;
    virtual void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) = 0;
    // Looks the parameters up and keeps their raw values for the audio thread.
    virtual void attach (juce::AudioProcessorValueTreeState& state) = 0;
    virtual void prepare (double sampleRate, int maximumBlockSize) = 0;
    virtual void reset() = 0;
    // In place, on the one or two channels the plan gives the module.
    virtual void process (juce::dsp::AudioBlock<float> block) = 0;
    // Runs instead of process while bypassed. Modules with latency replace it so that a bypassed
    // module keeps its delay and the paths around it stay aligned.
    virtual void processBypassed (juce::dsp::AudioBlock<float> block);
    virtual int getLatencySamples() const;
    // The artwork id of the device's face; empty when it has none of its own.
    virtual juce::String getFaceAssetId() const;
    virtual plugins::ui::PanelDescription describe() = 0;
    // Called on every tick of the 10 Hz timer while the module is in the running plan.
    virtual void updateOnMessageThread();
    // Called while audio is stopped, forwarding the host's offline flag.
    virtual void setNonRealtime (bool isNonRealtime);
    // Called before audio runs: the rig's one turn for crossfades between engines, which a module
    // that hands engines over takes for each fade. The turn outlives the module's processing.
    virtual void shareCrossfadeTurn (CrossfadeTurn& turn);
};

} // namespace talvik::ampsim
