#include "dsp/nonlinear/CoupledPowerStage.h"

#include "dsp/nonlinear/AverageRectifierAmps.h"
#include "dsp/nonlinear/IllinoisSearch.h"
#include "dsp/nonlinear/PowerTubeTransfer.h"
#include "dsp/nonlinear/TriodeStage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::nonlinear
{

namespace
{
constexpr double pi = std::numbers::pi;
constexpr double halfPi = 0.5 * std::numbers::pi;
constexpr double flushBelow = 1.0e-25;
constexpr int maxTubesPerSide = 16; // bounds the table work of a malformed record
constexpr int shapePoints = 4096;
constexpr int gridPoints = 2048;
constexpr double gridStepsPerUnit = 83.4641599829682; // 2047 / sqrt (601.5)
constexpr int maxEvaluations = 14;

double softplus (double z) noexcept { return z > 30.0 ? z : std::log1p (std::exp (z)); }

double flushed (double x) noexcept { return std::abs (x) < flushBelow ? 0.0 : x; }

void finiteOr (double& value, double fallback) noexcept
{
    if (! std::isfinite (value))
        value = fallback;
}

void positiveOr (double& value, double fallback) noexcept
{
    if (! (std::isfinite (value) && value > 0.0))
        value = fallback;
}

// Records come from files and from the circuit builder: a non-finite number takes the
// record's default, and values that only make sense as positive quantities stay positive,
// so that no table or division below can produce a NaN.
void sanitize (PushPullDesign& d, CoupledDesign& c) noexcept
{
    const PushPullDesign dd;
    const CoupledDesign cd;

    finiteOr (d.driverGain, dd.driverGain);
    finiteOr (d.presenceHz, dd.presenceHz);
    finiteOr (d.presenceMaxDb, dd.presenceMaxDb);
    finiteOr (d.resonanceHz, dd.resonanceHz);
    finiteOr (d.resonanceMaxDb, dd.resonanceMaxDb);
    finiteOr (d.transformerLowHz, dd.transformerLowHz);
    finiteOr (d.transformerHighHz, dd.transformerHighHz);
    finiteOr (d.feedbackDb, dd.feedbackDb);
    d.feedbackDb = std::min (d.feedbackDb, 60.0);

    auto& p = d.power;
    positiveOr (p.tube.mu, dd.power.tube.mu);
    positiveOr (p.tube.ex, dd.power.tube.ex);
    positiveOr (p.tube.kG1, dd.power.tube.kG1);
    positiveOr (p.tube.kG2, dd.power.tube.kG2);
    positiveOr (p.tube.kp, dd.power.tube.kp);
    positiveOr (p.tube.kvb, dd.power.tube.kvb);
    finiteOr (p.plateVolts, dd.power.plateVolts);
    finiteOr (p.screenVolts, dd.power.screenVolts);
    finiteOr (p.biasVolts, dd.power.biasVolts);
    finiteOr (p.idleAmps, dd.power.idleAmps);
    finiteOr (p.plateLoadOhms, dd.power.plateLoadOhms);
    positiveOr (p.gridKneeVolts, dd.power.gridKneeVolts);

    for (auto& t : p.deviations)
    {
        positiveOr (t.currentScale, 1.0);
        finiteOr (t.biasOffsetVolts, 0.0);
        positiveOr (t.muScale, 1.0);
    }

    auto& i = d.inverter;
    positiveOr (i.supplyVolts, dd.inverter.supplyVolts);
    positiveOr (i.plateResistorOhms, dd.inverter.plateResistorOhms);
    finiteOr (i.otherPlateResistorOhms, 0.0);
    positiveOr (i.cathodeResistorOhms, dd.inverter.cathodeResistorOhms);
    positiveOr (i.tailResistorOhms, dd.inverter.tailResistorOhms);
    finiteOr (i.loadOhms, 0.0);

    auto& t = d.inverterTube;
    positiveOr (t.mu, dd.inverterTube.mu);
    positiveOr (t.ex, dd.inverterTube.ex);
    positiveOr (t.kG1, dd.inverterTube.kG1);
    positiveOr (t.kp, dd.inverterTube.kp);
    positiveOr (t.kvb, dd.inverterTube.kvb);

    auto& s = c.supply;
    const auto& sd = cd.supply;
    finiteOr (s.rectifierOhms, sd.rectifierOhms);
    positiveOr (s.reservoirFarads, sd.reservoirFarads);
    finiteOr (s.screenFilterOhms, sd.screenFilterOhms);
    finiteOr (s.chokeHenries, 0.0);
    positiveOr (s.screenFarads, sd.screenFarads);
    positiveOr (s.firstDropOhms, sd.firstDropOhms);
    positiveOr (s.firstFarads, sd.firstFarads);
    positiveOr (s.preampDropOhms, sd.preampDropOhms);
    positiveOr (s.preampFarads, sd.preampFarads);
    finiteOr (s.firstLoadAmps, sd.firstLoadAmps);
    finiteOr (s.preampLoadAmps, sd.preampLoadAmps);
    s.firstLoadAmps = std::max (s.firstLoadAmps, 0.0);
    s.preampLoadAmps = std::max (s.preampLoadAmps, 0.0);

    finiteOr (c.tubeKG1, 0.0);
    finiteOr (c.tubeKG2, 0.0);
    finiteOr (c.plateResistanceOhms, 0.0);
    finiteOr (c.screenResistorOhms, cd.screenResistorOhms);
    c.screenResistorOhms = std::max (c.screenResistorOhms, 0.0);
    positiveOr (c.gridResistorOhms, cd.gridResistorOhms);
    finiteOr (c.gridStopperOhms, cd.gridStopperOhms);
    c.gridStopperOhms = std::max (c.gridStopperOhms, 0.0);
    finiteOr (c.couplingFarads, cd.couplingFarads);
    positiveOr (c.driverOhms, cd.driverOhms);
    finiteOr (c.cathodeBypassFarads, cd.cathodeBypassFarads);
    finiteOr (c.windingFraction, cd.windingFraction);
    finiteOr (c.coreLossFactor, cd.coreLossFactor);
    finiteOr (c.saturationHz, cd.saturationHz);
    finiteOr (c.windingFarads, 0.0);
    finiteOr (c.leakageHenries, 0.0);

    for (auto& load : c.loads)
    {
        const SpeakerLoad ld;
        positiveOr (load.reOhms, ld.reOhms);
        finiteOr (load.leHenry, ld.leHenry);
        finiteOr (load.resonanceHz, ld.resonanceHz);
        finiteOr (load.mechanicalQ, ld.mechanicalQ);
        finiteOr (load.electricalQ, ld.electricalQ);
        finiteOr (load.nominalOhms, ld.nominalOhms);
        finiteOr (load.leShuntOhms, 0.0);
    }
}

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

        const double upper = std::max ((loadLine[s] * idleCurrent[s] + idlePlate[s] - c) / loadLine[s], 0.0);
        return illinoisSearchWithin ([&] (double i) { return current (i) - i; }, 0.0, upper, 1.0e-12, 60);
    }

    // Solves for the tail current with the given grids; returns the side currents.
    void currents (double gridA, double gridB, double tolerance, double& ia, double& ib) const noexcept
    {
        const double n = cathodeResistor + tailResistor;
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
        sum (t);
    }

    void solve (double input, double& plateA, double& plateB) const noexcept
    {
        double ia = 0.0, ib = 0.0;
        currents (input + gridBias, gridBias, 1.0e-12, ia, ib);
        plateA = -(ia - idleCurrent[0]) * loadLine[0];
        plateB = -(ib - idleCurrent[1]) * loadLine[1];
    }
};
} // namespace

//==============================================================================
double CoupledPowerStage::Table::lookup (double x, double& slope) const noexcept
{
    const double p = (x - firstInput) * stepsPerUnit;
    const int last = int (values.size()) - 1;

    if (! (p > 0.0))
    {
        slope = 0.0;
        return double (values.front());
    }

    if (p >= double (last))
    {
        slope = 0.0;
        return double (values[size_t (last)]);
    }

    const auto i = size_t (p);
    const double v0 = double (values[i]);
    const double v1 = double (values[i + 1]);
    slope = stepsPerUnit * (v1 - v0);
    return v0 + (p - double (i)) * (v1 - v0);
}

double CoupledPowerStage::Table::lookup (double x) const noexcept
{
    double slope = 0.0;
    return lookup (x, slope);
}

//==============================================================================
bool CoupledPowerStage::prepare (double newRate, const PushPullDesign& newDesign, const CoupledDesign& newCoupled)
{
    design = newDesign;
    coupled = newCoupled;
    rate = newRate;

    if (! design.hasPowerTubes || design.power.topology != 0 || ! (rate > 0.0) || ! std::isfinite (rate))
    {
        prepared = false;
        return false;
    }

    inverseRate = 1.0 / rate;
    sanitize (design, coupled);

    const auto& power = design.power;
    nominalPlate = std::max (power.plateVolts, 50.0);

    if (power.screenVolts < 30.0)
        nominalScreen = 30.0;
    else
        nominalScreen = std::min (power.screenVolts, power.plateVolts < 50.0 ? 60.0 : 1.2 * power.plateVolts);

    tubesPerSide = std::clamp (power.tubesPerSide, 1, maxTubesPerSide);
    plateLoad = std::max (power.plateLoadOhms, 100.0);
    tube = power.tube;

    if (coupled.tubeKG1 > 0.0)
        tube.kG1 = coupled.tubeKG1;

    if (coupled.tubeKG2 > 0.0)
        tube.kG2 = coupled.tubeKG2;

    cathodeBias = power.biasMode == 1;
    inverterModelled = design.hasPhaseInverter;
    antialias = coupled.antialias;

    buildTubeTables();
    buildInverter();
    buildGridTable();
    solveIdle();
    buildRectifierTable();
    buildOutputNetwork();
    calibrateLevel();

    prepared = true;
    setPresence (presence);
    setResonance (resonance);
    reset();
    return true;
}

TubeDeviation CoupledPowerStage::deviationOf (int side, int index) const noexcept
{
    const auto entry = size_t (side * tubesPerSide + index);
    return entry < design.power.deviations.size() ? design.power.deviations[entry] : TubeDeviation {};
}

void CoupledPowerStage::buildTubeTables()
{
    double x0 = 0.0;

    for (int side = 0; side < 2; ++side)
    {
        for (int k = 0; k < tubesPerSide; ++k)
        {
            const auto d = deviationOf (side, k);
            x0 = std::min (
                x0, -1.0 / (tube.mu * d.muScale) - 20.0 / tube.kp - std::abs (d.biasOffsetVolts) / nominalScreen);
        }
    }

    const double steps = double (shapePoints - 1) / (0.2 - x0);

    for (int side = 0; side < 2; ++side)
    {
        auto& plate = plateShape[size_t (side)];
        auto& screen = screenShape[size_t (side)];
        plate.values.assign (shapePoints, 0.0f);
        screen.values.assign (shapePoints, 0.0f);
        plate.firstInput = screen.firstInput = x0;
        plate.stepsPerUnit = screen.stepsPerUnit = steps;

        for (int j = 0; j < shapePoints; ++j)
        {
            const double x = x0 + double (j) / steps;
            double plateSum = 0.0, screenSum = 0.0;

            for (int k = 0; k < tubesPerSide; ++k)
            {
                const auto d = deviationOf (side, k);
                const double offset = 1.0 / (tube.mu * d.muScale) + d.biasOffsetVolts / nominalScreen;
                const double e = softplus (tube.kp * (x + offset)) / tube.kp;
                plateSum += (2.0 * d.currentScale / tube.kG1) * std::pow (e, tube.ex);

                if (x + offset > 0.0)
                    screenSum += (d.currentScale / tube.kG2) * std::pow (x + offset, tube.ex);
            }

            plate.values[size_t (j)] = float (plateSum);
            screen.values[size_t (j)] = float (screenSum);
        }
    }

    for (int side = 0; side < 2; ++side)
    {
        const auto& values = plateShape[size_t (side)].values;
        auto& integral = plateShapeIntegral[size_t (side)];
        integral.assign (shapePoints, 0.0);

        for (size_t j = 1; j < size_t (shapePoints); ++j)
            integral[j] = integral[j - 1] + 0.5 * (double (values[j - 1]) + double (values[j])) / steps;
    }

    for (int side = 0; side < 2; ++side)
    {
        const auto& shape = plateShape[size_t (side)];
        const double c0 = shape.lookup (0.0);
        const double up = shape.lookup (0.01);
        const double down = shape.lookup (-0.01);
        expansion[size_t (side)] = { c0, (up - down) / 0.02, (up - 2.0 * c0 + down) / 0.0002 };
    }

    plateFactorTable.values.assign (shapePoints, 0.0f);
    screenShareTable.values.assign (shapePoints, 0.0f);
    plateFactorTable.firstInput = screenShareTable.firstInput = 0.0;
    plateFactorTable.stepsPerUnit = screenShareTable.stepsPerUnit = double (shapePoints - 1) / (3.0 * nominalPlate);

    for (int j = 0; j < shapePoints; ++j)
    {
        const double factor = std::atan ((double (j) / plateFactorTable.stepsPerUnit) / tube.kvb);
        plateFactorTable.values[size_t (j)] = float (factor);
        screenShareTable.values[size_t (j)] = float (halfPi - factor);
    }

    screenPowerTable.values.assign (1024, 0.0f);
    screenPowerTable.firstInput = 0.02;
    screenPowerTable.stepsPerUnit = 1023.0 / (1.6 - 0.02);

    for (int j = 0; j < 1024; ++j)
    {
        const double ratio = 0.02 + double (j) / screenPowerTable.stepsPerUnit;
        screenPowerTable.values[size_t (j)] = float (std::pow (ratio * nominalScreen, tube.ex));
    }
}

void CoupledPowerStage::buildInverter()
{
    inputGain = float (design.driverGain);
    inverterGain = 1.0;

    const auto& inv = design.inverter;
    std::array<double, 2> outputOhms { coupled.driverOhms, coupled.driverOhms };
    double gridResistor = coupled.gridResistorOhms;

    if (inverterModelled)
    {
        if (inv.loadOhms > 0.0)
            gridResistor = inv.loadOhms;

        LongTailedPair pair;
        pair.supply = inv.supplyVolts;
        pair.plateResistor = { inv.plateResistorOhms,
                               inv.otherPlateResistorOhms > 0.0 ? inv.otherPlateResistorOhms : inv.plateResistorOhms };
        pair.cathodeResistor = inv.cathodeResistorOhms;
        pair.tailResistor = inv.tailResistorOhms;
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

        for (size_t s = 0; s < 2; ++s)
            pair.loadLine[s] = pair.load > 0.0 ? pair.plateResistor[s] * pair.load / (pair.plateResistor[s] + pair.load)
                                               : pair.plateResistor[s];

        double restA = 0.0, restB = 0.0;
        pair.solve (0.0, restA, restB);

        const double supply = pair.supply;

        for (auto& table : inverterTable)
        {
            table.values.assign (1025, 0.0f);
            table.firstInput = -0.6 * supply;
            table.stepsPerUnit = 1024.0 / (1.2 * supply);
        }

        // Side A is driven in phase with the input, so its drive is plate B's swing.
        for (int i = 0; i <= 1024; ++i)
        {
            double plateA = 0.0, plateB = 0.0;
            pair.solve (-0.6 * supply + double (i) * 1.2 * supply / 1024.0, plateA, plateB);
            inverterTable[1].values[size_t (i)] = float (plateA - restA);
            inverterTable[0].values[size_t (i)] = float (plateB - restB);
        }

        double upA = 0.0, upB = 0.0, downA = 0.0, downB = 0.0;
        pair.solve (0.01, upA, upB);
        pair.solve (-0.01, downA, downB);
        inverterGain = std::max (0.5 * ((upB - upA) - (downB - downA)) / 0.02, 0.001);
        inputGain = float (design.driverGain / inverterGain);

        outputOhms = { pair.plateResistor[1], pair.plateResistor[0] };
    }

    const double couplingFarads = std::max (coupled.couplingFarads, 1.0e-12);
    inverseCoupling = 1.0 / couplingFarads;

    for (size_t s = 0; s < 2; ++s)
    {
        sourceOhms[s] = gridResistor * outputOhms[s] / (gridResistor + outputOhms[s]) + coupled.gridStopperOhms;
        couplingDecay[s] = 1.0 / (couplingFarads * (gridResistor + outputOhms[s]));
    }
}

void CoupledPowerStage::buildGridTable()
{
    const double h = 1.0 / gridStepsPerUnit;

    for (size_t s = 0; s < 2; ++s)
    {
        auto& table = gridTable[s];
        table.values.assign (gridPoints, 0.0f);
        table.firstInput = 0.0;
        table.stepsPerUnit = gridStepsPerUnit;
        const double rs = sourceOhms[s];

        for (int j = 0; j < gridPoints; ++j)
        {
            const double t = double (j) / gridStepsPerUnit;
            const double drive = t * t - 1.5;
            const auto residual = [&] (double g)
            {
                double slope = 0.0;
                return drive - g - rs * TriodeStage::gridCurrent (g, slope);
            };

            double g = -2.5;
            const double atLow = residual (-2.5);

            if (atLow > 0.0)
            {
                const double atHigh = residual (drive + 1.0);
                g = atHigh > 0.0 ? drive + 1.0
                                 : illinoisSearch (residual, -2.5, drive + 1.0, atLow, atHigh, 1.0e-9, 60);
            }

            table.values[size_t (j)] = float (g);
        }

        // Exact integrals of the piecewise-linear grid voltage (and its square) over the drive,
        // with d(drive) = 2 t dt.
        auto& first = gridIntegral1[s];
        auto& second = gridIntegral2[s];
        first.assign (gridPoints, 0.0);
        second.assign (gridPoints, 0.0);

        for (size_t j = 1; j < size_t (gridPoints); ++j)
        {
            const double tj = double (j - 1) * h;
            const double g = double (table.values[j - 1]);
            const double m = (double (table.values[j]) - g) / h;
            first[j] = first[j - 1] + 2.0 * (g * tj * h + (g + m * tj) * h * h / 2.0 + m * h * h * h / 3.0);
            second[j] = second[j - 1]
                + 2.0
                    * (g * g * tj * h + (g * g + 2.0 * g * m * tj) * h * h / 2.0
                       + (2.0 * g * m + m * m * tj) * h * h * h / 3.0 + m * m * h * h * h * h / 4.0);
        }
    }
}

void CoupledPowerStage::solveIdle()
{
    const auto& power = design.power;
    const auto& supply = coupled.supply;
    const double b = nominalPlate;
    const double vs = nominalScreen;
    const double theta = std::atan (b / tube.kvb);

    // 1. Bias for the idle current of one nominal tube (plate at full atan, plus screen).
    if (power.idleAmps > 0.0)
    {
        const auto cathodeAmps = [&] (double v)
        {
            const double e = (vs / tube.kp) * softplus (tube.kp * (1.0 / tube.mu - v / vs));
            const double base = vs / tube.mu - v;
            const double screen = base > 0.0 ? std::pow (base, tube.ex) / tube.kG2 : 0.0;
            return (2.0 / tube.kG1) * std::pow (e, tube.ex) * halfPi + screen;
        };

        const auto residual = [&] (double v) { return cathodeAmps (v) - power.idleAmps; };
        const double atLow = residual (1.0);
        const double atHigh = residual (200.0);

        if (atLow <= 0.0)
            biasVolts = 1.0;
        else if (atHigh > 0.0)
            biasVolts = 200.0;
        else
            biasVolts = std::max (illinoisSearch (residual, 1.0, 200.0, atLow, atHigh, 1.0e-9, 60), 1.0);
    }
    else
    {
        biasVolts = std::max (1.0, power.biasVolts);
    }

    // 2. - 3.
    idleScreenVolts = { vs, vs };
    screenFilterOhms = std::max (1.0, supply.screenFilterOhms);

    const auto sideCurrents = [&]
    {
        for (size_t s = 0; s < 2; ++s)
        {
            const double vg2 = idleScreenVolts[s];
            const double p = screenPowerTable.lookup (vg2 / vs);
            const double x = -biasVolts / vg2;
            idleFactor[s] = p * plateShape[s].lookup (x);
            idlePlateAmps[s] = idleFactor[s] * theta;
            idleScreenAmps[s] = p * screenShape[s].lookup (x) + idleFactor[s] * (halfPi - theta);
        }
    };

    sideCurrents();

    // 4. Either the filter resistor drops B+ to the screens, or (for an implausibly large
    // drop) the screens hang on a lower tap of the supply.
    screenResistorPerSide = coupled.screenResistorOhms / double (tubesPerSide);
    const double rg2 = screenResistorPerSide;
    const double loads = supply.firstLoadAmps + supply.preampLoadAmps;
    {
        const double is = idleScreenAmps[0] + idleScreenAmps[1];
        const double n = vs + 0.5 * rg2 * is;
        const double w = (b - n) / std::max (is + loads, 1.0e-9);

        if (w > 5000.0)
        {
            tapRatio = (n + (is + loads) * screenFilterOhms) / b;
        }
        else
        {
            tapRatio = 1.0;
            screenFilterOhms = std::max (screenFilterOhms, w);
        }
    }

    // 5.
    for (int pass = 0; pass < 12; ++pass)
    {
        const double is = idleScreenAmps[0] + idleScreenAmps[1];
        idleScreenNode = std::max (tapRatio * b - (is + loads) * screenFilterOhms, 1.0);

        for (size_t s = 0; s < 2; ++s)
        {
            double& v = idleScreenVolts[s];
            const double current = idleScreenAmps[s];
            v -= (v + rg2 * current - idleScreenNode) / (rg2 * tube.ex * current / v + 1.0);
            v = std::clamp (v, 0.05 * vs, std::max (idleScreenNode, 0.05 * vs));
        }

        sideCurrents();
    }

    // 6.
    idleFirstNode = std::max (idleScreenNode - loads * supply.firstDropOhms, 0.3 * idleScreenNode);
    idlePreampNode = std::max (idleFirstNode - supply.preampLoadAmps * supply.preampDropOhms, 0.3 * idleScreenNode);
    firstLoadConductance = supply.firstLoadAmps / idleFirstNode;
    preampLoadConductance = supply.preampLoadAmps / idlePreampNode;

    // 7. - 9.
    plateConductance = coupled.plateResistanceOhms > 0.0 ? double (tubesPerSide) / (coupled.plateResistanceOhms * theta)
                                                         : 0.0;
    driveThreshold = 0.25;
    primaryThreshold = 0.25 * b;
    maxExponent = std::clamp (coupled.maxSubstepExponent, 0, 6);
    totalIdleAmps = idlePlateAmps[0] + idlePlateAmps[1] + idleScreenAmps[0] + idleScreenAmps[1];
    cathodeResistor = biasVolts / std::max (totalIdleAmps, 1.0e-6);
}

void CoupledPowerStage::buildRectifierTable()
{
    const auto& supply = coupled.supply;
    const double load = totalIdleAmps + supply.firstLoadAmps + supply.preampLoadAmps;
    const double b = nominalPlate;
    double lo = b, hi = 3.0 * b + 100.0;

    for (int i = 0; i < 48; ++i)
    {
        const double mid = 0.5 * (lo + hi);

        if (averageRectifierAmps (b, mid, supply.rectifierOhms, supply.rectifier) < load)
            lo = mid;
        else
            hi = mid;
    }

    const double peak = 0.5 * (lo + hi);
    rectifierTable.values.assign (1024, 0.0f);
    rectifierTable.firstInput = 0.0;
    rectifierTable.stepsPerUnit = 1023.0 / peak;

    for (int j = 0; j < 1024; ++j)
        rectifierTable.values[size_t (j)] = float (averageRectifierAmps (double (j) / rectifierTable.stepsPerUnit, peak,
                                                                         supply.rectifierOhms, supply.rectifier));
}

void CoupledPowerStage::buildOutputNetwork()
{
    network.build (rate, design, coupled, nominalPlate);
    stateCount = network.getStateCount();

    for (int k = 0; k < CoupledOutputNetwork::maxStates; ++k)
        outputRow[size_t (k)] = k < stateCount ? network.getOutputRow (k) : 0.0;

    activeSet = -1;
    useSet (0);
}

void CoupledPowerStage::calibrateLevel()
{
    const auto& power = design.power;
    const auto nominal = TubeDeviation {};

    // 1. - 2. The bias the classic transfer uses, so that both stages normalise alike.
    double reference = power.biasVolts;

    if (power.idleAmps > 0.0)
    {
        double lo = 1.0, hi = 200.0, mid = 0.5 * (lo + hi);

        for (int i = 0; i < 40; ++i)
        {
            mid = 0.5 * (lo + hi);
            const double current = PowerTubeTransfer::plateCurrent (-mid, power.plateVolts, power.screenVolts,
                                                                    power.tube, nominal)
                + PowerTubeTransfer::screenCurrent (-mid, power.screenVolts, power.tube, nominal);

            if (current > power.idleAmps)
                lo = mid;
            else
                hi = mid;
        }

        reference = mid;
    }

    double slopeStep = 4.0 / 1023.0;

    if (reference < 1.0)
        reference = 1.0;
    else
        slopeStep = double (float (4.0 * reference)) / 1023.0;

    // 3. The static difference current of the design's own tube law.
    const double bd = power.plateVolts;
    const double knee = power.gridKneeVolts;
    const double maxCurrent = 4.0 * std::max (bd, 1.0) / plateLoad;
    const auto clampGrid = [&] (double g) { return g > 0.0 ? knee * std::tanh (g / knee) : g; };

    const auto referenceTransfer = [&] (double x)
    {
        const double gridA = clampGrid (x - reference);
        const double gridB = clampGrid (-x - reference);
        const auto residual = [&] (double i)
        {
            double sum = 0.0;

            for (int k = 0; k < tubesPerSide; ++k)
            {
                sum += PowerTubeTransfer::plateCurrent (gridA, bd - plateLoad * i / 4.0, power.screenVolts, power.tube,
                                                        deviationOf (0, k));
                sum -= PowerTubeTransfer::plateCurrent (gridB, bd + plateLoad * i / 4.0, power.screenVolts, power.tube,
                                                        deviationOf (1, k));
            }

            return sum - i;
        };

        const double atLow = residual (-maxCurrent);

        if (atLow <= 0.0)
            return -maxCurrent;

        const double atHigh = residual (maxCurrent);

        if (atHigh > 0.0)
            return maxCurrent;

        return illinoisSearch (residual, -maxCurrent, maxCurrent, atLow, atHigh, 1.0e-12, 60);
    };

    // 4. The stage's own quasi-static primary voltage, screens settling with it.
    const double b = nominalPlate;
    const double vs = nominalScreen;
    const double rg2 = screenResistorPerSide;

    const auto coupledTransfer = [&] (double x)
    {
        std::array<double, 2> vg2 = idleScreenVolts;
        double v = 0.0;

        for (int pass = 0; pass < 40; ++pass)
        {
            const std::array<double, 2> power2 { screenPowerTable.lookup (vg2[0] / vs),
                                                 screenPowerTable.lookup (vg2[1] / vs) };
            const std::array<double, 2> ratio { (x - biasVolts) / vg2[0], (-x - biasVolts) / vg2[1] };
            const std::array<double, 2> factor { power2[0] * plateShape[0].lookup (ratio[0]),
                                                 power2[1] * plateShape[1].lookup (ratio[1]) };

            const auto residual = [&] (double trial)
            {
                double df = 0.0, dp = 0.0;
                return 0.5 * plateLoad
                    * (plateCurrent (0, factor[0], b - trial / 2.0, df, dp)
                       - plateCurrent (1, factor[1], b + trial / 2.0, df, dp))
                    - trial;
            };

            const double atLow = residual (-4.0 * b);

            if (atLow <= 0.0)
            {
                v = -4.0 * b;
            }
            else
            {
                const double atHigh = residual (4.0 * b);
                v = atHigh > 0.0 ? 4.0 * b : illinoisSearch (residual, -4.0 * b, 4.0 * b, atLow, atHigh, 1.0e-10, 60);
            }

            const std::array<double, 2> plate { b - v / 2.0, b + v / 2.0 };

            for (size_t s = 0; s < 2; ++s)
            {
                const double is = screenCurrentOf (int (s), power2[s], ratio[s], factor[s], plate[s]);
                vg2[s] -= (vg2[s] + rg2 * is - idleScreenNode) / (rg2 * tube.ex * is / vg2[s] + 1.0);
                vg2[s] = std::clamp (vg2[s], 0.05 * vs, std::max (idleScreenNode, 0.05 * vs));
            }
        }

        return v;
    };

    // 5. - 6.
    const double winding = std::clamp (coupled.windingFraction, 0.0, 0.5) * plateLoad;
    const double reflected = 1.0 / (1.0 / plateLoad - 1.0 / (plateLoad * std::max (2.0, coupled.coreLossFactor)))
        - winding;
    const double divider = reflected / (winding + reflected);

    const double referenceSlope = (referenceTransfer (slopeStep) - referenceTransfer (-slopeStep)) / (2.0 * slopeStep);
    const double referenceCurrent = std::max (std::abs (referenceTransfer (reference)), 1.0e-6);
    const double coupledSlope = (coupledTransfer (slopeStep) - coupledTransfer (-slopeStep)) / (2.0 * slopeStep);
    levelScale = (referenceSlope / referenceCurrent) / std::max (coupledSlope * divider, 1.0e-9);

    // 7.
    feedbackGain = (std::pow (10.0, std::max (design.feedbackDb, 0.0) / 20.0) - 1.0) * reference / inverterGain;
}

//==============================================================================
void CoupledPowerStage::setPresence (float value) noexcept
{
    presence = value > 0.0f ? std::min (value, 1.0f) : 0.0f;
    updateFeedbackFilter();
}

void CoupledPowerStage::setResonance (float value) noexcept
{
    resonance = value > 0.0f ? std::min (value, 1.0f) : 0.0f;
    updateFeedbackFilter();
}

void CoupledPowerStage::updateFeedbackFilter() noexcept
{
    if (! prepared)
        return;

    feedback.setDesign (rate, design);
    feedback.update (presence, resonance);

    for (int k = 0; k < CoupledOutputNetwork::setCount; ++k)
        feedbackSets[size_t (k)] = feedback.coefficientsFor (network.getSet (k).h);

    const int k = std::max (activeSet, 0);
    activeSet = -1;
    useSet (k);
}

void CoupledPowerStage::useSet (int k) noexcept
{
    if (k == activeSet)
        return;

    active = network.getSet (k);
    activeFeedback = feedbackSets[size_t (k)];
    activeSet = k;
}

void CoupledPowerStage::reset() noexcept
{
    if (! prepared)
        return;

    activeSet = -1;
    useSet (0);

    state.fill (0.0);
    state[1] = 0.5 * (idlePlateAmps[0] - idlePlateAmps[1]);
    previousCurrent = state[1];
    v1 = v2 = v3 = 0.0;
    historyCount = 0;
    rememberedSet = -1;

    plateNode = nominalPlate;
    screenNode = idleScreenNode;
    filterCurrent = (tapRatio * nominalPlate - idleScreenNode) / screenFilterOhms;
    firstNode = idleFirstNode;
    preampNode = idlePreampNode;

    screenVolts = idleScreenVolts;
    couplingShift = { 0.0, 0.0 };
    previousGridDrive = { -biasVolts, -biasVolts };
    previousIntegral = { 0.0, 0.0 };
    cathodeDeviation = 0.0;

    feedback.reset();
    previousDrive = previousSubstepOutput = carry = 0.0;
    outputIn = outputOut = 0.0;
    previousSideDrives = { 0.0, 0.0 };
    lastEvaluation = Evaluation {};
    lastScreenAmps = idleScreenAmps;
    lastGridAmps = { 0.0, 0.0 };

    telemetry = Telemetry {};
    telemetry.plateSupplyVolts = plateNode;
    telemetry.screenSupplyVolts = screenNode;
    telemetry.preampSupplyVolts = preampNode;
    telemetry.plateAmps = idlePlateAmps;
    telemetry.screenAmps = idleScreenAmps;
    telemetry.screenVolts = idleScreenVolts;
    telemetry.cathodeVolts = cathodeBias ? biasVolts : 0.0;
}

//==============================================================================
void CoupledPowerStage::inverterDrives (double input, std::array<double, 2>& drives,
                                        std::array<double, 2>& slopes) const noexcept
{
    if (inverterModelled)
    {
        drives[0] = inverterTable[0].lookup (input, slopes[0]);
        drives[1] = inverterTable[1].lookup (input, slopes[1]);
    }
    else
    {
        drives = { input, -input };
        slopes = { 1.0, -1.0 };
    }
}

double CoupledPowerStage::shapeIntegral (int side, double x) const noexcept
{
    const auto& table = plateShape[size_t (side)];
    const auto& integral = plateShapeIntegral[size_t (side)];
    const double p = (x - table.firstInput) * table.stepsPerUnit;
    const int last = shapePoints - 1;

    if (! (p > 0.0))
        return 0.0;

    if (p >= double (last))
        return integral[size_t (last)]
            + double (table.values[size_t (last)]) * (x - (table.firstInput + double (last) / table.stepsPerUnit));

    const auto i = size_t (p);
    const double dx = (p - double (i)) / table.stepsPerUnit;
    const double v0 = double (table.values[i]);
    const double next = double (table.values[i + 1]);
    return integral[i] + v0 * dx + 0.5 * (next - v0) * table.stepsPerUnit * dx * dx;
}

double CoupledPowerStage::gridIntegral (const std::vector<double>& integral, const Table& grid, bool squared,
                                        double t) const noexcept
{
    const double h = 1.0 / gridStepsPerUnit;
    const double p = t * gridStepsPerUnit;
    const int last = gridPoints - 1;

    if (! (p > 0.0))
        return 0.0;

    if (p >= double (last))
    {
        const double g = double (grid.values[size_t (last)]);
        const double lastT = double (last) * h;
        return integral[size_t (last)] + (squared ? g * g : g) * (t * t - lastT * lastT);
    }

    const auto i = size_t (p);
    const double tj = double (i) * h;
    const double dt = t - tj;
    const double g = double (grid.values[i]);
    const double m = (double (grid.values[i + 1]) - g) / h;

    if (! squared)
        return integral[i] + 2.0 * (g * tj * dt + (g + m * tj) * dt * dt / 2.0 + m * dt * dt * dt / 3.0);

    return integral[i]
        + 2.0
        * (g * g * tj * dt + (g * g + 2.0 * g * m * tj) * dt * dt / 2.0
           + (2.0 * g * m + m * m * tj) * dt * dt * dt / 3.0 + m * m * dt * dt * dt * dt / 4.0);
}

void CoupledPowerStage::tubeCurve (int side, double drive, double vg2, bool withIntegral, double& value, double& slope,
                                   double& integral, double& grid) const noexcept
{
    const auto s = size_t (side);

    if (drive <= -1.5)
    {
        grid = drive;
        double shapeSlope = 0.0;
        value = plateShape[s].lookup (drive / vg2, shapeSlope);
        slope = shapeSlope / vg2;

        if (withIntegral)
            integral = vg2 * shapeIntegral (side, drive / vg2);

        return;
    }

    // Grid conduction: the grid voltage comes from the table over sqrt (drive + 1.5), which
    // resolves the knee finely; the plate shape near x = 0 is its quadratic expansion, so that
    // the antiderivative follows in closed form from the grid integrals.
    const double t = std::sqrt (drive + 1.5);
    double tableSlope = 0.0;
    grid = gridTable[s].lookup (t, tableSlope);
    const double dGrid = t > 0.001 ? tableSlope / (2.0 * t) : 1.0;
    const auto& c = expansion[s];
    const double r = grid / vg2;
    value = c[0] + c[1] * r + c[2] * r * r;
    slope = (c[1] + 2.0 * c[2] * r) / vg2 * dGrid;

    if (withIntegral)
    {
        integral = vg2 * shapeIntegral (side, -1.5 / vg2) + c[0] * (drive + 1.5)
            + c[1] / vg2 * gridIntegral (gridIntegral1[s], gridTable[s], false, t)
            + c[2] / (vg2 * vg2) * gridIntegral (gridIntegral2[s], gridTable[s], true, t);
    }
}

double CoupledPowerStage::plateCurrent (int side, double factor, double plateVolts, double& dFactor,
                                        double& dPlate) const noexcept
{
    double eSlope = 0.0;
    const double e = plateFactorTable.lookup (plateVolts, eSlope);
    const double f = std::max (idleFactor[size_t (side)], 1.0e-9);
    const double g = plateConductance;
    const double excess = plateVolts - nominalPlate;
    double o = 0.0, h = 1.0;

    // Below the idle factor the plate conductance fades with the current, so a cut-off tube
    // conducts nothing.
    if (factor < f)
    {
        h = factor / f;
        o = factor + h * g * excess;
        dFactor = (1.0 + excess * g / f) * e;
    }
    else
    {
        o = factor + g * excess;
        dFactor = e;
    }

    if (! (o > 0.0))
    {
        dFactor = dPlate = 0.0;
        return 0.0;
    }

    dPlate = o * eSlope + e * g * h;
    return e * o;
}

double CoupledPowerStage::screenCurrentOf (int side, double power, double gridRatio, double factor,
                                           double plateVolts) const noexcept
{
    return power * screenShape[size_t (side)].lookup (gridRatio) + factor * screenShareTable.lookup (plateVolts);
}

void CoupledPowerStage::driveSide (int side, double inverterDrive, double& factor, double& dFactor,
                                   Evaluation& evaluation) const noexcept
{
    const auto s = size_t (side);
    const double drive = inverterDrive - couplingShift[s] - (biasVolts + cathodeDeviation);
    const double p = step.power[s];
    const double vg2 = step.screen[s];
    double value = 0.0, slope = 0.0, integral = 0.0, grid = 0.0;
    tubeCurve (side, drive, vg2, antialias, value, slope, integral, grid);

    if (antialias && std::abs (drive - previousGridDrive[s]) > 1.0e-6)
    {
        // First-order antiderivative anti-aliasing (Parker, Zavalishin and Le Bivic, DAFx 2016).
        const double delta = drive - previousGridDrive[s];
        const double quotient = (integral - previousIntegral[s]) / delta;
        factor = p * quotient;
        dFactor = p * (value - quotient) / delta;
    }
    else if (antialias)
    {
        factor = p * value;
        dFactor = 0.5 * p * slope;
    }
    else
    {
        factor = p * value;
        dFactor = p * slope;
    }

    evaluation.drive[s] = drive;
    evaluation.gridVolts[s] = grid;
    evaluation.gridRatio[s] = grid / vg2;
}

CoupledPowerStage::Evaluation CoupledPowerStage::evaluate (double v) const noexcept
{
    Evaluation e = step.base;
    const double u = (v - step.predictedV) / active.b0;
    e.outputVolts = step.predictedY + active.cb * u;
    std::array<double, 2> factorPerVolt {};

    if (feedbackGain != 0.0)
    {
        const double input = step.drive - feedbackGain * (activeFeedback.d * levelScale * e.outputVolts + step.known);
        const double inputPerVolt = -feedbackGain * activeFeedback.d * levelScale * active.cb / active.b0;
        std::array<double, 2> drives {}, slopes {};
        inverterDrives (input, drives, slopes);

        for (int side = 0; side < 2; ++side)
        {
            const auto s = size_t (side);
            double dFactor = 0.0;
            driveSide (side, drives[s], e.factor[s], dFactor, e);
            factorPerVolt[s] = dFactor * slopes[s] * inputPerVolt;
        }
    }

    e.plateVolts = { step.plateSupply - 0.5 * v, step.plateSupply + 0.5 * v };
    double dFactorA = 0.0, dPlateA = 0.0, dFactorB = 0.0, dPlateB = 0.0;
    e.plateAmps[0] = plateCurrent (0, e.factor[0], e.plateVolts[0], dFactorA, dPlateA);
    e.plateAmps[1] = plateCurrent (1, e.factor[1], e.plateVolts[1], dFactorB, dPlateB);

    const double dA = dFactorA * factorPerVolt[0] - 0.5 * dPlateA;
    const double dB = dFactorB * factorPerVolt[1] + 0.5 * dPlateB;
    e.residual = (v - step.predictedV) - active.b0 * (0.5 * (e.plateAmps[0] - e.plateAmps[1]) - step.saturation);
    e.slope = 1.0 - active.b0 * 0.5 * (dA - dB);
    return e;
}

double CoupledPowerStage::advance (double drive) noexcept
{
    const double tau = 2.0e-5 * nominalPlate;
    const double h = active.h;
    const int n = stateCount;
    constexpr int stride = CoupledOutputNetwork::maxStates;

    // 1. Prediction of the network without this substep's input.
    std::array<double, CoupledOutputNetwork::maxStates> predicted {};

    for (int r = 0; r < n; ++r)
    {
        double sum = active.b[size_t (r)] * previousCurrent;

        for (int c = 0; c < n; ++c)
            sum += active.phi[size_t (r * stride + c)] * state[size_t (c)];

        predicted[size_t (r)] = sum;
    }

    double predictedY = 0.0;

    for (int r = 0; r < n; ++r)
        predictedY += outputRow[size_t (r)] * predicted[size_t (r)];

    step.predictedV = predicted[0];
    step.predictedY = predictedY;

    // 2. Core saturation draws a steeply rising magnetizing current near the flux limit.
    step.saturation = 0.0;

    if (network.fluxLimit > 0.0)
    {
        const double im = state[1];
        const double ratio = std::min (std::abs (network.magnetizingHenries * im) / network.fluxLimit, 2.5);
        step.saturation = im * ratio * ratio * ratio * ratio;
    }

    // 3.
    step.known = feedback.knownPart (activeFeedback);
    step.plateSupply = plateNode - cathodeDeviation;
    step.drive = drive;

    for (size_t s = 0; s < 2; ++s)
    {
        step.screen[s] = std::max (screenVolts[s] - cathodeDeviation, 1.0);
        step.power[s] = screenPowerTable.lookup (step.screen[s] / nominalScreen);
    }

    // 4.
    if (antialias)
    {
        for (int side = 0; side < 2; ++side)
        {
            const auto s = size_t (side);
            double value = 0.0, slope = 0.0, grid = 0.0;
            tubeCurve (side, previousGridDrive[s], step.screen[s], true, value, slope, previousIntegral[s], grid);
        }
    }

    // 5.
    step.base = Evaluation {};

    if (feedbackGain == 0.0)
    {
        std::array<double, 2> drives {}, slopes {};
        inverterDrives (drive, drives, slopes);

        for (int side = 0; side < 2; ++side)
        {
            double dFactor = 0.0;
            driveSide (side, drives[size_t (side)], step.base.factor[size_t (side)], dFactor, step.base);
        }
    }

    // 7. Extrapolated start.
    double v = 0.0;

    if (activeSet == rememberedSet && historyCount >= 2)
    {
        v = 3.0 * v1 - 3.0 * v2 + v3;
    }
    else
    {
        v = 2.0 * v1 - v2;

        if (activeSet != rememberedSet)
        {
            rememberedSet = activeSet;
            historyCount = 0;
        }
    }

    Evaluation current = evaluate (v);
    Evaluation best = current;
    double bestV = v;
    int evaluations = 1;
    bool accepted = std::abs (current.residual) <= tau;
    bool converged = false;

    // 8. Safeguarded Newton: Newton steps inside a bracket, false position (Illinois) when
    // Newton leaves it or stalls.
    if (! accepted)
    {
        double lo = -1.0e30, hi = 1.0e30, residualLo = 0.0, residualHi = 0.0;
        int lastEnd = 0; // -1 lo, +1 hi
        double previousAbs = 1.0e30;

        for (;;)
        {
            const double r = current.residual;

            if (std::abs (r) < 10.0 * tau * std::max (current.slope, 1.0))
            {
                converged = true;
                break;
            }

            if (evaluations >= maxEvaluations)
                break;

            if (r > 0.0)
            {
                hi = v;
                residualHi = r;

                if (lastEnd == 1)
                    residualLo *= 0.5;

                lastEnd = 1;
            }
            else
            {
                lo = v;
                residualLo = r;

                if (lastEnd == -1)
                    residualHi *= 0.5;

                lastEnd = -1;
            }

            const double newton = v - r / std::max (current.slope, 0.05);
            const bool inside = newton > lo && newton < hi;
            double candidate = 0.0;

            if (lo > -1.0e29 && hi < 1.0e29)
            {
                if (inside && std::abs (r) <= 0.5 * previousAbs)
                {
                    candidate = newton;
                }
                else
                {
                    candidate = (lo * residualHi - hi * residualLo) / (residualHi - residualLo);

                    if (! (candidate > lo && candidate < hi))
                        candidate = 0.5 * (lo + hi);
                }
            }
            else
            {
                candidate = inside ? newton : v - r;
            }

            previousAbs = std::abs (r);
            v = candidate;
            current = evaluate (v);
            ++evaluations;

            if (std::abs (current.residual) < std::abs (best.residual))
            {
                best = current;
                bestV = v;
            }

            if (std::abs (current.residual) <= tau)
            {
                accepted = true;
                break;
            }
        }
    }

    // 9. Finish: fall back on the best point of a stalled search, polish with one Newton step.
    if (! accepted && ! converged && bestV != v)
    {
        v = bestV;
        current = evaluate (v);
    }

    double y = current.outputVolts;
    const double polished = v - current.residual / std::max (current.slope, 1.0);

    if (std::abs (polished - v) < 10.0 * tau)
    {
        v = polished;
        y = step.predictedY + active.cb * (v - step.predictedV) / active.b0;
    }

    if (! std::isfinite (y) || ! std::isfinite (v))
    {
        v = std::isfinite (v1) ? v1 : 0.0;
        current = evaluate (v);
        y = current.outputVolts;
    }

    // 10. Advance the network.
    const double u = (v - step.predictedV) / active.b0;

    for (int r = 0; r < n; ++r)
        state[size_t (r)] = flushed (predicted[size_t (r)] + active.b[size_t (r)] * u);

    v3 = v2;
    v2 = v1;
    v1 = v;
    previousCurrent = u;
    historyCount = std::min (historyCount + 1, 2);

    // 11.
    const double scaled = y * levelScale;
    feedback.push (activeFeedback, scaled);

    // 12. Screens and coupling capacitors.
    const auto& supply = coupled.supply;
    double plateSum = 0.0, screenSum = 0.0;
    const double rg2 = screenResistorPerSide;
    const double vs = nominalScreen;

    for (int side = 0; side < 2; ++side)
    {
        const auto s = size_t (side);
        const double is = screenCurrentOf (side, step.power[s], current.gridRatio[s], current.factor[s],
                                           current.plateVolts[s]);
        const double ig = std::max ((current.drive[s] - current.gridVolts[s]) / sourceOhms[s], 0.0);
        couplingShift[s] += h * (ig * inverseCoupling - couplingShift[s] * couplingDecay[s]);

        double& screen = screenVolts[s];
        screen -= (screen + rg2 * is - screenNode) / (rg2 * tube.ex * is / step.screen[s] + 1.0);
        screen = std::clamp (screen, 0.05 * vs, std::max (screenNode, 0.05 * vs));

        plateSum += current.plateAmps[s];
        screenSum += is;
        lastScreenAmps[s] = is;
        lastGridAmps[s] = ig;
        previousGridDrive[s] = current.drive[s];
    }

    // 13. Supply, explicit Euler from the node voltages before this step.
    const double bNode = plateNode, sNode = screenNode, n1 = firstNode, n2 = preampNode;

    if (supply.chokeHenries > 0.0)
        filterCurrent += (h / supply.chokeHenries) * (tapRatio * bNode - sNode - screenFilterOhms * filterCurrent);
    else
        filterCurrent = (tapRatio * bNode - sNode) / screenFilterOhms;

    const double i1 = (sNode - n1) / supply.firstDropOhms;
    const double i2 = (n1 - n2) / supply.preampDropOhms;
    plateNode = std::max (
        bNode + (h / supply.reservoirFarads) * (rectifierTable.lookup (bNode) - plateSum - tapRatio * filterCurrent),
        1.0);
    screenNode = std::max (sNode + (h / supply.screenFarads) * (filterCurrent - screenSum - i1), 1.0);
    firstNode = n1 + (h / supply.firstFarads) * (i1 - firstLoadConductance * n1 - i2);
    preampNode = n2 + (h / supply.preampFarads) * (i2 - preampLoadConductance * n2);

    // 14.
    if (cathodeBias)
        cathodeDeviation += (h / std::max (1.0e-9, coupled.cathodeBypassFarads))
            * (plateSum + screenSum - (biasVolts + cathodeDeviation) / cathodeResistor);

    // 15.
    lastEvaluation = current;
    return scaled;
}

//==============================================================================
float CoupledPowerStage::processSample (float x) noexcept
{
    if (! prepared)
        return 0.0f;

    // Outside input is bounded here: a non-finite sample counts as silence, and no real
    // signal comes near the clamp.
    float a = std::isfinite (x) ? x * inputGain : 0.0f;
    a = std::isfinite (a) ? std::clamp (a, -1.0e6f, 1.0e6f) : 0.0f;
    const double d = double (feedback.resonanceShelf.process (feedback.presenceShelf.process (a)));

    int k = 0;

    if (maxExponent > 0)
    {
        std::array<double, 2> drives {}, slopes {};
        inverterDrives (d, drives, slopes);
        const double change = std::max (std::abs (drives[0] - previousSideDrives[0]),
                                        std::abs (drives[1] - previousSideDrives[1]));
        previousSideDrives = drives;
        const double primaryChange = std::abs (v1 - v2);
        k = maxExponent;

        for (int i = 0; i < maxExponent; ++i)
        {
            const double scale = double (1 << i);

            if (change <= scale * driveThreshold && primaryChange <= scale * primaryThreshold)
            {
                k = i;
                break;
            }
        }
    }

    useSet (k);
    const int n = 1 << k;
    double early = 0.0, late = 0.0;

    for (int j = 1; j <= n; ++j)
    {
        const double y = advance (previousDrive + (d - previousDrive) * double (j) / double (n));
        const double z = 0.5 * (y + previousSubstepOutput);
        previousSubstepOutput = y;
        const double weight = (double (j) - 0.5) / double (n);
        early += (1.0 - weight) * z;
        late += weight * z;
    }

    previousDrive = d;
    const double out = early / double (n) + carry;
    carry = late / double (n);

    double result = out;

    if (network.outputB > 0.0)
    {
        result = network.outputB * (out + outputIn) + network.outputA * outputOut;
        outputIn = out;
        outputOut = flushed (result);
    }

    // Last line of defence: a state that still went non-finite restarts from idle instead of
    // poisoning every following sample.
    if (! std::isfinite (result) || ! std::isfinite (plateNode) || ! std::isfinite (screenNode))
    {
        reset();
        return 0.0f;
    }

    telemetry.plateSupplyVolts = plateNode;
    telemetry.screenSupplyVolts = screenNode;
    telemetry.preampSupplyVolts = preampNode;
    telemetry.plateAmps = lastEvaluation.plateAmps;
    telemetry.screenAmps = lastScreenAmps;
    telemetry.gridAmps = lastGridAmps;
    telemetry.screenVolts = screenVolts;
    telemetry.biasShiftVolts = couplingShift;
    telemetry.cathodeVolts = cathodeBias ? biasVolts + cathodeDeviation : 0.0;
    telemetry.primaryVolts = v1;
    telemetry.outputVolts = lastEvaluation.outputVolts;

    return float (result);
}

void CoupledPowerStage::process (std::span<float> samples) noexcept
{
    for (auto& sample : samples)
        sample = processSample (sample);
}

float CoupledPowerStage::driveFor (float x) const noexcept
{
    if (! prepared || ! std::isfinite (x))
        return 0.0f;

    std::array<double, 2> drives {}, slopes {};
    inverterDrives (double (x) * double (inputGain), drives, slopes);
    const double g = std::pow (10.0, std::max (design.feedbackDb, 0.0) / 20.0);
    return float (std::abs (drives[0] - drives[1]) / 2.0 / (g * biasVolts));
}

float CoupledPowerStage::getSagAmount() const noexcept
{
    return prepared ? float (std::clamp (1.0 - plateNode / nominalPlate, 0.0, 1.0)) : 0.0f;
}

float CoupledPowerStage::preampSupplyDrop() const noexcept
{
    return prepared ? float (std::clamp (1.0 - preampNode / idlePreampNode, 0.0, 1.0)) : 0.0f;
}

} // namespace talvik::dsp::nonlinear
