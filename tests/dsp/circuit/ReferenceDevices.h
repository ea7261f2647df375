#pragma once

#include "NetlistBuilder.h"

namespace talvik::dsp::circuit::test
{
// An n-channel JFET of a follower: pinch-off -1.5 V, 3 mA at zero gate volts, a 0.01 / V channel modulation and gate
// junctions of 1e-14 A.
constexpr double jfetPinchOff = -1.5, jfetIdss = 0.003, jfetLambda = 0.01, jfetGateSaturation = 1e-14;

// That JFET's square-law channel with its modulation, drain above source: the independent reference the solver's
// answers are bisected against.
inline double jfetChannelCurrent (double vgs, double vds)
{
    const double beta = jfetIdss / (jfetPinchOff * jfetPinchOff), over = vgs - jfetPinchOff;
    if (over <= 0.0)
        return 0.0;
    const double law = vds < over ? 2.0 * over * vds - vds * vds : over * over;
    return beta * law * (1.0 + jfetLambda * vds);
}

// An octave divider's switch: a transistor alone, its base driven by the logic (input 2) through 47k and its
// collector fed the signal (input 1) through 10k, which it grounds while the logic is high.
inline NetlistBuilder dividerSwitch()
{
    NetlistBuilder b (5, 3);
    b.topology.transistors.push_back ({ false, 1e-14, 400.0, 4.0, 1.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::input, 2, 0)
        .add (Kind::resistor, 1, 3, 10000.0)
        .add (Kind::bjt, 3, 4, 0.0, 0)
        .add (Kind::resistor, 2, 4, 47000.0);
    return b;
}
} // namespace talvik::dsp::circuit::test
