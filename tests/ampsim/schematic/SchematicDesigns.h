#pragma once

#include "ampsim/amp/AmpModel.h"
#include "dsp/nonlinear/TriodeStage.h"

namespace talvik::ampsim::test
{

// What no built-in design has: an EF86 input, a divider into the gain pot, a divider between
// stages, a bright shelf, two driver stages, an inverter input network and a record's own pair.
inline AmpModel fixtureDesign()
{
    AmpModel amp;
    amp.id = "fixture";
    amp.name = "Fixture";
    AmpModel::Channel ch;
    ch.name = "One";
    ch.stages.resize (3);
    ch.stages[0].tube = AmpModel::tubeForName ("EF86");
    ch.stages[0].design.screenResistorOhms = 2.2e6;
    ch.stages[1].network = { 68e3, 0.0, 270e3, 0.0 };
    ch.stages[1].intoGainPot = true;
    ch.stages[1].design.plateBypassFarads = 470e-12;
    ch.stages[2].network = { 470e3, 470e-12, 470e3, 0.0 };
    ch.stages[2].design.followerHeadroomVolts = 60.0;
    ch.gainAfterStage = 0;
    ch.toneStackAfterStage = -1;
    ch.brightShelfDb = 6.0;
    amp.channels.push_back (ch);

    AmpModel::Channel second = ch;
    second.name = "Two";
    second.brightShelfDb = 0.0;
    second.brightFarads = 120e-12;
    second.feedbackDb = 0.0;
    amp.channels.push_back (second);

    amp.driverStages.resize (2);
    amp.inverterInput = { 220e3, 0.0, 470e3, 0.0 };
    auto& pa = amp.powerAmp;
    pa.hasPhaseInverter = true;
    pa.inverter = { 300.0, 82e3, 100e3, 1000.0, 22e3, 220e3 };
    pa.inverterTube = AmpModel::tubeForName ("12AX7");
    const auto point = dsp::nonlinear::TriodeStage::longTailedPair (pa.inverter, pa.inverterTube);
    pa.driverGain = 0.5 * (point.gainA + point.gainB);

    const auto& row = AmpModel::powerTubeForName ("6L6GC");
    amp.powerTube = row.name;
    pa.hasPowerTubes = true;
    pa.power.tube = row.tube;
    pa.power.tubesPerSide = 2;
    pa.power.plateVolts = 460.0;
    pa.power.screenVolts = 450.0;
    pa.power.biasVolts = 0.0;
    pa.power.idleAmps = row.idleAmps;
    pa.power.plateLoadOhms = 1900.0;
    amp.outputImpedanceRatio = AmpModel::outputImpedanceRatioFor (row, 2, false, 1900.0);
    return amp;
}

// No power tubes and no inverter of its own: the power amp is a normalised curve.
inline AmpModel withoutPowerTubes()
{
    auto amp = fixtureDesign();
    amp.id = "plain";
    amp.powerAmp.hasPowerTubes = false;
    amp.powerAmp.hasPhaseInverter = false;
    amp.powerTube = {};
    amp.inverterInput = {};
    amp.hasMaster = false;
    return amp;
}

} // namespace talvik::ampsim::test
