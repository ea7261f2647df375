#pragma once

#include "dsp/nonlinear/PowerSupplyDesign.h"
#include "dsp/nonlinear/SpeakerLoad.h"

#include <vector>

namespace talvik::dsp::nonlinear
{

// What the coupled power stage needs beyond a PushPullDesign: supply, circuit values around the
// power tubes, output transformer details and the speakers on its secondary.
struct CoupledDesign
{
    PowerSupplyDesign supply;
    double tubeKG1 = 0.0; // > 0 replaces kG1 of the power tube constants
    double tubeKG2 = 0.0; // > 0 replaces kG2
    double plateResistanceOhms = 22500.0; // of one tube at the nominal plate voltage; <= 0 none
    double screenResistorOhms = 470.0; // per tube
    double gridResistorOhms = 220000.0; // per side; a modelled inverter's loadOhms > 0 replaces it
    double gridStopperOhms = 1500.0;
    double couplingFarads = 47.0e-9;
    double driverOhms = 100000.0; // drive source resistance without a modelled inverter
    double cathodeBypassFarads = 2.5e-4;
    double windingFraction = 0.05; // primary winding resistance / plate load, 0 .. 0.5
    double coreLossFactor = 100.0; // core-loss resistance / plate load, at least 2
    double saturationHz = 60.0; // <= 0: no core saturation
    double windingFarads = 0.0; // <= 0: 4e-6 / plate load
    double leakageHenries = 0.0; // <= 0: derived from the winding capacitance
    bool antialias = false;
    int maxSubstepExponent = 2; // up to 2^this substeps per sample, 0 .. 6
    // Every sample takes 2^maxSubstepExponent substeps: the reference that the substep rule's
    // error is measured against.
    bool everySubstep = false;
    bool transformerRolloff = true;
    std::vector<SpeakerLoad> loads; // in parallel; only the first two are modelled

    friend bool operator== (const CoupledDesign&, const CoupledDesign&) = default;
};

} // namespace talvik::dsp::nonlinear
