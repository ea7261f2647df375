/*
 * Turns a supply design and an idle point into the constants, rectifier table and step rates that
 * the inline advance runs on. build stores the design and nominal B+ before the table's search
 * reads them, then derives the segment form from the finished table. It leaves the node voltages
 * alone, so reset must follow it before advance runs.
 */
#include "dsp/nonlinear/CoupledPowerSupply.h"

#include "dsp/nonlinear/AverageRectifierAmps.h"

#include <algorithm>
#include <cstddef>

namespace talvik::dsp::nonlinear
{

void CoupledPowerSupply::build (const PowerSupplyDesign& design, double nominalPlateVolts, const CoupledIdlePoint& idle)
{
    supply = design;
    hasChoke = supply.chokeHenries > 0.0;
    nominalPlate = nominalPlateVolts;
    tapRatio = idle.tapRatio;
    screenFilterOhms = idle.screenFilterOhms;
    idleScreenNode = idle.screenNode;
    idleFirstNode = idle.firstNode;
    idlePreampNode = idle.preampNode;
    loadConductances = { idle.firstLoadConductance, idle.preampLoadConductance };
    filterConductance = 1.0 / screenFilterOhms;
    dropConductances = { 1.0 / supply.firstDropOhms, 1.0 / supply.preampDropOhms };
    buildRectifierTable (idle.totalAmps + supply.firstLoadAmps + supply.preampLoadAmps);
    rectifierSegments.build (rectifierTable);
}

// The secondary's peak voltage is chosen so that the average charging current at the nominal
// B+ carries the idle load; the table then falls to 0 at that peak.
void CoupledPowerSupply::buildRectifierTable (double load)
{
    const double b = nominalPlate;
    double lo = b, hi = 3.0 * b + 100.0;

    // Halves the bracket 48 times: at 450 V it spans 450 to 1450 V and ends under 1e-11 V wide.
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
    // 1024 entries span 1023 steps, so the last falls on the peak: at 500 V, 2.046 steps per volt.
    rectifierTable.stepsPerUnit = 1023.0 / peak;

    for (int j = 0; j < 1024; ++j)
        rectifierTable.values[size_t (j)] = float (averageRectifierAmps (double (j) / rectifierTable.stepsPerUnit, peak,
                                                                         supply.rectifierOhms, supply.rectifier));
}

CoupledPowerSupply::Rates CoupledPowerSupply::ratesFor (double h) const noexcept
{
    Rates r;
    // Zero without a choke avoids dividing by zero; advance then takes its resistor branch.
    r.choke = supply.chokeHenries > 0.0 ? h / supply.chokeHenries : 0.0;
    r.reservoir = h / supply.reservoirFarads;
    r.screen = h / supply.screenFarads;
    r.sections = { h / supply.firstFarads, h / supply.preampFarads };
    return r;
}

void CoupledPowerSupply::reset() noexcept
{
    nodes = { nominalPlate, idleScreenNode, idleFirstNode, idlePreampNode };
    // The current whose resistor drop balances both nodes, so a choke starts without a transient.
    filterCurrent = (tapRatio * nominalPlate - idleScreenNode) / screenFilterOhms;
}

// B+ above nominal reads as no sag; 405 V of 450 V gives 0.1.
double CoupledPowerSupply::getSag() const noexcept { return std::clamp (1.0 - nodes[0] / nominalPlate, 0.0, 1.0); }

} // namespace talvik::dsp::nonlinear
