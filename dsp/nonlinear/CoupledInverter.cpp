/*
 * Prepares the drive to the power tube grids: source resistance, coupling time constants and, with
 * a modelled inverter, tables of its plate swings. The pair is solved by nested searches, an outer
 * one for the tail current and an inner one for each triode on its load line. The DC operating
 * point comes first, because the signal load lines pivot around it. The plate resistors then
 * replace the plain driver resistance before the grid network is worked out.
 */
#include "dsp/nonlinear/CoupledInverter.h"

#include "dsp/nonlinear/IllinoisSearch.h"
#include "dsp/nonlinear/TriodeStage.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::nonlinear
{

namespace
{
// The phase inverter for one solve: two triodes on a shared cathode and tail resistor, each
// plate on its load line around an operating point.
struct LongTailedPair
{
    double supply = 300.0;
    std::array<double, 2> plateResistor {};
    double cathodeResistor = 1000.0;
    double tailResistor = 47000.0;
    double load = 0.0;
    TriodeParameters tube;
    double gridBias = 0.0;
    std::array<double, 2> idleCurrent {}, idlePlate {}, loadLine {};

    // Plate current of one side at grid voltage `grid` with the cathode at c.
    double triode (int side, double grid, double c) const noexcept
    {
        // The tanh holds a positive grid-to-cathode voltage below 1 V: 0.5 becomes 0.46 and 3
        // becomes 0.995.
        const auto s = size_t (side);
        double vgk = grid - c;

        // The grid of a driven inverter conducts softly above its cathode.
        if (vgk > 0.0)
            vgk = std::tanh (vgk);

        const auto current = [&] (double i)
        {
            const double plate = idlePlate[s] - loadLine[s] * (i - idleCurrent[s]);
            return TriodeStage::plateCurrent (vgk, plate - c, tube);
        };

        // At this current the load line brings the plate down to the cathode, so the solution is
        // sought below it. From 300 V through 100 kilohms with the cathode at zero, that is 3 mA;
        // a cathode above the line's top gives zero.
        const double upper = std::max ((loadLine[s] * idleCurrent[s] + idlePlate[s] - c) / loadLine[s], 0.0);
        return illinoisSearchWithin ([&] (double i) { return current (i) - i; }, 0.0, upper, 1.0e-12, 60);
    }

    // Solves for the tail current with the given grids; returns the side currents.
    void currents (double gridA, double gridB, double tolerance, double& ia, double& ib) const noexcept
    {
        const double n = cathodeResistor + tailResistor;
        // Each trial overwrites ia and ib, so the early returns leave the currents of the last
        // trial, at zero or at the upper limit.
        const auto sum = [&] (double t)
        {
            ia = triode (0, gridA, n * t);
            ib = triode (1, gridB, n * t);
            return ia + ib;
        };

        const double atZero = sum (0.0);

        if (atZero <= 0.0)
            return;

        const double upper = supply / n;
        const double atUpper = sum (upper) - upper;

        if (atUpper > 0.0)
            return;

        const double t = illinoisSearch ([&] (double x) { return sum (x) - x; }, 0.0, upper, atZero, atUpper, tolerance,
                                         60);
        // The search need not have evaluated its result last, so this call sets ia and ib for the
        // root itself.
        sum (t);
    }

    // The input moves only grid A; side B responds through the shared cathode. The results are
    // swings from the idle plate voltages, negative when the current rises.
    void solve (double input, double& plateA, double& plateB) const noexcept
    {
        double ia = 0.0, ib = 0.0;
        currents (input + gridBias, gridBias, 1.0e-12, ia, ib);
        plateA = -(ia - idleCurrent[0]) * loadLine[0];
        plateB = -(ib - idleCurrent[1]) * loadLine[1];
    }
};
} // namespace

void CoupledInverter::build (const PushPullDesign& design, const CoupledDesign& coupled)
{
    modelled = design.hasPhaseInverter;
    inputGain = float (design.driverGain);
    gain = 1.0;

    std::array<double, 2> outputOhms { coupled.driverOhms, coupled.driverOhms };
    double gridResistor = coupled.gridResistorOhms;

    if (modelled)
    {
        if (design.inverter.loadOhms > 0.0)
            gridResistor = design.inverter.loadOhms;

        buildPair (design, outputOhms);
    }

    const double couplingFarads = std::max (coupled.couplingFarads, 1.0e-12);
    inverseCoupling = 1.0 / couplingFarads;

    for (size_t s = 0; s < 2; ++s)
    {
        // The grid sees its resistor in parallel with the drive, plus the stopper: 220k, 100k and
        // 1.5k give 70.25k. The coupling capacitor sees the first two in series, so 47 nF decays
        // at about 66 per second.
        sourceOhms[s] = gridResistor * outputOhms[s] / (gridResistor + outputOhms[s]) + coupled.gridStopperOhms;
        couplingDecay[s] = 1.0 / (couplingFarads * (gridResistor + outputOhms[s]));
    }
}

void CoupledInverter::buildPair (const PushPullDesign& design, std::array<double, 2>& outputOhms)
{
    const auto& inv = design.inverter;
    LongTailedPair pair;
    pair.supply = inv.supplyVolts;
    pair.plateResistor = { inv.plateResistorOhms,
                           inv.otherPlateResistorOhms > 0.0 ? inv.otherPlateResistorOhms : inv.plateResistorOhms };
    pair.cathodeResistor = inv.cathodeResistorOhms;
    pair.tailResistor = inv.tailResistorOhms;
    // A positive loadOhms acts twice: it loads the plates here and replaces the grid resistor in
    // build. Zero or less leaves the plates unloaded.
    pair.load = inv.loadOhms;
    pair.tube = design.inverterTube;

    // DC operating point: both grids sit at the top of the tail resistor, each plate on its
    // DC line from the supply.
    pair.idleCurrent = { 0.0, 0.0 };
    pair.idlePlate = { pair.supply, pair.supply };
    pair.loadLine = pair.plateResistor;

    const double n = pair.cathodeResistor + pair.tailResistor;
    double ia = 0.0, ib = 0.0;
    const auto sum = [&] (double t)
    {
        // Grid and cathode both rise with the tail current, leaving only the cathode resistor's
        // drop as bias: 1000 ohms at 2 mA gives -2 V.
        ia = pair.triode (0, pair.tailResistor * t, n * t);
        ib = pair.triode (1, pair.tailResistor * t, n * t);
        return ia + ib;
    };

    double tail = 0.0;
    const double atZero = sum (0.0);

    if (atZero > 0.0)
    {
        const double upper = pair.supply / n;
        const double atUpper = sum (upper) - upper;
        tail = atUpper > 0.0
            ? upper
            : illinoisSearch ([&] (double t) { return sum (t) - t; }, 0.0, upper, atZero, atUpper, 1.0e-14, 60);
    }

    sum (tail);
    pair.gridBias = pair.tailResistor * tail;
    pair.idleCurrent = { ia, ib };
    pair.idlePlate = { pair.supply - pair.plateResistor[0] * ia, pair.supply - pair.plateResistor[1] * ib };

    // Changed only after the DC solution, which needs the unloaded lines. For signals the load
    // lies in parallel with the plate resistor: 100k with 220k gives 68.75k.
    for (size_t s = 0; s < 2; ++s)
        pair.loadLine[s] = pair.load > 0.0 ? pair.plateResistor[s] * pair.load / (pair.plateResistor[s] + pair.load)
                                           : pair.plateResistor[s];

    // What the searches leave at zero input is subtracted from every row, so the table's swings
    // are measured from rest.
    double restA = 0.0, restB = 0.0;
    pair.solve (0.0, restA, restB);

    const double supply = pair.supply;

    CoupledInterleavedTable<2> swings;
    swings.resize (1025);
    // This origin and spacing must match the inputs solved in the loop below: at 300 V they run
    // from -180 to 180 V in steps of about 0.35 V.
    swings.firstInput = -0.6 * supply;
    swings.stepsPerUnit = 1024.0 / (1.2 * supply);

    // Side A is driven in phase with the input, so its drive is plate B's swing.
    for (int i = 0; i <= 1024; ++i)
    {
        double plateA = 0.0, plateB = 0.0;
        pair.solve (-0.6 * supply + double (i) * 1.2 * supply / 1024.0, plateA, plateB);
        swings.rows[size_t (i)] = { float (plateB - restB), float (plateA - restA) };
    }

    tables.build (swings);

    double upA = 0.0, upB = 0.0, downA = 0.0, downB = 0.0;
    pair.solve (0.01, upA, upB);
    pair.solve (-0.01, downA, downB);
    // Half the difference between the plates' slopes, over an input change of 0.02 V. If B rises
    // by 0.5 V while A falls by 0.6 V, the gain is 27.5. The floor keeps the next division finite,
    // and dividing by the gain leaves driverGain as the overall small-signal gain.
    gain = std::max (0.5 * ((upB - upA) - (downB - downA)) / 0.02, 0.001);
    inputGain = float (design.driverGain / gain);

    // Crossed like the table's columns: side A is fed from plate B, so it takes that plate's
    // resistor.
    outputOhms = { pair.plateResistor[1], pair.plateResistor[0] };
}

} // namespace talvik::dsp::nonlinear
