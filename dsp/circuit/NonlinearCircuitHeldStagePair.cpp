#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/HeldOff.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <cmath>

namespace talvik::dsp::circuit
{

bool NonlinearCircuit::solveHeldStagePair (int group, const GroupWork& work)
{
    // solveHeldCorePlan for a core of an op-amp's gain stage beside its feedback diodes, with the diodes' table start
    // (startStageBesideJunction) written out in it: the same operations in the same order, so that every answer is
    // that path's, bit for bit. A drive's clipping stage is such a group, and on nearly every sample its clamp is held
    // off, the stage near-linear and the diodes answered from their table: the two calls, the terms copied out of the
    // plan and the drives the core's answer keeps (the group's own, written after it) cost as much as the answer.
    const HeldCorePlan& plan = heldCorePlans[(size_t)group];
    const auto held = (size_t)plan.heldPort;
    const Device& heldDevice = devices[(size_t)plan.heldDevice];
    double heldCurrent = 0.0;
    if (! laws::heldOffAt (heldDevice, portVolts[held], heldCurrent))
        return false;
    const auto& c = plan.couplings[(size_t)companion];
    const int core = plan.core;
    const auto p = (size_t)plan.corePorts[0], q = (size_t)plan.corePorts[1];
    double volts = work.drive[(size_t)plan.heldPlace];
    GroupWork coreWork;
    coreWork.drive[0] = work.drive[(size_t)plan.corePlaces[0]] + c.coreFromHeld[0] * heldCurrent;
    coreWork.drive[1] = work.drive[(size_t)plan.corePlaces[1]] + c.coreFromHeld[1] * heldCurrent;
    const double savedVolts0 = portVolts[p], savedCurrent0 = portCurrents[p];
    const double savedVolts1 = portVolts[q], savedCurrent1 = portCurrents[q];

    // startStageBesideJunction: `tabled` where the table gave the diodes' start, `answered` where its answer stands.
    bool answered = false, tabled = false, keptDrives = false;
    const StageJunctionTerms& terms = plan.pairTerms[(size_t)companion];
    if (hasOneRoot (core) && startTablesInUse && terms.table >= 0)
    {
        const double stageDrive = coreWork.drive[(size_t)terms.s];
        const double drive = coreWork.drive[(size_t)terms.j] + terms.cjsBeta * stageDrive / terms.den;
        const double own = terms.own;
        double drop = 0.0, slope = 1.0;
        bool ownPoints = false;
        if (own < 0.0 && laws::finite (drive))
        {
            const Device& junction = devices[(size_t)portDevice[terms.junctionPort]];
            const auto solveAt = laws::junctionPointSolver (junction, own, portVolts[terms.junctionPort]);
            tabled = startTables[(size_t)terms.table].lookUp (own, drive, solveAt, drop, slope, ownPoints);
        }
        if (tabled)
        {
            const Device& stage = devices[(size_t)portDevice[terms.stagePort]];
            const double junctionVolts0 = drive + drop, current = drop / own;
            const double stageVolts = (stageDrive + terms.csj * current) / terms.den;
            if (! (std::abs (stage.beta * stageVolts / stage.limit) < stageNearLinear))
            {
                answered = ownPoints && tableAnswers && answerStageBesideJunction (core, coreWork);
                tabled = answered;
            }
            else
            {
                portVolts[terms.junctionPort] = junctionVolts0;
                portVolts[terms.stagePort] = stageVolts;
                if (ownPoints && tableAnswers && laws::finite (junctionVolts0) && laws::finite (current)
                    && laws::finite (stageVolts))
                {
                    // keepPairAnswer's volts, currents and slopes; its drives only where the group's are not
                    // written after it.
                    const double stageCurrent = stage.beta * stageVolts;
                    keepStagePairPorts (terms, junctionVolts0, current, slope, own, stageVolts, stageCurrent,
                                        stage.beta);
                    keptDrives = true;
                    answered = true;
                }
            }
        }
    }
    bool solved = answered || finishPortPair (core, coreWork, tabled);
    if (solved)
    {
        volts += c.heldFromCore[0] * portCurrents[p];
        volts += c.heldFromCore[1] * portCurrents[q];
        volts += c.heldOwn * heldCurrent;
        double current = 0.0;
        solved = laws::finite (volts) && laws::heldOffAt (heldDevice, volts, current);
    }
    if (! solved)
    {
        if (keptDrives)
        {
            const auto& gp = groupPorts[(size_t)core];
            portDrive[(size_t)gp[0]] = coreWork.drive[0];
            portDrive[(size_t)gp[1]] = coreWork.drive[1];
        }
        ++coreRefusals;
        portVolts[p] = savedVolts0;
        portCurrents[p] = savedCurrent0;
        portVolts[q] = savedVolts1;
        portCurrents[q] = savedCurrent1;
        return false;
    }
    portDrive[(size_t)plan.groupPorts[2]] = work.drive[2];
    keepHeldCoreAnswer (group, plan, volts, heldCurrent, work.drive.data());
    return true;
}

} // namespace talvik::dsp::circuit
