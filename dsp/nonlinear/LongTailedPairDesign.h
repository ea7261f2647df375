#pragma once

namespace talvik::dsp::nonlinear
{

// A long-tailed-pair phase inverter: two triodes sharing a cathode resistor above a tail
// resistor, both grids returned to the junction of the two.
struct LongTailedPairDesign
{
    double supplyVolts = 300.0;
    double plateResistorOhms = 100000.0; // driven side (A)
    double otherPlateResistorOhms = 0.0; // side B; 0 = same as side A
    double cathodeResistorOhms = 1000.0;
    double tailResistorOhms = 47000.0;
    double loadOhms = 220000.0; // on each plate; 0 = unloaded

    friend bool operator== (const LongTailedPairDesign&, const LongTailedPairDesign&) = default;
};

} // namespace talvik::dsp::nonlinear
