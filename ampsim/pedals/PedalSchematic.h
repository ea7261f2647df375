#pragma once

#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/schematic/Description.h"
#include "core/Error.h"

#include <expected>
#include <vector>

namespace talvik::ampsim::schematic
{

// A diode type a pedal's diode may be swapped for.
struct DiodeType
{
    juce::String name;
    double saturationCurrent = 0.0;
    double emissionCoefficient = 0.0;
};

// 1N4148, 1N34A, LED, 1N4001; built once, never changed.
const std::vector<DiodeType>& diodeTypes();

// The part-level schematic of a circuit pedal: one part per element of its main netlist ("e" and
// the element index; ".type" for a diode, ".hfe" for a bipolar transistor), stages opened by its
// active elements, the auxiliary circuits as blocks and the record's fixed drawing. Values come
// from `pedal`, ranges, stock values and the drawing from `stock` (the same record unedited).
// Message thread.
Description describe (const CircuitPedal& pedal, const CircuitPedal& stock);

// A part's value (choice index, current gain or element value); 0 for an id it lacks.
double read (const CircuitPedal& pedal, const CircuitPedal& stock, const juce::String& partId);

// Writes one part value into `pedal` after the checks of its description; a new diode or transistor
// model is appended, so other elements keep theirs. Code 2: no such part or not changeable;
// code 1: a refused value. A refusal leaves `pedal` unchanged.
[[nodiscard]] std::expected<void, core::Error> write (CircuitPedal& pedal, const CircuitPedal& stock,
                                                      const juce::String& partId, double value);

} // namespace talvik::ampsim::schematic
