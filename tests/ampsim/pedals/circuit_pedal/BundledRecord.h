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

// An engine playing that record alone, its first model selected, at these controls and sample rate.
inline std::unique_ptr<CircuitPedalEngine> bundledEngine (const juce::String& id, const CircuitControls& controls,
                                                          double sampleRate)
{
    const std::vector<CircuitPedal> stock { bundledRecord (id) };
    CircuitPedalEngine::Settings settings;
    settings.sampleRate = sampleRate;
    settings.controls = controls;
    settings.selectedModel = 0;
    return CircuitPedalEngine::build (stock, stock, settings);
}

} // namespace talvik::ampsim::test
