#pragma once

#include "plugins/ui/PanelDescription.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace talvik::plugins
{

// Base of every processor of the foundation library: buses, layout check and description come
// from a small Info record; it owns the parameter state, saves and restores it as XML and offers
// a generic panel editor. Audio work belongs to the derived class.
class InternalPlugin : public juce::AudioPluginInstance
{
public:
    struct Info
    {
        juce::String name;
        juce::String category;
        juce::int32 uniqueId = 0;
        bool instrument = false;
        bool sidechain = false;
        int outputBuses = 1;
        bool midi = false;
    };

    InternalPlugin (Info info, juce::AudioProcessorValueTreeState::ParameterLayout layout);

    static BusesProperties busesFor (const Info& info);
    static juce::PluginDescription makeDescription (const Info& info);

    const Info& getInfo() const { return info; }

    // juce::AudioProcessor, in the framework's order.
    const juce::String getName() const override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return info.instrument || info.midi; }
    bool producesMidi() const override { return info.midi; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    void fillInPluginDescription (juce::PluginDescription& description) const override;

    // The default panel: every ranged parameter, six to a "Parameters" section.
    virtual ui::PanelDescription describePanel();

    juce::AudioProcessorValueTreeState& getParameterState() { return parameters; }

    // The parameter's atomic raw value for the audio thread, or null for an unknown id.
    std::atomic<float>* parameter (const juce::String& id) const;

    // The sidechain channels inside the process-block buffer, referred to without copying;
    // empty without a usable stereo sidechain. Audio thread; allocates nothing.
    std::optional<juce::AudioBuffer<float>> sidechainOf (juce::AudioBuffer<float>& buffer) const;

private:
    Info info;
    juce::AudioProcessorValueTreeState parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};

} // namespace talvik::plugins
