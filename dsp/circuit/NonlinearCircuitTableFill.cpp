#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

namespace talvik::dsp::circuit
{

// Where each start table's chain of points begins, and which tables the build fills ahead of the signal. A point is
// solved from its neighbour toward the chain's anchor (StartTable), so that it is a function of its index, the
// coupling and the anchor alone: points filled at the build are the points a drive would have solved on the audio
// thread, bit for bit.

NonlinearCircuit::TableReading NonlinearCircuit::tableReading (const Device& device, size_t rule) const
{
    const auto p = (size_t)device.firstPort;
    const int g = portGroup[p];
    TableReading reading;
    reading.own = reductions[rule].portCoupling[p][p];
    reading.restVolts = portVolts[p];
    reading.restDrive = portVolts[p] - reading.own * portCurrents[p];
    if (g < 0)
        return reading;
    if (device.type == DeviceType::bjt)
    {
        // Read only by the forward-active answer, in its own coordinates: w = pol v0 = drive + R X behind R = own.
        if (! groupTabledTransistor[rule][(size_t)g])
            return reading;
        const auto& t = tabledTransistorTerms[(size_t)g][rule];
        const double* c = reductions[rule].groupCoupling.data() + groupOffset[(size_t)g];
        const double drive0 = portVolts[t.base] - c[0] * portCurrents[t.base] - c[2] * portCurrents[t.base + 1];
        reading.own = t.own;
        reading.restDrive = t.pol * drive0 + t.saturationDrive - t.leakageDrive;
        reading.restVolts = t.pol * portVolts[t.base];
        reading.read = t.own < 0.0;
        return reading;
    }
    // Diodes beside a gain stage are read with the stage folded into their coupling, at its slope through zero (the
    // stage rests near-linear, where that fold holds).
    StageJunctionTerms terms;
    if (groupHeldCorePlan[(size_t)g])
        terms = heldCorePlans[(size_t)g].pairTerms[rule];
    else if (groupPairKind[(size_t)g] == PairKind::stageBesideJunction)
        terms = stageJunctionTerms (g, rule);
    if (terms.table >= 0 && terms.junctionPort == p)
    {
        reading.own = terms.own;
        reading.restDrive = portVolts[p] - terms.own * portCurrents[p];
    }
    reading.read = reading.own < 0.0 && groupReadsTable (g, p, rule);
    return reading;
}

bool NonlinearCircuit::groupReadsTable (int g, size_t p, size_t rule) const
{
    // The solves of a group with one root that look its port's table up: a diode or a pair alone, a transistor held in
    // forward-active, diodes beside a gain stage or a flat clamp, a gain stage's clamp, diodes ahead of a JFET, and
    // those of a held core's pair. A rail clamp alone is answered without its table wherever it is held off (every
    // drive between its knees, where it rests) and meets its table only in a knee, as the signal reaches it.
    if (g < 0 || ! groupOneRoot[rule][(size_t)g])
        return false;
    const DeviceType type = devices[(size_t)portDevice[p]].type;
    const int n = groupSize[(size_t)g];
    const int first = groupDeviceStart[(size_t)g], last = groupDeviceStart[(size_t)g + 1];
    if (type == DeviceType::bjt)
        return groupTabledTransistor[rule][(size_t)g];
    if (n == 1)
        return laws::isDiode (type);
    if (n == 2 && last - first == 2)
    {
        switch (groupPairKind[(size_t)g])
        {
            case PairKind::stageBesideJunction: return laws::isDiode (type);
            case PairKind::stageOnClamp: return type == DeviceType::railLimiter;
            case PairKind::other: break;
        }
        bool besideClamp = false;
        for (int k = first; k < last; ++k)
            besideClamp = besideClamp || devices[(size_t)groupDevices[(size_t)k]].type == DeviceType::railLimiter;
        return laws::isDiode (type) && besideClamp;
    }
    if (n == 3)
    {
        if (groupHeldCorePlan[(size_t)g])
            return groupReadsTable (heldCorePlans[(size_t)g].core, p, rule);
        bool besideJfet = false;
        for (int k = first; k < last; ++k)
            besideJfet = besideJfet || devices[(size_t)groupDevices[(size_t)k]].type == DeviceType::jfet;
        return laws::isDiode (type) && besideJfet;
    }
    return false;
}

template <typename Visit>
void NonlinearCircuit::forEachStartTable (Visit&& visit)
{
    for (int k = 0; k < deviceCount; ++k)
    {
        const Device& device = devices[(size_t)k];
        const int index = startTableIndex[(size_t)device.firstPort];
        if (index < 0)
            continue;
        for (size_t rule = 0; rule < (size_t)companionCount; ++rule)
            visit (device, rule, tableReading (device, rule), startTables[(size_t)index + rule]);
    }
}

void NonlinearCircuit::anchorStartTables()
{
    forEachStartTable ([] (const Device&, size_t, const TableReading& reading, StartTable& table)
                       { table.setAnchor (reading.restDrive, reading.restVolts); });
}

void NonlinearCircuit::fillStartTables()
{
    if (! startTablesInUse)
        return;
    // Points each side of rest, from the widest reach of a plucked phrase at Standard over 400 blocks of every tabled
    // record with the points solved only as the signal came (drives, distortions, fuzzes): a gain stage's clamp swung
    // rail to rail up to 497 points from rest, diodes up to 260 (an unequal pair, at half their spacing, 438), a
    // transistor's base up to 66; the half steps, taken where a junction starts to conduct, reach up to 308, 156
    // and 63. A drive past them solves its points on the audio thread within the block's budget, as before the fill. At
    // some 450 instructions a point, a drive family's five models fill in about 13 M instructions.
    constexpr size_t clampPoints = 448, junctionPoints = 256, transistorPoints = 96;
    const auto pointsFor = [] (size_t points, size_t rule) { return rule == halfStep ? points * 5 / 8 : points; };
    forEachStartTable (
        [&] (const Device& device, size_t rule, const TableReading& reading, StartTable& table)
        {
            if (! reading.read)
                return;
            const double own = reading.own;
            // The readers' own point solves (every chained point has a guess: their start `from` is never taken).
            if (device.type == DeviceType::railLimiter)
            {
                // A reach widened past the default's is one the owner's signal drives its clamps across (an octave
                // divider's comparator leans on a rail with its clamp 16 to 28 V past ground): the signal's points
                // there, solved on the audio thread, chained across up to a thousand points from rest in one lookup.
                const size_t points = clampTableReach > defaultTableReach ? table.pointCount() : clampPoints;
                const auto law = [] (auto&... a) { laws::evaluateRailLimiter (a...); };
                table.fill (own, pointsFor (points, rule),
                            [&device, law, own] (double drive, double guess, double& volts, double& slope)
                            { return laws::solveAlone (device, law, own, drive, guess, volts, slope); });
            }
            else if (device.type == DeviceType::bjt)
            {
                // answerForwardActiveSolving's: the transistor's emitter junction as a diode of its own.
                Device junction = device;
                junction.type = DeviceType::diode;
                junction.polarity = 1.0;
                const auto law = [] (auto&... a) { laws::evaluateDiode (a...); };
                table.fill (own, pointsFor (transistorPoints, rule),
                            [&junction, law, own] (double drive, double guess, double& volts, double& slope)
                            { return laws::solveAlone (junction, law, own, drive, guess, volts, slope); });
            }
            else if (laws::isDiode (device.type))
            {
                const size_t points = device.type == DeviceType::unequalPair ? 2 * junctionPoints : junctionPoints;
                table.fill (own, pointsFor (points, rule), laws::junctionPointSolver (device, own, 0.0));
            }
        });
}

} // namespace talvik::dsp::circuit
