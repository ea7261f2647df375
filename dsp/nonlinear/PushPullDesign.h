#pragma once

#include "dsp/nonlinear/LongTailedPairDesign.h"
#include "dsp/nonlinear/PowerStageDesign.h"
#include "dsp/nonlinear/TriodeParameters.h"

namespace talvik::dsp::nonlinear
{

// The whole power amplifier of the classic push-pull stage. Without power tubes the stage
// runs a plain saturating curve and the inverter is not modelled.
struct PushPullDesign
{
    double driverGain = 20.0; // stage input to power grids
    double supplyVolts = 450.0;
    double fullSwingVolts = 40.0; // scale of t * tanh (x / (fullSwingVolts * t))
    double crossoverVolts = 1.0; // dead-zone width; 0 = none
    double sagAmount = 0.25;
    double sagAttackMs = 5.0;
    double sagReleaseMs = 150.0;
    double presenceHz = 3000.0;
    double presenceMaxDb = 8.0;
    double resonanceHz = 90.0;
    double resonanceMaxDb = 6.0;
    double transformerLowHz = 40.0;
    double transformerHighHz = 9000.0;
    double feedbackDb = 0.0; // below 0 counts as 0
    bool hasPowerTubes = false;
    PowerStageDesign power;
    double shiftReleaseMs = 60.0; // fixed-bias shift after grid conduction
    double cathodeBiasMs = 250.0; // cathode-bias voltage time constant
    bool hasPhaseInverter = false;
    LongTailedPairDesign inverter;
    TriodeParameters inverterTube;

    friend bool operator== (const PushPullDesign&, const PushPullDesign&) = default;
};

} // namespace talvik::dsp::nonlinear
