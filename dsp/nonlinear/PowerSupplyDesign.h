#pragma once

#include "dsp/nonlinear/RectifierType.h"

namespace talvik::dsp::nonlinear
{

// The supply of a coupled power stage: the rectifier charges the reservoir (the B+ node at the
// output transformer's centre tap); a filter resistor or choke feeds the screen node, and two
// RC sections feed the preamp.
struct PowerSupplyDesign
{
    RectifierType rectifier = RectifierType::silicon;
    double rectifierOhms = 60.0;
    double reservoirFarads = 47.0e-6;
    double screenFilterOhms = 100.0; // the choke's resistance when chokeHenries > 0
    double chokeHenries = 0.0; // 0 = a plain resistor
    double screenFarads = 22.0e-6;
    double firstDropOhms = 4700.0;
    double firstFarads = 22.0e-6;
    double preampDropOhms = 10000.0;
    double preampFarads = 22.0e-6;
    double firstLoadAmps = 0.002;
    double preampLoadAmps = 0.003;

    // The default supply with the values that go with a rectifier kind.
    static PowerSupplyDesign forRectifier (RectifierType type);

    friend bool operator== (const PowerSupplyDesign&, const PowerSupplyDesign&) = default;
};

} // namespace talvik::dsp::nonlinear
