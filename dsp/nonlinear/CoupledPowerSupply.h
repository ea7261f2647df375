#pragma once

#include "dsp/nonlinear/CoupledIdlePoint.h"
#include "dsp/nonlinear/CoupledLanes.h"
#include "dsp/nonlinear/CoupledSegmentTable.h"
#include "dsp/nonlinear/CoupledTable.h"
#include "dsp/nonlinear/PowerSupplyDesign.h"

#include <algorithm>
#include <array>
#include <cstring>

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
        double choke = 0.0, reservoir = 0.0, screen = 0.0;
        std::array<double, 2> sections {}; // the preamp's first RC section, then its second
    };
    Rates ratesFor (double h) const noexcept;
    // The rates of the following advances.
    void setRates (const Rates& newRates) noexcept { rates = newRates; }

    // Explicit Euler over the step from the node voltages before it, with the tubes drawing
    // plateAmps from B+ and screenAmps from the screen node.
    void advance (double plateAmps, double screenAmps) noexcept;

    double getPlateVolts() const noexcept { return nodes[0]; }
    double getScreenVolts() const noexcept { return nodes[1]; }
    double getPreampVolts() const noexcept { return nodes[3]; }
    double getSag() const noexcept;
    double getPreampDrop() const noexcept { return std::clamp (1.0 - nodes[3] / idlePreampNode, 0.0, 1.0); }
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
    double filterConductance = 1.0;
    // The preamp's two RC sections, the first's in the first lane: both step in one vector.
    std::array<double, 2> loadConductances {}, dropConductances { 1.0, 1.0 };
    Rates rates;
    CoupledTable rectifierTable;
    CoupledSegmentTable<1> rectifierSegments; // its read form, read every substep (from B+ = 0)

    // B+, the screen node and the preamp's two in a row: each node beside the one it feeds, so that
    // both drops of the preamp's sections take one vector.
    std::array<double, 4> nodes {};
    double filterCurrent = 0.0;
};

// Inline: it runs once per substep and is cheaper than the call.
inline void CoupledPowerSupply::advance (double plateSum, double screenSum) noexcept
{
    const auto pair = [] (const double* first) noexcept
    {
        CoupledLanes both;
        std::memcpy (&both, first, sizeof (both));
        return both;
    };
    const double bNode = nodes[0], sNode = nodes[1];
    // The preamp's sections in their lanes, each by the scalar form's operations: the second's
    // input less a zero, where the first's less the current it passes on, is its input to the bit.
    const CoupledLanes feeding = pair (&nodes[1]), fed = pair (&nodes[2]);

    if (hasChoke)
        filterCurrent += rates.choke * (tapRatio * bNode - sNode - screenFilterOhms * filterCurrent);
    else
        filterCurrent = (tapRatio * bNode - sNode) * filterConductance;

    const CoupledLanes drops = (feeding - fed) * pair (dropConductances.data());
    const CoupledLanes passed = { drops[1], 0.0 };
    nodes[0] = std::max (
        bNode + rates.reservoir * (rectifierSegments.lookupFromZero (bNode) - plateSum - tapRatio * filterCurrent),
        1.0);
    nodes[1] = std::max (sNode + rates.screen * (filterCurrent - screenSum - drops[0]), 1.0);
    const CoupledLanes sections = fed
        + pair (rates.sections.data()) * (drops - pair (loadConductances.data()) * fed - passed);
    std::memcpy (&nodes[2], &sections, sizeof (sections));
}

} // namespace talvik::dsp::nonlinear
