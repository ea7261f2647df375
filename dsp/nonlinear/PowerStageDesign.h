#pragma once

#include "dsp/nonlinear/PentodeParameters.h"
#include "dsp/nonlinear/TubeDeviation.h"

#include <vector>

namespace talvik::dsp::nonlinear
{

// The output tubes and their operating point.
struct PowerStageDesign
{
    PentodeParameters tube;
    int topology = 0; // 0 push-pull, 1 single-ended
    int tubesPerSide = 1; // single-ended: tubes in total
    double plateVolts = 450.0;
    double screenVolts = 440.0;
    double biasVolts = 45.0; // magnitude of the negative grid bias, used when idleAmps is 0
    double idleAmps = 0.0; // per tube, plate plus screen; > 0: the bias is searched for it
    int biasMode = 0; // 0 fixed, 1 cathode
    double plateLoadOhms = 4000.0; // plate to plate; at least 100 is used
    double gridKneeVolts = 3.0; // soft clamp of a positive control grid
    std::vector<TubeDeviation> deviations; // side A first, then side B; missing = identity

    friend bool operator== (const PowerStageDesign&, const PowerStageDesign&) = default;
};

} // namespace talvik::dsp::nonlinear
