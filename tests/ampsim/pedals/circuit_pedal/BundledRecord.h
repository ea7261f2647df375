#pragma once

#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>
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

// How far a render parts from its reference's, beside the reference's swing: added block by block.
struct Parting
{
    double low = 0.0, high = 0.0, worst = 0.0;

    void add (std::span<const float> render, std::span<const float> reference)
    {
        for (std::size_t n = 0; n < reference.size(); ++n)
        {
            low = std::min (low, (double)reference[n]);
            high = std::max (high, (double)reference[n]);
            worst = std::max (worst, std::abs ((double)render[n] - (double)reference[n]));
        }
    }
};

// A quarter second of a decaying note of two partials (220 and 1375 Hz, 0.6 V peak), played through the engine in
// blocks of 128 samples: what it plays.
inline std::vector<float> playDecayingNote (CircuitPedalEngine& engine, const CircuitControls& controls, double rate)
{
    std::vector<float> note ((std::size_t)(rate / 4.0));
    for (std::size_t n = 0; n < note.size(); ++n)
    {
        const double t = (double)n / rate;
        note[n] = static_cast<float> (std::exp (-t / 0.1)
                                      * (0.4 * std::sin (2.0 * std::numbers::pi * 220.0 * t)
                                         + 0.2 * std::sin (2.0 * std::numbers::pi * 1375.0 * t)));
    }
    constexpr std::size_t block = 128;
    for (std::size_t start = 0; start < note.size(); start += block)
        engine.render (std::span<float> (note).subspan (start, std::min (block, note.size() - start)), 0, controls);
    return note;
}

} // namespace talvik::ampsim::test
