#pragma once

#include "ampsim/pedals/CircuitPedalEngine.h"

#include <vector>

namespace pellaro_test
{
// Whether a model's control circuit, the one that drives its devices' bias or its delay's clock, counts among its
// circuits.
enum class ControlCircuit
{
    left,
    taken
};

// The circuits a model plays, its main one first, each taking the knobs where render begins a block and each with start
// tables of its own.
inline std::vector<talvik::dsp::circuit::NonlinearCircuit*> circuitsOf (
    const talvik::ampsim::CircuitPedalEngine::Model& model, ControlCircuit control)
{
    std::vector<talvik::dsp::circuit::NonlinearCircuit*> circuits { model.main.get() };
    if (model.lamp)
        circuits.push_back (model.lamp->circuit.get());
    if (model.lfo)
        circuits.push_back (model.lfo->circuit.get());
    if (model.control && control == ControlCircuit::taken)
        circuits.push_back (model.control->circuit.get());
    if (model.divider)
        circuits.insert (circuits.end(),
                         { model.divider->detector.get(), model.divider->voice.get(), model.divider->mixer.get() });
    if (model.delay)
        circuits.insert (circuits.end(),
                         { model.delay->send.get(), model.delay->post.get(), model.delay->mixer.get() });
    std::erase (circuits, nullptr);
    return circuits;
}
} // namespace pellaro_test
