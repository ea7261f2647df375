#pragma once

namespace talvik::dsp::nonlinear
{

// The circuit around one preamp tube stage, copied into the stage at prepare. SI units.
struct TriodeStageDesign
{
    double supplyVolts = 300.0;
    double plateResistorOhms = 100000.0; // also the stage's output resistance
    double cathodeResistorOhms = 1500.0;
    bool cathodeBypassed = true;
    double cathodeBypassHz = 0.0; // > 0: partial bypass, a low shelf with this corner
    double couplingHz = 20.0; // coupling capacitor behind this stage
    double gridCouplingHz = 0.0; // coupling capacitor in front of the grid; 0 = none
    double gridLeakOhms = 1.0e6; // grid to ground; at least 1000 is used
    double cathodeBypassFarads = 22.0e-6;
    double millerHz = 10000.0; // carried for the amp module
    double gridStopperOhms = 0.0;
    double sourceOhms = 0.0; // at least 1 is used
    double plateBypassFarads = 0.0; // plate to ground; 0 = none
    double referencePlateVolts = 0.0; // carried for the amp module
    double screenResistorOhms = 0.0; // pentode stage; 0 = screen at B+
    double followerHeadroomVolts = 0.0; // direct-coupled cathode follower behind; 0 = none
    double gridConductionVolts = 1.0; // for the amp module
    double biasShiftAmount = 0.5; // for the amp module
    double biasShiftReleaseMs = 80.0; // for the amp module
    // 2: the stage runs two steps of its own per sample, behind a half-band interpolator and in
    // front of a half-band decimator, so that what its clipping makes between the rate's Nyquist
    // and twice that does not fold into the audio band. Any other value: one step.
    int substeps = 1;

    friend bool operator== (const TriodeStageDesign&, const TriodeStageDesign&) = default;
};

} // namespace talvik::dsp::nonlinear
