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

CoupledPowerTubes::Step CoupledPowerTubes::stepFor (double h, double b0, double cb) const noexcept
{
    return { h, h / std::max (1.0e-9, cathodeBypassFarads), b0, 1.0 / b0, cb };
}

CoupledPowerTubes::FeedbackStep CoupledPowerTubes::feedbackStepFor (double feedbackWeight, double cb,
                                                                    double inverseB0) const noexcept
{
    return { feedbackWeight * levelScale, -feedbackGain * feedbackWeight * levelScale * cb * inverseB0 };
}

void CoupledPowerTubes::setIdle (const CoupledIdlePoint& idle)
{
    model.setIdle (idle.factor, idle.plateConductance);
    biasVolts = idle.biasVolts;
    cathodeResistor = idle.cathodeResistor;
    screenResistorPerSide = idle.screenResistorPerSide;
    screenDropPerExponent = screenResistorPerSide * model.getTube().ex;
    lowestScreenVolts = 0.05 * model.getNominalScreenVolts();
    idleScreenVolts = idle.screenVolts;
    idleScreenAmps = idle.screenAmps;
}

void CoupledPowerTubes::setFeedback (double gain, double scale) noexcept
{
    feedbackGain = gain;
    hasFeedback = gain != 0.0;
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

void CoupledPowerTubes::evaluate (double v, Evaluation& e) const noexcept { evaluateInline (v, e); }

} // namespace talvik::dsp::nonlinear
