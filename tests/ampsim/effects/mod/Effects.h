#pragma once

#include "ampsim/effects/DelayModule.h"
#include "ampsim/effects/ModulationModule.h"
#include "ampsim/effects/PhaserModule.h"
#include "ampsim/effects/ReverbModule.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace talvik::ampsim::test
{

// The four post-capable effects of this folder, with the knob settings that make each audible
// in a short test signal (the delay's default 380 ms would leave the wet part silent).
struct Effect
{
    const char* kind;
    std::function<std::unique_ptr<Module> (int instance)> make;
    std::vector<std::pair<const char*, float>> audible;
};

inline std::vector<Effect> effects()
{
    return {
        { "chorus", [] (int i) { return std::make_unique<ModulationModule> (i); }, { { "mix", 60.0f } } },
        { "phaser", [] (int i) { return std::make_unique<PhaserModule> (i); }, { { "rate", 3.0f } } },
        { "delay", [] (int i) { return std::make_unique<DelayModule> (i); }, { { "time", 20.0f }, { "mix", 50.0f } } },
        { "reverb", [] (int i) { return std::make_unique<ReverbModule> (i); }, { { "mix", 50.0f } } },
    };
}

} // namespace talvik::ampsim::test
