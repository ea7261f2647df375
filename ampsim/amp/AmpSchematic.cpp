/*
 * Lays out an amp channel as a schematic by walking the signal path from input jack to speaker and
 * having the builder append each section in turn. The order of the calls is the order of the
 * circuit, and take ends it by handing over the result.
 */
#include "ampsim/amp/AmpSchematic.h"

#include "ampsim/amp/AmpSchematicBuilder.h"

#include <algorithm>

namespace talvik::ampsim::schematic
{

Description describe (const AmpModel& amp, int channel, bool coupled)
{
    // Without this exit the clamp below would get an upper bound of -1, under its lower bound,
    // which is undefined.
    if (amp.channels.empty())
        return {};
    channel = std::clamp (channel, 0, static_cast<int> (amp.channels.size()) - 1);
    const auto& ch = amp.channels[static_cast<std::size_t> (channel)];
    const int n = static_cast<int> (ch.stages.size());
    const int d = static_cast<int> (amp.driverStages.size());

    AmpSchematicBuilder b (amp, channel, coupled);
    b.beginSection ("in", Section::Type::jack, TRANS ("Input"), TRANS ("Guitar"));

    // A negative position means after the last stage: with three stages, -1 becomes 2. Without a
    // tone stack it stays -1, which no stage index matches.
    const int tonePosition = ! ch.hasToneStack ? -1 : ch.toneStackAfterStage < 0 ? n - 1 : ch.toneStackAfterStage;
    for (int i = 0; i < n; ++i)
    {
        b.addStage ({ channel, i }, "V" + juce::String (i + 1), i == 0 ? TRANS ("Input stage") : TRANS ("Gain stage"));
        if (ch.gainAfterStage == i)
            b.addGain (ch);
        if (tonePosition == i)
            b.addTone (ch);
    }
    if (amp.hasMaster)
        b.beginSection ("master", Section::Type::master, TRANS ("Master"), TRANS ("Volume into the power amp"));
    // Tube numbers run on from the preamp: with three channel stages and two drivers, the drivers
    // are V4 and V5 and the inverter gets 6.
    for (int j = 0; j < d; ++j)
        b.addStage ({ -1, j }, "V" + juce::String (n + 1 + j), TRANS ("Driver stage"));
    b.addInverter (n + d + 1);
    b.addPowerTubes();
    b.addSupply();
    b.addOutputTransformer();
    b.beginSection ("load", Section::Type::speaker, TRANS ("Speaker"), TRANS ("Set at the cab in the rig"));
    return b.take();
}

} // namespace talvik::ampsim::schematic
