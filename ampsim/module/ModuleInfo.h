#pragma once

#include <juce_core/juce_core.h>

namespace talvik::ampsim
{

// The role of a module in the rig; the values are stored nowhere but kept stable.
enum class ModuleType : int
{
    input = 0,
    effect = 1,
    amp = 2,
    cab = 3,
    postEffect = 4,
    output = 5,
    routing = 6, // mixers and panners
};

// A module's identity. Each module fills one in its constructor and never changes it.
struct ModuleInfo
{
    juce::String id; // unique within the rig: the kind, then kind2, kind3 ...
    juce::String kind; // "delay", "amp", "mix"; empty for the input and the output
    int index = 0; // instance number from 0
    juce::String name; // translated display name: "Delay", then "Delay B" ...
    juce::String description; // translated one-line hint
    ModuleType type = ModuleType::effect;
    bool postCapable = false; // may sit behind the cab and takes mono or stereo as it comes
};

// "delay" for instance 0, "delay2" for instance 1, and so on.
juce::String makeModuleId (const juce::String& kind, int index);
// The translated device name, with " B", " C", ... from instance 1 on.
juce::String makeModuleName (const juce::String& translatedName, int index);
// Effects, amps, cabs and post effects carry a bypass switch; input, output and routing do not.
bool hasBypassParameter (ModuleType type);
// A stomp effect or a post effect.
bool isEffectType (ModuleType type);

} // namespace talvik::ampsim
