#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace talvik::ampsim
{
class Module;
}

namespace talvik::ampsim::routing
{

// How the compiler and the planner reach the modules, so that they can run without a rig chain.
struct ModuleAccess
{
    // The module whose id equals the given one, or null.
    std::function<Module*(const juce::String&)> moduleById;
    // The raw value of the module's bypass switch, or null when it has none.
    std::function<std::atomic<float>*(const Module&)> bypassValueOf;
    // True for effects that take the signal as it comes, mono or stereo.
    std::function<bool (const Module&)> isStereo;
};

} // namespace talvik::ampsim::routing
