#pragma once

#include "dsp/nonlinear/CoupledIdlePoint.h"
#include "dsp/nonlinear/CoupledSegmentTable.h"
#include "dsp/nonlinear/CoupledTable.h"
#include "dsp/nonlinear/PowerSupplyDesign.h"

#include <algorithm>

namespace talvik::dsp::nonlinear
{

// The supply of the coupled stage, advanced once per substep: the rectifier charges the
// reservoir (B+ at the output transformer's centre tap) with its average charging current,
// tabled over B+; a resistor or a choke feeds the screen node, and two RC sections the
// preamp. build allocates (message thread); reset and advance run on the audio thread.
class CoupledPowerSupply
{
public:
    void build (const PowerSupplyDesign& design, double nominalPlateVolts, const CoupledIdlePoint& idle);
    void reset() noexcept;
    // A step of h seconds over the capacitance (or inductance) of each node: formed once for each
    // substep size (message thread), so that a change of size is a copy.
    struct Rates
    {
        double choke = 0.0, reservoir = 0.0, screen = 0.0, first = 0.0, preamp = 0.0;
    };
    Rates ratesFor (double h) const noexcept;
    // The rates of the following advances.
    void setRates (const Rates& newRates) noexcept { rates = newRates; }

    // Explicit Euler over the step from the node voltages before it, with the tubes drawing
    // plateAmps from B+ and screenAmps from the screen node.
    void advance (double plateAmps, double screenAmps) noexcept;

    double getPlateVolts() const noexcept { return plateNode; }
    double getScreenVolts() const noexcept { return screenNode; }
    double getPreampVolts() const noexcept { return preampNode; }
    double getSag() const noexcept;
    double getPreampDrop() const noexcept { return std::clamp (1.0 - preampNode / idlePreampNode, 0.0, 1.0); }
    const CoupledTable& getRectifierTable() const noexcept { return rectifierTable; }

private:
    void buildRectifierTable (double load);

    PowerSupplyDesign supply;
    // Whether a choke feeds the screen node, kept as a flag: its test takes two instructions where a
    // test of the inductance against zero takes three or four, in every substep.
    bool hasChoke = false;
    double nominalPlate = 450.0;
    double tapRatio = 1.0, screenFilterOhms = 1.0;
    double idleScreenNode = 0.0, idleFirstNode = 0.0, idlePreampNode = 0.0;
    double firstLoadConductance = 0.0, preampLoadConductance = 0.0;
    double filterConductance = 1.0, firstDropConductance = 1.0, preampDropConductance = 1.0;
    Rates rates;
    CoupledTable rectifierTable;
    CoupledSegmentTable<1> rectifierSegments; // its read form, read every substep

    double plateNode = 0.0, screenNode = 0.0, filterCurrent = 0.0, firstNode = 0.0, preampNode = 0.0;
};

// Inline: it runs once per substep and is cheaper than the call.
inline void CoupledPowerSupply::advance (double plateSum, double screenSum) noexcept
{
    const double bNode = plateNode, sNode = screenNode, n1 = firstNode, n2 = preampNode;

    if (hasChoke)
        filterCurrent += rates.choke * (tapRatio * bNode - sNode - screenFilterOhms * filterCurrent);
    else
        filterCurrent = (tapRatio * bNode - sNode) * filterConductance;

    const double i1 = (sNode - n1) * firstDropConductance;
    const double i2 = (n1 - n2) * preampDropConductance;
    plateNode = std::max (
        bNode + rates.reservoir * (rectifierSegments.lookup (bNode) - plateSum - tapRatio * filterCurrent), 1.0);
    screenNode = std::max (sNode + rates.screen * (filterCurrent - screenSum - i1), 1.0);
    firstNode = n1 + rates.first * (i1 - firstLoadConductance * n1 - i2);
    preampNode = n2 + rates.preamp * (i2 - preampLoadConductance * n2);
}

} // namespace talvik::dsp::nonlinear
