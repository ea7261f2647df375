#include "dsp/nonlinear/CoupledPowerTubes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace talvik::dsp::nonlinear
{

void CoupledPowerTubes::build (const PushPullDesign& design, const CoupledDesign& coupled,
                               const PentodeParameters& tube, int tubesPerSide, double nominalPlate,
                               double nominalScreen)
{
    antialias = coupled.antialias;
    cathodeBias = design.power.biasMode == 1;
    cathodeBypassFarads = coupled.cathodeBypassFarads;
    model.build (design.power, tube, tubesPerSide, nominalPlate, nominalScreen);
    inverseNominalScreen = 1.0 / model.getNominalScreenVolts();
    inverter.build (design, coupled);
    model.buildGrids (inverter);

    for (int side = 0; side < 2; ++side)
        sourceConductance[size_t (side)] = 1.0 / inverter.getSourceOhms (side);
}

void CoupledPowerTubes::setStep (double h) noexcept
{
    stepSeconds = h;
    cathodeRate = h / std::max (1.0e-9, cathodeBypassFarads);
}

void CoupledPowerTubes::setIdle (const CoupledIdlePoint& idle)
{
    model.setIdle (idle.factor, idle.plateConductance);
    biasVolts = idle.biasVolts;
    cathodeResistor = idle.cathodeResistor;
    screenResistorPerSide = idle.screenResistorPerSide;
    idleScreenVolts = idle.screenVolts;
    idleScreenAmps = idle.screenAmps;
}

void CoupledPowerTubes::setFeedback (double gain, double scale) noexcept
{
    feedbackGain = gain;
    levelScale = scale;
}

void CoupledPowerTubes::reset() noexcept
{
    screenVolts = idleScreenVolts;
    couplingShift = { 0.0, 0.0 };
    previousGridDrive = { -biasVolts, -biasVolts };
    previousIntegral = { 0.0, 0.0 };
    cathodeDeviation = 0.0;
    lastScreenAmps = idleScreenAmps;
    lastGridAmps = { 0.0, 0.0 };
}

void CoupledPowerTubes::begin (const Substep& substep) noexcept
{
    step = substep;
    inputPerVolt = -feedbackGain * step.feedbackWeight * levelScale * step.cb * step.inverseB0;
    inputAtZero = step.drive
        - feedbackGain
            * (step.feedbackWeight * levelScale * (step.predictedY - step.cb * step.predictedV * step.inverseB0)
               + step.known);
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

void CoupledPowerTubes::evaluate (double v, Evaluation& e) const noexcept { evaluateInline (v, e); }

void CoupledPowerTubes::finish (const Evaluation& solved, double screenNode, double& plateAmps,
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
