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
    const double inverseNominalScreen = 1.0 / model.getNominalScreenVolts();
    inverseNominalScreenLanes = CoupledLanes { inverseNominalScreen, inverseNominalScreen };
    inverter.build (design, coupled);
    inverseCouplingLanes = CoupledLanes { inverter.getInverseCoupling(), inverter.getInverseCoupling() };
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
    screenResistorLanes = CoupledLanes { screenResistorPerSide, screenResistorPerSide };
    screenDropLanes = CoupledLanes { screenDropPerExponent, screenDropPerExponent };
    lowestScreenLanes = CoupledLanes { lowestScreenVolts, lowestScreenVolts };
    idleScreenVolts = idle.screenVolts;
    idleScreenAmps = idle.screenAmps;

    // Screens that drop a fair share of their node's voltage over their resistors at idle sag far
    // under drive, when their current rises several times over: there the tangent of the last
    // substep, taken at the screens' power before they moved, sent a third of the substeps past
    // their first trial, and following the screens halves that (the bundled designs whose screens
    // drop 1 to 1.7 % at idle: 98 to 206 fewer instructions an input sample on the hot sine at
    // Standard, 14 to 32 more on the chord). Below 0.9 % the screens move little: following them
    // gained at most 55 on a design and cost up to 55 on others.
    const double lowest = std::min (idle.screenVolts[0], idle.screenVolts[1]);
    followsScreens = idle.screenNode > 0.0 && idle.screenNode - lowest > followedScreenDrop * idle.screenNode;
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
}

void CoupledPowerTubes::lastCurrents (const Evaluation* solved, std::array<double, 2>& screenAmps,
                                      std::array<double, 2>& gridAmps) const noexcept
{
    if (solved == nullptr)
    {
        screenAmps = idleScreenAmps;
        gridAmps = { 0.0, 0.0 };
        return;
    }

    // finish's operations, side by side.
    for (int side = 0; side < 2; ++side)
    {
        const auto s = std::size_t (side);
        screenAmps[s] = power[s] * solved->screenShape[s] + solved->factor[s] * solved->screenShare[s];
        gridAmps[s] = std::max (0.0, (solved->drive[s] - solved->gridVolts[s]) * sourceConductance[s]);
    }
}

void CoupledPowerTubes::evaluate (double v, Evaluation& e) const noexcept { evaluateInline (v, e); }

} // namespace talvik::dsp::nonlinear
