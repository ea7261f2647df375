#pragma once

#include "ampsim/module/ModuleInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace talvik::ampsim
{

// The float parameter of every module: id "<moduleId>.<name>" (version hint 1), the unit as its
// label, and the framework's own value-to-text and text-to-value conversions.
std::unique_ptr<juce::AudioParameterFloat> floatParameter (const juce::String& moduleId, const juce::String& name,
                                                           const juce::String& displayName,
                                                           juce::NormalisableRange<float> range, float defaultValue,
                                                           const juce::String& unit);

// A choice parameter with id "<moduleId>.<name>" (version hint 1); the caller translates the
// display name and the choices it wants translated.
std::unique_ptr<juce::AudioParameterChoice> choiceParameter (const juce::String& moduleId, const juce::String& name,
                                                             const juce::String& displayName, juce::StringArray choices,
                                                             int defaultIndex);

// "<moduleId>.bypass".
juce::String bypassParameterId (const juce::String& moduleId);

// The bypass switch of an effect, amp, cab or post effect, named "<module name> bypass"
// (translated), off by default.
std::unique_ptr<juce::AudioParameterBool> bypassParameter (const ModuleInfo& info);

} // namespace talvik::ampsim
