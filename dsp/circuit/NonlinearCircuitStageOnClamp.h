#pragma once

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <cmath>
#include <cstdint>

namespace talvik::dsp::circuit
{

// In a header, so that the table answers and the routed sample both take it inline: it is the whole of both answers but
// their clamp's read and their writes.
template <typename ReadClamp>
[[gnu::always_inline]] inline bool NonlinearCircuit::stepStageOnClamp (const StageClampTerms& terms,
                                                                       const Device& stage, double stageDrive,
                                                                       double clampDrive, ReadClamp&& readClamp,
                                                                       std::uint64_t& evaluations,
                                                                       PortAnswer& stageAnswer, PortAnswer& clampAnswer)
{
    constexpr int budget = 8;
    const auto stagePort = terms.stagePort;
    const double css = terms.css, cjs = terms.cjs, csj = terms.csj, inverseOwn = terms.inverseOwn;
    // The first step from the last solution, whose law the last sample evaluated: the stage's current and slope kept
    // there, the clamp's at this sample's drive from its table. A drive that hardly moved ends the solve there.
    double volts = portVolts[stagePort], current = 0.0, stageSlope = 0.0;
    bool kept = laws::finite (junctionVolts[stagePort]) && laws::finite (junctionCurrents[stagePort])
        && laws::finite (junctionSlopes[stagePort][0]);
    if (kept)
    {
        volts = junctionVolts[stagePort];
        current = junctionCurrents[stagePort];
        stageSlope = junctionSlopes[stagePort][0];
    }
    for (int iteration = 0; iteration < budget; ++iteration)
    {
        if (! kept)
        {
            ++evaluations;
            laws::opAmpStage (stage, volts, current, stageSlope);
        }
        kept = false;
        double drop = 0.0, slope = 1.0;
        if (! readClamp (clampDrive + csj * current, drop, slope))
            return false;
        const double clampSlope = (slope - 1.0) * inverseOwn;
        const double residual = volts - stageDrive - css * current - cjs * (drop * inverseOwn);
        const double rise = 1.0 - (css + cjs * csj * clampSlope) * stageSlope;
        double step = -residual / rise;
        if (! (rise > 0.0) || ! laws::finite (step))
            return false;
        // The stage is an op-amp's (its pair's kind): its limit without limitStep's tests of the device's kind.
        const bool limited = std::abs (step) > 0.05;
        if (limited)
            step = laws::limitStageStep (stage, volts, step);
        const double clampStep = slope * csj * stageSlope * step;
        if (limited || ! (std::abs (step) < 3e-5 && std::abs (clampStep) < 3e-5))
        {
            volts += step;
            continue;
        }

        const double stageVolts = volts + step, stageCurrent = current + stageSlope * step;
        const double clampDrop = drop + (slope - 1.0) * csj * stageSlope * step;
        const double clampVolts = clampDrive + csj * stageCurrent + clampDrop, clampCurrent = clampDrop * inverseOwn;
        if (! (laws::finite (stageVolts) && laws::finite (stageCurrent) && laws::finite (clampVolts)
               && laws::finite (clampCurrent)))
            return false;
        // The clamp's slope from the table's, dv/dD = 1 / (1 - c_jj i_j').
        stageAnswer = { stageVolts, stageCurrent, stageSlope };
        clampAnswer = { clampVolts, clampCurrent, clampSlope / slope };
        return true;
    }
    return false;
}

} // namespace talvik::dsp::circuit
