/*
 * Derives ids and display names for repeated devices from a zero-based instance index, and groups
 * module types by role.
 */
#include "ampsim/module/ModuleInfo.h"

namespace talvik::ampsim
{

juce::String makeModuleId (const juce::String& kind, int index)
{
    return index <= 0 ? kind : kind + juce::String (index + 1);
}

juce::String makeModuleName (const juce::String& translatedName, int index)
{
    if (index <= 0)
        return translatedName;
    // Index 1 gives "Delay B" and 25 gives "Delay Z". From 26 on the letters have run out, so 26
    // becomes "Delay 27".
    if (index < 26)
        return translatedName + " " + juce::String::charToString (static_cast<juce::juce_wchar> ('A' + index));
    return translatedName + " " + juce::String (index + 1);
}

bool hasBypassParameter (ModuleType type)
{
    return type == ModuleType::effect || type == ModuleType::amp || type == ModuleType::cab
        || type == ModuleType::postEffect;
}

bool isEffectType (ModuleType type) { return type == ModuleType::effect || type == ModuleType::postEffect; }

} // namespace talvik::ampsim
