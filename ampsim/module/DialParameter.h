#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace talvik::ampsim
{

// "<moduleId>.<name>": "amp.gain" on the first amp, "amp2.gain" on the second.
juce::String parameterId (const juce::String& moduleId, const juce::String& name);

// "amp.quality": the rig's one quality choice. The first amp adds it; every device that
// oversamples or renders by quality reads it.
juce::String qualityParameterId();

// The rig's 0 to 10 dial in steps of 0.1, linear, without a unit.
std::unique_ptr<juce::AudioParameterFloat> dialParameter (const juce::String& moduleId, const juce::String& name,
                                                          const juce::String& displayName, float defaultValue);

} // namespace talvik::ampsim
