#pragma once

#include "dsp/nonlinear/DiodeParameters.h"

#include <vector>

namespace talvik::dsp::nonlinear
{

/** A series resistor into two antiparallel diode strings to ground, solved once into a
    2048-point table of node voltage against input voltage and read by linear interpolation.

    `build` is the only allocation and runs where the owner is prepared; `processSample` runs on
    the audio thread and keeps no state. */
class DiodeClipper
{
public:
    struct Design
    {
        DiodeParameters diode = DiodeParameters::silicon();
        int positiveDiodes = 1; // diodes in series conducting for a positive node; none below 1
        int negativeDiodes = 1; // the same for a negative node
        double seriesOhms = 2200.0;
        double inputRange = 12.0; // the table spans -inputRange .. +inputRange volts
    };

    static constexpr int tableSize = 2048;

    void build (const Design& design);

    /** The node voltage for an input voltage; inputs beyond the table hold its ends, NaN counts as
        0, and an unbuilt clipper gives 0. */
    float processSample (float input) const noexcept;

    const std::vector<float>& getTable() const noexcept { return table; }
    float getStep() const noexcept { return step; }

private:
    std::vector<float> table;
    float range = 0.0f;
    float step = 0.0f;
};

} // namespace talvik::dsp::nonlinear
