#pragma once

#include "NetlistBuilder.h"

#include <cmath>
#include <numbers>

namespace talvik::dsp::circuit::test
{
// A drive's chain on a 9 V supply about a 4.5 V reference: an emitter follower with a 4.7k collector resistor (it
// saturates on a swing of some 2 V at its base), a non-inverting op-amp stage of gain 22 with a diode pair across its
// feedback, a second stage without diodes that reaches its rails when driven hard, and a diode pair to ground behind
// 10k. Its groups: the transistor alone, the first stage with its diodes and clamp, the second stage with its clamp,
// the output's diodes alone. The second stage's gain is 101, or with a level knob a 50k pot (control 0, audio taper)
// over 10k.
inline NetlistBuilder driveChain (bool levelKnob)
{
    NetlistBuilder b (17, 16);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    b.topology.diodes.push_back ({ 2.52e-9, 1.752 });
    b.topology.transistors.push_back ({ false, 1e-14, 150.0, 4.0, 1.0, 0.0 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 4.5)
        .add (Kind::supply, 8, 0, 9.0)
        .add (Kind::capacitor, 1, 3, 1e-7)
        .add (Kind::resistor, 3, 2, 1e6)
        .add (Kind::resistor, 8, 5, 4700.0)
        .add (Kind::bjt, 5, 3, 0.0, 4)
        .add (Kind::resistor, 4, 0, 10000.0)
        .add (Kind::capacitor, 4, 6, 1e-7)
        .add (Kind::resistor, 6, 2, 510000.0)
        .add (Kind::opamp, 6, 7, 0.0, 9)
        .add (Kind::resistor, 7, 9, 100000.0)
        .add (Kind::resistor, 7, 10, 4700.0)
        .add (Kind::capacitor, 10, 2, 4.7e-8)
        .add (Kind::diode, 9, 7)
        .add (Kind::diode, 7, 9)
        .add (Kind::capacitor, 9, 11, 1e-6)
        .add (Kind::resistor, 11, 2, 510000.0)
        .add (Kind::opamp, 11, 12, 0.0, 13);
    if (levelKnob)
    {
        b.add (Kind::variableResistor, 12, 13, 50000.0);
        b.topology.elements.back().control = 0;
        b.topology.elements.back().taper = Circuit::Taper::audio;
        b.add (Kind::resistor, 12, 14, 10000.0);
    }
    else
    {
        b.add (Kind::resistor, 12, 13, 100000.0).add (Kind::resistor, 12, 14, 1000.0);
    }
    b.add (Kind::capacitor, 14, 2, 4.7e-6)
        .add (Kind::capacitor, 13, 15, 1e-6)
        .add (Kind::resistor, 15, 16, 10000.0)
        .add (Kind::diode, 16, 0)
        .add (Kind::diode, 0, 16);
    return b;
}

// An octave divider's detector on a 9 V supply about 4.5 V: a gain of a thousand (1 M over 1 k to a capacitor) squares
// the note, its op-amp leaning on a rail and slewing across; its 10M to the supply holds its output at 4.05 V with no
// input. Its only ports are the stage and its clamp. The stage's slew current through the 200 kOhm its pole's
// capacitor sets at 48 kHz drives its clamp well past 16 V. With its output filtered, through 10k into 10 nF.
inline NetlistBuilder squaringDetector (bool filteredOutput)
{
    NetlistBuilder b (filteredOutput ? 9 : 8, 6);
    b.topology.opAmps.push_back ({ 200000.0, true, 7.8, 1.2, 3e6, 1e6 });
    b.add (Kind::input, 1, 0)
        .add (Kind::supply, 2, 0, 9.0)
        .add (Kind::supply, 3, 0, 4.5)
        .add (Kind::capacitor, 1, 4, 1e-7)
        .add (Kind::resistor, 4, 3, 1e6)
        .add (Kind::opamp, 4, 5, 0.0, 6)
        .add (Kind::resistor, 6, 5, 1e6)
        .add (Kind::resistor, 5, 7, 1000.0)
        .add (Kind::capacitor, 7, 3, 1e-6)
        .add (Kind::resistor, 5, 2, 1e7);
    if (filteredOutput)
        b.add (Kind::resistor, 6, 8, 10000.0).add (Kind::capacitor, 8, 0, 1e-8);
    return b;
}

// A chord with a plucked envelope and a high partial, peak `level` volts, at `t` seconds: loud, it passes from the
// rails and saturation to quiet playing.
inline double pluckedChord (double level, double t)
{
    return level * std::exp (-4.0 * t)
        * (std::sin (2.0 * std::numbers::pi * 196.0 * t) + 0.6 * std::sin (2.0 * std::numbers::pi * 294.0 * t)
           + 0.3 * std::sin (2.0 * std::numbers::pi * 2349.0 * t));
}
} // namespace talvik::dsp::circuit::test
