/*
 * Solves the two-triode stage numerically at build time and reduces it to one interpolated table.
 * build finds the idle tail current by a search with sideCurrent nested inside it, then stores
 * both sides' idle points and AC loads. solve reads those members, so build calls it only after
 * setting them, once per table entry. lookup needs just the table, its range and its step.
 */
#include "dsp/nonlinear/PhaseInverter.h"

#include "dsp/nonlinear/IllinoisSearch.h"
#include "dsp/nonlinear/TriodeStage.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::nonlinear
{

// Zero-filled so that lookup stays in bounds and returns 0 before the first build.
PhaseInverter::PhaseInverter() : table (tableSize, 0.0f) {}

double PhaseInverter::otherPlateOhms() const noexcept
{
    return design.otherPlateResistorOhms > 0.0 ? design.otherPlateResistorOhms : design.plateResistorOhms;
}

// Finds the current at which the tube law meets a load line through the given idle point. Supply
// volts at zero current give the DC line; the stored idle point and AC load give the signal line.
double PhaseInverter::sideCurrent (double gridVolts, double cathodeVolts, double idlePlateVolts, double idleCurrent,
                                   double loadOhms) const
{
    double gridCathode = gridVolts - cathodeVolts;

    // With a knee of 1 V, a grid 2 V above the cathode counts as about 0.96 V.
    if (gridCathode > 0.0)
        gridCathode = gridKnee * std::tanh (gridCathode / gridKnee);

    const auto residual = [&] (double current)
    {
        return TriodeStage::plateCurrent (gridCathode,
                                          idlePlateVolts - loadOhms * (current - idleCurrent) - cathodeVolts, tube)
            - current;
    };

    // Upper end: the plate pulled all the way down to the cathode.
    const double hi = std::max ((idlePlateVolts + loadOhms * idleCurrent - cathodeVolts) / loadOhms, 0.0);
    return illinoisSearchWithin (residual, 0.0, hi, 1.0e-12);
}

void PhaseInverter::build (const LongTailedPairDesign& newDesign, const TriodeParameters& newTube, double gridKneeVolts)
{
    design = newDesign;
    tube = newTube;
    // NaN also fails this comparison and becomes 0.05, so sideCurrent never divides by it or by
    // zero.
    gridKnee = gridKneeVolts >= 0.05 ? gridKneeVolts : 0.05;

    const double supply = design.supplyVolts;
    const double rs = sharedTailOhms();
    const double ra = design.plateResistorOhms;
    const double rb = otherPlateOhms();
    const double tail = design.tailResistorOhms;

    // Idle: both grids at the bias the tail resistor develops, both sides on their DC load lines.
    const auto idleResidual = [&] (double tailCurrent)
    {
        // With the default resistors, 2 mA puts the grid at 94 V and the cathode at 96 V, a bias
        // of -2 V.
        const double grid = tailCurrent * tail;
        const double cathode = tailCurrent * rs;
        return sideCurrent (grid, cathode, supply, 0.0, ra) + sideCurrent (grid, cathode, supply, 0.0, rb)
            - tailCurrent;
    };

    const double tailCurrent = illinoisSearchWithin (idleResidual, 0.0, supply / rs, 1.0e-14);

    gridBias = tailCurrent * tail;
    const double cathode = tailCurrent * rs;
    idleCurrentA = sideCurrent (gridBias, cathode, supply, 0.0, ra);
    idleCurrentB = sideCurrent (gridBias, cathode, supply, 0.0, rb);
    idlePlateA = supply - ra * idleCurrentA;
    idlePlateB = supply - rb * idleCurrentB;

    const double load = design.loadOhms;
    loadA = load > 0.0 ? load * ra / (load + ra) : ra;
    loadB = load > 0.0 ? load * rb / (load + rb) : rb;

    halfRange = float (0.6 * supply);
    step = 2.0f * halfRange / float (tableSize - 1);

    table.assign (tableSize, 0.0f);
    // The even entry count puts 0 V midway between entries 511 and 512, so the offset comes from
    // solve.
    const double centre = solve (0.0);

    for (int j = 0; j < tableSize; ++j)
        table[std::size_t (j)] = float (solve (double (j) * double (step) - double (halfRange)) - centre);

    smallSignalGain = (solve (0.01) - solve (-0.01)) / 0.02;
    maxSwingVolts = 0.5 * (std::abs (double (table.front())) + std::abs (double (table.back())));
}

double PhaseInverter::solve (double inputVolts) const
{
    const double supply = design.supplyVolts;
    const double gridA = inputVolts + gridBias;
    const double gridB = gridBias;
    const double rs = sharedTailOhms();

    const auto currents = [&] (double cathode, double& a, double& b)
    {
        a = sideCurrent (gridA, cathode, idlePlateA, idleCurrentA, loadA);
        b = sideCurrent (gridB, cathode, idlePlateB, idleCurrentB, loadB);
    };
    const auto residual = [&] (double tailCurrent)
    {
        double a = 0.0, b = 0.0;
        currents (tailCurrent * rs, a, b);
        return a + b - tailCurrent;
    };

    double cathode = 0.0;
    const double atZero = residual (0.0);

    if (atZero > 0.0)
    {
        const double hi = supply / rs;
        const double atHi = residual (hi);
        // A residual still positive at hi means the sides outdraw the tail even with the cathode
        // at the supply, so it is held there.
        cathode = atHi > 0.0 ? supply : illinoisSearch (residual, 0.0, hi, atZero, atHi, 1.0e-12) * rs;
    }

    double a = 0.0, b = 0.0;
    currents (cathode, a, b);
    // Negated because plate B rises as its current falls; A's term below is a drop, so opposite
    // swings add.
    const double swingB = -(b - idleCurrentB) * loadB;
    return ((a - idleCurrentA) * loadA + swingB) / 2.0;
}

float PhaseInverter::lookup (float inputVolts, float& slope) const noexcept
{
    const float p = (inputVolts + halfRange) / step;
    int i = 0;
    float fraction = 0.0f;

    // Negated so that NaN takes the first entry instead of reaching the int conversion. The limit
    // 1022.999 is tied to tableSize, as i + 1 must not pass 1023.
    if (! (p >= 0.0f))
        i = 0, fraction = 0.0f;
    else if (p > 1022.999f)
        i = tableSize - 2, fraction = 0.9990234375f;
    else
        i = int (p), fraction = p - float (i);

    const float current = table[std::size_t (i)];
    const float next = table[std::size_t (i + 1)];
    // Beyond the range the output stays at an end value, so the slope is 0.
    slope = std::abs (inputVolts) < halfRange ? (next - current) / step : 0.0f;
    return current + (next - current) * fraction;
}

} // namespace talvik::dsp::nonlinear
