#pragma once

#include "plugins/presets/PresetManager.h"
#include "products/ProductProcessor.h"

namespace talvik::ampsim
{

// The rig processor: the program's only processor. Its module set, rig chain and own editor
// join as they are built; until then it passes audio through and keeps the product's editor.
class AmpSimProcessor : public products::ProductProcessor
{
public:
    AmpSimProcessor();

    static plugins::InternalPlugin::Info info();

    // ~/.config/Halvora/Pellaro/presets and its sister folders; none is created here.
    static juce::File userPresetDirectory();
    static juce::File userAmpDirectory();
    static juce::File userPedalDirectory();

    plugins::presets::PresetManager& getPresetManager() { return presetManager; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

private:
    plugins::presets::PresetManager presetManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpSimProcessor)
};

} // namespace talvik::ampsim
