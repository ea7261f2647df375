#pragma once

namespace talvik::dsp::filters
{

// The grid network in front of a tube: a series resistor with an optional bypass capacitor,
// then a shunt resistor to ground with an optional bypass capacitor. SI units.
struct DividerComponents
{
    double seriesOhms = 0.0; // 0 = none
    double seriesBypassFarads = 0.0; // across the series resistor; 0 = none
    double shuntOhms = 1.0e6; // to ground
    double shuntBypassFarads = 0.0; // across the shunt resistor; 0 = none

    friend bool operator== (const DividerComponents&, const DividerComponents&) = default;
};

} // namespace talvik::dsp::filters
