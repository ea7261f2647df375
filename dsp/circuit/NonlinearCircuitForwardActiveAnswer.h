#pragma once

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>

namespace talvik::dsp::circuit
{

// In a header, so that the table answers and the routed sample both take it inline: it is most of a buffer's answer.
[[gnu::always_inline]] inline bool NonlinearCircuit::keepForwardActive (const TabledTransistorTerms& t,
                                                                        const double* drives, double drive, double drop)
{
    const size_t p0 = t.base, p1 = p0 + 1;
    const double pol = t.pol, g = t.g, is = t.is, bf = t.bf, br = t.br, own = t.own;
    const double forward = drop / own;
    const double i0 = pol * (forward * bf + is);
    const double i1 = pol * (-is * br - forward - t.leakage);
    const double collector = drives[1] + t.c1 * i0 + t.c3 * i1;
    const double volts = pol * (drive + drop);
    if (! (pol * collector * g < laws::cutoffExponent) || ! laws::finite (volts) || ! laws::finite (i0)
        || ! laws::finite (i1))
        return false;
    portVolts[p0] = volts;
    portVolts[p1] = collector;
    portCurrents[p0] = i0;
    portCurrents[p1] = i1;
    portDrive[p0] = drives[0];
    portDrive[p1] = drives[1];
    // Kept as solveTwoPortDevice keeps its solutions: evaluateBjt's slopes with the collector junction off.
    const double eF = std::max (1.0 + forward / is, 0.0);
    junctionVolts[p0] = volts;
    junctionVolts[p1] = collector;
    junctionCurrents[p0] = i0;
    junctionCurrents[p1] = i1;
    junctionSlopes[p0] = { is * eF * bf * g, 0.0, 0.0 };
    junctionSlopes[p1] = { -is * eF * g, 0.0, 0.0 };
    ++coreSolves;
    ++tableAnswerCount;
    return true;
}

} // namespace talvik::dsp::circuit
