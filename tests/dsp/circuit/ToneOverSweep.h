#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

namespace talvik::dsp::circuit::test
{
struct ToneOverSweep
{
    double low = 0.0, high = 0.0, worst = 0.0;
};

// A phaser's chain against a reference of the same netlist, at 48 kHz: a loud 1 kHz tone and jumps, which take a wide
// group to fresh factors, on the first input, over the oscillator link's sweep of 5 Hz (2.5 to 3.3 V) on the second.
// Returns the reference's range and the largest difference between the two outputs.
inline ToneOverSweep playToneOverSweep (NonlinearCircuit& circuit, NonlinearCircuit& reference)
{
    ToneOverSweep played;
    for (int n = 0; n < 9600; ++n)
    {
        const double t = n / 48000.0;
        const double in[2] = { 0.5 * std::sin (2.0 * std::numbers::pi * 1000.0 * t) + (n % 1200 < 600 ? 0.5 : -0.5),
                               2.9 + 0.4 * std::sin (2.0 * std::numbers::pi * 5.0 * t) };
        const double a = circuit.processSample (std::span<const double> (in, 2));
        const double b = reference.processSample (std::span<const double> (in, 2));
        if (! std::isfinite (a))
        {
            ADD_FAILURE() << "not finite at sample " << n;
            played.worst = std::numeric_limits<double>::infinity();
            return played;
        }
        played.low = std::min (played.low, b);
        played.high = std::max (played.high, b);
        played.worst = std::max (played.worst, std::abs (a - b));
    }
    return played;
}
} // namespace talvik::dsp::circuit::test
