#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <limits>

namespace talvik::dsp::circuit
{
// Working values of one group solve. Left uninitialised on purpose (they live on the audio thread's stack
// once per group and sample): every entry is written before it is read.
struct NonlinearCircuit::GroupWork
{
    PortArray drive;
    PortArray target;
    PortArray bestVolts;
    double bestNorm = std::numeric_limits<double>::infinity();
    bool bestSet = false;
    PortArray stepByPort;
    DerivativeRows derivatives;
    // The residual at the present volts, kept by a chord step that was refused: the Newton attempt that
    // follows starts from the same point and need not evaluate it again.
    std::array<double, maxPorts> residualHere;
    bool residualKnown = false;
};
} // namespace talvik::dsp::circuit
