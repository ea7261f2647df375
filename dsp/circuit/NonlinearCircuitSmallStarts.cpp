#include "dsp/circuit/Avx2Clones.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <cmath>

namespace talvik::dsp::circuit
{

// Groups of two one-port devices: an op-amp's gain stage with its rail clamp (the samples its output spends at or
// near a rail, where the clamp's softplus conducts) or with the diodes across its feedback. Started from the
// prediction of the last three samples, their Newton steps took about three iterations a sample: the clamp bends
// within 0.05 V and the diodes within n Vt, far closer than the prediction comes.
//
// Two better starts, both only where the group has one root (there the start decides nothing but the work, and
// the iterations from it stop on the same step tolerances as from any other: the answer is the same solution of
// the group's port equations):
// - A stage playing near-linearly beside its feedback diodes: at the tanh's slope through zero the stage's port
//   equation is linear, and the diodes' port alone is left, v = d' + c' i(v), whose start table lands within
//   microvolts; the stage's volts follow. The tanh's remainder (x^3 / 3 at x = beta v / L) and the table's error
//   are both far under the step tolerance, so one evaluation of both laws ends the solve.
// - Otherwise one Newton step from the pair's last solution, on the slopes kept there, as the one- and two-port
//   device solves start: off by that step's remainder, quadratic in the drive's move.

void NonlinearCircuit::startJunctionAheadOfJfets (int group, const GroupWork& work)
{
    // A diode clipper and the JFET buffer after it (a distortion's output), joined into one group by the femtoamperes
    // the JFET's gate draws: the diodes' port hardly feels the JFET, whose currents move it by their coupling times
    // their change within the sample (the gate's leakage, nanovolts). The diodes' port alone, with the JFET's
    // currents as they stand, is then a port of its own for its start table, which lands within microvolts of the
    // group's root where the diodes clip; the JFET's ports keep the prediction, a smooth square law's.
    if (! (smallGroupStarts && startTablesInUse && hasOneRoot (group)))
        return;
    const auto& gp = groupPorts[(size_t)group];
    const int n = groupSize[(size_t)group];
    int place = -1, junctionDevice = -1;
    for (int k = groupDeviceStart[(size_t)group]; k < groupDeviceStart[(size_t)group + 1]; ++k)
    {
        const int d = groupDevices[(size_t)k];
        const Device& device = devices[(size_t)d];
        if (device.type == DeviceType::jfet)
            continue;
        if (! laws::isDiode (device.type) || junctionDevice >= 0 || startTableIndex[(size_t)device.firstPort] < 0)
            return;
        junctionDevice = d;
        for (int m = 0; m < n; ++m)
            if (gp[(size_t)m] == device.firstPort)
                place = m;
    }
    if (place < 0)
        return;

    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    const double own = c[place * n + place];
    double drive = work.drive[(size_t)place];
    for (int k = 0; k < n; ++k)
        if (k != place)
            drive += c[k * n + place] * portCurrents[(size_t)gp[(size_t)k]];
    if (! (own < 0.0) || ! laws::finite (drive))
        return;
    const Device& junction = devices[(size_t)junctionDevice];
    const auto q = (size_t)junction.firstPort;
    const auto solveAt = laws::junctionPointSolver (junction, own, portVolts[q]);
    double volts = 0.0;
    if (startTables[(size_t)(startTableIndex[q] + (int)companion)].start (own, drive, solveAt, volts))
        portVolts[q] = volts;
}

NonlinearCircuit::StageJunctionTerms NonlinearCircuit::stageJunctionTerms (int group, size_t rule) const
{
    StageJunctionTerms terms;
    const auto [s, j, stagePort, junctionPort] = stagePair (group);
    const Device& stage = devices[(size_t)portDevice[stagePort]];
    const Device& junction = devices[(size_t)portDevice[junctionPort]];
    if (stage.type != DeviceType::opampStage || ! laws::isDiode (junction.type) || startTableIndex[junctionPort] < 0)
        return terms;
    // c[a * 2 + b]: the volts of port b per ampere of port a.
    const double* c = reductions[rule].groupCoupling.data() + groupOffset[(size_t)group];
    const double css = c[s * 2 + s], csj = c[j * 2 + s], cjs = c[s * 2 + j], cjj = c[j * 2 + j];
    const double g = stage.beta;
    const double den = 1.0 - css * g;
    terms = { s,
              j,
              stagePort,
              junctionPort,
              startTableIndex[junctionPort] + (int)rule,
              csj,
              den,
              cjj + cjs * g * csj / den,
              cjs * g };
    return terms;
}

bool NonlinearCircuit::startStageBesideJunction (int group, const GroupWork& work, bool& answered)
{
    return startStageBesideJunction (group, work, answered, stageJunctionTerms (group, (size_t)companion));
}

bool NonlinearCircuit::startStageBesideJunction (int group, const GroupWork& work, bool& answered,
                                                 const StageJunctionTerms& terms)
{
    answered = false;
    if (terms.table < 0)
        return false;
    const auto [s, j, stagePort, junctionPort, table, csj, den, own, cjsBeta] = terms;
    const Device& stage = devices[(size_t)portDevice[stagePort]];
    const Device& junction = devices[(size_t)portDevice[junctionPort]];
    const double drive = work.drive[(size_t)j] + cjsBeta * work.drive[(size_t)s] / den;
    if (! (own < 0.0) || ! laws::finite (drive))
        return false;

    const auto solveAt = laws::junctionPointSolver (junction, own, portVolts[junctionPort]);
    double drop = 0.0, slope = 1.0;
    bool ownPoints = false;
    if (! startTables[(size_t)table].lookUp (own, drive, solveAt, drop, slope, ownPoints))
        return false;
    const double volts = drive + drop, current = drop / own;
    const double stageVolts = (work.drive[(size_t)s] + csj * current) / den;
    if (! (std::abs (stage.beta * stageVolts / stage.limit) < stageNearLinear))
    {
        answered = ownPoints && tableAnswers && answerStageBesideJunction (group, work);
        return answered;
    }
    portVolts[junctionPort] = volts;
    portVolts[stagePort] = stageVolts;
    if (! (ownPoints && tableAnswers && laws::finite (volts) && laws::finite (current) && laws::finite (stageVolts)))
        return true;

    // The answer: the diodes' volts and current from their table, the stage's volts from its port equation at the
    // tanh's slope through zero and its current beta v, which satisfy both port equations exactly. The stage's law
    // gives beta v (1 - x^2 / 3) there: a Newton step from this point moves its volts by about v x^2 / 3 (under 1e-4
    // of a stage input of microvolts) and leaves its current, fixed by the feedback, where it is, so that the
    // diodes' drive does not move.
    keepPairAnswer (group, work.drive.data(), junctionPort, { volts, current, (slope - 1.0) / (slope * own) },
                    stagePort, { stageVolts, stage.beta * stageVolts, stage.beta });
    answered = true;
    return true;
}

namespace
{
// Newton steps of the stage's departure before the pair's own steps take the sample over.
constexpr int stageBesideJunctionBudget = 8;
} // namespace

PELLARO_AVX2_CLONES bool NonlinearCircuit::answerStageBesideJunction (int group, const GroupWork& work)
{
    // The stage's current split as i_s = beta v_s + r: its slope through zero and the tanh's departure r from it.
    // At any r both port equations are linear in the stage's volts, and the diodes' port is the same port alone as
    // at r = 0 (the coupling `own` of their table) with its drive moved by c_js r / (1 - c_ss beta): answered by the
    // table within n Vt / 87,000 (StartTable), the stage's volts v_s (r) = (d_s + c_ss r + c_sj i_j) / (1 - c_ss beta)
    // following. The stage's law is then one equation in r, G (r) = r - (i_s (v_s) - beta v_s), of slope
    // G' = 1 + (beta - i_s') dv_s/dr with 0 <= i_s' <= beta: positive where dv_s/dr > -1 / beta, as the stage's own
    // negative feedback leaves it (c_ss / (1 - c_ss beta) for c_ss < 0; checked on every step). A stage slewing sits
    // in the tanh's flat range, where G is nearly a line. Its Newton steps end as the pair's do, on a step under
    // 3e-5 V at both ports, with r, the diodes' drop and the stage's volts moved along their slopes: those satisfy both
    // port equations to rounding, and the stage's law to the step's remainder.
    const auto [s, j, stagePort, junctionPort] = stagePair (group);
    const Device& stage = devices[(size_t)portDevice[stagePort]];
    const Device& junction = devices[(size_t)portDevice[junctionPort]];
    // c[a * 2 + b]: the volts of port b per ampere of port a.
    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    const double css = c[s * 2 + s], csj = c[j * 2 + s], cjs = c[s * 2 + j], cjj = c[j * 2 + j];
    const double beta = stage.beta;
    // own and the drive at r = 0 as startStageBesideJunction takes them, bit for bit: the table serves one coupling.
    const double den = 1.0 - css * beta, inverseDen = 1.0 / den;
    const double own = cjj + cjs * beta * csj / den;
    const double stageDrive = work.drive[(size_t)s];
    const double drive = work.drive[(size_t)j] + cjs * beta * stageDrive / den;
    const double driveShift = cjs * inverseDen; // dD/dr
    if (! (own < 0.0))
        return false;
    const double inverseOwn = 1.0 / own;
    StartTable& table = startTables[(size_t)(startTableIndex[junctionPort] + (int)companion)];
    const auto solveAt = laws::junctionPointSolver (junction, own, portVolts[junctionPort]);
    // Where the table serves this coupling, a segment already solved is read without lookUp's tests of the coupling,
    // which give the same values (StartTable::answerSolved); else, or for a segment still to solve, lookUp.
    const bool solved = table.solvedForCoupling (own);

    // From the last solution's departure, where it is known: it moves little from sample to sample.
    double r = 0.0;
    if (laws::finite (junctionVolts[stagePort]) && laws::finite (junctionCurrents[stagePort]))
        r = junctionCurrents[stagePort] - beta * junctionVolts[stagePort];
    if (! laws::finite (r))
        r = 0.0;
    for (int iteration = 0; iteration < stageBesideJunctionBudget; ++iteration)
    {
        const double junctionDrive = drive + driveShift * r;
        double drop = 0.0, slope = 1.0;
        bool ownPoints = false;
        if (! (solved && table.answerSolvedAt (junctionDrive, drop, slope))
            && (! table.lookUp (own, junctionDrive, solveAt, drop, slope, ownPoints) || ! ownPoints))
            return false;
        const double junctionCurrent = drop * inverseOwn;
        const double currentSlope = (slope - 1.0) * inverseOwn; // di_j/dD
        const double stageVolts = (stageDrive + css * r + csj * junctionCurrent) * inverseDen;
        double current = 0.0, stageSlope = 0.0;
        ++iterationCount;
        laws::opAmpStage (stage, stageVolts, current, stageSlope);
        const double voltsPerR = (css + csj * currentSlope * driveShift) * inverseDen;
        const double residual = r - (current - beta * stageVolts);
        const double rise = 1.0 - (stageSlope - beta) * voltsPerR;
        const double step = -residual / rise;
        if (! (rise > 0.0) || ! laws::finite (step))
            return false;
        const double stageStep = voltsPerR * step, junctionStep = slope * driveShift * step;
        if (! (std::abs (stageStep) < 3e-5 && std::abs (junctionStep) < 3e-5))
        {
            r += step;
            continue;
        }

        const double departure = r + step;
        const double newJunctionCurrent = junctionCurrent + currentSlope * driveShift * step;
        const double newStageVolts = (stageDrive + css * departure + csj * newJunctionCurrent) * inverseDen;
        const double stageCurrent = beta * newStageVolts + departure;
        const double newJunctionVolts = junctionDrive + driveShift * step + own * newJunctionCurrent;
        if (! (laws::finite (newStageVolts) && laws::finite (stageCurrent) && laws::finite (newJunctionVolts)
               && laws::finite (newJunctionCurrent)))
            return false;
        // The diodes' slope from the table's, dv/dD = 1 / (1 - own i').
        keepPairAnswer (group, work.drive.data(), stagePort, { newStageVolts, stageCurrent, stageSlope }, junctionPort,
                        { newJunctionVolts, newJunctionCurrent, (slope - 1.0) / (slope * own) });
        return true;
    }
    return false;
}

NonlinearCircuit::PairKind NonlinearCircuit::pairKindOf (int group) const
{
    const auto type0 = devices[(size_t)portDevice[(size_t)groupPorts[(size_t)group][0]]].type;
    const auto type1 = devices[(size_t)portDevice[(size_t)groupPorts[(size_t)group][1]]].type;
    if ((type0 == DeviceType::opampStage) != (type1 == DeviceType::opampStage)
        && (laws::isDiode (type0) || laws::isDiode (type1)))
        return PairKind::stageBesideJunction;
    if ((type0 == DeviceType::opampStage && type1 == DeviceType::railLimiter)
        || (type1 == DeviceType::opampStage && type0 == DeviceType::railLimiter))
        return PairKind::stageOnClamp;
    return PairKind::other;
}

PELLARO_AVX2_CLONES bool NonlinearCircuit::solvePortPair (int group, GroupWork& work)
{
    const bool oneRoot = smallGroupStarts && hasOneRoot (group);
    const PairKind kind = groupPairKind[(size_t)group];
    bool answered = false, tabled = false;
    if (kind == PairKind::stageBesideJunction)
        tabled = oneRoot && startTablesInUse && startStageBesideJunction (group, work, answered);
    else if (kind == PairKind::stageOnClamp && oneRoot && tableAnswers && startTablesInUse)
        answered = answerStageOnClamp (group, work);
    if (answered)
        return true;
    return finishPortPair (group, work, tabled);
}

bool NonlinearCircuit::finishPortPair (int group, GroupWork& work, bool tabled)
{
    const size_t p0 = (size_t)groupPorts[(size_t)group][0], p1 = (size_t)groupPorts[(size_t)group][1];
    const bool oneRoot = smallGroupStarts && hasOneRoot (group);
    if (! tabled && oneRoot && portVoltsAtStart[p0] == junctionVolts[p0] && portVoltsAtStart[p1] == junctionVolts[p1])
    {
        const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
        const double g0 = junctionSlopes[p0][0], g1 = junctionSlopes[p1][0];
        const double i0 = junctionCurrents[p0], i1 = junctionCurrents[p1];
        const double v0 = junctionVolts[p0], v1 = junctionVolts[p1];
        const double r0 = v0 - work.drive[0] - c[0] * i0 - c[2] * i1;
        const double r1 = v1 - work.drive[1] - c[1] * i0 - c[3] * i1;
        const double j00 = 1.0 - c[0] * g0, j01 = 0.0 - c[2] * g1;
        const double j10 = 0.0 - c[1] * g0, j11 = 1.0 - c[3] * g1;
        const double det = j00 * j11 - j01 * j10;
        const double s0 = -(r0 * j11 - r1 * j01) / det, s1 = -(r1 * j00 - r0 * j10) / det;
        // A long step keeps the prediction: beyond a junction's few n Vt the kept slopes say little.
        if (std::abs (s0) <= 0.05 && std::abs (s1) <= 0.05)
        {
            portVolts[p0] = v0 + s0;
            portVolts[p1] = v1 + s1;
        }
    }

    // From the kept solution the first step is seldom under tolerance (a clamp's knee moves it by more): there
    // solveSmallGroup takes every step.
    if (! (tabled && settlesAtStart (group, work)) && ! solveSmallGroup (group, work))
        return false;
    // The slopes of the last evaluation, a step under tolerance before the solution: as the other solves keep them.
    // One-port devices: a slope each.
    for (const size_t q : { p0, p1 })
    {
        junctionVolts[q] = portVolts[q];
        junctionCurrents[q] = portCurrents[q];
        junctionSlopes[q][0] = work.derivatives[q][0];
    }
    return true;
}

bool NonlinearCircuit::settlesAtStart (int group, GroupWork& work)
{
    // The first iteration of solveSmallGroup, the same operations in the same order, with the laws of the pairs
    // these starts serve inline: where its step ends the solve (as it does from a start within microvolts), the
    // solve ends here; otherwise solveSmallGroup goes on from the start as it stands.
    const size_t p0 = (size_t)groupPorts[(size_t)group][0], p1 = (size_t)groupPorts[(size_t)group][1];
    auto& d = work.derivatives;
    const auto evaluateInline = [&] (size_t p)
    {
        const Device& device = devices[(size_t)portDevice[p]];
        switch (device.type)
        {
            case DeviceType::diode: laws::evaluateDiode (device, portVolts, portCurrents, d); break;
            case DeviceType::diodePair: laws::evaluateDiodePair (device, portVolts, portCurrents, d); break;
            case DeviceType::unequalPair: laws::evaluateUnequalPair (device, portVolts, portCurrents, d); break;
            case DeviceType::railLimiter: laws::evaluateRailLimiter (device, portVolts, portCurrents, d); break;
            case DeviceType::opampStage: laws::opAmpStage (device, portVolts[p], portCurrents[p], d[p][0]); break;
            default: laws::evaluate (device, portVolts, portCurrents, d); break;
        }
    };
    const double* c = tables().groupCoupling.data() + groupOffset[(size_t)group];
    const double drive0 = work.drive[0], drive1 = work.drive[1];
    const double savedCurrent0 = portCurrents[p0], savedCurrent1 = portCurrents[p1];
    ++iterationCount;
    evaluateInline (p0);
    evaluateInline (p1);
    const double g0 = d[p0][0], g1 = d[p1][0];
    const auto [delta0, delta1] = pairNewtonStep (c, portVolts[p0], portVolts[p1], portCurrents[p0], portCurrents[p1],
                                                  drive0, drive1, g0, g1);
    const double i0 = portCurrents[p0] + (0.0 + g0 * delta0), i1 = portCurrents[p1] + (0.0 + g1 * delta1);
    const double v0 = portVolts[p0] + delta0, v1 = portVolts[p1] + delta1;
    if (! (std::abs (delta0) < 3e-5 && std::abs (delta1) < 3e-5 && laws::finite (v0) && laws::finite (v1)
           && laws::finite (i0) && laws::finite (i1)))
    {
        // The laws' own currents at the start are what solveSmallGroup would evaluate first: the state is as it came.
        portCurrents[p0] = savedCurrent0;
        portCurrents[p1] = savedCurrent1;
        return false;
    }
    portVolts[p0] = v0;
    portVolts[p1] = v1;
    portCurrents[p0] = i0;
    portCurrents[p1] = i1;
    portDrive[p0] = drive0;
    portDrive[p1] = drive1;
    return true;
}

} // namespace talvik::dsp::circuit
