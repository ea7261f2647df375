/*
 * Builds the parameters a module adds to the plugin's layout. Each id joins the module id and the
 * parameter name with a dot, so instances with different module ids do not collide. Saved state
 * and host automation go by the id, so it must stay the same across translations and releases,
 * while the display name may change. The caller owns the returned parameter.
 */
#include "ampsim/module/ModuleParameters.h"

#include "plugins/i18n/Format.h"

namespace talvik::ampsim
{

std::unique_ptr<juce::AudioParameterFloat> floatParameter (const juce::String& moduleId, const juce::String& name,
                                                           const juce::String& displayName,
                                                           juce::NormalisableRange<float> range, float defaultValue,
                                                           const juce::String& unit)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { moduleId + "." + name, 1 }, displayName,
                                                        range, defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (unit));
}

std::unique_ptr<juce::AudioParameterChoice> choiceParameter (const juce::String& moduleId, const juce::String& name,
                                                             const juce::String& displayName, juce::StringArray choices,
                                                             int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { moduleId + "." + name, 1 }, displayName,
                                                         std::move (choices), defaultIndex);
}

juce::String bypassParameterId (const juce::String& moduleId) { return moduleId + ".bypass"; }

std::unique_ptr<juce::AudioParameterBool> bypassParameter (const ModuleInfo& info)
{
    // The id comes from bypassParameterId so that a lookup through the same function finds it, for
    // example "delay2.bypass". The name is filled in after translation, so a language can place it
    // anywhere in the phrase.
    return std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { bypassParameterId (info.id), 1 },
        plugins::i18n::format (TRANS ("{name} bypass"), { { "name", info.name } }), false);
}

} // namespace talvik::ampsim
