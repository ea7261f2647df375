#pragma once

#include "ampsim/module/SpeakerLoadSpec.h"
#include "dsp/nonlinear/PushPullDesign.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace talvik::ampsim
{

// The power amp of one engine as a back end receives it: the design's push-pull record with the
// channel's overrides, the rectifier switch, the power tube row's extra constants, the supply
// overrides and the loads of the cabinets the amp feeds.
struct PowerStageSpec
{
    dsp::nonlinear::PushPullDesign design;
    bool tubeRectifier = true; // the rectifier switch: true "Tube", false "Silicon"
    bool hasRectifierSwitch = false;
    juce::String powerTube;
    double tubePlateOhms = 22500.0;
    double kG1Override = 0.0; // 0 = none
    double kG2Override = 0.0; // 0 = none
    double screenResistorOhms = 470.0;
    juce::String rectifier; // the design's supply rectifier name
    double supplyOhms = 0.0; // used when > 0
    double reservoirFarads = 0.0; // used when > 0
    std::vector<SpeakerLoadSpec> speakerLoads;
    bool highAccuracy = false; // built for quality High or Render
    // Steps a sample for a back end whose input carries energy above the audio band that its
    // nonlinearity would fold: 1, or 2 between half-band filters where it takes them.
    int substeps = 1;

    // Member-wise; a NaN anywhere makes two specs differ, which only costs a rebuild.
    friend bool operator== (const PowerStageSpec&, const PowerStageSpec&) = default;
};

} // namespace talvik::ampsim
