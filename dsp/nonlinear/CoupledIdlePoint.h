#pragma once

#include "dsp/nonlinear/CoupledDesign.h"
#include "dsp/nonlinear/CoupledTubeModel.h"
#include "dsp/nonlinear/PushPullDesign.h"

#include <array>

namespace talvik::dsp::nonlinear
{

// The operating point of the coupled stage without signal: the grid bias for the design's
// idle current (or its fixed bias), the tube currents and screen voltages, and the supply's
// screen, first and preamp nodes under that load. Solved at prepare; a plain result.
struct CoupledIdlePoint
{
    double biasVolts = 1.0;
    std::array<double, 2> factor {}, plateAmps {}, screenAmps {}, screenVolts {};
    double totalAmps = 0.0;
    double screenNode = 0.0, firstNode = 0.0, preampNode = 0.0;
    double firstLoadConductance = 0.0, preampLoadConductance = 0.0;
    double tapRatio = 1.0; // the screen feed's share of B+: 1, or a lower tap
    double screenFilterOhms = 1.0;
    double screenResistorPerSide = 0.0;
    double plateConductance = 0.0; // per side at the idle factor; 0 = none
    double cathodeResistor = 1.0; // the one that gives the bias at the idle current

    static CoupledIdlePoint solve (const PushPullDesign& design, const CoupledDesign& coupled,
                                   const CoupledTubeModel& tubes);
};

} // namespace talvik::dsp::nonlinear
