#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvik::plugins
{

// The tree to hand to the parameter state's replaceState for saved XML (a plug-in state, a
// preset): of the state's own type whatever letter case the saved root had, so that the next
// save writes the type again. A parameter the XML holds no value within float's finite range for
// keeps its present value: replaceState on its own would put a missing parameter back to its
// default and let a stored NaN (or a 1e300 that turns infinite) through to the audio thread.
// Message thread; allocates.
juce::ValueTree parameterStateFromXml (const juce::XmlElement& element, juce::AudioProcessorValueTreeState& state);

} // namespace talvik::plugins
