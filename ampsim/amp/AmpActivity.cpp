/*
 * Turns one interval of meter readings into a level and a drive per schematic section, both held
 * to 0 to 1. Signal peaks pass through a decibel scale, while power, sag and stage overload are
 * scaled linearly and clamped.
 */
#include "ampsim/amp/AmpActivity.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{

namespace
{
// A level in dB mapped to 0 .. 1: -10 dB (about 0.3) is the floor, +40 dB the top, so a peak
// of 1 reads 0.2 and a peak of 100 reads 1.
float levelOf (float x)
{
    // Written as a negated comparison so that NaN, as well as zero and negative input, returns 0
    // before the logarithm.
    if (! (x >= 0.0001f))
        return 0.0f;
    const float v = (20.0f * std::log10 (x) + 10.0f) / 50.0f;
    return v < 0.0f ? 0.0f : std::min (v, 1.0f);
}

float driveOf (float x) { return x < 0.0f ? 0.0f : std::min (x, 1.0f); }
} // namespace

CircuitActivity ampActivity (const AmpMeters::Readings& r, int channel, int preampStages)
{
    CircuitActivity activity;
    if (r.samples <= 0)
        return activity;

    const auto prefix = "ch" + juce::String (channel);
    const int count = std::clamp (r.stageCount, 0, AmpMeters::maxStages);
    for (int i = 0; i < count; ++i)
    {
        const auto& s = r.stages[static_cast<std::size_t> (i)];
        // Driver stages restart at 0: with three preamp stages, index 3 becomes drv.s0.
        const auto key = i < preampStages ? prefix + ".s" + juce::String (i)
                                          : "drv.s" + juce::String (i - preampStages);
        // Drive is full once conduction and cutoff together reach one third.
        activity.sections[key] = { levelOf (s.peak), driveOf (3.0f * (s.conducting + s.cutoff)) };
    }

    const float power = r.powerPeak;
    const auto& first = r.stages[0];
    // The larger excursion of either polarity counts; a grid peak of 0.025 becomes 1 and reads
    // 0.2.
    activity.sections["in"] = { count > 0 ? levelOf (40.0f * std::max (first.gridMax, -first.gridMin)) : 0.0f, 0.0f };
    activity.sections[prefix + ".tone"] = { levelOf (r.tonePeak), 0.0f };
    const auto firstStage = activity.sections.find (prefix + ".s0");
    // Looked up with find, so a missing first stage gains no entry.
    activity.sections[prefix + ".gain"] = firstStage != activity.sections.end() ? firstStage->second
                                                                                : CircuitActivity::Level {};
    activity.sections["master"] = { levelOf (r.masterPeak), 0.0f };
    // Drive starts above a power peak of 0.75 and is full at 1.
    activity.sections["pi"] = { levelOf (4.0f * r.masterPeak), driveOf (4.0f * (power - 0.75f)) };
    activity.sections["pa"] = { driveOf (power), driveOf (4.0f * (power - 0.75f)) };
    activity.sections["ot"] = { driveOf (power), 0.0f };
    activity.sections["load"] = { driveOf (power), 0.0f };
    activity.sections["psu"] = { driveOf (4.0f * r.sagPeak), driveOf (4.0f * r.sagPeak) };
    return activity;
}

} // namespace talvik::ampsim
