/*
 * Provides a concrete plug-in for tests of the base class, with empty audio callbacks, and
 * ready-made arguments for its constructor. effectInfo supplies the identity, while mixedLayout or
 * floatLayout supplies the parameters, and a test may combine or alter them before construction.
 */
#pragma once

#include "plugins/InternalPlugin.h"

namespace talvik::test
{

// A plug-in of the foundation library with the given parameters and no audio work.
class TestPlugin : public plugins::InternalPlugin
{
public:
    TestPlugin (Info pluginInfo, juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : plugins::InternalPlugin (std::move (pluginInfo), std::move (layout))
    {
    }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    // Fields not set here keep the defaults of Info. The result is a fresh copy, so callers can
    // change it freely.
    static Info effectInfo()
    {
        Info info;
        info.name = "Test Effect";
        info.category = "Test";
        info.uniqueId = 0x54657374;
        return info;
    }

    // "gain" (float 0..10, default 5), "mode" (choice of three), "bright" (bool).
    static juce::AudioProcessorValueTreeState::ParameterLayout mixedLayout()
    {
        // The ranges fix what normalised values mean in the tests: 0.3 of gain is 3, and 1.0 of
        // mode is index 2.
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("gain", 1), "Gain",
                                                                 juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID ("mode", 1), "Mode",
                                                                  juce::StringArray { "Clean", "Crunch", "Lead" }, 0));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("bright", 1), "Bright", false));
        return layout;
    }

    // Ids run from p0 to p(count - 1) in layout order, so a test can predict the order of the
    // panel's controls. A count of 0 gives an empty layout.
    static juce::AudioProcessorValueTreeState::ParameterLayout floatLayout (int count)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        for (int i = 0; i < count; ++i)
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID ("p" + juce::String (i), 1), "P" + juce::String (i),
                juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
        return layout;
    }
};

} // namespace talvik::test
