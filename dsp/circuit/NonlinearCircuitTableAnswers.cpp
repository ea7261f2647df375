#include "dsp/circuit/Avx2Clones.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/NonlinearCircuitForwardActiveAnswer.h"
#include "dsp/circuit/NonlinearCircuitJfetChannel.h"
#include "dsp/circuit/NonlinearCircuitStageOnClamp.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::circuit
{

// Groups with one root answered from their own solution tables (StartTable derives the error bound, at most
// n Vt / 87,000, a twentieth of a junction port's step tolerance): no evaluation of the law, no Newton step.
// The port currents come from the port equations, so that volts and currents satisfy them exactly and the
// samples after read drives that are consistent with the volts.

void NonlinearCircuit::findTabledTransistorTerms (int group, size_t rule)
{
    auto& terms = tabledTransistorTerms[(size_t)group][rule];
    terms = {};
    if (! groupTabledTransistor[rule][(size_t)group])
        return;
    const auto p0 = (size_t)groupPorts[(size_t)group][0];
    const Device& device = devices[(size_t)portDevice[p0]];
    const double* c = reductions[rule].groupCoupling.data() + groupOffset[(size_t)group];
    const double is = device.saturationCurrent, br = device.reverseFactor;
    terms = { p0,
              startTableIndex[p0] + (int)rule,
              device.polarity,
              device.inverseThermalVolts,
              is,
              device.forwardFactor,
              br,
              device.leakage,
              c[1],
              c[3],
              c[0] * device.forwardFactor - c[2],
              is * (c[0] - c[2] * br),
              c[2] * device.leakage };
}

bool NonlinearCircuit::answerForwardActive (int group, GroupWork& work)
{
    // A transistor with its collector junction reversed past its cut-off (as in forwardActive, in
    // solveTwoPortDevice) has both port currents linear in X = Is (eF - 1): i0 = pol (bf X + Is) and
    // i1 = pol (-br Is - X - leakage). For w = pol v0 the first port's equation v0 = d0 + c0 i0 + c2 i1 is then
    // w = delta + R X with R = c0 bf - c2 and delta = pol d0 + Is (c0 - c2 br) - c2 leakage: a junction of the
    // transistor's own Is and n Vt behind an impedance -R, with one root where R < 0. Its table's drop R X gives
    // X, and both currents with it; the second port's volts follow from the currents and must leave the
    // collector junction past its cut-off, else the sample goes to the Newton steps.
    const auto& t = tabledTransistorTerms[(size_t)group][(size_t)companion];
    if (! (t.pol * portVolts[t.base + 1] * t.g < laws::cutoffExponent) || ! (t.own < 0.0))
        return false;
    const double drive = t.pol * work.drive[0] + t.saturationDrive - t.leakageDrive;
    // A segment already solved for the drive, as on nearly every call, answers here, with no call to a solve of its
    // ends that would leave registers to save and a solver to set up on every call (green-drive 3,381 -> 3,298
    // instructions a solver sample, orange-distortion 2,863 -> 2,823, treble-booster 905 -> 874).
    double drop = 0.0;
    if (startTables[(size_t)t.table].answerSolved (t.own, drive, drop))
        return keepForwardActive (t, work.drive.data(), drive, drop);
    return answerForwardActiveSolving (group, work);
}

bool NonlinearCircuit::answerForwardActiveSolving (int group, GroupWork& work)
{
    // answerForwardActive past its tests, which its call passed.
    const auto& t = tabledTransistorTerms[(size_t)group][(size_t)companion];
    const size_t p0 = t.base;
    const double own = t.own;
    const double drive = t.pol * work.drive[0] + t.saturationDrive - t.leakageDrive;
    const double from = t.pol * portVolts[p0];
    const auto solveAt = [this, p0, own, from] (double at, double guess, double& volts, double& slope)
    {
        Device junction = devices[(size_t)portDevice[p0]];
        junction.type = DeviceType::diode;
        junction.polarity = 1.0;
        const auto law = [] (auto&... a) { laws::evaluateDiode (a...); };
        return laws::solveAlone (junction, law, own, at, laws::finite (guess) ? guess : from, volts, slope);
    };
    double drop = 0.0;
    if (! startTables[(size_t)t.table].answer (own, drive, solveAt, drop))
        return false;
    return keepForwardActive (t, work.drive.data(), drive, drop);
}

namespace
{
// Newton steps of a stage's equation beside its clamp's answers before the pair's own steps take the sample over.
} // namespace

void NonlinearCircuit::findStageClampTerms (int group)
{
    for (size_t rule = 0; rule < reductions.size(); ++rule)
    {
        auto& terms = stageClampTerms[(size_t)group][rule];
        terms = {};
        const auto [s, j, stagePort, clampPort] = stagePair (group);
        if (startTableIndex[clampPort] < 0)
            continue;
        const double* c = reductions[rule].groupCoupling.data() + groupOffset[(size_t)group];
        const double own = c[j * 2 + j];
        // Multiplied by in the solve, where divisions would stand in the steps' critical path.
        terms = { s,
                  j,
                  stagePort,
                  clampPort,
                  startTableIndex[clampPort] + (int)rule,
                  c[s * 2 + s],
                  c[j * 2 + s],
                  c[s * 2 + j],
                  own,
                  1.0 / own };
    }
}

PELLARO_AVX2_CLONES bool NonlinearCircuit::answerStageOnClamp (int group, GroupWork& work)
{
    // An op-amp's gain stage (port s, i_s = L tanh (beta v_s / L)) beside its rail clamp (port j), v = drive + C i.
    // At any stage current the clamp's port is a port alone, v_j = D + c_jj i_j (v_j) with D = drive_j + c_sj i_s,
    // answered by its table within w / 130,000 (StartTable) without evaluating the softplus: the clamp's current
    // I (D) = drop / c_jj and its slope I' = (dv/dD - 1) / c_jj. The stage's port equation is then one in its own
    // volts, F (v) = v - drive_s - c_ss i_s (v) - c_js I (drive_j + c_sj i_s (v)), of slope
    // F' = 1 - (c_ss + c_js c_sj I') i_s': the pair's Jacobian determinant over the clamp's own 1 - c_jj i_j' (> 0
    // behind its impedance), so that F rises through its one root wherever the group has one. Its Newton steps end
    // as the pair's do, on an unlimited step under 3e-5 V at both ports (the clamp's is dv/dD c_sj i_s' times the
    // stage's), with the currents moved along their slopes; those moves satisfy both port equations to rounding.
    // While the op-amp sits on a rail its stage is far into the tanh's flat range and F nearly a line: the step from
    // the last solution lands on the root, and one evaluation of the stage's law confirms it.
    // In the drives this solve mostly meets a stage slewing (|beta v / L| between 0.017 and 19) with its clamp in the
    // knee, and takes about two evaluations of the law and three of the table: 470 to 610 instructions a call, 12 to
    // 21 % of blues-, clear-, gold-drive and both distortions. Tried and dropped: the sample's prediction as the first
    // point instead of the kept step (blues-drive 3,776 -> 3,835 instructions a solver sample, clear-drive 3,408 ->
    // 3,460), that prediction only where the kept step is limited (blues 3,826, orange-distortion 3,078 -> 3,126), and
    // Halley's step with the tanh's and the table's second derivatives (blues 3,834, opamp-distortion 3,092 -> 3,222).
    // Also dropped: a start from the pair's solutions kept by the cell of (drive_s, drive_j) each was solved in, one
    // step along its slopes by both drives (1 / F' and c_js I' / F'), in a fixed number of hashed slots forgotten on a
    // coupling change, confirmed by one evaluation where it hits. The drives roam a plane, not a curve, so that few
    // calls find their cell solved: in blues-drive's 200 measured blocks 7 % at 1 mV cells (each ending on one
    // evaluation), 23 % at 10 mV (1.17 evaluations, against 2.05 a call); over 2000 blocks 18-31 % with 1,024 slots
    // (64 KB) and 39-55 % only with 65,536 (4 MB a clamp, 1.6 evaluations a call). The cell's bookkeeping costs about
    // 36 instructions a call, on some four calls a solver sample: blues-drive 3,776 -> 3,873 to 3,949 instructions a
    // solver sample over 200 blocks, and over 1000 blocks 3,214 -> 3,277 with 64 KB and 3,215 with 4 MB.
    const auto& terms = stageClampTerms[(size_t)group][(size_t)companion];
    if (terms.table < 0)
        return false;
    const auto [s, j, stagePort, clampPort, tableIndex, css, cjs, csj, own, inverseOwn] = terms;
    const Device& stage = devices[(size_t)portDevice[stagePort]];
    const Device& clamp = devices[(size_t)portDevice[clampPort]];
    const double stageDrive = work.drive[(size_t)s], clampDrive = work.drive[(size_t)j];
    if (! (own < 0.0))
        return false;
    StartTable& table = startTables[(size_t)tableIndex];
    const double from = portVolts[clampPort];
    const auto solveAt = [&clamp, own, from] (double drive, double guess, double& volts, double& slope)
    {
        const auto law = [] (auto&... a) { laws::evaluateRailLimiter (a...); };
        return laws::solveAlone (clamp, law, own, drive, laws::finite (guess) ? guess : from, volts, slope);
    };

    std::uint64_t evaluations = 0;
    PortAnswer stageAnswer, clampAnswer;
    const bool settled = stepStageOnClamp (
        terms, stage, stageDrive, clampDrive,
        [&table, &solveAt, own, solved = table.solvedForCoupling (own)] (double drive, double& drop, double& slope)
        {
            // A segment already solved for this coupling without lookUp's tests of it, which give the same values.
            if (solved && table.answerSolvedAt (drive, drop, slope))
                return true;
            bool ownPoints = false;
            return table.lookUp (own, drive, solveAt, drop, slope, ownPoints) && ownPoints;
        },
        evaluations, stageAnswer, clampAnswer);
    iterationCount += evaluations;
    if (! settled)
        return false;
    keepPairAnswer (group, work.drive.data(), stagePort, stageAnswer, clampPort, clampAnswer);
    return true;
}

namespace
{
// The JFET's gate law is Is (e^(v / Vt) - 1) with no cut-off of its own: its current is exactly -Is where e^x is
// under half an ulp of 1 (x < -37.4), two below the laws' cut-off with room for the exponential's 2 ulp.
constexpr double gateOffExponent = laws::cutoffExponent - 2.0;
} // namespace

bool NonlinearCircuit::isJunctionThenJfet (int group, size_t rule) const
{
    const int first = groupDeviceStart[(size_t)group];
    if (groupSize[(size_t)group] != 3 || groupDeviceStart[(size_t)group + 1] - first != 2
        || ! groupOneRoot[rule][(size_t)group])
        return false;
    int junction = -1, jfet = -1;
    for (int k = first; k < first + 2; ++k)
    {
        const Device& device = devices[(size_t)groupDevices[(size_t)k]];
        if (device.type == DeviceType::jfet)
            jfet = device.firstPort;
        else if (laws::isDiode (device.type) && startTableIndex[(size_t)device.firstPort] >= 0)
            junction = device.firstPort;
    }
    // Exactly zero, not small: the diodes' answer must not depend on the channel's current at all.
    return junction >= 0 && jfet >= 0 && reductions[rule].portCoupling[(size_t)junction][(size_t)jfet + 1] == 0.0;
}

NonlinearCircuit::JunctionJfetTerms NonlinearCircuit::findJunctionJfetTerms (int group, size_t rule) const
{
    const auto& gp = groupPorts[(size_t)group];
    JunctionJfetTerms t;
    t.a = -1;
    t.g = -1;
    t.s = 0;
    for (int k = 0; k < 3; ++k)
    {
        const Device& device = devices[(size_t)portDevice[(size_t)gp[(size_t)k]]];
        if (device.type != DeviceType::jfet)
            t.a = k;
        else if (gp[(size_t)k] == device.firstPort)
            t.g = k;
    }
    while (t.s == t.a || t.s == t.g)
        ++t.s;
    const int a = t.a, g = t.g, s = t.s;
    t.pa = (size_t)gp[(size_t)a];
    t.pg = (size_t)gp[(size_t)g];
    t.ps = (size_t)gp[(size_t)s];
    // c[from * 3 + to]: the volts of port `to` per ampere of port `from`.
    const double* c = reductions[rule].groupCoupling.data() + groupOffset[(size_t)group];
    t.aa = c[a * 3 + a];
    t.ga = c[g * 3 + a];
    t.ag = c[a * 3 + g];
    t.gg = c[g * 3 + g];
    t.as = c[a * 3 + s];
    t.gs = c[g * 3 + s];
    t.sg = c[s * 3 + g];
    t.ss = c[s * 3 + s];
    return t;
}

PELLARO_AVX2_CLONES bool NonlinearCircuit::answerJunctionThenJfet (int group, GroupWork& work)
{
    // Ports a (the diodes), g (the JFET's gate to source) and s (drain to source), v = drive + C i. With the gate
    // junctions reversed past their cut-off the gate current is the constant G = -2 pol Is, and the channel's current
    // does not reach the diodes (C s->a = 0, checked with the groups): the diodes' port is one port alone,
    // v_a = drive_a + C g->a G + C a->a i_a, answered from its table as a diode pair alone is. The JFET's volts
    // are then linear in its channel current x, and its one equation x = I(v(x)) has one root (its slope
    // 1 - dI/dx >= 1 while the coupling is a source's load, checked at each step) found by Newton's steps to the
    // group's step tolerance.
    // The gate junctions are checked at the solution: off, the three volts and currents solve the whole group's
    // equations; on, the sample goes to the Newton steps of the whole group.
    const JunctionJfetTerms& t = junctionJfetTerms[(size_t)companion][(size_t)group];
    const auto a = (size_t)t.a, g = (size_t)t.g, s = (size_t)t.s;
    const size_t pa = t.pa, pg = t.pg, ps = t.ps;
    const Device& junction = devices[(size_t)portDevice[pa]];
    const Device& jfet = devices[(size_t)portDevice[pg]];
    const double pol = jfet.polarity, is = jfet.saturationCurrent;
    const double gate = is > 0.0 ? pol * (-is + -is) : 0.0;

    const double own = t.aa;
    const double drive = work.drive[a] + t.ga * gate;
    if (! (own < 0.0) || ! laws::finite (drive))
        return false;
    // The drive's segment is nearly always solved for this coupling already: read without lookUp's tests and the
    // point solver's set-up, the same drop.
    StartTable& table = startTables[(size_t)(startTableIndex[pa] + (int)companion)];
    double drop = 0.0;
    if (! table.answerSolved (own, drive, drop))
    {
        const auto solveAt = laws::junctionPointSolver (junction, own, portVolts[pa]);
        if (! table.answer (own, drive, solveAt, drop))
        {
            // No point of the table for this drive or coupling (a knob turning moves the coupling every block): the
            // diodes' port is still one port alone, solved by its own Newton steps, where the whole group's cost five
            // times as much.
            double volts = 0.0, slope = 0.0;
            if (! solveAt (drive, portVolts[pa], volts, slope))
                return false;
            drop = volts - drive;
        }
    }
    const double junctionCurrent = drop / own;

    // The JFET's volts along its channel current x: vg + cg x and vs + cs x. With its gate junctions off the law's
    // current on the channel's port is pol (id + Is) and its slopes by the port volts gm and gds (the gate-drain
    // junction's slope, under Is e^-38 / Vt, leaves the root where it is).
    const double vg = work.drive[g] + t.ag * junctionCurrent + t.gg * gate;
    const double vs = work.drive[s] + t.as * junctionCurrent + t.gs * gate;
    const double cg = t.sg, cs = t.ss;
    const double leak = is > 0.0 ? is : 0.0;
    double x = 0.0, gm = 0.0, gds = 0.0;
    if (! solveJfetChannel (jfet, pg, ps, { vg, vs, cg, cs, leak }, x, gm, gds))
        return false;
    const double gateVolts = vg + cg * x, channelVolts = vs + cs * x;
    const double vgs = pol * gateVolts;
    if (! (vgs / thermalVoltage < gateOffExponent) || ! ((vgs - pol * channelVolts) / thermalVoltage < gateOffExponent)
        || ! laws::finite (x) || ! laws::finite (drop) || ! laws::finite (junctionCurrent))
        return false;

    portVolts[pa] = drive + drop;
    portCurrents[pa] = junctionCurrent;
    keepJfetAnswer<3> (group, work, pg, ps, gateVolts, gate, channelVolts, x, gm, gds);
    ++tableAnswerCount;
    return true;
}

} // namespace talvik::dsp::circuit
