#pragma once

#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace talvik::ampsim::test
{

// A record of the bundled circuit pedals by its id, the records loaded once for the whole test binary.
inline const CircuitPedal& bundledRecord (const juce::String& id)
{
    static const auto records = CircuitPedal::loadBundled();
    for (const auto& r : records)
        if (r.id == id)
            return r;
    throw std::runtime_error ("no bundled record " + id.toStdString());
}

// An engine playing one record alone (its first model), beside the one-record list it was built
// from and its settings: the engine reads its records, so they go where it goes (moving the list
// keeps its elements in place).
struct SoloEngine
{
    std::vector<CircuitPedal> stock;
    CircuitPedalEngine::Settings settings;
    std::unique_ptr<CircuitPedalEngine> engine;

    CircuitPedalEngine* operator->() const noexcept { return engine.get(); }
};

inline SoloEngine soloEngine (const CircuitPedal& record, const CircuitControls& controls,
                              double sampleRate = CircuitPedalEngine::Settings {}.sampleRate)
{
    SoloEngine solo { { record }, {}, nullptr };
    solo.settings.sampleRate = sampleRate;
    solo.settings.controls = controls;
    solo.settings.selectedModel = 0;
    solo.engine = CircuitPedalEngine::build (solo.stock, solo.stock, solo.settings);
    return solo;
}

} // namespace talvik::ampsim::test
