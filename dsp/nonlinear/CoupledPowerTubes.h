#pragma once

#include "dsp/nonlinear/CoupledDesign.h"
#include "dsp/nonlinear/CoupledIdlePoint.h"
#include "dsp/nonlinear/CoupledInverter.h"
#include "dsp/nonlinear/CoupledTubeModel.h"
#include "dsp/nonlinear/PushPullDesign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace talvik::dsp::nonlinear
{

// The power tubes of the coupled stage within one substep: the drive of each side through the
// inverter, the coupling capacitor and the bias, the tube currents at a trial primary voltage
// (the residual the primary search drives to zero), and afterwards the screens, the coupling
// capacitors' charge and the cathode. build and setIdle allocate (message thread); the rest
// runs on the audio thread.
class CoupledPowerTubes
{
public:
    // One trial of the primary-voltage search.
    struct Evaluation
    {
        double residual = 0.0;
        double slope = 1.0;
        std::array<double, 2> factor {};
        std::array<double, 2> plateAmps {};
        std::array<double, 2> gridVolts {};
        std::array<double, 2> drive {};
        // Read on the way for the screens after the search: the screen shape at the grid
        // voltage over the screen's and the screen's share at the plate voltage.
        std::array<double, 2> screenShape {};
        std::array<double, 2> screenShare {};
        // The inverter's input at this trial (the drive less the feedback) and, per side, the
        // tube factor's slope over it; with the currents' slopes over that input and over the
        // primary at a fixed input, they carry the tangent that starts the next substep's search.
        double input = 0.0;
        std::array<double, 2> factorPerInput {};
        double currentPerInput = 0.0, currentPerVolt = 0.0;
    };

    // What the trials of one substep share: the output network's prediction without this
    // substep's input (primary voltage, output, magnetizing current), the part of the feedback
    // already known, the input drive and B+ (plateSupply). The network's gains come with the
    // substep's size (Step).
    struct Substep
    {
        double predictedV = 0.0, predictedY = 0.0, saturation = 0.0;
        double known = 0.0;
        double drive = 0.0, plateSupply = 0.0;
    };

    void build (const PushPullDesign& design, const CoupledDesign& coupled, const PentodeParameters& tube,
                int tubesPerSide, double nominalPlate, double nominalScreen);
    void setIdle (const CoupledIdlePoint& idle);
    void setFeedback (double gain, double levelScale) noexcept;
    void reset() noexcept;

    // Forced inline, as finish: both run once a substep, where a call's register saves and copies
    // cost more than much of their own work.
    // FollowsScreens: for tubes that follow the screens' power (followsScreenPower), whose change
    // since the last substep begin then keeps for the primary search's start. WithFeedback: built for
    // tubes known to have feedback (hasFeedbackPath), which then take no test of it.
    template <bool FollowsScreens = false, bool WithFeedback = false>
    [[gnu::always_inline]] inline void begin (const Substep& substep) noexcept;
    // The trial at primary voltage v, written into e (which the search keeps, not copies).
    void evaluate (double v, Evaluation& e) const noexcept;
    // The same, inlined into the primary search's loop; SharedProduct as CoupledTubeModel::plateCurrents
    // takes it (the substep's first trial, or the search's). WithFeedback: built for tubes known to
    // have feedback (hasFeedbackPath), which then take no test of it. FollowsScreens: the trial also
    // keeps each side's current per scale of its factor (getCurrentPerScale; the substep's first
    // trial, for tubes that follow the screens' power: a search's later trials leave the first's,
    // an estimate for a start).
    template <bool SharedProduct = false, bool WithFeedback = false, bool FollowsScreens = false>
    [[gnu::always_inline]] inline void evaluateInline (double v, Evaluation& e) const noexcept;
    // Fixed from setFeedback (message thread) until the next.
    bool hasFeedbackPath() const noexcept { return hasFeedback; }
    // Whether the next substep's search starts from the tangent moved by the screens' change of
    // power since the last: for tubes whose screens sag under drive, where the tangent alone
    // started a third of the substeps' searches from too far. Fixed at setIdle (message thread).
    bool followsScreenPower() const noexcept { return followsScreens; }
    // Per side, the screen's power at this substep over that at the last, less 1: the scale by
    // which the tube factor at a given drive moved (begin, for tubes that follow the screens).
    const std::array<double, 2>& getPowerScaled() const noexcept { return powerScaled; }
    // Per side, the plate current's slope over the tube factor times the factor, at the last trial
    // that kept it: the current's change when the factor scales by 1 + r is this times r, to first
    // order. Beside the evaluation rather than in it, whose copy every trial of the tubes without
    // feedback takes.
    const std::array<double, 2>& getCurrentPerScale() const noexcept { return currentPerScale; }
    // The substep of the following finishes, h seconds, with its cathode rate, and the output
    // network's gains at that size, b0 from input current to primary voltage and cb to output:
    // formed once for each substep size (message thread), so that a change of size is a copy, where
    // carried in each substep's prediction they cost a copy every substep.
    struct Step
    {
        double seconds = 0.0, cathodeRate = 0.0;
        double b0 = 1.0, inverseB0 = 1.0, cb = 0.0;
    };
    Step stepFor (double h, double b0, double cb) const noexcept;
    void setStep (const Step& newStep) noexcept
    {
        stepSeconds = newStep.seconds;
        stepLanes = CoupledLanes { newStep.seconds, newStep.seconds };
        cathodeRate = newStep.cathodeRate;
        networkB0 = newStep.b0;
        networkInverseB0 = newStep.inverseB0;
        networkCb = newStep.cb;
    }
    // The feedback of one substep size: the weight of the present output in the feedback signal
    // (with the level's scale) and the inverter's input per volt of the primary that follows
    // from it through the network's gains. Both are fixed while the size and the feedback
    // filter are, so they are formed when either changes (message thread, after setFeedback)
    // and set with the size rather than formed in every substep.
    struct FeedbackStep
    {
        double weight = 0.0, inputPerVolt = 0.0;
    };
    FeedbackStep feedbackStepFor (double feedbackWeight, double cb, double inverseB0) const noexcept;
    void setFeedbackStep (const FeedbackStep& newStep) noexcept
    {
        weightedFeedback = newStep.weight;
        inputPerVolt = newStep.inputPerVolt;
    }
    // After the search: screens, coupling capacitors and the cathode over the substep, with the
    // screen node of the supply; the currents drawn from B+ and the screen node come back.
    [[gnu::always_inline]] inline void finish (const Evaluation& solved, double screenNode, double& plateAmps,
                                               double& screenAmps) noexcept;

    // The inverter's input at primary voltage v in the present substep: inputAtZero + inputPerVolt v.
    double getInputAtZero() const noexcept { return inputAtZero; }
    double getInputPerVolt() const noexcept { return inputPerVolt; }
    // The core's magnetizing current beyond the linear at this substep's prediction (begin).
    double getSaturation() const noexcept { return saturation; }

    const CoupledTubeModel& getModel() const noexcept { return model; }
    const CoupledInverter& getInverter() const noexcept { return inverter; }
    double getCathodeVolts() const noexcept { return cathodeBias ? biasVolts + cathodeDeviation : 0.0; }
    const std::array<double, 2>& getScreenVolts() const noexcept { return screenVolts; }
    // The screen and grid currents of the last finish, formed again from the evaluation it took (and
    // that nothing has changed since) by finish's operations, to their rounding (finish may fuse a
    // product with its sum): stored by finish, they cost two stores in every substep for a read in
    // some blocks. Without a finish since reset (solved null), those of the idle point.
    void lastCurrents (const Evaluation* solved, std::array<double, 2>& screenAmps,
                       std::array<double, 2>& gridAmps) const noexcept;
    const std::array<double, 2>& getCouplingShift() const noexcept { return couplingShift; }

private:
    // Inlined into every trial of the search.
    [[gnu::always_inline]] inline void driveSide (int side, double inverterDrive, double& factor, double& dFactor,
                                                  double& drive, double& grid, double& screenShape) const noexcept;
    // Both sides' drives from the inverter's input, their factors and their slopes over that input.
    [[gnu::always_inline]] inline void driveSides (double input, Evaluation& evaluation) const noexcept;

    CoupledTubeModel model;
    CoupledInverter inverter;
    bool antialias = false;
    bool cathodeBias = false;
    double cathodeBypassFarads = 0.0;
    double biasVolts = 1.0;
    double cathodeResistor = 1.0;
    double screenResistorPerSide = 0.0;
    // The screen resistor per side times the screen law's exponent, and the screens' floor, 5 % of
    // their nominal voltage: products of constants, formed with them rather than in every substep
    // (the same products, to the bit).
    double screenDropPerExponent = 0.0, lowestScreenVolts = 0.0;
    // What finish and begin take into both sides' lanes, held there: the step, the screen resistor,
    // its product above, the screens' floor, the inverter's inverse coupling and the screens' inverse
    // nominal voltage. Each is an operand read from memory as it is, where a scalar took a broadcast of
    // its own in every substep (the same values, to the bit).
    CoupledLanes stepLanes {}, screenResistorLanes {}, screenDropLanes {}, lowestScreenLanes {};
    CoupledLanes inverseCouplingLanes {}, inverseNominalScreenLanes { 1.0, 1.0 };
    std::array<double, 2> sourceConductance {};
    double stepSeconds = 0.0, cathodeRate = 0.0;
    double networkB0 = 1.0, networkInverseB0 = 1.0, networkCb = 0.0; // the present size's (Step)
    std::array<double, 2> idleScreenVolts {}, idleScreenAmps {};
    double feedbackGain = 0.0;
    // Whether the gain is other than zero, kept beside it: a test of a flag takes two instructions
    // where a test of a double against zero takes four, twice in every substep.
    bool hasFeedback = false;
    double levelScale = 1.0;

    // Per-substep state.
    std::array<double, 2> screenVolts {}, couplingShift {}, previousGridDrive {}, previousIntegral {};
    double cathodeDeviation = 0.0;

    // Scratch of the present substep, read by evaluate: of the substep's prediction only what the
    // trials read, where a copy of all of it stored four values in every substep that nothing read.
    double predictedV = 0.0, saturation = 0.0;
    double inputPerVolt = 0.0; // of the feedback-corrected input per volt of the primary
    double weightedFeedback = 0.0; // the present output's weight in the feedback, times the level's scale
    double inputAtZero = 0.0;
    double plateSupply = 0.0; // B+ from the cathode
    std::array<double, 2> screen {}, inverseScreen {}, power {};
    std::array<double, 2> powerScaled {};
    mutable std::array<double, 2> currentPerScale {}; // the search's scratch, as the evaluation
    bool followsScreens = false;
    static constexpr double followedScreenDrop = 0.009; // of the screen node's voltage, at idle
    Evaluation base;
};

// Inline below: every trial of the primary search runs these.
inline void CoupledPowerTubes::driveSide (int side, double inverterDrive, double& factor, double& dFactor,
                                          double& drive, double& grid, double& screenShape) const noexcept
{
    const auto s = std::size_t (side);
    drive = inverterDrive - couplingShift[s] - (biasVolts + cathodeDeviation);
    const double p = power[s];
    const double vg2 = screen[s];
    double value = 0.0, slope = 0.0, integral = 0.0;
    model.curve (side, drive, vg2, inverseScreen[s], antialias, value, slope, integral, grid, screenShape);

    // A side in grid conduction reads its screen shape here, at its grid ratio, which curve leaves
    // out: so every trial carries both sides' shapes, as the lanes' reads give them, and the
    // substep's finish takes no test for a missing one (six instructions in every substep, where
    // this read falls on the rare trials that read each side alone, or on every trial of a stage
    // with anti-aliasing, whose searches take few trials beyond the first).
    if (screenShape == CoupledTubeModel::noScreenShape)
    {
        // The grid ratio as a product of its own, as the finish formed it: shared with curve's
        // ratio, it would be rounded apart where the build with multiply-adds fuses it into the
        // read's offset, and read another bit of the shape.
        double apart = grid;
#if defined(__GNUC__) && defined(__x86_64__)
        asm ("" : "+x"(apart));
#endif
        screenShape = model.screenShapeAt (side, apart * inverseScreen[s]);
    }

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
}

template <bool SharedProduct, bool WithFeedback, bool FollowsScreens>
inline void CoupledPowerTubes::evaluateInline (double v, Evaluation& e) const noexcept
{
    const bool feedsBack = WithFeedback || hasFeedback;

    if (! feedsBack)
        e = base;

    if (feedsBack)
    {
        // Affine in v, its two coefficients formed once a substep (begin): one multiply-add, and no
        // output at v in the trial (solve forms it once a substep). It rounds the same function as
        // drive - gain (weight output (v) + known) otherwise: by a few units in the last place of the
        // drive and the feedback, some 1e-15 of the input's swing, which moves the residual by its
        // slope over the input times that, far under 1e-9 V against the search's tolerance of 2e-5
        // of B+. A search may then stop on a trial on the other side of its tolerance or window, which
        // leaves the primary within what the tolerance allows either way: the bundled designs' outputs
        // moved by at most 2.7e-6 of their peak at High and Render, 7e-12 at Eco and not at all at
        // Standard.
        const double input = inputAtZero + inputPerVolt * v;
        e.input = input;
        driveSides (input, e);
    }

    // Both sides in their lanes; where a plate voltage leaves the split table (a plate driven below
    // its cathode), by the dearer read that holds its end.
    const CoupledLanes plateVolts = { plateSupply - 0.5 * v, plateSupply + 0.5 * v };
    CoupledLanes factor, amps, dFactor, dPlate, share;
    std::memcpy (&factor, e.factor.data(), sizeof (factor));

    if (! model.plateCurrents<SharedProduct> (factor, plateVolts, amps, dFactor, dPlate, share)) [[unlikely]]
        model.plateCurrentsHeld<SharedProduct> (factor, plateVolts, amps, dFactor, dPlate, share);

    std::memcpy (e.plateAmps.data(), &amps, sizeof (amps));
    std::memcpy (e.screenShare.data(), &share, sizeof (share));
    e.currentPerInput = 0.5 * (dFactor[0] * e.factorPerInput[0] - dFactor[1] * e.factorPerInput[1]);
    e.currentPerVolt = -0.25 * (dPlate[0] + dPlate[1]);

    if constexpr (FollowsScreens)
    {
        const CoupledLanes perScale = dFactor * factor;
        std::memcpy (currentPerScale.data(), &perScale, sizeof (perScale));
    }

    e.residual = (v - predictedV) - networkB0 * (0.5 * (amps[0] - amps[1]) - saturation);
    e.slope = 1.0 - networkB0 * (e.currentPerInput * inputPerVolt + e.currentPerVolt);
}

inline void CoupledPowerTubes::driveSides (double input, Evaluation& e) const noexcept
{
    CoupledLanes drives, slopes;
    inverter.drives (input, drives, slopes);

    // Both sides in their lanes (without anti-aliasing, which needs each side's integral); each
    // side alone where a read leaves its table.
    if (! antialias)
    {
        CoupledLanes shift, inverse, p, value, slope, screenShape;
        std::memcpy (&shift, couplingShift.data(), sizeof (shift));
        std::memcpy (&inverse, inverseScreen.data(), sizeof (inverse));
        const CoupledLanes drive = drives - shift - (biasVolts + cathodeDeviation);
        CoupledLanes grid = drive;

        if (model.curvesBelowGrid (drive, inverse, value, slope, screenShape)
            || model.curvesInGrid (drive, inverse, value, slope, grid, screenShape))
        {
            std::memcpy (&p, power.data(), sizeof (p));
            const CoupledLanes factor = p * value;
            const CoupledLanes factorPerInput = p * slope * slopes;
            std::memcpy (e.factor.data(), &factor, sizeof (factor));
            std::memcpy (e.factorPerInput.data(), &factorPerInput, sizeof (factorPerInput));
            std::memcpy (e.drive.data(), &drive, sizeof (drive));
            std::memcpy (e.gridVolts.data(), &grid, sizeof (grid));
            std::memcpy (e.screenShape.data(), &screenShape, sizeof (screenShape));
            return;
        }
    }

    // Each side into registers, and both stored at once: a read of the pair after two stores of
    // its halves would wait for them to reach the cache.
    std::array<double, 2> factor {}, dFactor {}, drive {}, grid {}, screenShape {};

#pragma GCC unroll 2
    for (int side = 0; side < 2; ++side)
    {
        const auto s = std::size_t (side);
        driveSide (side, drives[s], factor[s], dFactor[s], drive[s], grid[s], screenShape[s]);
    }

    const auto store = [] (std::array<double, 2>& to, CoupledLanes both) noexcept
    { std::memcpy (to.data(), &both, sizeof (both)); };
    store (e.factor, CoupledLanes { factor[0], factor[1] });
    store (e.factorPerInput, CoupledLanes { dFactor[0], dFactor[1] } * slopes);
    store (e.drive, CoupledLanes { drive[0], drive[1] });
    store (e.gridVolts, CoupledLanes { grid[0], grid[1] });
    store (e.screenShape, CoupledLanes { screenShape[0], screenShape[1] });
}

template <bool FollowsScreens, bool WithFeedback>
inline void CoupledPowerTubes::begin (const Substep& substep) noexcept
{
    predictedV = substep.predictedV;
    saturation = substep.saturation;
    inputAtZero = substep.drive
        - feedbackGain
            * (weightedFeedback * (substep.predictedY - networkCb * substep.predictedV * networkInverseB0)
               + substep.known);
    plateSupply = substep.plateSupply - cathodeDeviation;

    // Both sides in their lanes: one division for the two.
    CoupledLanes volts;
    std::memcpy (&volts, screenVolts.data(), sizeof (volts));
    volts -= cathodeDeviation;
    volts = atLeast (CoupledLanes { 1.0, 1.0 }, volts);
    const CoupledLanes inverse = 1.0 / volts;
    const CoupledLanes powers = model.screenPowers (volts, inverseNominalScreenLanes);

    if constexpr (FollowsScreens)
    {
        CoupledLanes previous;
        std::memcpy (&previous, power.data(), sizeof (previous));
        const CoupledLanes scaled = powers / previous - 1.0;
        std::memcpy (powerScaled.data(), &scaled, sizeof (scaled));
    }

    std::memcpy (screen.data(), &volts, sizeof (volts));
    std::memcpy (inverseScreen.data(), &inverse, sizeof (inverse));
    std::memcpy (power.data(), &powers, sizeof (powers));

    if (antialias)
    {
        for (int side = 0; side < 2; ++side)
        {
            const auto s = size_t (side);
            double value = 0.0, slope = 0.0, grid = 0.0;
            model.curve (side, previousGridDrive[s], screen[s], true, value, slope, previousIntegral[s], grid);
        }
    }

    // Without feedback the drives do not depend on the trial, so all trials share them; with
    // feedback every trial writes all of its evaluation.
    if (! WithFeedback && ! hasFeedback)
    {
        base = Evaluation {};
        base.input = substep.drive;
        std::array<double, 2> drives {}, slopes {};
        inverter.drives (substep.drive, drives, slopes);

        for (int side = 0; side < 2; ++side)
        {
            const auto s = size_t (side);
            double dFactor = 0.0;
            driveSide (side, drives[s], base.factor[s], dFactor, base.drive[s], base.gridVolts[s], base.screenShape[s]);
            base.factorPerInput[s] = dFactor * slopes[s];
        }
    }
}

inline void CoupledPowerTubes::finish (const Evaluation& solved, double screenNode, double& plateAmps,
                                       double& screenAmps) noexcept
{
    const CoupledLanes h = stepLanes;
    const CoupledLanes rg2 = screenResistorLanes;

    const auto lanes = [] (const std::array<double, 2>& pair) noexcept
    {
        CoupledLanes both;
        std::memcpy (&both, pair.data(), sizeof (both));
        return both;
    };

    // Both sides in their lanes, each by the operations of the scalar form.
    const CoupledLanes shape = lanes (solved.screenShape);
    const CoupledLanes drive = lanes (solved.drive), grid = lanes (solved.gridVolts);
    const CoupledLanes is = lanes (power) * shape + lanes (solved.factor) * lanes (solved.screenShare);
    const CoupledLanes charging = (drive - grid) * lanes (sourceConductance);
    const CoupledLanes none = { 0.0, 0.0 };
    const CoupledLanes ig = atLeast (none, charging);
    CoupledLanes shift = lanes (couplingShift);
    shift += h * (ig * inverseCouplingLanes - shift * lanes (inverter.getCouplingDecays()));

    CoupledLanes volts = lanes (screenVolts);
    volts -= (volts + rg2 * is - screenNode) / (screenDropLanes * is * lanes (inverseScreen) + 1.0);
    const CoupledLanes lowest = lowestScreenLanes;
    // std::max (screenNode, lowest) in both lanes by maxpd's rule, the same value for every node
    // voltage, a NaN included: GCC formed the scalar max by a compare and a branch.
    const CoupledLanes highest = atLeast (lowest, CoupledLanes { screenNode, screenNode });
    volts = atMost (highest, volts);
    volts = atLeast (lowest, volts);

    std::memcpy (couplingShift.data(), &shift, sizeof (shift));
    std::memcpy (screenVolts.data(), &volts, sizeof (volts));
    previousGridDrive = solved.drive;

    // Summed from the first side: a sum from zero, as the scalar form's, differs from it only where
    // both sides are a negative zero, in the sign of the zero, which every use below adds to B+ or
    // the cathode's deviation, where no zero's sign survives.
    plateAmps = solved.plateAmps[0] + solved.plateAmps[1];
    screenAmps = is[0] + is[1];

    if (cathodeBias)
        cathodeDeviation += cathodeRate * (plateAmps + screenAmps - (biasVolts + cathodeDeviation) / cathodeResistor);
}

} // namespace talvik::dsp::nonlinear
