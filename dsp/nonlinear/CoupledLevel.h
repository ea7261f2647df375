#pragma once

#include "dsp/nonlinear/CoupledDesign.h"
#include "dsp/nonlinear/CoupledIdlePoint.h"
#include "dsp/nonlinear/CoupledTubeModel.h"
#include "dsp/nonlinear/PushPullDesign.h"

namespace talvik::dsp::nonlinear
{

// The output level and feedback gain of the coupled stage. The level makes its small-signal
// slope, normalised like the classic power-tube transfer's, equal to that transfer's, so that
// both stages play equally loud; the feedback gain follows from the design's decibels.
// Calibrated at prepare; a plain result.
struct CoupledLevel
{
    double scale = 1.0;
    double feedbackGain = 0.0;

    static CoupledLevel calibrate (const PushPullDesign& design, const CoupledDesign& coupled,
                                   const CoupledTubeModel& tubes, const CoupledIdlePoint& idle, double inverterGain);
};

} // namespace talvik::dsp::nonlinear
