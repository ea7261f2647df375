#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace talvik::dsp::circuit
{

using laws::finite;

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();
// Groups of more ports than this may be split where their links are weaker than weakLinkGain (coupling
// times slope): a JFET gate's leakage on a 470 kOhm bias line is 1e-8. An OTA compressor's 11-port group
// is split as well, at its operating point where the amplifier and the detector diode are off: its parts
// settle within the sweeps and play with no unconverged sample at any quality.
constexpr int largestUnsplitGroup = 10;
constexpr double weakLinkGain = 1e-4;
// Sweeps over the groups of a split before its links count as unsettled, and samples after a refused
// split before the groups are split again. A refusal costs its sweeps and a whole solve, as much as some
// 20 whole samples, and the links that refuse a split (a compressor's attack, a phaser's oscillator
// flipping) stay strong for a few milliseconds: a pause of 0.1 s kept the compressors whole for more than
// half of a plucked phrase, and pauses of 1 to 10 ms took 2 to 7 % fewer instructions, evenly enough.
constexpr int splitSweeps = 6;
constexpr int splitPauseSamples = 192;
// A drive that moved by less than this share of its port's step tolerance moves the group's solution by
// less than a step the whole group's Newton iteration would stop on (the diagonal of its Jacobian is 1 or
// more at a port whose step is judged by volts), so the group is not solved again.
constexpr double driveSlack = 1.0;
// Fallback chains after a win of the zero start that try it first.
constexpr int zeroStartChains = 4;
} // namespace

// Port groups: which device ports must be solved together, in which order, and what is tried when the
// plain Newton iteration of a group fails.

void NonlinearCircuit::buildGroups()
{
    const int count = deviceCount;
    auto& depends = scratch->groupBuild.depends;
    depends = {};

    auto closure = [count] (std::array<std::array<bool, maxDevices>, maxDevices>& m)
    {
        for (int k = 0; k < count; ++k) // Warshall
            for (int i = 0; i < count; ++i)
                if (m[(size_t)i][(size_t)k])
                    for (int j = 0; j < count; ++j)
                        if (m[(size_t)k][(size_t)j])
                            m[(size_t)i][(size_t)j] = true;
    };

    // The slopes at the last operating point weigh each link: K entry times the largest slope of the current it
    // carries. Weighed at the running state, a knob turned on a loud attack (a compressor's detector conducting
    // hard) left links uncut that stay weak for the rest of the note, and its whole group took fallback chains
    // of hundreds of iterations a sample until the next reset.
    PortArray currents {};
    DerivativeRows slopes {};
    for (int d = 0; d < count; ++d)
        laws::evaluate (devices[(size_t)d], linkWeighingVolts, currents, slopes);
    auto& linkGain = scratch->groupBuild.linkGain;
    linkGain = {};

    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j)
        {
            if (i == j)
            {
                depends[(size_t)i][(size_t)j] = true;
                continue;
            }
            const Device& di = devices[(size_t)i];
            const Device& dj = devices[(size_t)j];
            bool linked = false;
            double gain = 0.0;
            for (int p = di.firstPort; p < di.firstPort + di.width; ++p)
                for (int q = dj.firstPort; q < dj.firstPort + dj.width; ++q)
                {
                    if (! portReads (p, q))
                        continue;
                    const double k = std::abs (reductions[trapezoidal].portCoupling[(size_t)p][(size_t)q]);
                    linked = true;
                    for (int m = 0; m < dj.width; ++m)
                        gain = std::max (gain, k * std::abs (slopes[(size_t)q][(size_t)m]));
                    if (! finite (gain))
                        gain = inf;
                }
            depends[(size_t)i][(size_t)j] = linked;
            linkGain[(size_t)i][(size_t)j] = gain;
        }
    auto& direct = scratch->groupBuild.direct;
    direct = depends;
    closure (depends);
    auto& whole = scratch->groupBuild.whole;
    whole = depends;

    // A large group whose parts are linked only through currents that barely move (a junction held off, as
    // the gates of a phaser's JFETs on their shared bias line) is solved part by part, upstream first; the
    // links cut are settled by further sweeps in solvePorts, which solves the whole group again if they
    // do not settle.
    // A phaser's chain stays one group though its all-pass stages feed forward: its mixer's summing node joins the
    // input buffer's branch to the last stage's through the node's resistors. Cutting the links that run through the
    // node alone (1.4 % of their coupling is left past the mixer's own stage) parts it into groups of 1 to 6 ports,
    // and was tried and dropped. With the mixer's stage solved last, the buffer saw the node open until the next
    // sweep: 3.3 sweeps a sample, phase-script 48,900 instructions a solver sample where the whole group takes 25,300.
    // With the mixer's stage solved beside the buffer, holding the node, one sweep a sample settled it (the mixer
    // reads the last stage across the cut), but the buffer's 6-port group fails its chord steps on nine samples in ten
    // and took two Newton attempts a sample: 26,300, even with the groups whose drive had not moved left unsolved in
    // the sweeps. phase-block's regeneration resistor joins the last stage to the buffer by itself, at a loop gain of
    // about a half.
    auto& cut = scratch->groupBuild.cut;
    cut = {};
    bool anyCut = false;
    if (splitAllowed && ! splitRefused)
    {
        std::array<int, maxDevices> componentPorts {};
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j)
                if (depends[(size_t)i][(size_t)j] && depends[(size_t)j][(size_t)i])
                    componentPorts[(size_t)i] += devices[(size_t)j].width;
        auto& strong = scratch->groupBuild.strong;
        strong = {};
        for (int i = 0; i < count; ++i)
            strong[(size_t)i][(size_t)i] = true;
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j)
            {
                if (i == j || ! direct[(size_t)i][(size_t)j])
                    continue;
                const bool sameLargeGroup = componentPorts[(size_t)i] > largestUnsplitGroup
                    && depends[(size_t)i][(size_t)j] && depends[(size_t)j][(size_t)i];
                if (sameLargeGroup && linkGain[(size_t)i][(size_t)j] < weakLinkGain)
                {
                    cut[(size_t)i][(size_t)j] = true;
                    anyCut = true;
                }
                else
                    strong[(size_t)i][(size_t)j] = true;
            }
        if (anyCut)
        {
            closure (strong);
            depends = strong;
        }
    }

    std::array<int, maxDevices> key {};
    std::array<int, maxDevices> order {};
    for (int i = 0; i < count; ++i)
    {
        order[(size_t)i] = i;
        key[(size_t)i] = (int)std::count (depends[(size_t)i].begin(), depends[(size_t)i].begin() + count, true);
    }
    // A stable insertion sort: std::stable_sort may allocate, and this runs on the audio thread when a
    // knob changes.
    for (int i = 1; i < count; ++i)
    {
        const int device = order[(size_t)i];
        int j = i;
        for (; j > 0 && key[(size_t)order[(size_t)j - 1]] > key[(size_t)device]; --j)
            order[(size_t)j] = order[(size_t)j - 1];
        order[(size_t)j] = device;
    }

    std::array<bool, maxDevices> placed {};
    int placedCount = 0;
    groupCount = 0;
    for (int s = 0; s < count; ++s)
    {
        const int head = order[(size_t)s];
        if (placed[(size_t)head])
            continue;
        groupDeviceStart[(size_t)groupCount] = placedCount;
        for (int t = s; t < count; ++t)
        {
            const int other = order[(size_t)t];
            if (! placed[(size_t)other] && depends[(size_t)other][(size_t)head] && depends[(size_t)head][(size_t)other])
            {
                placed[(size_t)other] = true;
                groupDevices[(size_t)placedCount++] = other;
            }
        }
        ++groupCount;
    }
    groupDeviceStart[(size_t)groupCount] = placedCount;

    // Groups that a cut link makes read the currents of a group solved after them.
    std::array<int, maxDevices> deviceGroup {};
    for (int g = 0; g < groupCount; ++g)
        for (int k = groupDeviceStart[(size_t)g]; k < groupDeviceStart[(size_t)g + 1]; ++k)
            deviceGroup[(size_t)groupDevices[(size_t)k]] = g;
    groupReadsLater.fill (false);
    groupWhole.fill (true);
    for (int i = 0; i < count && anyCut; ++i)
        for (int j = 0; j < count; ++j)
            if (whole[(size_t)i][(size_t)j] && whole[(size_t)j][(size_t)i]
                && deviceGroup[(size_t)j] != deviceGroup[(size_t)i])
                groupWhole[(size_t)deviceGroup[(size_t)i]] = false;
    splitActive = false;
    for (int i = 0; i < count && anyCut; ++i)
        for (int j = 0; j < count; ++j)
            if (cut[(size_t)i][(size_t)j] && deviceGroup[(size_t)j] > deviceGroup[(size_t)i])
            {
                groupReadsLater[(size_t)deviceGroup[(size_t)i]] = true;
                splitActive = true;
            }

    int offset = 0;
    halvesFromEnd.fill (0);
    anyHalvesFromEnd = false;
    for (int gi = 0; gi < groupCount; ++gi)
    {
        const size_t g = (size_t)gi;
        int n = 0;
        for (int k = groupDeviceStart[g]; k < groupDeviceStart[g + 1]; ++k)
        {
            const Device& dev = devices[(size_t)groupDevices[(size_t)k]];
            for (int p = dev.firstPort; p < dev.firstPort + dev.width; ++p)
            {
                groupPorts[g][(size_t)n++] = p;
                portGroup[(size_t)p] = gi;
            }
        }
        groupSize[g] = n;
        // By size until the lanes choose (buildTransistorLanes): a solve before then takes kernels of its size.
        groupKernel[g] = n <= 18 ? n : 0;
        groupPortsInRow[g] = true;
        for (int k = 0; k < n; ++k)
            groupPortsInRow[g] = groupPortsInRow[g] && groupPorts[g][(size_t)k] == groupPorts[g][0] + k;
        groupDeviceFirsts[g] = {};
        if (groupPortsInRow[g])
            for (int k = 0; k < n; ++k)
                if (const int p = groupPorts[g][(size_t)k]; portFirst[(size_t)p] == p)
                    groupDeviceFirsts[g][(size_t)(portWidth[(size_t)p] - 1)] |= 1u << k;
        groupPlaceStart[g + 1] = groupPlaceStart[g] + n;
        for (int k = 0; k < n; ++k)
        {
            placeTolerance[(size_t)(groupPlaceStart[g] + k)] = portTolerance[(size_t)groupPorts[g][(size_t)k]];
            placeResidualTolerance[(size_t)(groupPlaceStart[g] + k)] =
                portResidualTolerance[(size_t)groupPorts[g][(size_t)k]];
        }
        groupOffset[g] = offset;
        // A two-port device alone in its group: its halves start at the whole step's solution (solveInHalves).
        if (n == 2 && groupDeviceStart[g + 1] - groupDeviceStart[g] == 1)
            for (int k = 0; k < n; ++k)
            {
                halvesFromEnd[(size_t)groupPorts[g][(size_t)k]] = -1;
                anyHalvesFromEnd = true;
            }
        // Every companion rule leaves the same sparsity, hence the same groups.
        for (auto& reduction : reductions)
            for (int s = 0; s < n; ++s)
                for (int m = 0; m < n; ++m)
                    reduction.groupCoupling[(size_t)(offset + s * n + m)] =
                        reduction.portCoupling[(size_t)groupPorts[g][(size_t)m]][(size_t)groupPorts[g][(size_t)s]];
        for (int j = 0; j < n; ++j)
        {
            bool couples = false;
            for (const auto& reduction : reductions)
                for (int k = 0; k < n; ++k)
                    couples = couples || reduction.groupCoupling[(size_t)(offset + j * n + k)] != 0.0;
            portCouples[(size_t)groupPorts[g][(size_t)j]] = couples;
        }
        // The JFET gates whose volts no current of the group but their own moves (see newtonAttemptOf).
        groupFreeGates[g] = 0;
        for (int k = 0; k < n && n >= wideDrivesFrom; ++k)
        {
            const int p = groupPorts[g][(size_t)k];
            if (devices[(size_t)portDevice[(size_t)p]].type != DeviceType::jfet || portFirst[(size_t)p] != p)
                continue;
            bool free = true;
            for (const auto& reduction : reductions)
                for (int j = 0; j < n; ++j)
                    free = free && (j == k || reduction.groupCoupling[(size_t)(offset + j * n + k)] == 0.0);
            if (free)
                groupFreeGates[g] |= 1u << k;
        }
        // Where each port's column of the Newton matrix can carry (BorderedChain): its device's currents' couplings,
        // each over a share of the largest of its own, under any companion rule. The couplings that an op-amp's
        // output leaves at ports it does not reach are the round-off of the linear network's zeros, 1e-17 to 1e-15
        // of their row's largest; at 1e-12 of it, such an entry moves the matrix's column by no more than the dense
        // factorisation's own roundOff passes over.
        for (int k = 0; k < n; ++k)
        {
            placeColumnRows[(size_t)(groupPlaceStart[g] + k)] = 1u << k;
            placeRowColumns[(size_t)(groupPlaceStart[g] + k)] = 1u << k;
        }
        for (int k = 0; k < n; ++k)
        {
            const int p = groupPorts[g][(size_t)k];
            const int first = k - (p - portFirst[(size_t)p]);
            const int width = devices[(size_t)portDevice[(size_t)p]].width;
            for (const auto& reduction : reductions)
                for (int j = first; j < first + width; ++j)
                {
                    const double* row = reduction.groupCoupling.data() + offset + j * n;
                    double largest = 0.0;
                    for (int i = 0; i < n; ++i)
                        largest = std::max (largest, std::abs (row[i]));
                    for (int i = 0; i < n; ++i)
                        if (! (std::abs (row[i]) <= chainRoundOff * largest))
                        {
                            placeColumnRows[(size_t)(groupPlaceStart[g] + k)] |= 1u << i;
                            placeRowColumns[(size_t)(groupPlaceStart[g] + i)] |= 1u << k;
                        }
                }
        }
        offset += n * n;
    }

    // The ports outside each port's group, in port order, whose currents drive it (a group that holds every
    // port, as a phaser's, has none to visit).
    for (auto& reduction : reductions)
    {
        int term = 0;
        for (int p = 0; p < portCount; ++p)
        {
            reduction.driveTermStart[(size_t)p] = term;
            const auto& coupling = reduction.portCoupling[(size_t)p];
            for (int q = 0; q < portCount; ++q)
                if (portGroup[(size_t)q] != portGroup[(size_t)p] && coupling[(size_t)q] != 0.0)
                    reduction.driveTerms[(size_t)term++] = { coupling[(size_t)q], q };
        }
        reduction.driveTermStart[(size_t)portCount] = term;
        int merged = 0, mergedCouplings = 0;
        for (int g = 0; g < groupCount; ++g)
        {
            reduction.mergedStart[(size_t)g] = merged;
            reduction.mergedCouplingStart[(size_t)g] = mergedCouplings;
            const int n = groupSize[(size_t)g];
            if (n < 2 || (n > maxMergedPorts && n < wideDrivesFrom))
                continue;
            const auto& members = groupPorts[(size_t)g];
            for (int q = 0; q < portCount; ++q)
            {
                bool read = false;
                for (int j = 0; j < n; ++j)
                    read = read || reduction.portCoupling[(size_t)members[(size_t)j]][(size_t)q] != 0.0;
                if (portGroup[(size_t)q] == g || ! read)
                    continue;
                for (int j = 0; j < n; ++j)
                    reduction.mergedCouplings[(size_t)mergedCouplings++] =
                        reduction.portCoupling[(size_t)members[(size_t)j]][(size_t)q];
                reduction.mergedPorts[(size_t)merged++] = q;
            }
        }
        reduction.mergedStart[(size_t)groupCount] = merged;
    }
    for (int g = 0; g < groupCount; ++g)
    {
        const int first = groupPorts[(size_t)g][0], end = first + groupSize[(size_t)g];
        bool alone = groupPortsInRow[(size_t)g];
        for (const auto& reduction : reductions)
            alone = alone && reduction.driveTermStart[(size_t)first] == reduction.driveTermStart[(size_t)end];
        groupDrivenAlone[(size_t)g] = alone;
        bool junctions = groupPortsInRow[(size_t)g];
        for (int k = 0; k < groupSize[(size_t)g]; ++k)
        {
            const Device& device = devices[(size_t)portDevice[(size_t)(first + k)]];
            junctions = junctions
                && (device.type == DeviceType::bjt || device.type == DeviceType::diode
                    || device.type == DeviceType::diodePair)
                && std::abs (device.polarity) == 1.0;
        }
        groupJunctionSteps[(size_t)g] = junctions;
    }
    // Every companion rule leaves the same couplings exactly zero.
    portsToSettleCount = 0;
    const auto& terms = reductions[trapezoidal];
    for (int p = 0; p < portCount; ++p)
    {
        bool readsLater = false;
        for (int k = terms.driveTermStart[(size_t)p]; k < terms.driveTermStart[(size_t)p + 1]; ++k)
            readsLater = readsLater || portGroup[(size_t)terms.driveTerms[(size_t)k].port] > portGroup[(size_t)p];
        if (portUnread[(size_t)p] && readsLater)
            portsToSettle[(size_t)portsToSettleCount++] = p;
    }

    for (int g = 0; g < groupCount; ++g)
    {
        int diodes = 0, others = 0;
        bool kneeless = false;
        for (int k = groupDeviceStart[(size_t)g]; k < groupDeviceStart[(size_t)g + 1]; ++k)
        {
            const DeviceType type = devices[(size_t)groupDevices[(size_t)k]].type;
            diodes += laws::isDiode (type) ? 1 : 0;
            others += type != DeviceType::jfet && ! laws::isDiode (type) ? 1 : 0;
            // A photocell's law is linear within a sample (its light moves between samples): it bends nowhere.
            kneeless = kneeless
                || ! (laws::isDiode (type) || type == DeviceType::bjt || type == DeviceType::railLimiter
                      || type == DeviceType::photocell);
        }
        groupDiodeAheadOfJfets[(size_t)g] = diodes == 1 && others == 0;
        groupForwardActive[(size_t)g] = isForwardActiveGroup (g);
        if (groupForwardActive[(size_t)g])
            findCollectorBounds (g);
        groupBendsWithoutKnee[(size_t)g] = kneeless;
        groupExternalOta[(size_t)g] = -1;
        for (int k = groupDeviceStart[(size_t)g]; k < groupDeviceStart[(size_t)g + 1]; ++k)
            if (devices[(size_t)groupDevices[(size_t)k]].type == DeviceType::ota
                && devices[(size_t)groupDevices[(size_t)k]].externalBias)
                groupExternalOta[(size_t)g] = groupDevices[(size_t)k];
    }
    if (wideRootProofs)
    {
        wideRootProofs->pendingCount = 0;
        wideRootProofs->walking = false;
    }
    for (int g = 0; g < groupCount; ++g)
        for (size_t rule = 0; rule < reductions.size(); ++rule)
        {
            groupOneRoot[rule][(size_t)g] = groupSize[(size_t)g] > maxOneRootPorts ? findsWideRoot (g, (int)rule)
                                                                                   : findsOneRoot (g, reductions[rule]);
            groupTabledTransistor[rule][(size_t)g] = isTabledTransistor (g, rule);
            findTabledTransistorTerms (g, rule);
            groupJunctionThenJfet[rule][(size_t)g] = isJunctionThenJfet (g, rule);
            if (groupJunctionThenJfet[rule][(size_t)g])
                junctionJfetTerms[rule][(size_t)g] = findJunctionJfetTerms (g, rule);
            findJfetBesideCell (g, rule);
            groupLoneJfet[rule][(size_t)g] = isLoneJfet (g, rule);
            if (rule == (size_t)trapezoidal)
                groupSwitchTable[(size_t)g] = groupDeviceStart[(size_t)g + 1] - groupDeviceStart[(size_t)g] == 1
                    && switchTableIndex[(size_t)groupDevices[(size_t)groupDeviceStart[(size_t)g]]] >= 0
                    && groupOneRoot[rule][(size_t)g];
            groupLoneOta[rule][(size_t)g] = isLoneOta (g, reductions[rule]);
            groupExternalOtaReach[rule][(size_t)g] = groupOneRoot[rule][(size_t)g]
                ? 0.0
                : findExternalOtaReach (g, reductions[rule]);
            groupSeriesNode[rule][(size_t)g] = findSeriesNode (g, rule);
        }
    if (rootProofSetsPerBlock == RootProofWalk::unbounded)
        advanceWideRoots (RootProofWalk::unbounded);
    for (int rule = 0; rule < companionCount; ++rule)
        listWatchedPorts (rule);

    for (auto& solver : groupSolvers)
    {
        solver.factored = false;
        solver.zeroStartFirst = 0;
        solver.forwardActiveRule = -1;
        solver.chainPlaces = 0;
    }
    for (auto& placement : placements)
        placement.key = noPlacement;
    buildCores();
    buildHeldTransistors();
    buildTransistorLanes();
    findGroupRoutes();
    findForeseenEdges();
}

bool NonlinearCircuit::portReads (int to, int from) const
{
    const Device& dev = devices[(size_t)portDevice[(size_t)from]];
    // An OTA's input and a JFET's gate without leakage draw no current.
    if (from == dev.firstPort
        && (dev.type == DeviceType::ota || (dev.type == DeviceType::jfet && ! (dev.saturationCurrent > 0.0))))
        return false;
    if (portUnread[(size_t)to])
        return false;
    return std::abs (reductions[trapezoidal].portCoupling[(size_t)to][(size_t)from]) > 1e-6;
}

std::array<bool, NonlinearCircuit::maxDevices> NonlinearCircuit::findTabledDevices()
{
    // A start table serves a port only in a small group: a one-port device alone, a junction beside one device (a rail
    // clamp, an op-amp's gain stage) or beside JFETs, a rail clamp beside its gain stage alone, a transistor alone; and
    // a group's core leaves out its rail clamps and diodes held off. Tables of every other port would take memory and
    // never be read (a fuzz's transistors, joined by their feedback, some 390 KiB). The groups follow the couplings the
    // controls set and change on the audio thread, where no table may be allocated: they are found here at the
    // controls' ends as well as at their given positions, a device tabled where any of these leaves it so. A setting
    // between them that would leave a device alone where none of these does still plays: its group is solved by
    // Newton's steps. A group of more than largestUnsplitGroup ports may be split at its weak links, which the running
    // state decides, and keeps every table.
    std::array<bool, maxDevices> tabled {};
    if (! valid)
        return tabled;
    const auto given = controls;
    const bool anyControl = std::find (controlsRead.begin(), controlsRead.end(), true) != controlsRead.end();
    const int settings = anyControl ? 3 : 1;
    const int count = deviceCount;
    for (int setting = 0; setting < settings; ++setting)
    {
        if (setting > 0)
            controls.fill (setting == 1 ? 0.0f : 1.0f);
        if (! updateMatrices (sampleRate, reductions[trapezoidal]))
            continue;
        std::array<std::array<bool, maxDevices>, maxDevices> joined {};
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j)
            {
                const Device& di = devices[(size_t)i];
                const Device& dj = devices[(size_t)j];
                bool linked = i == j;
                for (int p = di.firstPort; p < di.firstPort + di.width && ! linked; ++p)
                    for (int q = dj.firstPort; q < dj.firstPort + dj.width && ! linked; ++q)
                        linked = portReads (p, q);
                joined[(size_t)i][(size_t)j] = linked;
            }
        for (int k = 0; k < count; ++k) // Warshall
            for (int i = 0; i < count; ++i)
                if (joined[(size_t)i][(size_t)k])
                    for (int j = 0; j < count; ++j)
                        joined[(size_t)i][(size_t)j] = joined[(size_t)i][(size_t)j] || joined[(size_t)k][(size_t)j];

        for (int i = 0; i < count; ++i)
        {
            int groupPortCount = 0, others = 0, stages = 0;
            for (int j = 0; j < count; ++j)
            {
                if (! (joined[(size_t)i][(size_t)j] && joined[(size_t)j][(size_t)i]))
                    continue;
                groupPortCount += devices[(size_t)j].width;
                const DeviceType type = devices[(size_t)j].type;
                stages += type == DeviceType::opampStage ? 1 : 0;
                const bool leftOut = type == DeviceType::railLimiter || type == DeviceType::diode;
                if (j != i && ! (leftOut || (type == DeviceType::jfet && devices[(size_t)i].type != DeviceType::bjt)))
                    ++others;
            }
            const Device& device = devices[(size_t)i];
            const bool alone = groupPortCount == device.width;
            bool serves = groupPortCount > largestUnsplitGroup;
            switch (device.type)
            {
                case DeviceType::bjt: serves = serves || others == 0; break;
                case DeviceType::diode:
                case DeviceType::diodePair:
                case DeviceType::unequalPair: serves = serves || others <= 1; break;
                // Never in a core: a clamp is left out of every one. Beside its gain stage alone it is answered at
                // each of the stage's currents (answerStageOnClamp).
                case DeviceType::railLimiter: serves = serves || alone || (groupPortCount == 2 && stages == 1); break;
                default: serves = false; break;
            }
            tabled[(size_t)i] = tabled[(size_t)i] || serves;
        }
    }
    controls = given;
    return tabled;
}

void NonlinearCircuit::buildTransistorLanes()
{
    // Groups and their cores alike: the cores sit after the groups, from groupCount, where groupCore names them; the
    // pairs beside a held transistor after those.
    int groups = groupCount;
    for (int g = 0; g < groupCount; ++g)
        groups = std::max (groups, groupCore[(size_t)g] + 1);
    groups = std::max (groups, heldTransistorGroupsEnd);
    int sets = 0, listed = 0, pairSets = 0, jfetSets = 0, stageSets = 0, otaSets = 0;
    // A JFET whose gate draws no current (no saturation current) writes its rows otherwise: it keeps its own law.
    auto jfetInLanes = [&] (const Device& device)
    { return device.type == DeviceType::jfet && device.saturationCurrent > 0.0; };
    // A kind of device takes lanes where a group holds two or more of it and the sets have room for them, four to a
    // set; a set of fewer repeats its last member.
    const bool lanesAtHand = laws::hasTransistorLanes();
    auto fits = [lanesAtHand] (int members, int used, size_t room)
    { return members >= 2 && lanesAtHand && used + (members + 3) / 4 <= (int)room; };
    auto pack = [] (auto& store, int& used, const std::array<int, maxDevices>& members, int memberCount, auto&& setLane)
    {
        for (int first = 0; first < memberCount; first += 4)
        {
            auto& lanes = store[(size_t)used++];
            for (int lane = 0; lane < 4; ++lane)
                setLane (lanes, lane, members[(size_t)std::min (first + lane, memberCount - 1)]);
        }
    };
    for (int g = 0; g < groups; ++g)
    {
        groupLaneStart[(size_t)g] = sets;
        groupJfetLaneStart[(size_t)g] = jfetSets;
        groupStageLaneStart[(size_t)g] = stageSets;
        groupOtaLaneStart[(size_t)g] = otaSets;
        groupLawStart[(size_t)g] = listed;
        groupPairLaneStart[(size_t)g] = pairSets;
        std::array<int, maxDevices> transistors {}, pairs {}, jfets {}, stages {}, otas {};
        int count = 0, pairCount = 0, jfetCount = 0, stageCount = 0, otaCount = 0;
        for (int k = groupDeviceStart[(size_t)g]; k < groupDeviceStart[(size_t)g + 1]; ++k)
        {
            const Device& device = devices[(size_t)groupDevices[(size_t)k]];
            if (device.type == DeviceType::bjt)
                transistors[(size_t)count++] = groupDevices[(size_t)k];
            else if (device.type == DeviceType::diodePair)
                pairs[(size_t)pairCount++] = groupDevices[(size_t)k];
            else if (jfetInLanes (device))
                jfets[(size_t)jfetCount++] = groupDevices[(size_t)k];
            else if (device.type == DeviceType::opampStage)
                stages[(size_t)stageCount++] = groupDevices[(size_t)k];
            else if (laws::otaInLanes (device))
                otas[(size_t)otaCount++] = groupDevices[(size_t)k];
        }
        // A fifth transistor would fill a set of its own, four lanes' work for one (phase-stone's buffers): it keeps
        // its own law, evaluateBjt's to the bit as each lane is.
        if (count % 4 == 1 && count > 4)
            --count;
        // So does a fifth gain stage (a phaser's output amplifier beside its four all-pass stages): its law from the
        // list, opAmpStageNearZero's as each lane is to the bit, where a set of its own called the four lanes' law.
        if (stageCount % 4 == 1 && stageCount > 4)
            --stageCount;
        const bool inLanes = fits (count, sets, transistorLanes.size());
        // A group's diode pairs take one exponential in lanes instead of one each (pi-fuzz's two clipping pairs: 10,324
        // -> 10,140 instructions a solver sample).
        const bool pairsInLanes = fits (pairCount, pairSets, diodePairLanes.size());
        // A phaser's four JFETs one by one took 410 instructions an evaluation of its chain, nearly half its laws
        // (four to a set: phase-script 18,316 -> 17,384 instructions a solver sample, phase-block 12,940 -> 12,289).
        const bool jfetsInLanes = fits (jfetCount, jfetSets, jfetLanes.size());
        const bool stagesInLanes = fits (stageCount, stageSets, stageLanes.size());
        const bool otasInLanes = fits (otaCount, otaSets, otaLanes.size());
        // The group's photocells last, one after another, where evaluateGroup takes them in one run.
        for (const bool photocells : { false, true })
        {
            if (photocells)
                groupCellStart[(size_t)g] = listed;
            for (int k = groupDeviceStart[(size_t)g]; k < groupDeviceStart[(size_t)g + 1]; ++k)
            {
                const Device& device = devices[(size_t)groupDevices[(size_t)k]];
                const bool laned = (inLanes && device.type == DeviceType::bjt
                                    && std::find (transistors.begin(), transistors.begin() + count,
                                                  groupDevices[(size_t)k])
                                        != transistors.begin() + count)
                    || (pairsInLanes && device.type == DeviceType::diodePair) || (jfetsInLanes && jfetInLanes (device))
                    || (stagesInLanes && device.type == DeviceType::opampStage
                        && std::find (stages.begin(), stages.begin() + stageCount, groupDevices[(size_t)k])
                            != stages.begin() + stageCount)
                    || (otasInLanes && laws::otaInLanes (device));
                if (! laned && (device.type == DeviceType::photocell) == photocells && listed < (int)lawDevices.size())
                    lawDevices[(size_t)listed++] = groupDevices[(size_t)k];
            }
        }
        if ((size_t)g < groupSolvers.size())
            groupSolvers[(size_t)g].cells = listed > groupCellStart[(size_t)g];
        if (pairsInLanes)
            pack (diodePairLanes, pairSets, pairs, pairCount,
                  [&] (DiodePairLanes& lanes, int lane, int index)
                  {
                      const Device& pair = devices[(size_t)index];
                      const auto l = (size_t)lane;
                      lanes.saturationCurrent[l] = pair.saturationCurrent;
                      lanes.inverseThermalVolts[l] = pair.inverseThermalVolts;
                      lanes.port[l] = pair.firstPort;
                      lanes.device[l] = index;
                  });
        if (jfetsInLanes)
            pack (jfetLanes, jfetSets, jfets, jfetCount, [&] (JfetLanes& lanes, int lane, int index)
                  { laws::setJfetLane (lanes, lane, devices[(size_t)index]); });
        if (stagesInLanes)
            pack (stageLanes, stageSets, stages, stageCount, [&] (StageLanes& lanes, int lane, int index)
                  { laws::setStageLane (lanes, lane, devices[(size_t)index]); });
        if (otasInLanes)
            pack (otaLanes, otaSets, otas, otaCount, [&] (OtaLanes& lanes, int lane, int index)
                  { laws::setOtaLane (lanes, lane, index, devices[(size_t)index]); });
        if (inLanes)
            pack (transistorLanes, sets, transistors, count,
                  [&] (TransistorLanes& lanes, int lane, int index)
                  {
                      if (lane == 0)
                          lanes.leaks = lanes.pairOnly = false;
                      laws::setLane (lanes, lane, devices[(size_t)index]);
                  });
        if (inLanes)
            transistorLanes[(size_t)sets - 1].pairOnly = count % 4 == 2 && count > 4;
    }
    groupLaneStart[(size_t)groups] = sets;
    groupJfetLaneStart[(size_t)groups] = jfetSets;
    groupStageLaneStart[(size_t)groups] = stageSets;
    groupOtaLaneStart[(size_t)groups] = otaSets;
    groupLawStart[(size_t)groups] = listed;
    groupPairLaneStart[(size_t)groups] = pairSets;
    for (int g = 0; g < groups; ++g)
    {
        const auto at = (size_t)g;
        const bool sole = groupLaneStart[at + 1] == groupLaneStart[at] + 1 && groupLawStart[at + 1] == groupLawStart[at]
            && groupPairLaneStart[at + 1] == groupPairLaneStart[at]
            && groupJfetLaneStart[at + 1] == groupJfetLaneStart[at]
            && groupStageLaneStart[at + 1] == groupStageLaneStart[at]
            && groupOtaLaneStart[at + 1] == groupOtaLaneStart[at];
        groupSoleTransistorSet[at] = sole ? groupLaneStart[at] : -1;
        groupListedOnly[at] = groupLaneStart[at + 1] == groupLaneStart[at]
            && groupPairLaneStart[at + 1] == groupPairLaneStart[at]
            && groupJfetLaneStart[at + 1] == groupJfetLaneStart[at]
            && groupStageLaneStart[at + 1] == groupStageLaneStart[at]
            && groupOtaLaneStart[at + 1] == groupOtaLaneStart[at];
        const bool soleWithPairs = groupLaneStart[at + 1] == groupLaneStart[at] + 1
            && groupPairLaneStart[at + 1] == groupPairLaneStart[at] + 1 && groupLawStart[at + 1] == groupLawStart[at]
            && groupJfetLaneStart[at + 1] == groupJfetLaneStart[at]
            && groupStageLaneStart[at + 1] == groupStageLaneStart[at]
            && groupOtaLaneStart[at + 1] == groupOtaLaneStart[at];
        groupSoleTransistorAndPairSet[at] = soleWithPairs ? groupLaneStart[at] : -1;
        groupJfetAndStageSets[at] = groupJfetLaneStart[at + 1] == groupJfetLaneStart[at] + 1
            && groupStageLaneStart[at + 1] == groupStageLaneStart[at] + 1
            && groupLaneStart[at + 1] == groupLaneStart[at] && groupPairLaneStart[at + 1] == groupPairLaneStart[at]
            && groupOtaLaneStart[at + 1] == groupOtaLaneStart[at];
        const bool noPairsOrJfets = groupPairLaneStart[at + 1] == groupPairLaneStart[at]
            && groupJfetLaneStart[at + 1] == groupJfetLaneStart[at];
        const bool transistorsAndOtas = noPairsOrJfets && groupLaneStart[at + 1] == groupLaneStart[at] + 1
            && groupOtaLaneStart[at + 1] == groupOtaLaneStart[at] + 1
            && groupStageLaneStart[at + 1] == groupStageLaneStart[at];
        const bool twoTransistorSets = noPairsOrJfets && groupLaneStart[at + 1] == groupLaneStart[at] + 2
            && groupStageLaneStart[at + 1] == groupStageLaneStart[at]
            && groupOtaLaneStart[at + 1] == groupOtaLaneStart[at];
        groupKernel[at] = groupSize[at] == 18 && transistorsAndOtas ? transistorsAndOtasKernel
            : groupSize[at] == 16 && twoTransistorSets              ? twoTransistorSetsKernel
            : groupSize[at] <= 18                                   ? groupSize[at]
                                                                    : 0;
        bool narrow = groupKernel[at] == twoTransistorSetsKernel && groupPortsInRow[at] && changesGatheredAvailable;
        for (int k = 0; narrow && k < groupSize[at]; ++k)
        {
            const auto p = (size_t)groupPorts[at][(size_t)k];
            const int place = groupPlaceStart[at] + k;
            const int first = k - ((int)p - portFirst[p]);
            narrow = portWidth[p] <= 2;
            placeFirstStep[(size_t)place] = first;
            placeSecondStep[(size_t)place] = portWidth[p] == 2 ? first + 1 : k;
            placeSecondSlope[(size_t)place] = portWidth[p] == 2 ? -1 : 0;
            const int n = groupSize[at], l = k - first, second = portWidth[p] == 2 ? first + 1 : first;
            placeFirstCoupling[(size_t)place] = first * n + k;
            placeSecondCoupling[(size_t)place] = second * n + k;
            placeFirstSlope[(size_t)place] = first * 3 + l;
            placeSecondSlopeAt[(size_t)place] = second * 3 + l;
            placeOwnSlope[(size_t)place] = k * 3 + l;
        }
        groupChangesGathered[at] = narrow;
    }
}

bool NonlinearCircuit::solveGroup (int group, const PortArray& openVolts, int maxIterations)
{
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    if (n == 0)
    {
        ++iterationCount;
        return true;
    }

    GroupWork work;
    if (n == 2)
        outsideDrives<2> (openVolts, group, gp, work.drive.data());
    else if (n == 3)
        outsideDrives<3> (openVolts, group, gp, work.drive.data());
    else if (n == 4)
        outsideDrives<4> (openVolts, group, gp, work.drive.data());
    else if (groupDrivenAlone[(size_t)group])
        // Ports in a row that no port outside the group drives (a group of every device, pi-fuzz's): the drives are
        // their open volts, copied whole (port by port, pi-fuzz 85 instructions a solver sample more).
        std::memcpy (work.drive.data(), openVolts.data() + gp[0], (size_t)n * sizeof (double));
    else
        for (int k = 0; k < n; ++k)
            work.drive[(size_t)k] = outsideDrive (openVolts, gp[(size_t)k]);

    if (groupHeldCorePlan[(size_t)group] && smallGroupStarts
            ? solveHeldCorePlan (group, work)
            : groupCore[(size_t)group] >= 0 && solveCore (group, work, maxIterations))
        return true;
    return solveGroupPastCore (group, work, maxIterations);
}

bool NonlinearCircuit::solveWideGroup (int group, const PortArray& openVolts, int maxIterations)
{
    // solveGroup for a group of wideDrivesFrom ports or more, its drives from wideDrives. Apart from solveGroup: the
    // call there cost every other group's solve two instructions more in saved registers (round-fuzz 0.4 %).
    GroupWork work;
    GroupSolver& solver = groupSolvers[(size_t)group];
    wideDrives (openVolts, group, solver.keptDrives.data(), solver.keptCurrents.data());
    solver.drivesSolve = splitSolves;
    std::copy_n (solver.keptDrives.begin(), groupSize[(size_t)group], work.drive.begin());
    const bool solved = (groupHeldCorePlan[(size_t)group] && smallGroupStarts
                             ? solveHeldCorePlan (group, work)
                             : groupCore[(size_t)group] >= 0 && solveCore (group, work, maxIterations))
        || solveGroupPastCore (group, work, maxIterations);
    solver.solvedAtKeptDrives = solved;
    return solved;
}

bool NonlinearCircuit::solveGroupPastPlan (int group, GroupWork& work, int maxIterations)
{
    return solveGroupPastCore (group, work, maxIterations);
}

inline bool NonlinearCircuit::solveGroupPastCore (int group, GroupWork& work, int maxIterations)
{
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    if (n <= 2)
    {
        const bool oneDevice = groupDeviceStart[(size_t)group + 1] - groupDeviceStart[(size_t)group] == 1;
        // Before the two-port solve, whose set-up alone costs about what the answer does.
        if (n == 2 && oneDevice && forwardActiveAnswers (group) && answerForwardActive (group, work))
            return true;
        if (n == 2 && oneDevice && loneJfetAnswers (group) && answerLoneJfet (group, work))
            return true;
        if (n == 2 && oneDevice && switchAnswers (group) && answerSwitch (group, work))
            return true;
        const bool solved = n == 1 ? solveSinglePort (group, work)
                                   : (oneDevice ? solveTwoPortDevice (group, work) : solvePortPair (group, work));
        if (solved)
            return true;
    }
    else
    {
        // A compressor's amplifier: one or two evaluations of its law, where the three ports' Newton steps took two.
        if (n == 3 && groupLoneOta[(size_t)companion][(size_t)group] && solveLoneOta (group, work))
            return true;
        // A compressor's detector: its collector and diode meet at a node of their own.
        if (n == 3 && groupSeriesNode[(size_t)companion][(size_t)group] && seriesNodeSolves
            && solveSeriesNode (group, work))
            return true;
        // n is at hand: the larger groups, which never split so, do not load the flag.
        if (n == 3 && groupJunctionThenJfet[(size_t)companion][(size_t)group] && tableAnswers && startTablesInUse
            && answerJunctionThenJfet (group, work))
            return true;
        if (n == 3 && groupJfetBesideCell[(size_t)companion][(size_t)group] && coresEnabled
            && answerJfetBesideCell (group, work))
            return true;
        if (groupDiodeAheadOfJfets[(size_t)group])
            startJunctionAheadOfJfets (group, work);
        if (groupForwardActive[(size_t)group] && coresEnabled && solveForwardActive (group, work))
            return true;
        if (chordStep (group, work))
            return true;
    }

    work.bestNorm = inf;
    if (newtonAttempt (group, maxIterations, false, work))
    {
        if (groupPortsInRow[(size_t)group])
            std::copy_n (work.drive.begin(), n, portDrive.begin() + gp[0]);
        else
            for (int k = 0; k < n; ++k)
                portDrive[(size_t)gp[(size_t)k]] = work.drive[(size_t)k];
        return true;
    }
    return solveByFallbacks (group, maxIterations, work);
}

bool NonlinearCircuit::solveByFallbacks (int group, int maxIterations, GroupWork& work)
{
    // Kept out of solveGroup, most of whose calls end on the paths before: inlined there, the chain cost every
    // call some ten instructions more (the drives 0.6 %).
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    auto converged = [&]
    {
        for (int k = 0; k < n; ++k)
            portDrive[(size_t)gp[(size_t)k]] = work.drive[(size_t)k];
        return true;
    };
    auto setVolts = [&] (auto valueOf)
    {
        for (int k = 0; k < n; ++k)
            portVolts[(size_t)gp[(size_t)k]] = valueOf (k);
    };

    // Nothing converged: leave the best iterate met (or, if none had a finite residual, the start point).
    auto unsolved = [&]
    {
        if (work.bestSet)
            setVolts ([&] (int k) { return work.bestVolts[(size_t)k]; });
        else
            setVolts (
                [&] (int k)
                {
                    const double v = portVoltsAtStart[(size_t)gp[(size_t)k]];
                    return finite (v) ? v : 0.0;
                });
        evaluateGroup (group, work.derivatives);
        return false;
    };

    acceptedOnFallback = true;
    if (continuationStepping)
        return unsolved();

    // While an oscillator flips (a phaser's, a chorus's), the starts from the last solution fail chain after chain
    // and the zero start wins: after a win it goes first for a few chains, sparing the line search and drive
    // stepping that would fail again; where it fails, the chain goes on as before. Over every record the outputs
    // stayed bit for bit, and a zero-start root that jumps still meets the departure check after the solve.
    GroupSolver& solver = groupSolvers[(size_t)group];
    const bool zeroFirst = solver.zeroStartFirst > 0;
    // In an oscillator that follows its folds first (a phaser's sweep, an optical lamp), the line-searched starts get
    // the sample's own budget rather than 96: at the sweep's edges the zero start wins in some fifteen iterations where
    // it wins at all, in the first solve of the edge after a falling one and in the halves after a fold crossed, and
    // ran all 96 where it failed, as did the start from the last solution in the halves (the costliest edge 964 -> 798
    // evaluations; every record's output bit for bit).
    const int lineSearchBudget = foldsFirst ? maxIterations : 96;
    auto fromZero = [&]
    {
        setVolts ([] (int) { return 0.0; });
        const bool solved = newtonAttempt (group, lineSearchBudget, true, work);
        solver.zeroStartFirst = solved ? zeroStartChains : std::max (solver.zeroStartFirst - 1, 0);
        return solved;
    };
    if (zeroFirst && fromZero())
        return converged();
    // At a free-running oscillator's edge the rest of the chain stalls at the fold, where the fold-following
    // path after the sample's first solve passes it: 280 of an edge's 850 evaluations in opto-tremolo's lamp.
    if (fallbacksDeferred)
        return unsolved();

    setVolts ([&] (int k) { return portVoltsAtStart[(size_t)gp[(size_t)k]]; });
    if (newtonAttempt (group, lineSearchBudget, true, work))
        return converged();

    bool driveKnown = true;
    for (int k = 0; k < n; ++k)
        driveKnown = driveKnown && finite (portDrive[(size_t)gp[(size_t)k]]);
    if (driveKnown)
    {
        work.target = work.drive;
        setVolts ([&] (int k) { return portVoltsAtStart[(size_t)gp[(size_t)k]]; });
        bool allConverged = true;
        for (int s = 1; s <= 8 && allConverged; ++s)
        {
            for (int k = 0; k < n; ++k)
            {
                const double start = portDrive[(size_t)gp[(size_t)k]];
                work.drive[(size_t)k] = std::fma (s * 0.125, work.target[(size_t)k] - start, start);
            }
            allConverged = newtonAttempt (group, maxIterations, true, work);
        }
        work.drive = work.target;
        if (allConverged)
            return converged();
    }

    if (! zeroFirst && fromZero())
        return converged();

    return unsolved();
}

void NonlinearCircuit::setGroupSplitting (bool allowed)
{
    splitAllowed = allowed;
    splitRefused = false;
    splitPause = 0;
    if (valid && ! awaitingReset)
        buildGroups();
}

void NonlinearCircuit::settleUnreadPorts (const PortArray& openVolts)
{
    // The port's own equation, v = open + sum of coupling times current, at the currents just solved: its group
    // took the drive of the groups after it from the currents they held then.
    const auto& coupling = tables().portCoupling;
    for (int k = 0; k < portsToSettleCount; ++k)
    {
        const size_t p = (size_t)portsToSettle[(size_t)k];
        double volts = openVolts[p];
        for (int q = 0; q < portCount; ++q)
            volts += coupling[p][(size_t)q] * portCurrents[(size_t)q];
        portVolts[p] = volts;
    }
}

bool NonlinearCircuit::solvePortsByGroups (const PortArray& openVolts, int maxIterations)
{
    if (! splitActive)
    {
        bool all = true;
        if (groupRoutesAllowed && groupsRouted)
            all = solveGroupsByRoute (openVolts, maxIterations);
        else
            for (int g = 0; g < groupCount; ++g)
                all = solveGroup (g, openVolts, maxIterations) && all;
        // Most circuits leave no port unread: the sample's solve skips the call.
        if (portsToSettleCount > 0)
            settleUnreadPorts (openVolts);
        return all;
    }

    PortArray startVolts, startCurrents;
    copyPorts (portVolts, startVolts);
    copyPorts (portCurrents, startCurrents);
    wholeGroupFailed = false;
    if (solveSplitGroups (openVolts, maxIterations))
    {
        settleUnreadPorts (openVolts);
        return ! wholeGroupFailed;
    }

    // The cut links did not settle (or a part failed): solve the groups whole from the same start, and
    // leave them whole for a while.
    ++splitRefusals;
    splitRefused = true;
    splitPause = splitPauseSamples;
    buildGroups();
    // The drives the split parts were solved at leave out the parts' mutual currents: no start for the
    // whole groups' drive stepping.
    std::fill_n (portDrive.begin(), portCount, std::numeric_limits<double>::quiet_NaN());
    copyPorts (startVolts, portVolts);
    copyPorts (startCurrents, portCurrents);
    bool all = true;
    for (int g = 0; g < groupCount; ++g)
        all = solveGroup (g, openVolts, maxIterations) && all;
    settleUnreadPorts (openVolts);
    return all;
}

bool NonlinearCircuit::solveSplitGroups (const PortArray& openVolts, int maxIterations)
{
    // The groups read across a cut link are read at their currents of the last sample. Tried and dropped: those
    // groups' laws evaluated first at the predicted volts, so that the first sweep was off only by the prediction's
    // error. The sweeps settled to the same float outputs on every record without it, and it cost an evaluation of
    // each such group a solve: a series node's (the compressors' detector), whose collector and diode volts carry a
    // node the floor alone holds, so that their prediction extrapolates the node's jumps, and the phasers' stages
    // (instructions a solver sample: red-comp 5,617 -> 5,323, grey-comp 5,625 -> 5,326; phase-block 2.4 % and
    // phase-script 1.5 % fewer; no other record splits).
    ++splitSolves;
    // The other parts by their routes, which take solveGroup's steps for their kind without its tests of the group's
    // size, devices and core (a phaser's five clamps split from its chain).
    // A clamp run's drives from its wide group's currents are summed after each solve of the group, which every solve
    // of its clamps follows within the sample with those currents as they were.
    auto solvePart = [&] (int g)
    {
        bool solved = false;
        if (groupSize[(size_t)g] >= wideDrivesFrom)
        {
            solved = solveWideGroup (g, openVolts, maxIterations);
            if (g == clampRunGroup && groupRoutesAllowed)
                sumClampRunDrives (openVolts);
        }
        else if (groupRoutesAllowed && groupRoutes[(size_t)g] != GroupRoute::whole)
            solved = (unsigned)(g - clampRunFirst) < (unsigned)clampRunCount
                ? solveRunClamp (g, maxIterations)
                : solveGroupByRoute (g, openVolts, maxIterations);
        else
            solved = solveGroup (g, openVolts, maxIterations);
        if (solved)
            return true;
        wholeGroupFailed = wholeGroupFailed || groupWhole[(size_t)g];
        return groupWhole[(size_t)g];
    };

    for (int g = 0; g < groupCount; ++g)
        if (! solvePart (g))
            return false;

    // Block Gauss-Seidel: while a group that reads the currents of a later group finds its drive moved, it is
    // solved again with every group after it. The sweeps contract by about the links' loop gain, so the
    // distance left to the settled solution is the last miss over (1 - contraction): it must be under the
    // ports' step tolerances.
    double lastMiss = 0.0;
    for (int sweep = 0; sweep <= splitSweeps; ++sweep)
    {
        int first = groupCount, firstReader = groupCount;
        double miss = 0.0;
        for (int g = 0; g < groupCount; ++g)
        {
            if (! groupReadsLater[(size_t)g])
                continue;
            firstReader = std::min (firstReader, g);
            const auto& gp = groupPorts[(size_t)g];
            const int n = groupSize[(size_t)g];
            const auto judge = [&] (size_t p, double drive)
            {
                const double ratio = std::abs (drive - portDrive[p]) / portTolerance[p];
                if (! (ratio <= miss))
                    miss = ratio;
                if (! (ratio <= driveSlack) && first == groupCount)
                    first = g;
            };
            // Its drive moves no current its group solves: settleUnreadPorts sets its volts at the end.
            if (n < wideDrivesFrom)
            {
                for (int k = 0; k < n; ++k)
                    if (const size_t p = (size_t)gp[(size_t)k]; ! portUnread[p])
                        judge (p, outsideDrive (openVolts, (int)p));
                continue;
            }
            // A wide group's drives, unless the outside currents they read have not moved since its solve found them
            // (a phaser's chain reads its op-amps' rail clamps, whose currents are exactly zero on most samples).
            std::array<double, maxPorts> found;
            const double* drives = found.data();
            const GroupSolver& solver = groupSolvers[(size_t)g];
            if (keptWideDrives && solver.drivesSolve == splitSolves
                && outsideCurrentsAre (g, solver.keptCurrents.data()))
            {
                // Solved at them, each port's drive is where its solve left portDrive (a finite number: a step at a
                // drive that is not one is never taken): every ratio is zero, which moves neither the miss nor the
                // first group to solve again, unless the miss is not a number, which a zero would replace.
                if (solver.solvedAtKeptDrives && ! std::isnan (miss))
                    continue;
                drives = solver.keptDrives.data();
            }
            else
                wideDrives (openVolts, g, found.data());
            for (int k = 0; k < n; ++k)
                if (const size_t p = (size_t)gp[(size_t)k]; ! portUnread[p])
                    judge (p, drives[k]);
        }
        const double contraction = sweep == 0 || miss == 0.0 ? 0.0 : miss / lastMiss;
        if (first == groupCount && contraction < 1.0 && miss <= driveSlack * (1.0 - contraction))
            return true;
        if (sweep == splitSweeps || ! finite (miss))
            return false;

        ++splitSweepCount;
        lastMiss = miss;
        for (int g = std::min (first, firstReader); g < groupCount; ++g)
            if (! solvePart (g))
                return false;
    }
    return false;
}

} // namespace talvik::dsp::circuit
