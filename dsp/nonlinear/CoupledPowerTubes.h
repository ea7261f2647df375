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
        std::array<double, 2> plateVolts {};
        std::array<double, 2> gridVolts {};
        std::array<double, 2> drive {};
        // Read on the way for the screens after the search: the screen shape at the grid
        // voltage over the screen's (or CoupledTubeModel::noScreenShape) and the screen's share
        // at the plate voltage.
        std::array<double, 2> screenShape {};
        std::array<double, 2> screenShare {};
        double outputVolts = 0.0;
        // The inverter's input at this trial (the drive less the feedback) and, per side, the
        // tube factor's slope over it; with the currents' slopes over that input and over the
        // primary at a fixed input, they carry the tangent that starts the next substep's search.
        double input = 0.0;
        std::array<double, 2> factorPerInput {};
        double currentPerInput = 0.0, currentPerVolt = 0.0;
    };

    // What the trials of one substep share: the output network's prediction without this
    // substep's input (primary voltage, output, magnetizing current, and the gains b0 from
    // input current to primary voltage and cb to output), the part of the feedback already
    // known, the input drive and B+ (plateSupply).
    struct Substep
    {
        double predictedV = 0.0, predictedY = 0.0, saturation = 0.0, b0 = 1.0, inverseB0 = 1.0, cb = 0.0;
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
    [[gnu::always_inline]] inline void begin (const Substep& substep) noexcept;
    // The trial at primary voltage v, written into e (which the search keeps, not copies).
    void evaluate (double v, Evaluation& e) const noexcept;
    // The same, inlined into the primary search's loop.
    [[gnu::always_inline]] inline void evaluateInline (double v, Evaluation& e) const noexcept;
    // The substep of the following finishes, h seconds, with its cathode rate: formed once for
    // each substep size (message thread), so that a change of size is a copy.
    struct Step
    {
        double seconds = 0.0, cathodeRate = 0.0;
    };
    Step stepFor (double h) const noexcept;
    void setStep (const Step& newStep) noexcept
    {
        stepSeconds = newStep.seconds;
        cathodeRate = newStep.cathodeRate;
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

    const CoupledTubeModel& getModel() const noexcept { return model; }
    const CoupledInverter& getInverter() const noexcept { return inverter; }
    double getCathodeVolts() const noexcept { return cathodeBias ? biasVolts + cathodeDeviation : 0.0; }
    const std::array<double, 2>& getScreenVolts() const noexcept { return screenVolts; }
    const std::array<double, 2>& getScreenAmps() const noexcept { return lastScreenAmps; }
    const std::array<double, 2>& getGridAmps() const noexcept { return lastGridAmps; }
    const std::array<double, 2>& getCouplingShift() const noexcept { return couplingShift; }

private:
    // Inlined into every trial of the search.
    [[gnu::always_inline]] inline void driveSide (int side, double drive, double& factor, double& dFactor,
                                                  Evaluation& evaluation) const noexcept;

    CoupledTubeModel model;
    CoupledInverter inverter;
    bool antialias = false;
    bool cathodeBias = false;
    double cathodeBypassFarads = 0.0;
    double biasVolts = 1.0;
    double cathodeResistor = 1.0;
    double screenResistorPerSide = 0.0;
    std::array<double, 2> sourceConductance {};
    double stepSeconds = 0.0, cathodeRate = 0.0;
    std::array<double, 2> idleScreenVolts {}, idleScreenAmps {};
    double feedbackGain = 0.0;
    double levelScale = 1.0;

    // Per-substep state.
    std::array<double, 2> screenVolts {}, couplingShift {}, previousGridDrive {}, previousIntegral {};
    double cathodeDeviation = 0.0;
    std::array<double, 2> lastScreenAmps {}, lastGridAmps {};

    // Scratch of the present substep, read by evaluate.
    Substep step;
    double inputPerVolt = 0.0; // of the feedback-corrected input per volt of the primary
    double weightedFeedback = 0.0; // the present output's weight in the feedback, times the level's scale
    double inputAtZero = 0.0;
    double inverseNominalScreen = 1.0;
    double plateSupply = 0.0; // B+ from the cathode
    std::array<double, 2> screen {}, inverseScreen {}, power {};
    Evaluation base;
};

// Inline below: every trial of the primary search runs these.
inline void CoupledPowerTubes::driveSide (int side, double inverterDrive, double& factor, double& dFactor,
                                          Evaluation& evaluation) const noexcept
{
    const auto s = std::size_t (side);
    const double drive = inverterDrive - couplingShift[s] - (biasVolts + cathodeDeviation);
    const double p = power[s];
    const double vg2 = screen[s];
    double value = 0.0, slope = 0.0, integral = 0.0, grid = 0.0;
    model.curve (side, drive, vg2, inverseScreen[s], antialias, value, slope, integral, grid,
                 evaluation.screenShape[s]);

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
}

inline void CoupledPowerTubes::evaluateInline (double v, Evaluation& e) const noexcept
{
    if (feedbackGain == 0.0)
        e = base;

    const double u = (v - step.predictedV) * step.inverseB0;
    e.outputVolts = step.predictedY + step.cb * u;

    if (feedbackGain != 0.0)
    {
        const double input = step.drive - feedbackGain * (weightedFeedback * e.outputVolts + step.known);
        std::array<double, 2> drives {}, slopes {};
        inverter.drives (input, drives, slopes);
        e.input = input;

        for (int side = 0; side < 2; ++side)
        {
            const auto s = std::size_t (side);
            double dFactor = 0.0;
            driveSide (side, drives[s], e.factor[s], dFactor, e);
            e.factorPerInput[s] = dFactor * slopes[s];
        }
    }

    e.plateVolts = { plateSupply - 0.5 * v, plateSupply + 0.5 * v };
    double dFactorA = 0.0, dPlateA = 0.0, dFactorB = 0.0, dPlateB = 0.0;
    e.plateAmps[0] = model.plateCurrent (0, e.factor[0], e.plateVolts[0], dFactorA, dPlateA, e.screenShare[0]);
    e.plateAmps[1] = model.plateCurrent (1, e.factor[1], e.plateVolts[1], dFactorB, dPlateB, e.screenShare[1]);

    e.currentPerInput = 0.5 * (dFactorA * e.factorPerInput[0] - dFactorB * e.factorPerInput[1]);
    e.currentPerVolt = -0.25 * (dPlateA + dPlateB);
    e.residual = (v - step.predictedV) - step.b0 * (0.5 * (e.plateAmps[0] - e.plateAmps[1]) - step.saturation);
    e.slope = 1.0 - step.b0 * (e.currentPerInput * inputPerVolt + e.currentPerVolt);
}

inline void CoupledPowerTubes::begin (const Substep& substep) noexcept
{
    step = substep;
    inputAtZero = step.drive
        - feedbackGain
            * (weightedFeedback * (step.predictedY - step.cb * step.predictedV * step.inverseB0) + step.known);
    plateSupply = substep.plateSupply - cathodeDeviation;

    for (size_t s = 0; s < 2; ++s)
    {
        screen[s] = std::max (screenVolts[s] - cathodeDeviation, 1.0);
        inverseScreen[s] = 1.0 / screen[s];
        power[s] = model.screenPower (screen[s] * inverseNominalScreen);
    }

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
    if (feedbackGain == 0.0)
    {
        base = Evaluation {};
        base.input = step.drive;
        std::array<double, 2> drives {}, slopes {};
        inverter.drives (step.drive, drives, slopes);

        for (int side = 0; side < 2; ++side)
        {
            const auto s = size_t (side);
            double dFactor = 0.0;
            driveSide (side, drives[s], base.factor[s], dFactor, base);
            base.factorPerInput[s] = dFactor * slopes[s];
        }
    }
}

inline void CoupledPowerTubes::finish (const Evaluation& solved, double screenNode, double& plateAmps,
                                       double& screenAmps) noexcept
{
    const double h = stepSeconds;
    const double rg2 = screenResistorPerSide;
    const double vs = model.getNominalScreenVolts();
    const double ex = model.getTube().ex;
    plateAmps = 0.0;
    screenAmps = 0.0;

    for (int side = 0; side < 2; ++side)
    {
        const auto s = size_t (side);
        const double is = model.screenCurrent (side, power[s], solved.gridVolts[s] * inverseScreen[s],
                                               solved.screenShape[s], solved.factor[s], solved.screenShare[s]);
        const double ig = std::max ((solved.drive[s] - solved.gridVolts[s]) * sourceConductance[s], 0.0);
        couplingShift[s] += h
            * (ig * inverter.getInverseCoupling() - couplingShift[s] * inverter.getCouplingDecay (side));

        double& volts = screenVolts[s];
        volts -= (volts + rg2 * is - screenNode) / (rg2 * ex * is * inverseScreen[s] + 1.0);
        volts = std::clamp (volts, 0.05 * vs, std::max (screenNode, 0.05 * vs));

        plateAmps += solved.plateAmps[s];
        screenAmps += is;
        lastScreenAmps[s] = is;
        lastGridAmps[s] = ig;
        previousGridDrive[s] = solved.drive[s];
    }

    if (cathodeBias)
        cathodeDeviation += cathodeRate * (plateAmps + screenAmps - (biasVolts + cathodeDeviation) / cathodeResistor);
}

} // namespace talvik::dsp::nonlinear
