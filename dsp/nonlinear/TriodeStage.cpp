#include "dsp/nonlinear/TriodeStage.h"

#include "dsp/nonlinear/GridClampTable.h"
#include "dsp/nonlinear/GridDiodeTable.h"
#include "dsp/nonlinear/IllinoisSearch.h"
#include "dsp/nonlinear/PowerTubeTransfer.h"
#include "dsp/nonlinear/UnbypassedStartTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::nonlinear
{

// The per-sample work is built a second time for processors with AVX2 and fused multiply-add: each
// stage step is a chain of table reads, products and sums that the next step waits for, and a fused
// multiply-add takes one rounding and a shorter wait where a product and a sum took two (california-mark
// ch2 hot at Standard: 15 % fewer instructions). The library as a whole targets plain x86-64 (SSE2),
// and everything else must run on any such machine.
#if defined(__x86_64__) || defined(__i386__)
    #define TALVIK_FUSED_KERNELS 1
    #define TALVIK_FUSED_TARGET __attribute__ ((target ("avx2,fma")))
#else
    #define TALVIK_FUSED_KERNELS 0
    #define TALVIK_FUSED_TARGET
#endif

namespace
{
// Inputs are held to this many volts: far beyond any real grid swing, yet small enough that
// every grid-current and table expression stays finite.
constexpr double inputLimitVolts = 1.0e5;

// Below this grid-to-cathode voltage the grid diode is taken as open.
constexpr double gridCurrentFloorVolts = -1.5;

// Over a shorter run of the grid clamp's input its mean is that of the run's ends: the antiderivative's
// difference quotient would lose more to cancellation (1e-16 of C, at most about 1e3 V^2) than the
// ends' mean errs by (run^2 / 8 times the clamp's curvature, at most R i'' ~ 1e2 / V).
constexpr double clampRunFloorVolts = 1.0e-5;

// std::max (x, 0.0) by maxsd, whose rule gives the same value for every x: 0 where 0 is greater, x
// otherwise, a negative zero and a NaN included. GCC formed std::max's by a compare, a blend and a zeroed
// register on every step of every stage.
[[gnu::always_inline]] inline double atLeastZero (double x) noexcept
{
#if defined(__SSE2__) && defined(__GNUC__) && ! defined(__clang__)
    // x's register taken as the vector whose low lane it is, as it stands: maxsd reads only the low lane of x and
    // takes its upper lane from the zero, and only the low lane is read back. Through _mm_set_sd, GCC cleared the
    // upper lane with a move of its own on every step of every stage.
    __m128d v;
    asm ("" : "=x"(v) : "0"(x));
    return _mm_cvtsd_f64 (_mm_max_sd (_mm_setzero_pd(), v));
#elif defined(__SSE2__)
    return _mm_cvtsd_f64 (_mm_max_sd (_mm_setzero_pd(), _mm_set_sd (x)));
#else
    return std::max (x, 0.0);
#endif
}

// A volt below the cathode the grid diode is still in its exponential tail (about 1 nA).
constexpr double tailStartVolts = -1.0;

constexpr double newtonToleranceVolts = 1.0e-7;

// NaN becomes silence and infinities the largest allowed swing before anything indexes a table,
// enters the grid solve or the half-band filters' histories.
double saneInput (float gridInputVolts) noexcept
{
    const double x = double (gridInputVolts);
    return x == x ? std::clamp (x, -inputLimitVolts, inputLimitVolts) : 0.0;
}

double softplus (double x) noexcept { return x > 30.0 ? x : std::log1p (std::exp (x)); }

PentodeParameters asPentode (const TriodeParameters& tube) noexcept
{
    return { tube.mu, tube.ex, tube.kG1, tube.kG2, tube.kp, tube.kvb };
}

// Plate current of the stage's tube: the triode law, or the pentode law with the screen.
double tubeCurrent (double gridCathodeVolts, double plateVolts, const TriodeParameters& tube,
                    double screenVolts) noexcept
{
    if (tube.pentode)
        return PowerTubeTransfer::plateCurrent (gridCathodeVolts, plateVolts, screenVolts, asPentode (tube),
                                                TubeDeviation {});

    return TriodeStage::plateCurrent (gridCathodeVolts, plateVolts, tube);
}

// A pentode's screen takes the current the plate cannot draw at a low plate voltage, on top
// of its own interception current.
double screenCurrentOf (double gridCathodeVolts, double plateVolts, const TriodeParameters& tube,
                        double screenVolts) noexcept
{
    if (! tube.pentode)
        return 0.0;

    const auto pentode = asPentode (tube);
    const TubeDeviation nominal {};
    const double missing = PowerTubeTransfer::plateCurrent (gridCathodeVolts, 1.0e9, screenVolts, pentode, nominal)
        - PowerTubeTransfer::plateCurrent (gridCathodeVolts, plateVolts, screenVolts, pentode, nominal);
    return std::max (missing, 0.0) + PowerTubeTransfer::screenCurrent (gridCathodeVolts, screenVolts, pentode, nominal);
}

// The grid law itself; the per-sample grid solve reads it from GridDiodeTable.
inline double gridDiode (double gridCathodeVolts, double& slope) noexcept
{
    // s = v / 0.08, multiplied rather than divided: the coupled power stage's grid solve calls it.
    const double v = gridCathodeVolts + 0.5;
    const double s = v * 12.5;

    if (s < -36.0)
    {
        slope = 0.0;
        return 0.0;
    }

    double q = v, sigma = 1.0;

    if (s <= 30.0)
    {
        const double e = std::exp (s);
        q = 0.08 * std::log1p (e);
        sigma = e / (e + 1.0);
    }

    const double root = std::sqrt (q);
    slope = 9.0e-4 * root * sigma;
    return 6.0e-4 * q * root;
}

} // namespace

TriodeStage::TriodeStage()
    : gridDiodeTable (&GridDiodeTable::shared()),
      fused (hasFusedKernels()),
      plateTable (plateTableSize, 0.0f),
      shaped (shapedTableSize)
{
}

double TriodeStage::plateCurrent (double gridCathodeVolts, double plateCathodeVolts,
                                  const TriodeParameters& tube) noexcept
{
    if (plateCathodeVolts <= 0.0)
        return 0.0;

    const double x = tube.kp
        * (1.0 / tube.mu + gridCathodeVolts / std::sqrt (tube.kvb + plateCathodeVolts * plateCathodeVolts));
    const double e1 = plateCathodeVolts / tube.kp * softplus (x);

    if (! (e1 > 0.0))
        return 0.0;

    return 2.0 * std::pow (e1, tube.ex) / tube.kG1;
}

double TriodeStage::gridCurrent (double gridCathodeVolts, double& slope) noexcept
{
    return gridDiode (gridCathodeVolts, slope);
}

double TriodeStage::solvePlateVolts (double gridVolts, double cathodeVolts, const TriodeStageDesign& design,
                                     const TriodeParameters& tube, double screenVolts)
{
    const double supply = design.supplyVolts;
    const double load = design.plateResistorOhms;
    const double gridCathode = gridVolts - cathodeVolts;

    // The law takes the plate voltage itself rather than plate to cathode; the cathode's volt
    // or two moves the operating point by about half a percent against a full solve.
    const auto residual = [&] (double plate)
    { return (supply - plate) / load - tubeCurrent (gridCathode, plate, tube, screenVolts); };

    return illinoisSearchWithin (residual, 0.0, supply, 1.0e-7);
}

double TriodeStage::solveCathodeVolts (double gridVolts, const TriodeStageDesign& design, const TriodeParameters& tube,
                                       double screenVolts)
{
    const double supply = design.supplyVolts;

    const auto residual = [&] (double cathode)
    {
        const double plate = solvePlateVolts (gridVolts, cathode, design, tube, screenVolts);
        const double plateCurrentAmps = (supply - plate) / design.plateResistorOhms;
        const double screen = screenCurrentOf (gridVolts - cathode, plate, tube, screenVolts);
        return design.cathodeResistorOhms * (plateCurrentAmps + screen) - cathode;
    };

    return illinoisSearchWithin (residual, 0.0, supply, 1.0e-8);
}

double TriodeStage::solveScreenVolts (const TriodeStageDesign& design, const TriodeParameters& tube)
{
    if (! tube.pentode)
        return 0.0;

    const double supply = design.supplyVolts;

    if (design.screenResistorOhms <= 0.0)
        return supply;

    const auto residual = [&] (double screen)
    {
        const double cathode = solveCathodeVolts (0.0, design, tube, screen);
        const double plate = solvePlateVolts (0.0, cathode, design, tube, screen);
        return supply - design.screenResistorOhms * screenCurrentOf (-cathode, plate, tube, screen) - screen;
    };

    return illinoisSearchWithin (residual, 0.0, supply, 1.0e-7);
}

double TriodeStage::smallSignalGain (const TriodeStageDesign& design, const TriodeParameters& tube, bool cathodeHeld,
                                     double screenVolts)
{
    const double heldCathode = solveCathodeVolts (0.0, design, tube, screenVolts);
    const auto plateAt = [&] (double grid)
    {
        const double cathode = cathodeHeld ? heldCathode : solveCathodeVolts (grid, design, tube, screenVolts);
        return solvePlateVolts (grid, cathode, design, tube, screenVolts);
    };

    return std::abs (plateAt (0.01) - plateAt (-0.01)) / 0.02;
}

LongTailedPairOperatingPoint TriodeStage::longTailedPair (const LongTailedPairDesign& design,
                                                          const TriodeParameters& tube)
{
    const double supply = design.supplyVolts;
    const double rk = design.cathodeResistorOhms;
    const double ra = design.plateResistorOhms;
    const double rb = design.otherPlateResistorOhms > 0.0 ? design.otherPlateResistorOhms : ra;
    const double meanPlate = 0.5 * (ra + rb);
    const double rs = rk + design.tailResistorOhms;

    double lo = 0.0, hi = supply / (2.0 * rs + meanPlate);

    for (int halving = 0; halving < 80; ++halving)
    {
        const double current = 0.5 * (lo + hi);
        const double drawn = plateCurrent (-2.0 * current * rk, supply - current * meanPlate - 2.0 * current * rs,
                                           tube);

        if (drawn > current)
            lo = current;
        else
            hi = current;
    }

    LongTailedPairOperatingPoint point;
    const double current = 0.5 * (lo + hi);
    point.currentPerSide = current;
    point.plateVolts = supply - current * meanPlate;
    point.cathodeVolts = 2.0 * current * rs;

    const double vgk = -2.0 * current * rk;
    const double vpk = point.plateVolts - point.cathodeVolts;
    const double gm = (plateCurrent (vgk + 0.001, vpk, tube) - plateCurrent (vgk - 0.001, vpk, tube)) / 0.002;
    const double gp = (plateCurrent (vgk, vpk + 0.001, tube) - plateCurrent (vgk, vpk - 0.001, tube)) / 0.002;
    const double rp = gp > 0.0 ? 1.0 / gp : 0.0;
    point.plateResistance = rp;
    point.mu = gm * rp;

    const double load = design.loadOhms;
    const double loadA = load > 0.0 ? load * ra / (load + ra) : ra;
    const double loadB = load > 0.0 ? load * rb / (load + rb) : rb;

    // Small-signal pair with the tail as a current-feedback element: the share alpha of the
    // drive that reaches side B through the common cathode.
    const double mu = point.mu;
    const double alpha = (mu * rs / (rp + loadA)) / (1.0 + mu * rs * (1.0 / (rp + loadA) + 1.0 / (rp + loadB)));
    point.gainA = (1.0 - alpha) * mu * loadA / (rp + loadA);
    point.gainB = alpha * mu * loadB / (rp + loadB);
    return point;
}

void TriodeStage::buildTable (const TriodeStageDesign& design, const TriodeParameters& tube)
{
    const double screen = quiescentScreenVolts;
    const double idleCathode = solveCathodeVolts (0.0, design, tube, screen);
    quiescentCathodeVolts = idleCathode;
    quiescentPlateVolts = solvePlateVolts (0.0, idleCathode, design, tube, screen);

    plateStart = float (-(idleCathode + 20.0));
    plateStep = float ((2.0 * idleCathode + 25.0) / double (plateTableSize - 1));

    plateTable.assign (plateTableSize, 0.0f);

    for (int i = 0; i < plateTableSize; ++i)
    {
        const double grid = double (plateStart) + double (i) * double (plateStep);
        const double cathode = design.cathodeBypassed ? idleCathode : solveCathodeVolts (grid, design, tube, screen);
        plateTable[std::size_t (i)] = float (solvePlateVolts (grid, cathode, design, tube, screen));
    }
}

void TriodeStage::buildShapedTable()
{
    const double end = double (plateStart) + double (plateTableSize - 1) * double (plateStep);
    shapedStart = double (plateStart);
    shapedStep = (end - shapedStart) / double (shapedTableSize - 1);
    shapedInverseStep = 1.0 / shapedStep;

    shaped.assign (shapedTableSize, {});

    for (int j = 0; j < shapedTableSize; ++j)
    {
        double value = double (plateVoltsFor (float (shapedStart + double (j) * shapedStep)))
            - double (referencePlateVolts);

        // A direct-coupled cathode follower cannot rise closer to B+ than its headroom.
        if (followerLimit > 0.0f && value > double (followerLimit - followerKnee))
        {
            const double knee = double (followerKnee);
            const double from = double (followerLimit) - knee;
            value = from + knee * std::tanh ((value - from) / knee);
        }

        // The table holds float values: the reads' arithmetic and so the stage's output stay those of a float table.
        shaped[std::size_t (j)].value = double (float (value));
    }

    for (int j = 1; j < shapedTableSize; ++j)
    {
        auto& last = shaped[std::size_t (j - 1)];
        auto& point = shaped[std::size_t (j)];
        last.halfRise = 0.5 * (point.value - last.value);
        point.integral = last.integral + 0.5 * shapedStep * (last.value + point.value);
    }
    shaped.back().halfRise = 0.0;
    for (auto& point : shaped)
    {
        point.stepValue = shapedStep * point.value;
        point.stepHalfRise = shapedStep * point.halfRise;
    }

    const auto [lowest, highest] = std::minmax_element (shaped.begin(), shaped.end(), [] (const auto& a, const auto& b)
                                                        { return a.value < b.value; });
    outputSpanVolts = double (highest->value) - double (lowest->value);
    largestPlateCathodeVolts = cathodeResistor * (plateHeadroomVolts - double (lowest->value)) * plateConductance;
    double steepest = 0.0;
    for (int j = 1; j < shapedTableSize; ++j)
        steepest = std::max (
            steepest, std::abs (double (shaped[std::size_t (j)].value) - double (shaped[std::size_t (j - 1)].value)));
    largestGainValue = steepest * shapedInverseStep;

    plateKink = 0.0;
    for (int j = 1; j + 1 < shapedTableSize; ++j)
    {
        const double before = double (shaped[std::size_t (j)].value) - double (shaped[std::size_t (j - 1)].value);
        const double after = double (shaped[std::size_t (j + 1)].value) - double (shaped[std::size_t (j)].value);
        plateKink = std::max (plateKink, std::abs (after - before) * shapedInverseStep);
    }
}

void TriodeStage::prepare (double newRate, const TriodeStageDesign& design, const TriodeParameters& tube)
{
    substeps = design.substeps == 2 ? 2 : 1;
    rate = (newRate > 0.0 ? newRate : 48000.0) * double (substeps);
    supplyVolts = design.supplyVolts;
    plateResistor = design.plateResistorOhms;
    plateConductance = 1.0 / plateResistor;
    cathodeResistor = design.cathodeResistorOhms;

    quiescentScreenVolts = solveScreenVolts (design, tube);
    const double screen = quiescentScreenVolts;

    shelfOn = design.cathodeBypassed && design.cathodeBypassHz > 0.0;

    if (shelfOn)
    {
        const double unbypassed = smallSignalGain (design, tube, false, screen);
        const double bypassed = std::max (smallSignalGain (design, tube, true, screen), 1.0e-9);
        const double db = 20.0 * std::log10 (std::max (unbypassed / bypassed, 0.05));
        cathodeShelf.setShelf (false, design.cathodeBypassHz, rate, db);
    }

    buildTable (design, tube);

    referencePlateVolts = plateVoltsFor (0.0f);
    plateHeadroomVolts = supplyVolts - double (referencePlateVolts);
    cutoffGridVolts = double (plateStart);

    for (int i = 0; i < plateTableSize; ++i)
    {
        if (double (plateTable[std::size_t (i)]) < 0.99 * supplyVolts)
        {
            cutoffGridVolts = double (plateStart) + double (i) * double (plateStep);
            break;
        }
    }

    smallSignalGainValue = smallSignalGain (design, tube, design.cathodeBypassed, screen);
    millerFarads = tube.cgk + (smallSignalGainValue + 1.0) * tube.cgp;

    if (design.followerHeadroomVolts > 0.0)
    {
        const double limit = std::max (supplyVolts - design.followerHeadroomVolts - quiescentPlateVolts, 1.0);
        followerLimit = float (limit);
        followerKnee = float (std::max (0.25 * limit, 1.0));
    }
    else
    {
        followerLimit = 0.0f;
        followerKnee = 1.0f;
    }

    plateBypassOn = design.plateBypassFarads > 0.0;
    plateLowPass.prepare (rate);
    plateLowPass.setMode (filters::OnePole::lowPass);
    if (plateBypassOn)
        plateLowPass.setCutoff (1.0 / (2.0 * std::numbers::pi * plateResistor * design.plateBypassFarads));

    // Without a cathode resistor the cathode is grounded and there is nothing to integrate.
    dynamicCathode = design.cathodeBypassed && design.cathodeBypassHz <= 0.0 && design.cathodeBypassFarads > 0.0
        && cathodeResistor > 0.0;
    cathodeFollowsGrid = ! design.cathodeBypassed && cathodeResistor > 0.0;
    cathodeFactor = dynamicCathode ? 1.0 / (design.cathodeBypassFarads * rate) : 0.0;
    // A held cathode keeps nothing of its last value, so that the held and the dynamic cathode take the same
    // step without a test of which it is.
    cathodeKeep = dynamicCathode ? 1.0 / (1.0 + cathodeFactor / cathodeResistor) : 0.0;
    // What the cathode takes per ampere, with the keep folded in, and the same per volt of plate fall.
    cathodeChargeOhms = dynamicCathode ? cathodeKeep * cathodeFactor : cathodeResistor;
    cathodePlatePull = cathodeChargeOhms * plateConductance;
    cathodeMeanShare = dynamicCathode ? 0.0 : 0.5;
    cathodeReference = dynamicCathode ? quiescentCathodeVolts : 0.0;

    gridLeakOhms = std::max (design.gridLeakOhms, 1000.0);
    const double source = std::max (design.sourceOhms, 1.0);
    gridStopperOhms = std::max (design.gridStopperOhms, 0.0);
    hasCoupling = design.gridCouplingHz > 0.0;
    couplingFarads = hasCoupling ? 1.0 / (2.0 * std::numbers::pi * design.gridCouplingHz * (gridLeakOhms + source))
                                 : 0.0;
    couplingConductance = 2.0 * couplingFarads * rate;
    couplingOhms = hasCoupling ? 1.0 / couplingConductance : 0.0;
    millerConductance = 2.0 * rate * millerFarads;
    millerHistoryGain = 2.0 * millerConductance;
    clampTable.reset();
    // With the cathode apart from the grid, the node's one unknown is read from a table of its solution.
    if (! cathodeFollowsGrid)
        clampTable = GridClampTable::forNodeOhms (nodeOhmsFor (source));
    setSourceOhms (source);

    buildShapedTable();
    startTable = buildStartTable (nodeOhms);
    setSourceOhms (source);
    reset();
}

bool TriodeStage::settleWithCathode (double drive, double conductance, double& vg, double& p) const noexcept
{
    for (int iteration = 0; iteration < 100; ++iteration)
    {
        double igSlope = 0.0, plateSlope = 0.0;
        const double ig = gridDiodeTable->evaluate (p, igSlope);
        const double plate = shapedPoint (vg, plateSlope);
        const double loopGain = -cathodeResistor * plateConductance * plateSlope;
        const double f1 = drive - conductance * vg - ig;
        const double f2 = cathodeResistor * (ig + (plateHeadroomVolts - plate) * plateConductance) - vg + p;
        const double d = conductance * (1.0 + cathodeResistor * igSlope) + igSlope * (1.0 - loopGain);
        const double gridStep = std::clamp ((f1 * (1.0 + cathodeResistor * igSlope) + igSlope * f2) / d, -0.5, 0.5);
        const double diodeStep = std::clamp ((f1 * (1.0 - loopGain) - conductance * f2) / d, -0.5, 0.5);
        vg += gridStep;
        p += diodeStep;
        if (! (std::isfinite (vg) && std::isfinite (p)))
            return false;
        if (std::abs (gridStep) < 1.0e-12 && std::abs (diodeStep) < 1.0e-12)
            return true;
    }
    // A root on the joint of two of the plate table's cells may leave Newton stepping across it; the start
    // only has to be near.
    return true;
}

std::shared_ptr<const UnbypassedStartTable> TriodeStage::buildStartTable (double forNodeOhms) const
{
    if (! cathodeFollowsGrid)
        return nullptr;
    const double conductance = 1.0 / forNodeOhms;
    // Below -1.5 V of linear root the grid is at least that far below its cathode and the diode is taken as
    // open without a solve: the table starts there and follows the solution up by continuation.
    const double startVolts = gridCurrentFloorVolts;
    std::vector<UnbypassedStartTable::Point> points (std::size_t (UnbypassedStartTable::intervals + 1));
    double vg = startVolts;
    double slope = 0.0;
    double p = vg - cathodeResistor * (plateHeadroomVolts - shapedPoint (vg, slope)) * plateConductance;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const double x = startVolts + double (i) * UnbypassedStartTable::stepVolts;
        const double drive = x * conductance;
        if (! settleWithCathode (drive, conductance, vg, p))
            return nullptr;
        double igSlope = 0.0, plateSlope = 0.0;
        gridDiodeTable->evaluate (p, igSlope);
        shapedPoint (vg, plateSlope);
        const double loopGain = -cathodeResistor * plateConductance * plateSlope;
        const double d = conductance * (1.0 + cathodeResistor * igSlope) + igSlope * (1.0 - loopGain);
        // Per volt of drive the node moves by (1 + Rk i') / d and p by (1 - Rk Ip') / d (the implicit function
        // theorem on the two equations); per volt of x, G times that.
        points[i] = { vg, conductance * (1.0 + cathodeResistor * igSlope) / d, p, conductance * (1.0 - loopGain) / d };
    }
    return std::make_shared<const UnbypassedStartTable> (forNodeOhms, startVolts, points);
}

void TriodeStage::reset() noexcept
{
    millerHistory = 0.0;
    couplingVolts = 0.0;
    gridVolts = 0.0;
    plateLowPass.reset();
    cathodeShelf.reset();
    cathodeVolts = quiescentCathodeVolts;
    cathodeHeldBySolve = false;
    previousGridCathode = -quiescentCathodeVolts;
    previousCathodeVolts = quiescentCathodeVolts;
    double slope = 0.0, integral = 0.0;
    previousGridAmps = gridDiodeTable->evaluate (previousGridCathode, slope, integral);
    previousGridSlope = slope;
    previousClampInput = previousGridCathode + nodeOhms * previousGridAmps;
    previousClampIntegral = previousGridCathode * (0.5 * previousGridCathode + nodeOhms * previousGridAmps)
        - nodeOhms * integral;
    previousStepDrive = 0.0;
    laterStepInput = 0.0;
    firstStepOutput = 0.0f;
    previousInput = 0.0;
    previousIntegral = shapedAntiderivative (0.0);
    resampler.reset();
}

namespace
{
// NaN and absurd values from a broken control land on the nearest sane resistance.
double saneSourceOhms (double ohms) noexcept { return ohms >= 1.0 ? std::min (ohms, 1.0e12) : 1.0; }
} // namespace

double TriodeStage::nodeOhmsFor (double ohms) const noexcept
{
    const double series = saneSourceOhms (ohms) + couplingOhms;
    const double thevenin = series * gridLeakOhms / (series + gridLeakOhms);
    return 1.0 / (1.0 / (thevenin + gridStopperOhms) + millerConductance);
}

void TriodeStage::setSourceOhms (double ohms, const GridClampTable* restingTable,
                                 const UnbypassedStartTable* restingStart) noexcept
{
    sourceOhms = saneSourceOhms (ohms);
    seriesOhms = sourceOhms + couplingOhms;
    seriesConductance = 1.0 / seriesOhms;
    dividerRatio = gridLeakOhms / (seriesOhms + gridLeakOhms);
    theveninOhms = seriesOhms * gridLeakOhms / (seriesOhms + gridLeakOhms);

    // The grid node's conductances, so that the per-sample solve multiplies instead of divides.
    sourceConductance = 1.0 / (theveninOhms + gridStopperOhms);
    nodeConductance = sourceConductance + millerConductance;
    const double lastNodeOhms = nodeOhms;
    nodeOhms = 1.0 / nodeConductance;
    if (nodeOhms != lastNodeOhms && previousGridAmps > 0.0)
    {
        // The last step's R I from its C at the former resistance, and its x and C at this one.
        const double p = previousGridCathode;
        const double diodeIntegral = (p * (0.5 * p + lastNodeOhms * previousGridAmps) - previousClampIntegral)
            / lastNodeOhms;
        previousClampInput = p + nodeOhms * previousGridAmps;
        previousClampIntegral = p * (0.5 * p + nodeOhms * previousGridAmps) - nodeOhms * diodeIntegral;
    }
    clampRead = nullptr;
    startRead = nullptr;
    if (startTable != nullptr && startTable->getNodeOhms() == nodeOhms)
        startRead = startTable.get();
    else if (restingStart != nullptr && restingStart->getNodeOhms() == nodeOhms)
        startRead = restingStart;
    if (! cathodeFollowsGrid)
    {
        if (clampTable != nullptr && clampTable->getNodeOhms() == nodeOhms)
            clampRead = clampTable.get();
        else if (restingTable != nullptr && restingTable->getNodeOhms() == nodeOhms)
            clampRead = restingTable;
    }
    // The bounds of a settled step where the cathode follows the grid (see solveWithCathode): the kink's part
    // 1.05 Rk Gp k |g| / m under tol / 4, and the curvature's, 9.6 |d g| (1.05 (Rk / R + 1 + Lmax) / m + 1),
    // under tol / 4 too. Where the loop gain may reach 1 no step stands on sight.
    const double platePull = cathodeResistor * plateConductance;
    const double settleMargin = 1.0 - platePull * largestGainValue;
    settledGridStep = 0.0;
    settledDiodeStep = 0.0;
    if (cathodeFollowsGrid && settleMargin > 0.0)
    {
        const double kinkPull = platePull * plateKink;
        settledGridStep = kinkPull > 0.0 ? std::min (newtonToleranceVolts * settleMargin / (4.2 * kinkPull), 1.0e-3)
                                         : 1.0e-3;
        const double spread = 9.6
            * (1.05 * (cathodeResistor * nodeConductance + 2.0 - settleMargin) / settleMargin + 1.0);
        settledDiodeStep = std::min (newtonToleranceVolts / (4.0 * spread * settledGridStep), 1.0e-3);
    }
    startReadStart = startRead != nullptr ? startRead->getStartVolts() : 0.0;
    startReadEnd = startRead != nullptr ? startRead->getEndVolts() : -std::numeric_limits<double>::infinity();
    clampReadStart = clampRead != nullptr ? clampRead->getStartVolts() : 0.0;
    clampReadEnd = clampRead != nullptr ? clampRead->getEndVolts() : -std::numeric_limits<double>::infinity();

    // The coupling capacitor's trapezoidal history, in volts across it, gains twice its impedance times
    // the current through the series branch: (b - vth + thevenin G (vth - vg)) / series with
    // vth = divider b. Gathered per unit of b and of the grid so that the step, whose next sample
    // waits for it, takes two products; 1 - divider is taken as its own quotient, free of the
    // cancellation where the divider is near 1.
    const double gridShare = theveninOhms * sourceConductance;
    const double branchGain = 2.0 * couplingOhms * seriesConductance;
    couplingFromInput = branchGain * (seriesOhms / (seriesOhms + gridLeakOhms) + gridShare * dividerRatio);
    couplingFromGrid = branchGain * gridShare;
}

double TriodeStage::getMillerHz() const noexcept
{
    return 1.0 / (2.0 * std::numbers::pi * (theveninOhms + gridStopperOhms) * millerFarads);
}

float TriodeStage::plateVoltsFor (float grid) const noexcept
{
    const float p = (grid - plateStart) / plateStep;

    if (! (p >= 0.0f))
        return plateTable.front();

    if (p >= float (plateTableSize - 1))
        return plateTable.back();

    const int i = int (p);
    const int next = std::min (i + 1, plateTableSize - 1);
    const float fraction = p - float (i);
    return plateTable[std::size_t (i)] + (plateTable[std::size_t (next)] - plateTable[std::size_t (i)]) * fraction;
}

float TriodeStage::shapedValue (double x) const noexcept
{
    const double p = (x - shapedStart) * shapedInverseStep;

    if (! (p >= 0.0))
        return float (shaped.front().value);

    int i = shapedTableSize - 2;
    double fraction = 0.999999;

    if (p <= 4094.999999)
    {
        i = int (p);
        fraction = p - double (i);
    }

    const auto& point = shaped[std::size_t (i)];
    return float (point.value + 2.0 * point.halfRise * fraction);
}

float TriodeStage::processSample (float gridInputVolts) noexcept
{
#if TALVIK_FUSED_KERNELS
    if (fused)
        return [] (TriodeStage& stage, float in) TALVIK_FUSED_TARGET
        { return stage.processSampleInline (in); }(*this, gridInputVolts);
#endif
    return processSampleInline (gridInputVolts);
}

float TriodeStage::processSampleInline (float gridInputVolts) noexcept
{
    const double x = saneInput (gridInputVolts);

    if (substeps != 2)
    {
        solveGrid (x);
        return drivePlate();
    }

    const auto [earlier, later] = resampler.up (x);
    solveGrid (earlier);
    const double earlierOut = double (drivePlate());
    solveGrid (later);
    const double laterOut = double (drivePlate());
    return float (resampler.down (earlierOut, laterOut));
}

template <int knownSteps, TriodeStage::Grid grid>
void TriodeStage::beginSampleInline (float gridInputVolts) noexcept
{
    // Played in parts, the guard is one test of the input's magnitude, which NaN fails as well: any input
    // within the limit is what saneInput would give, and the rest goes to it. Its test for NaN and its two
    // bounds, taken on every stage's every sample, cost five instructions more (california-mark ch2: 0.9 %).
    const double x = std::abs (gridInputVolts) <= float (inputLimitVolts) ? double (gridInputVolts)
                                                                          : saneInput (gridInputVolts);

    if (knownSteps == 0 ? substeps != 2 : knownSteps != 2)
    {
        solveGrid<grid> (x);
        return;
    }

    const auto [earlier, later] = resampler.up (x);
    laterStepInput = later;
    solveGrid<grid> (earlier);
}

template <int knownSteps, bool plainPlate, TriodeStage::Grid grid>
void TriodeStage::finishFirstStepInline() noexcept
{
    firstStepOutput = drivePlate<knownSteps, plainPlate, grid>();
}

template <int knownSteps, TriodeStage::Grid grid>
void TriodeStage::beginSecondStepInline() noexcept
{
    if (knownSteps == 0 ? substeps == 2 : knownSteps == 2)
        solveGrid<grid> (laterStepInput);
}

template <int knownSteps, bool plainPlate, TriodeStage::Grid grid>
float TriodeStage::finishSampleInline() noexcept
{
    if (knownSteps == 0 ? substeps != 2 : knownSteps != 2)
        return firstStepOutput;

    const double laterOut = double (drivePlate<knownSteps, plainPlate, grid>());
    return float (resampler.down (double (firstStepOutput), laterOut));
}

void TriodeStage::beginSample (float gridInputVolts) noexcept
{
#if TALVIK_FUSED_KERNELS
    if (fused)
        return [] (TriodeStage& stage, float in) TALVIK_FUSED_TARGET
        { stage.beginSampleInline (in); }(*this, gridInputVolts);
#endif
    beginSampleInline (gridInputVolts);
}

void TriodeStage::finishFirstStep() noexcept
{
#if TALVIK_FUSED_KERNELS
    if (fused)
        return [] (TriodeStage& stage) TALVIK_FUSED_TARGET { stage.finishFirstStepInline(); }(*this);
#endif
    finishFirstStepInline();
}

void TriodeStage::beginSecondStep() noexcept
{
#if TALVIK_FUSED_KERNELS
    if (fused)
        return [] (TriodeStage& stage) TALVIK_FUSED_TARGET { stage.beginSecondStepInline(); }(*this);
#endif
    beginSecondStepInline();
}

float TriodeStage::finishSample() noexcept
{
#if TALVIK_FUSED_KERNELS
    if (fused)
        return [] (TriodeStage& stage) TALVIK_FUSED_TARGET { return stage.finishSampleInline(); }(*this);
#endif
    return finishSampleInline();
}

bool TriodeStage::hasFusedKernels() noexcept
{
#if TALVIK_FUSED_KERNELS
    // libgcc's check: the processor has both and the system saves the 256-bit registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
#else
    return false;
#endif
}

void TriodeStage::useKernels (Kernels kernels) noexcept { fused = kernels == Kernels::widest && hasFusedKernels(); }

TALVIK_FUSED_TARGET void TriodeStage::processEachFused (TriodeStage* const stage, float* const sample,
                                                        const std::size_t count) noexcept
{
    processEachInline (stage, sample, count);
}

bool TriodeStage::leadsWithOneStep (std::span<const TriodeStage> stages) noexcept
{
    if (stages.empty() || stages.front().substeps != 1)
        return false;
    return std::all_of (stages.begin() + 1, stages.end(),
                        [] (const TriodeStage& stage) { return stage.substeps == 2; });
}

bool TriodeStage::hasPlainPlates (std::span<const TriodeStage> stages) noexcept
{
    return std::none_of (stages.begin(), stages.end(),
                         [] (const TriodeStage& stage) { return stage.shelfOn || stage.plateBypassOn; });
}

template <std::size_t count, bool plainPlates, int followers>
void TriodeStage::processEachLedInline (TriodeStage* const stage, float* const sample) noexcept
{
    // Each part runs from the last stage to the first, as processEachInline's loops do; the first takes one step.
    // Each stage's whole sample in turn, where its first step's output and its later step's input stay in registers,
    // is bit for bit and fewer instructions (at Standard, classic, an input sample: british-rocker hot 2,338 -> 2,297,
    // german-savage hot 2,946 -> 2,879, california-mark ch2 chord 3,742 -> 3,661; the classic rows' median 2,381 ->
    // 2,340) but slower: the old and new builds alternating on one pinned core, the least of 12 runs each and on
    // another core of 6, the medians within 10 % of the least, three stages 5 to 8 %, four 13 to 21 %, five 29 to
    // 45 %. Part by part, the other stages' parts give the processor work beside each stage's chain of table reads
    // and divisions, which played whole lies beyond its reach.
    [stage, sample]<std::size_t... k> (std::index_sequence<k...>) __attribute__ ((always_inline))
    {
        constexpr std::size_t last = count - 1;
        ((last - k == 0 ? stage[0].beginSampleInline<1, Grid::first> (sample[0])
                        : stage[last - k].beginSampleInline<2, laterGrid<followers> (last - k)> (sample[last - k])),
         ...);
        ((last - k == 0 ? stage[0].finishFirstStepInline<1, plainPlates, Grid::first>()
                        : stage[last - k].finishFirstStepInline<2, plainPlates, laterGrid<followers> (last - k)>()),
         ...);
        ((last - k == 0 ? void() : stage[last - k].beginSecondStepInline<2, laterGrid<followers> (last - k)>()), ...);
        ((sample[last - k] = last - k == 0
              ? stage[0].finishSampleInline<1, plainPlates, Grid::first>()
              : stage[last - k].finishSampleInline<2, plainPlates, laterGrid<followers> (last - k)>()),
         ...);
    }(std::make_index_sequence<count> {});
}

TALVIK_FUSED_TARGET void TriodeStage::processEachLedFused3 (TriodeStage* const stage, float* const sample) noexcept
{
    processEachLedInline<3, false> (stage, sample);
}

TALVIK_FUSED_TARGET void TriodeStage::processEachLedFused4 (TriodeStage* const stage, float* const sample) noexcept
{
    processEachLedInline<4, false> (stage, sample);
}

TALVIK_FUSED_TARGET void TriodeStage::processEachLedFused5 (TriodeStage* const stage, float* const sample) noexcept
{
    processEachLedInline<5, false> (stage, sample);
}

template <std::size_t count, int followers>
TALVIK_FUSED_TARGET void TriodeStage::processEachLedPlainFused (TriodeStage* const stage, float* const sample) noexcept
{
    processEachLedInline<count, true, followers> (stage, sample);
}

TriodeStage::PassBuild TriodeStage::leadingWithOneStepBuild (std::span<const TriodeStage> stages,
                                                             bool plainPlates) noexcept
{
    const std::size_t count = stages.size();
    if (count < 3 || count > 5 || ! stages.front().fused || ! stages.front().isFirstGrid())
        return nullptr;
    if (plainPlates)
        return plainLeadingBuild (stages);
    return count == 3 ? processEachLedFused3 : count == 4 ? processEachLedFused4 : processEachLedFused5;
}

TriodeStage::PassBuild TriodeStage::plainLeadingBuild (std::span<const TriodeStage> stages) noexcept
{
    // One build for each set of later stages whose cathode follows the grid, the set's bits over the stages
    // (the first's, always clear, left out of the index).
    const auto builds = []<std::size_t count, std::size_t... set> (std::index_sequence<set...>)
    { return std::array<PassBuild, sizeof...(set)> { &processEachLedPlainFused<count, int (set << 1)>... }; };
    static constexpr auto three = builds.template operator()<3> (std::make_index_sequence<4> {});
    static constexpr auto four = builds.template operator()<4> (std::make_index_sequence<8> {});
    static constexpr auto five = builds.template operator()<5> (std::make_index_sequence<16> {});
    std::size_t set = 0;
    for (std::size_t k = 1; k < stages.size(); ++k)
        set |= std::size_t (stages[k].cathodeFollowsGrid) << (k - 1);
    return stages.size() == 3 ? three[set] : stages.size() == 4 ? four[set] : five[set];
}

void TriodeStage::processEachBaseline (TriodeStage* const stage, float* const sample, const std::size_t count) noexcept
{
    processEachInline (stage, sample, count);
}

void TriodeStage::processEachInline (TriodeStage* const stage, float* const sample, const std::size_t count) noexcept
{
    for (std::size_t k = count; k-- > 0;)
        stage[k].beginSampleInline (sample[k]);
    for (std::size_t k = count; k-- > 0;)
        stage[k].finishFirstStepInline();
    for (std::size_t k = count; k-- > 0;)
        stage[k].beginSecondStepInline();
    for (std::size_t k = count; k-- > 0;)
        sample[k] = stage[k].finishSampleInline();
}

template <TriodeStage::Grid grid>
void TriodeStage::solveGrid (double x) noexcept
{
    // Without a coupling capacitor both of its rates are zero and its voltage stays exactly zero: the same
    // arithmetic serves both kinds of stage, and neither tests which it is. Told the grid is a chain's first, which
    // has none, the step leaves it out: x less a zero is x.
    constexpr bool firstGrid = grid == Grid::first;
    const double b = firstGrid ? x : x - couplingVolts;
    const double vth = b * dividerRatio;

    // Everything the grid node receives apart from the grid current. Without grid current the
    // node is linear and its root is drive / conductance, exactly, with no iteration at all.
    const double drive = vth * sourceConductance + millerHistory;
    const double linearRoot = drive * nodeOhms;
    double vg = linearRoot;
    double ig = 0.0, igSlope = 0.0, igIntegral = 0.0;

    if (grid == Grid::followed || (grid == Grid::any && cathodeFollowsGrid))
    {
        // The last step's cathode is no guide to this one's: it follows the grid, by most of its swing
        // behind a large resistor, or lifted far by grid current. Below it the diode is open only if it
        // is open against the cathode the linear root itself holds, which with no grid current is the
        // solution; never above ground, that cathode need not be read for a grid below the floor.
        bool open = false;
        if (! (linearRoot > cathodeVolts + gridCurrentFloorVolts))
        {
            open = linearRoot <= gridCurrentFloorVolts;
            if (! open)
            {
                double slope = 0.0;
                const double rootCathode = cathodeResistor * (plateHeadroomVolts - shapedPoint (linearRoot, slope))
                    * plateConductance;
                open = linearRoot - rootCathode <= gridCurrentFloorVolts;
            }
        }

        if (! open)
        {
            solveWithCathode (drive, linearRoot, vg, ig, igSlope, igIntegral);
            closeClamp (vg, ig, igIntegral);
        }
        // A build told the kind has the plate test the current it hands over instead (see drivePlate).
        if constexpr (grid == Grid::any)
            cathodeHeldBySolve = ig != 0.0;
    }
    else if (linearRoot - cathodeVolts < clampReadEnd)
    {
        const double openGrid = linearRoot - cathodeVolts;
        if (openGrid > clampReadStart)
        {
            // The table's answer satisfies the node's equation with the current it implies, G (x - p). The
            // clamp's antiderivative comes from the same read, so that the step's x, p and C are one point of
            // one clamp. The diode's slope is left at nothing: only a Newton solve above the table's end would
            // start from it, and there the last current held serves (see below); its reciprocal and the read of
            // the answer's slope cost nine instructions on every read.
            double answerSlope = 1.0, clampIntegral = 0.0;
            const double p = clampRead->read (openGrid, answerSlope, clampIntegral);
            // An answer at or above its drive implies no current: only where the current's drop R i lies within
            // the table's own error (1e-8 V), near its start. The grid then follows its drive as open, x = p and
            // C = p^2 / 2, which the table's C differs from by no more than its error: taken with a current
            // rounded to nothing, the step would mix the table's x and C with the open clamp's.
            if (p < openGrid)
            {
                vg = p + cathodeVolts;
                ig = nodeConductance * (openGrid - p);
                stepClampInput = openGrid;
                stepClampIntegral = clampIntegral;
            }
        }
    }
    else if (linearRoot > cathodeVolts + gridCurrentFloorVolts)
    {
        const GridAnswer answer = solveNodeByNewton (drive, linearRoot);
        vg = answer.grid;
        ig = answer.amps;
        igSlope = answer.slope;
        igIntegral = answer.integral;
        closeClamp (vg, ig, igIntegral);
    }

    millerHistory = millerHistoryGain * vg - millerHistory;
    gridVolts = vg;

    if constexpr (! firstGrid)
        couplingVolts += couplingFromInput * b - couplingFromGrid * vg;

    stepAmps = ig;
    previousGridSlope = igSlope;
}

void TriodeStage::closeClamp (double vg, double ig, double igIntegral) noexcept
{
    const double gridCathode = vg - cathodeVolts;
    stepClampInput = gridCathode + nodeOhms * ig;
    stepClampIntegral = gridCathode * (0.5 * gridCathode + nodeOhms * ig) - nodeOhms * igIntegral;
}

template <int knownSteps, bool plainPlate, TriodeStage::Grid grid>
float TriodeStage::drivePlate() noexcept
{
    const double vg = gridVolts;
    const double ig = stepAmps;

    // Anti-aliased grid clamp. Seen from the node's linear root x (the grid-to-cathode voltage the
    // node would take without grid current), the solved grid-to-cathode voltage p is a static
    // clamp: x = p + R i(p), R = 1 / node conductance. It is read with first-order
    // antiderivative anti-aliasing (Parker, Zavalishin and Le Bivic, DAFx 2016): the tube sees the
    // mean of p while x runs linearly across the sample interval, and the clamp's antiderivative
    // comes in closed form from the solved point by substituting dx = (1 + R i'(p)) dp:
    //   C(x) = integral of p dx = p^2 / 2 + R (p i(p) - I(p)),  I the diode current's antiderivative.
    // The grid solve itself, the Miller and coupling histories and so their corners stay at the
    // sample instants; only what drives the tube takes the mean, half a sample later and, with the
    // diode off, (p + p') / 2 exactly. A step that conducts hands over its x and C: in closed form from a
    // solve, from the grid node's table where the node is read from one (GridClampTable, which matches the
    // closed form at its joints and between them within 3e-14 V^2). A step that does not is the identity,
    // x = p and C = p^2 / 2, what the closed form gives without current. A new source resistance re-derives
    // the last x and C (setSourceOhms) instead of mixing two clamps.
    const double gridCathode = vg - cathodeVolts;
    // With the diode open at both ends the clamp is the identity over the interval and the mean is
    // that of its ends. The ends' mean is taken only where it serves: taken ahead of the test, it cost four
    // instructions a step that the quotient then overwrote.
    double meanGridCathode = 0.0;
    bool quotient = false;
    const auto meanOver = [&] (double clampInput, double clampIntegral, double lastInput, double lastIntegral)
    {
        const double clampRun = clampInput - lastInput;
        if (std::abs (clampRun) > clampRunFloorVolts)
        {
            // The run is known a few products before the integral: its reciprocal overlaps them.
            meanGridCathode = (clampIntegral - lastIntegral) * (1.0 / clampRun);
            quotient = true;
        }
    };
    // Taken apart, the diode's onset and its release are the rare ways: with selects for the ends, each step
    // paid for both. A step conducts where its current is positive, as the next solve's start takes it: a
    // current rounded to nothing or below, which a Newton step's Taylor correction in the diode's far tail can
    // leave, is the open grid's. Tested so, each test is one comparison and one branch; against zero either
    // way, a third instruction for an unordered result.
    if (ig > 0.0)
    {
        if (previousGridAmps > 0.0)
            meanOver (stepClampInput, stepClampIntegral, previousClampInput, previousClampIntegral);
        else
            meanOver (stepClampInput, stepClampIntegral, previousGridCathode,
                      previousGridCathode * (0.5 * previousGridCathode));
        // The clamp's last point is read only after a step that conducts, as this one: after an open step, the
        // next reads its ends' identity instead. Kept on every step, its load and store cost two instructions
        // on each of the open ones, most of them.
        previousClampInput = stepClampInput;
        previousClampIntegral = stepClampIntegral;
    }
    else if (previousGridAmps > 0.0)
        meanOver (gridCathode, gridCathode * (0.5 * gridCathode), previousClampInput, previousClampIntegral);
    if (! quotient)
        meanGridCathode = 0.5 * (gridCathode + previousGridCathode);
    // The cathode the tube sees against: the mean of its ends, or a dynamic cathode's quiescent one, in one
    // product and sum with the share and the reference prepare chose (a test of the kind cost a load, a
    // test and a select on every step). Both choices give their value exactly: a half is taken without
    // rounding, and nothing times a finite sum is nothing.
    const double cathodeSeen = cathodeMeanShare * (cathodeVolts + previousCathodeVolts) + cathodeReference;
    previousGridCathode = gridCathode;
    previousGridAmps = ig;
    previousCathodeVolts = cathodeVolts;

    // The dynamic cathode's bias shift is taken off the grid: the tube sees the grid against its
    // quiescent cathode.
    double u = meanGridCathode + cathodeSeen;

    // A stage that takes two steps a sample drives its tube with the clamp's mean over both, the
    // whole input sample: the kernel of the antialiasing is then a box two steps wide, whose zeros
    // at every multiple of half the step rate also take the clamp's edges near the steps' Nyquist,
    // where a one-step box passes two thirds of them. The edges of a stage driven far into grid
    // current fold back that much less (california-mark Lead 38.9 -> 46.1 dB at Standard), for half
    // a step more delay and a mild low-pass, cos (pi f / step rate): -0.47 dB at 20 kHz at Standard.
    if (knownSteps == 0 ? substeps == 2 : knownSteps == 2)
    {
        const double stepDrive = u;
        u = 0.5 * (stepDrive + previousStepDrive);
        previousStepDrive = stepDrive;
    }

    if (! plainPlate && shelfOn)
        u = double (cathodeShelf.process (float (u)));

    // The difference's reciprocal is taken while the table is read, so that the cathode, which the
    // next step waits for, waits for a product rather than a division after the read.
    const double integral = shapedAntiderivative (u);
    const double difference = u - previousInput;
    const double output = std::abs (difference) > 1.0e-5 ? (integral - previousIntegral) * (1.0 / difference)
                                                         : double (shapedValue (0.5 * (u + previousInput)));
    previousInput = u;
    previousIntegral = integral;

    // The plate current, never negative, scaled to what it moves the cathode by in one product: the next
    // step waits for the cathode, and the terms that do not wait for the plate are summed beside it.
    const double plateShare = atLeastZero ((plateHeadroomVolts - output) * cathodePlatePull);

    // A dynamic cathode's resistor share is taken implicitly so that a small bypass capacitor at a high rate
    // cannot make the cathode node diverge. A cathode that follows the grid keeps what its solve gave it while
    // the diode conducts (a dynamic cathode never follows the grid): where the solve left a current, the same
    // test as the flag the solve keeps for a build not told the kind, and a cathode apart from the grid is never held.
    if (grid == Grid::first || grid == Grid::apart || (grid == Grid::followed ? ig == 0.0 : ! cathodeHeldBySolve))
        cathodeVolts = (cathodeKeep * cathodeVolts + cathodeChargeOhms * ig) + plateShare;

    float y = float (output);

    if (! plainPlate && plateBypassOn)
        y = plateLowPass.processSample (y);

    return y;
}

void TriodeStage::solveWithCathode (double drive, double linearRoot, double& vg, double& ig, double& igSlope,
                                    double& igIntegral) noexcept
{
    // Unbypassed, the cathode rides on the grid: K = Rk (ig + Ip (vg)), Ip read from the table at
    // the grid itself (the table holds the cathode's own degeneration). A cathode taken from the
    // step before closes a loop of gain Rk Ip' (below 1: about 0.6 at 2.2 kOhm, nearer 1 the larger
    // the resistor) over a step's delay while the diode clamps the grid to the cathode: it rings
    // near the steps' Nyquist, the grid current alternates with it, and every clamp onset starts it
    // afresh at its own phase to the steps, which folds into the audio band. So the node and the
    // cathode are solved together, in the grid voltage and p = vg - K:
    //   f1 = drive - G vg - i(p) = 0,   f2 = Rk (i(p) + Ip (vg)) - vg + p = 0.
    // The Jacobian's determinant is -(G (1 + Rk i') + i' (1 - Rk Ip')), never zero. The table is
    // interpolated in double: rounded to float (8e-6 V of a 100 V plate), Ip and so f2 would jitter
    // by more than Newton's 1e-7 V tolerance at a few kOhm of Rk.

    // Where the node's conductance is the one the start table was built for and the linear root lies in it,
    // the table's answer is the start: close enough that the first step is usually the last. Elsewhere the
    // last step's tangent.
    double p = 0.0;
    if (linearRoot > startReadStart && linearRoot < startReadEnd)
    {
        p = startRead->readDiode (linearRoot);

        // From the table's p the node's own equation gives the grid outright, vg = x - R i(p) (R the node's
        // resistance, x the linear root), so that the pair is one equation in p with the node's equation
        // held exactly: F(p) = p - vg + Rk (i(p) + Ip (vg)) = 0, F' = 1 + i' (Rk + R (1 - L)), L = -Rk Gp
        // times the plate's slope. One Newton step of it usually stands. Over a step d under a millivolt i'
        // moves by at most 19.125 / V times itself (i'' / i' <= 18.75 / V, as in the plain solve), and L only
        // where the grid, moved by g = R i' d, crosses into a plate cell whose slope differs by at most k =
        // plateKink; so the step leaves |F| <= 9.6 i' d^2 (Rk + R (1 + Lmax)) + Rk Gp k |g|, which moves p by
        // that over F' >= 1 + 0.98 i' (Rk + R m) (m = 1 - Lmax) and the grid by R i' as much: at most 1.05 / m
        // times it. setSourceOhms bounds g and d so that the kink's part and the curvature's (with the grid's
        // own Taylor term, 9.6 R i' d^2 = 9.6 |d g|) each stay under a quarter of the tolerance; a step past
        // either bound is taken by the joint solve below from the same start.
        double slope = 0.0, integral = 0.0;
        const double current = gridDiodeTable->evaluate (p, slope, integral);
        const double grid = linearRoot - nodeOhms * current;
        double plateSlope = 0.0;
        const double plate = shapedPoint (grid, plateSlope);
        const double residual = cathodeResistor * (current + (plateHeadroomVolts - plate) * plateConductance) - grid
            + p;
        const double diodeStep = -residual
            / (1.0 + slope * (cathodeResistor + nodeOhms * (1.0 + cathodePlatePull * plateSlope)));
        const double gridMove = nodeOhms * slope * diodeStep;
        if (std::abs (diodeStep) < settledDiodeStep && std::abs (gridMove) < settledGridStep)
        {
            ig = current + slope * diodeStep;
            vg = linearRoot - nodeOhms * ig;
            igSlope = slope;
            igIntegral = integral + diodeStep * (current + 0.5 * slope * diodeStep);
            cathodeVolts = vg - (p + diodeStep);
            return;
        }
    }

    const GridAnswer answer = solveJointly (drive, linearRoot);
    vg = answer.grid;
    ig = answer.amps;
    igSlope = answer.slope;
    igIntegral = answer.integral;
}

TriodeStage::GridAnswer TriodeStage::solveNodeByNewtonInline (const double drive, const double linearRoot) noexcept
{
    double vg = linearRoot;
    double ig = 0.0, igSlope = 0.0, igIntegral = 0.0;
    // Where the grid diode is taken as open: formed here, where the solve needs it, and not kept
    // across the table's read.
    const double floorVolts = cathodeVolts + gridCurrentFloorVolts;
    // The root lies between the floor (no grid current there, so the residual is positive)
    // and the linear root (grid current only draws the grid down), and the residual is
    // concave where the grid diode is convex, so Newton started at the linear root descends
    // onto the root without overshoot. That is the start while the linear root lies in the
    // diode's exponential tail. Higher up, while the diode conducted at the last step, the root
    // of the node with the diode's tangent there is nearer: the convex diode lies above its
    // tangent, so that root lies above the true one, the descent keeps its order and its first
    // step may already be the last. After a step read from the node's table, which leaves the slope at
    // nothing, that is the root with the last current held: the drive rose past the table's end, so the
    // grid and its current rise, and that root too lies above the true one. Otherwise the last sample's
    // voltage held to the bracket.
    if (linearRoot - cathodeVolts <= tailStartVolts)
        vg = linearRoot;
    else if (previousGridAmps > 0.0)
    {
        // The divisor is known from the last step: its reciprocal is ready before the drive, so
        // that only a product, not a division, waits for the drive.
        const double tangentInverse = 1.0 / (nodeConductance + previousGridSlope);
        vg = std::clamp ((drive - previousGridAmps + previousGridSlope * (cathodeVolts + previousGridCathode))
                             * tangentInverse,
                         floorVolts, linearRoot);
    }
    else
        vg = std::clamp (gridVolts, floorVolts, linearRoot);
    double evaluatedAt = vg;

    for (int iteration = 0; iteration < 12; ++iteration)
    {
        evaluatedAt = vg;
        ig = gridDiodeTable->evaluate (vg - cathodeVolts, igSlope);

        const double step = (drive - nodeConductance * vg - ig) / (-nodeConductance - igSlope);

        if (step < -5.0)
            vg += 5.0;
        else if (step > 5.0)
            vg -= 5.0;
        else
        {
            vg -= step;

            // A downward step leaves a residual of at most half the diode's curvature times
            // the step squared; the curvature is at most 18.75 / V times the slope where the
            // step began (ig'' / ig' = sigma / 2q + (1 - sigma) / 0.08 and sigma <= q / 0.08).
            // The next step would divide that residual by the node's conductance plus the
            // diode's slope where this step ends, which the same bound keeps above
            // e^(-18.75 step) of the slope here: at least 0.98 of it over a step under a
            // millivolt. Once the residual cannot move the grid by the tolerance, the step that
            // would only confirm it is skipped.
            const double reach = step < 1.0e-3 ? 0.98 * igSlope : 0.0;
            if (std::abs (step) < newtonToleranceVolts
                || (step > 0.0 && 9.375 * igSlope * step * step < newtonToleranceVolts * (nodeConductance + reach)))
                break;
        }
    }

    // The grid diode at the solved grid, from the last read by Taylor expansion: the current
    // errs by (last step)^2 i'' / 2, its antiderivative by (last step)^3 i'' / 6.
    const double moved = vg - evaluatedAt;
    igIntegral = gridDiodeTable->antiderivative (evaluatedAt - cathodeVolts);
    igIntegral += moved * (ig + 0.5 * igSlope * moved);
    ig += moved * igSlope;
    return { vg, ig, igSlope, igIntegral };
}

TriodeStage::GridAnswer TriodeStage::solveJointlyInline (const double drive, const double linearRoot) noexcept
{
    double vg = 0.0, p = 0.0, ig = 0.0, igSlope = 0.0, igIntegral = 0.0;
    if (linearRoot > startReadStart && linearRoot < startReadEnd)
        startRead->read (linearRoot, vg, p);
    else
    {
        // Start from the last step's solution moved along its tangent plane to the new drive: one
        // Newton step of this system taken at the last point, with the last step's diode current and
        // slope and the table at the last grid, so that a smooth run of steps needs one read to confirm.
        double startSlope = 0.0;
        const double lastPlate = shapedPoint (gridVolts, startSlope);
        const double lastGain = -cathodeResistor * plateConductance * startSlope;
        const double r1 = drive - nodeConductance * gridVolts - previousGridAmps;
        const double r2 = cathodeResistor * (previousGridAmps + (plateHeadroomVolts - lastPlate) * plateConductance)
            - gridVolts + previousGridCathode;
        const double d0 = nodeConductance * (1.0 + cathodeResistor * previousGridSlope)
            + previousGridSlope * (1.0 - lastGain);
        // One reciprocal serves both unknowns' steps, here and in each iteration.
        const double inverse0 = 1.0 / d0;
        const double gridMove = (r1 * (1.0 + cathodeResistor * previousGridSlope) + previousGridSlope * r2) * inverse0;
        const double diodeMove = (r1 * (1.0 - lastGain) - nodeConductance * r2) * inverse0;
        const double tangentGrid = gridVolts + gridMove;
        const double tangentDiode = previousGridCathode + diodeMove;

        vg = std::min (tangentGrid, linearRoot);
        p = tangentDiode;

        // A start far above the root (a tangent taken in cutoff, where the cathode does not follow the
        // grid, carried up a steep edge, or a large jump of the input) costs a Newton step per 5 V, and
        // twelve of them do not cover a jump of 80 V. The root is bounded: with the grid above ground the
        // diode carries at most the drive, and its current is at least 6e-4 (p + 0.5)^1.5 (the law's
        // smoothed knee only adds to p + 0.5), so p <= (drive / 6e-4)^(2/3) - 0.5 or p < 0; the cathode is
        // at most Rk times the drive plus what the largest plate current lifts it by, and the grid at most
        // that above p (a grid below ground lies below the bound anyway).
        const double width = p + 0.5;
        const double cathodeCeiling = cathodeResistor * std::max (drive, 0.0) + largestPlateCathodeVolts;
        if ((p > 0.0 && 3.6e-7 * width * width * width > drive * std::abs (drive)) || vg > cathodeCeiling)
        {
            // (drive / 6e-4)^(2/3) from above by Newton's rule on y^3 = x^2, which from above stays above:
            // each iterate is itself a bound. Without a call to cbrt the values the solve keeps need not
            // leave their registers on every sample.
            const double x = std::max (drive, 0.0) * (1.0 / 6.0e-4);
            double y = std::max (x, 1.0);
            for (int refinement = 0; refinement < 8; ++refinement)
                y -= (y * y * y - x * x) / (3.0 * y * y);
            const double diodeCeiling = std::max (y - 0.5, 0.0);
            p = std::min (p, diodeCeiling);
            vg = std::min (vg, diodeCeiling + cathodeCeiling);
        }
    }
    double evaluatedAt = p;
    // The diode's antiderivative is read with its current: the start table makes the first step almost always
    // the last, and so the read overlaps the step's products instead of following the loop.
    double integralAtEvaluated = 0.0;

    for (int iteration = 0; iteration < 12; ++iteration)
    {
        evaluatedAt = p;
        ig = gridDiodeTable->evaluate (p, igSlope, integralAtEvaluated);
        double plateSlope = 0.0;
        const double plate = shapedPoint (vg, plateSlope);
        const double cellBefore = (vg - shapedStart) * shapedInverseStep;
        const double loopGain = -cathodeResistor * plateConductance * plateSlope;
        const double f1 = drive - nodeConductance * vg - ig;
        const double f2 = cathodeResistor * (ig + (plateHeadroomVolts - plate) * plateConductance) - vg + p;
        const double d = nodeConductance * (1.0 + cathodeResistor * igSlope) + igSlope * (1.0 - loopGain);
        const double inverse = 1.0 / d;
        const double gridStep = std::clamp ((f1 * (1.0 + cathodeResistor * igSlope) + igSlope * f2) * inverse, -5.0,
                                            5.0);
        const double diodeStep = std::clamp ((f1 * (1.0 - loopGain) - nodeConductance * f2) * inverse, -5.0, 5.0);
        vg += gridStep;
        p += diodeStep;
        if (std::abs (gridStep) < newtonToleranceVolts && std::abs (diodeStep) < newtonToleranceVolts)
            break;

        // The step leaves residuals of e = i'' dp^2 / 2 in f1 and Rk e + t in f2, t = Rk Gp k dv where
        // dv crosses into a cell whose slope differs by k (at most plateKink; none within one cell,
        // where the table is the straight line the step took). The next step would
        // then move the grid by at most (e + i' t) / d and p by (e (1 - Rk Ip' + G Rk) + G t) / d.
        // Over a step under a millivolt i'' is at most 18.75 / V times 1.02 the slope where the step
        // began (as in the plain solve); once both bounds are under the tolerance the step that would
        // only confirm them is skipped.
        if (std::abs (diodeStep) < 1.0e-3)
        {
            const double e = 9.6 * igSlope * diodeStep * diodeStep;
            const double cellAfter = (vg - shapedStart) * shapedInverseStep;
            const bool oneCell = cellBefore > 0.0 && cellAfter > 0.0 && cellBefore < double (shapedTableSize - 1)
                && cellAfter < double (shapedTableSize - 1) && int (cellBefore) == int (cellAfter);
            const double t = oneCell ? 0.0 : cathodeResistor * plateConductance * plateKink * std::abs (gridStep);
            const double limit = newtonToleranceVolts * d;
            if (e + igSlope * t < limit
                && e * (1.0 - loopGain + nodeConductance * cathodeResistor) + nodeConductance * t < limit)
                break;
        }
    }

    // As in the plain solve: the diode at the solved point from the last read by Taylor expansion.
    const double moved = p - evaluatedAt;
    igIntegral = integralAtEvaluated;
    igIntegral += moved * (ig + 0.5 * igSlope * moved);
    ig += moved * igSlope;
    cathodeVolts = vg - p;
    return { vg, ig, igSlope, igIntegral };
}

// The solves' out-of-line builds, each with the kernels of the build that calls it.
TriodeStage::GridAnswer TriodeStage::solveNodeByNewton (const double drive, const double linearRoot) noexcept
{
#if TALVIK_FUSED_KERNELS
    if (fused)
        return solveNodeByNewtonFused (drive, linearRoot);
#endif
    return solveNodeByNewtonBaseline (drive, linearRoot);
}

TALVIK_FUSED_TARGET TriodeStage::GridAnswer TriodeStage::solveNodeByNewtonFused (const double drive,
                                                                                 const double linearRoot) noexcept
{
    return solveNodeByNewtonInline (drive, linearRoot);
}

TriodeStage::GridAnswer TriodeStage::solveNodeByNewtonBaseline (const double drive, const double linearRoot) noexcept
{
    return solveNodeByNewtonInline (drive, linearRoot);
}

TriodeStage::GridAnswer TriodeStage::solveJointly (const double drive, const double linearRoot) noexcept
{
#if TALVIK_FUSED_KERNELS
    if (fused)
        return solveJointlyFused (drive, linearRoot);
#endif
    return solveJointlyBaseline (drive, linearRoot);
}

TALVIK_FUSED_TARGET TriodeStage::GridAnswer TriodeStage::solveJointlyFused (const double drive,
                                                                            const double linearRoot) noexcept
{
    return solveJointlyInline (drive, linearRoot);
}

TriodeStage::GridAnswer TriodeStage::solveJointlyBaseline (const double drive, const double linearRoot) noexcept
{
    return solveJointlyInline (drive, linearRoot);
}

void TriodeStage::process (std::span<float> samples) noexcept
{
    for (auto& sample : samples)
        sample = processSample (sample);
}

} // namespace talvik::dsp::nonlinear
