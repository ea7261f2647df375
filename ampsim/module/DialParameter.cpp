/*
 * Builds dotted parameter ids and gives dials one shared range, so they differ only in id, display
 * name and default.
 */
#include "ampsim/module/DialParameter.h"

#include "ampsim/module/ModuleParameters.h"

namespace talvik::ampsim
{

juce::String parameterId (const juce::String& moduleId, const juce::String& name) { return moduleId + "." + name; }

// Takes no module id, so every caller gets the same parameter whichever device asks.
juce::String qualityParameterId() { return parameterId ("amp", "quality"); }

std::unique_ptr<juce::AudioParameterFloat> dialParameter (const juce::String& moduleId, const juce::String& name,
                                                          const juce::String& displayName, float defaultValue)
{
    return floatParameter (moduleId, name, displayName, { 0.0f, 10.0f, 0.1f, 1.0f }, defaultValue, {});
}

} // namespace talvik::ampsim
