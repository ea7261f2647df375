#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace talvik::dsp::circuit
{

using laws::finite;

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
} // namespace

// The DC operating point that every reset starts from, and the state that snapshot and restore carry.

double NonlinearCircuit::getOperatingPoint (int node) const
{
    return node > 0 && node < topology.nodes ? operatingPoint[(size_t)node] : 0.0;
}

void NonlinearCircuit::reset (std::span<const double> levels)
{
    for (size_t i = 0; i < dcInputs.size(); ++i)
        dcInputs[i] = i < levels.size() && finite (levels[i]) ? levels[i] : 0.0;
    reset();
}

void NonlinearCircuit::reset()
{
    forgetPathChecks();
    recoveryAvailable = true;
    recoveryPending = false;
    awaitingReset = false;
    recoveryResets = 0;
    retriedSamples = 0;
    dampedSamples = 0;
    halvedSamples = 0;
    splitRefusals = 0;
    splitSweepCount = 0;
    coreSolves = 0;
    coreRefusals = 0;
    heldTransistorSolves = heldTransistorRefusals = 0;
    seriesNodeAnswers = seriesNodeRefusals = heldOffCollectorAnswers = 0;
    tableAnswerCount = 0;
    switchAnswerCount = 0;
    railClampAnswerCount = 0;
    linearSteps = 0;
    refusedLinearSteps = 0;
    pointSolves.clearCounts();
    pointSolves.begin();
    switchPointSolves.clearCounts();
    switchPointSolves.begin();
    resetState();
}

void NonlinearCircuit::resetState()
{
    portDrive.fill (nan);
    linearStepsOwe = false;
    junctionVolts.fill (nan);
    for (auto& starts : switchStarts)
        starts.clear();
    // The starts kept from the last run would change which iterations the next samples take; the search below
    // solves for the direct-current couplings, which no sample plays.
    for (auto& table : startTables)
        table.clear();
    for (auto& table : switchTables)
        table.clear();
    startTablesInUse = false;
    refreshRoutedSample();
    // The search starts from the cells' dark state, as after prepare: light left over from the
    // last run would move the operating point it finds.
    for (int d = 0; d < deviceCount; ++d)
        if (Device& dev = devices[(size_t)d]; dev.type == DeviceType::photocell)
        {
            dev.lightState = 0.0;
            dev.conductance = 1.0 / topology.photocells[(size_t)dev.photocellModel].darkOhms;
        }
    history.fill (0.0);
    portVolts.fill (0.0);
    linkWeighingVolts.fill (0.0);
    portCurrents.fill (0.0);
    portLoopGain.fill (0.0);
    operatingPoint.fill (0.0);
    unconvergedSamples = 0;
    previousOpen = KeptOpenVolts::none;
    iterationCount = 0;

    if (! valid)
        return;
    ++operatingPointSearches;
    companion = trapezoidal;
    dampedNext = false;
    dampedAfterNext = false;
    if (! updateMatrices (0.0, reductions[trapezoidal]))
    {
        valid = false;
        return;
    }
    splitRefused = false;
    splitPause = 0;
    buildGroups();
    // A chord pause left from the last run would change which iterations the next samples take.
    for (auto& solver : groupSolvers)
        solver.chordHold = 0;
    // So would a wide group's drives kept for its linear start.
    driveBefore.fill (0.0);
    driveBeforeThat.fill (0.0);
    driveShiftedAt.fill (0.0);

    bool found = false;
    PortArray openVolts {};
    if (topology.initialValues.empty())
    {
        // Source stepping: ramp supply and DC inputs up in 20 steps, each starting from the last.
        bool stepConverged = false;
        for (int j = 1; j <= 20; ++j)
        {
            const double weight = j / 20.0;
            for (int p = 0; p < portCount; ++p)
            {
                const LinearProduct& fromSources = reductions[trapezoidal].portFromSources;
                double v = fromSources.coefficient (3, p);
                for (int i = 0; i < 3; ++i)
                    v += dcInputs[(size_t)i] * fromSources.coefficient (i, p);
                openVolts[(size_t)p] = weight * v;
            }
            stepConverged = solvePorts (openVolts, 200);
        }
        found = stepConverged;
        for (int p = 0; p < portCount; ++p)
            found = found && finite (portVolts[(size_t)p]);
    }

    found = found && lightPhotocellsAtOperatingPoint (openVolts);
    startTablesInUse = true;
    refreshRoutedSample();

    if (found)
    {
        powerOnRemaining = powerOnLength = 0;
        portVoltsAtStart = portVoltsBeforeStart = portVolts;
        lastConverged = false;
        // The direct-current solution is still in place: the search does not touch the network.
        const int portColumn = 4 + reactiveCount;
        for (int node = 0; node < topology.nodes; ++node)
        {
            double v = solutionVolts (node, 0);
            for (int i = 0; i < 3; ++i)
                v += dcInputs[(size_t)i] * solutionVolts (node, 1 + i);
            for (int p = 0; p < portCount; ++p)
                v += solutionVolts (node, portColumn + p) * portCurrents[(size_t)p];
            operatingPoint[(size_t)node] = v;
        }
        // Where the two readings part by more than a microvolt, the node hangs on a device alone and the
        // tangent network's reading is the one that holds; elsewhere the network's reading stands.
        std::array<double, maxNodes> tangent {};
        if (solveOperatingPointNodes (tangent))
            for (int node = 0; node < topology.nodes; ++node)
                if (std::abs (tangent[(size_t)node] - operatingPoint[(size_t)node]) > 1e-6)
                    operatingPoint[(size_t)node] = tangent[(size_t)node];
    }
    else
    {
        powerOnRemaining = powerOnLength = std::max (1, (int)(sampleRate * 0.01));
        portVolts.fill (0.0);
        portCurrents.fill (0.0);
        portVoltsAtStart.fill (0.0);
        portVoltsBeforeStart.fill (0.0);
        lastConverged = false;
        updatePhotocells (0.0);
    }

    probeVolts = getOperatingPoint (topology.probe);

    linkWeighingVolts = portVolts;
    if (! updateCompanions())
    {
        valid = false;
        return;
    }

    // A capacitor's trapezoidal companion is i_n = G v_n - h_n with G = 2C/T, and the next step needs
    // h = G v_n + i_n = 2 G v_n - h_n: gain 2G and decay -1. A sample taken in two half steps ends on the
    // half-step companion (conductance 4C/T), and its own gains carry the state into the next full step.
    // A damped sample's capacitor companion is BDF2's, i = G' v - h' with G' = 3C/(2T) = 3G/4 and
    // h' = C (4 v[n] - v[n-1]) / (2T) = G v[n] - G v[n-1] / 4 from the volts across alone; the next step's
    // h = G v + i = (G + G') v - h'. Its inductors step as in any other sample.
    const double c = 2.0 * sampleRate;
    for (int i = 0; i < 3; ++i)
        previousInputs[(size_t)i] = dcInputs[(size_t)i];
    previousSupply = powerOnLength > 0 ? 0.0 : 1.0;
    for (int k = 0; k < reactiveCount; ++k)
    {
        const int elementIndex = reactiveElements[(size_t)k];
        const Element& e = topology.elements[(size_t)elementIndex];
        double v0 = getOperatingPoint (e.a) - getOperatingPoint (e.b);
        if (powerOnLength > 0)
            for (const auto& initial : topology.initialValues)
                if (initial.element == elementIndex)
                    v0 = initial.value;

        auto rule = [&] (Companion now, double gain, double decay)
        {
            historyGain[(size_t)now][(size_t)k] = gain;
            historyDecay[(size_t)now][(size_t)k] = decay;
        };
        acrossKept[0][(size_t)k] = v0;
        acrossKept[1][(size_t)k] = v0;
        // Half steps: the state is h = K v + i with K the companion conductance of the step it feeds.
        if (e.kind == ElementKind::capacitor)
        {
            const double full = c * e.value;
            toHalf[(size_t)k] = full;
            halfGain[(size_t)k] = 4.0 * full;
            halfDecay[(size_t)k] = -1.0;
            rule (halfStep, 3.0 * full, -1.0);
            rule (trapezoidal, 2.0 * full, -1.0);
            rule (backwardDifference, 1.75 * full, -1.0);
            backwardKeep[(size_t)k] = 0.0;
            backwardFromLast[(size_t)k] = full;
            backwardFromBefore[(size_t)k] = -0.25 * full;
            history[(size_t)k] = full * v0;
        }
        else
        {
            const double full = 1.0 / (c * e.value);
            toHalf[(size_t)k] = -0.5 * full;
            halfGain[(size_t)k] = full;
            halfDecay[(size_t)k] = 1.0;
            rule (halfStep, 1.5 * full, 1.0);
            rule (trapezoidal, 2.0 * full, 1.0);
            rule (backwardDifference, 2.0 * full, 1.0);
            backwardKeep[(size_t)k] = 1.0;
            backwardFromLast[(size_t)k] = 0.0;
            backwardFromBefore[(size_t)k] = 0.0;
            history[(size_t)k] = v0 - full * v0;
        }
    }
    // The rest's sources as the last sample's open volts, owed until a solve asks for them: a first sample that leaps
    // from rest, refused, is continued from them and followed across its folds as any later sample is, where without
    // them its continuation was one step from the same start and no fold was followed. A group of four transistors and
    // two small-junction pairs stepped from rest to 2.5 V ended that sample unconverged after 558 evaluations, every
    // fallback of the group failing; the same step taken after a few samples at rest converged. Where the supply
    // powers on, the ports start from zero, which is no solution at the rest's sources: none there.
    if (powerOnLength == 0)
    {
        const auto before = (size_t)(1 - openVoltsNow);
        owedOpenInputs[before] = { previousInputs[0], previousInputs[1], previousInputs[2], previousSupply };
        owedOpenHistory[before] = history;
        previousOpen = KeptOpenVolts::owed;
    }
    // With the couplings the samples read the tables with, which the companions just set.
    anchorStartTables();
}

bool NonlinearCircuit::lightPhotocellsAtOperatingPoint (const PortArray& openVolts)
{
    // The search runs with the cells dark; their light follows the LED currents it finds, and lit cells move
    // the point again. Light them and solve again until the light holds: a cell whose LED does not see it
    // (a vibe's lamp is driven by its oscillator alone) needs one more search.
    bool converged = true;
    for (int pass = 0; pass < 8; ++pass)
    {
        bool moved = false;
        for (int k = 0; k < photocellCount; ++k)
        {
            const double light = lampTarget (k);
            const double lit = devices[(size_t)photocellDevices[(size_t)k]].lightState;
            moved = moved || std::abs (light - lit) > 1e-9 * std::abs (light);
        }
        updatePhotocells (0.0);
        if (! moved)
            return converged;
        converged = solvePorts (openVolts, 200);
        for (int p = 0; p < portCount; ++p)
            converged = converged && finite (portVolts[(size_t)p]);
        if (! converged)
            return false;
    }
    return converged;
}

bool NonlinearCircuit::solveOperatingPointNodes (std::array<double, maxNodes>& nodes)
{
    // The node voltages follow from the ports' currents through the network (nodeFromPorts), but a node whose
    // only DC path runs through a device, as a JFET drain behind a coupling capacitor, sees the 1e-12 S that
    // keeps the matrix regular: 1e12 ohms, so a current within the search's tolerance moves it by volts. As
    // SPICE does, solve the network once more with every device as its tangent at the ports' solution
    // (i = I + dI/dv (v - V)), where that drain is tied to its source by the channel's conductance.
    stampNetwork (0.0, 0.0, 4);
    const int n = unknownCount;
    auto g = [this] (int row, int column) -> double& { return mnaRow (row)[column]; };
    auto b = [this] (int row, int column) -> double& { return solutionRow (row)[column]; };
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            b (i, 0) += dcInputs[(size_t)k] * b (i, 1 + k);

    PortArray currents {};
    DerivativeRows slopes {};
    for (int d = 0; d < deviceCount; ++d)
        laws::evaluate (devices[(size_t)d], portVolts, currents, slopes);

    auto index = [this] (int node) { return node >= 0 && node < topology.nodes ? nodeIndex[(size_t)node] : -1; };
    for (int p = 0; p < portCount; ++p)
    {
        const int into = index (ports[(size_t)p].currentInto), outOf = index (ports[(size_t)p].currentOutOf);
        if (into < 0 && outOf < 0)
            continue;
        const int first = portFirst[(size_t)p];
        double constant = currents[(size_t)p];
        for (int m = 0; m < portWidth[(size_t)p]; ++m)
        {
            const double slope = slopes[(size_t)p][(size_t)m];
            if (slope == 0.0)
                continue;
            const Port& by = ports[(size_t)(first + m)];
            constant -= slope * portVolts[(size_t)(first + m)];
            // The port current enters `into` and leaves `outOf`; its tangent moves to the left-hand side.
            for (const auto& [row, sign] : { std::pair { into, 1.0 }, std::pair { outOf, -1.0 } })
            {
                if (row < 0)
                    continue;
                if (const int plus = index (by.voltagePlus); plus >= 0)
                    g (row, plus) -= sign * slope;
                if (const int minus = index (by.voltageMinus); minus >= 0)
                    g (row, minus) += sign * slope;
            }
        }
        if (into >= 0)
            b (into, 0) += constant;
        if (outOf >= 0)
            b (outOf, 0) -= constant;
    }

    if (! eliminate (1))
        return false;
    for (int node = 0; node < topology.nodes; ++node)
    {
        const double v = solutionVolts (node, 0);
        if (! finite (v))
            return false;
        nodes[(size_t)node] = v;
    }
    return true;
}

NonlinearCircuit::Snapshot NonlinearCircuit::snapshot() const
{
    Snapshot s;
    s.history = history;
    s.portVolts = portVolts;
    s.portVoltsAtStart = portVoltsAtStart;
    s.portVoltsBeforeStart = portVoltsBeforeStart;
    s.portCurrents = portCurrents;
    for (int d = 0; d < deviceCount; ++d)
        s.lightStates[(size_t)d] = devices[(size_t)d].lightState;
    s.lastConverged = lastConverged;
    s.dampedNext = dampedNext;
    s.dampedAfterNext = dampedAfterNext;
    s.portLoopGain = portLoopGain;
    s.previousAcross = acrossKept[(size_t)acrossNow];
    s.acrossBefore = acrossKept[(size_t)(1 - acrossNow)];
    s.previousInputs = previousInputs;
    s.previousSupply = previousSupply;
    s.junctionVolts = junctionVolts;
    s.junctionCurrents = junctionCurrents;
    s.junctionSlopes = junctionSlopes;
    return s;
}

void NonlinearCircuit::restore (const Snapshot& s)
{
    forgetPathChecks();
    portDrive.fill (nan);
    for (auto& starts : switchStarts)
        starts.clear();
    linearStepsOwe = false;
    history = s.history;
    portVolts = s.portVolts;
    portVoltsAtStart = s.portVoltsAtStart;
    portVoltsBeforeStart = s.portVoltsBeforeStart;
    portCurrents = s.portCurrents;
    lastConverged = s.lastConverged;
    companion = trapezoidal;
    dampedNext = s.dampedNext;
    dampedAfterNext = s.dampedAfterNext;
    portLoopGain = s.portLoopGain;
    acrossKept[(size_t)acrossNow] = s.previousAcross;
    acrossKept[(size_t)(1 - acrossNow)] = s.acrossBefore;
    previousInputs = s.previousInputs;
    previousSupply = s.previousSupply;
    junctionVolts = s.junctionVolts;
    junctionCurrents = s.junctionCurrents;
    junctionSlopes = s.junctionSlopes;
    for (int g = 0; g < groupCount; ++g)
    {
        groupSolvers[(size_t)g].factored = false;
        groupSolvers[(size_t)g].chordHold = 0;
    }
    previousOpen = KeptOpenVolts::none;
    powerOnRemaining = 0;
    // The conductances below are the curve's own, as after a reset: the followers start again from them.
    for (auto& follower : photocellFollowers)
        follower.reset();

    for (int d = 0; d < deviceCount; ++d)
    {
        Device& dev = devices[(size_t)d];
        dev.lightState = s.lightStates[(size_t)d];
        if (dev.type == DeviceType::photocell)
            dev.conductance = 1.0
                / laws::photocellOhms (topology.photocells[(size_t)dev.photocellModel], dev.lightState);
    }
}

} // namespace talvik::dsp::circuit
