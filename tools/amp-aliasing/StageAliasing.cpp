#include "tools/amp-aliasing/StageAliasing.h"

#include "ampsim/amp/AmpEngineBuilder.h"
#include "ampsim/amp/AmpEngineRenderer.h"
#include "ampsim/amp/AmpMeters.h"
#include "ampsim/amp/ToneControls.h"
#include "tools/amp-aliasing/AliasingMeter.h"
#include "tools/amp-aliasing/AliasingTable.h"

#include <cmath>
#include <iomanip>
#include <numbers>

namespace talvik::tools
{
namespace
{
constexpr int blockSize = 512;
constexpr double settleSeconds = 1.0;
constexpr double measuredSeconds = 0.2;
constexpr double fullGain = 1.0;

// What the chain carries at each measured point, at the inner rate, and the decimated output.
struct Walk
{
    double innerRate = 0.0;
    std::vector<std::vector<float>> points;
    std::vector<float> output;
};

Walk walk (const ampsim::AmpModel& design, int channel, double baseRate, double innerRate)
{
    auto scaled = design;
    scaled.minimumInnerRateHz = innerRate;
    ampsim::AmpEngineBuilder builder;
    builder.prepare (baseRate, blockSize);
    // Above Render's inner rate no stage takes two steps, so the reference plays one step a sample.
    auto engine = builder.build (scaled, channel, true, ampsim::AmpQuality::standard, 0, {});
    auto& e = *engine;

    std::atomic<float> gain { 10.0f }, bass { 5.0f }, mid { 5.0f }, treble { 6.0f }, presence { 5.0f },
        resonance { 4.0f }, master { 5.0f }, bright { 0.0f }, tight { 5.0f };
    ampsim::AmpMeters meters;
    ampsim::AmpEngineRenderer renderer (meters);
    renderer.attach ({ &gain, &bass, &mid, &treble, &presence, &resonance, &master, &bright, &tight });
    renderer.prepare (blockSize);
    renderer.updateControls (e);

    const int stageCount = int (e.stages.size());
    const int channelCount = int (e.channelStageCount);
    const float g = ampsim::ToneControls::taper (e.gainTaper, float (fullGain));
    const float m = e.hasMasterControl
        ? ampsim::ToneControls::taper (e.masterTaper, std::clamp (0.5f * e.masterRange, 0.0f, 1.0f))
        : e.masterFixed;
    const bool brightOn = e.hasBright && ! e.brightSwitchable;
    for (const int k : { e.gainAfterStage, e.secondGainAfterStage })
        if (k >= 0 && k + 1 < channelCount)
        {
            const double upper = (1.0 - g) * e.gainPotOhms + e.stages[std::size_t (k)].getOutputOhms();
            const double lower = g * e.gainPotOhms;
            e.stages[std::size_t (k + 1)].setSourceOhms (upper * lower / std::max (upper + lower, 1.0));
        }
    if (brightOn && e.brightFarads > 0.0)
    {
        double ru = std::max (e.gainPotOhms * (1.0 - double (g)), 1.0);
        if (e.brightShuntOhms > 0.0)
            ru = ru * e.brightShuntOhms / (ru + e.brightShuntOhms);
        const double rd = double (g) * e.gainPotOhms;
        const double kc = 2.0 * e.innerRate * e.brightFarads * ru * rd;
        const double d = ru + rd + kc;
        e.brightCap = { float ((rd + kc) / d), float ((rd - kc) / d), float ((ru + rd - kc) / d), 0.0f };
    }
    const auto tone = [&] (float v)
    { return e.usesToneNetwork ? e.toneNetwork.processSample (v) : e.toneStack.processSample (v); };

    Walk result;
    result.innerRate = e.innerRate;
    result.points.resize (std::size_t (stageCount) + 2);
    const int total = int ((settleSeconds + measuredSeconds) * baseRate);
    const int kept = int (std::ceil (measuredSeconds * 1.5 * e.innerRate));
    const double amplitude = std::pow (10.0, AliasingTable::toneDbfs / 20.0);
    std::vector<float> block (blockSize);
    const auto keep = [&] (std::size_t point, float v)
    {
        auto& to = result.points[point];
        to.push_back (v);
        if (to.size() > std::size_t (2 * kept))
            to.erase (to.begin(), to.begin() + kept);
    };
    for (int start = 0; start < total; start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
            block[std::size_t (i)] = float (
                amplitude * std::sin (2.0 * std::numbers::pi * AliasingTable::toneHz * double (start + i) / baseRate));
        for (auto& s : e.oversampler.upsample (block))
        {
            float v = e.inputScale * s;
            const float supply = 1.0f - e.backend->preampSupplyDrop();
            for (int j = 0; j < stageCount; ++j)
            {
                const auto u = std::size_t (j);
                v = e.stageNetworks[u].processSample (v * e.stageInputGains[u]);
                float y = e.stages[u].processSample (v) * supply;
                keep (u, y);
                if (j >= channelCount)
                {
                    v = j + 1 == stageCount ? e.driverCoupling.processSample (y) : y;
                    continue;
                }
                if (j == e.toneStackAfterStage && e.hasToneStack)
                {
                    if (e.toneStackCouplingActive)
                        y = e.toneStackCoupling.processSample (y);
                    y = tone (y);
                }
                if (j == e.gainAfterStage)
                {
                    if (e.hasTight)
                        y = e.tightFilter.processSample (y);
                    if (brightOn && e.brightFarads > 0.0)
                    {
                        const float out = e.brightCap[0] * y + e.brightCap[3];
                        e.brightCap[3] = e.brightCap[1] * y - e.brightCap[2] * out;
                        y = out;
                    }
                    else if (brightOn)
                    {
                        auto& shelf = e.brightShelf;
                        const float d = g * y;
                        const float shelved = shelf[0] * d + shelf[5];
                        shelf[5] = shelf[1] * d - shelf[3] * shelved + shelf[6];
                        shelf[6] = shelf[2] * d - shelf[4] * shelved;
                        y = g * d + (1.0f - g) * shelved;
                    }
                    else
                    {
                        y *= g;
                    }
                }
                if (j == e.secondGainAfterStage)
                    y *= g;
                if (j + 1 == channelCount)
                {
                    y = e.preampCoupling.processSample (y);
                    if (e.toneStackAfterStage < 0)
                        y = e.hasToneStack ? tone (y) : y * 0.3f;
                    y *= m;
                }
                v = y;
            }
            if (stageCount == 0)
                v = m * (e.hasToneStack ? tone (v) : v * 0.3f);
            v = e.inverterInputNetwork.processSample (v);
            keep (std::size_t (stageCount), v);
            s = e.outputGain * e.backend->processSample (v);
            keep (std::size_t (stageCount) + 1, s);
        }
        e.oversampler.downsample (block);
        result.output.insert (result.output.end(), block.begin(), block.end());
    }
    return result;
}

double measureTail (const std::vector<float>& signal, double rate)
{
    const int length = AliasingMeter::lengthFor (rate, AliasingTable::toneHz, int (measuredSeconds * rate));
    const auto n = std::min (signal.size(), std::size_t (length));
    return AliasingMeter::measure (std::span<const float> (signal).last (n), rate, AliasingTable::toneHz,
                                   0.5 * AliasingTable::rate)
        .ratioDb();
}
} // namespace

std::vector<StageAliasing::Row> StageAliasing::measure (int model, int channel)
{
    const auto designs = ampsim::AmpModel::loadBundled();
    const auto& design = designs[std::size_t (model)];
    const double base = AliasingTable::rate;
    const auto standard = walk (design, channel, base, 0.0);
    // The builder raises a base rate at most eightfold: the reference runs from twice the base rate.
    const auto reference = walk (design, channel, 2.0 * base, referenceFactor * base);

    std::vector<Row> rows;
    const std::size_t stages = standard.points.size() - 2;
    for (std::size_t p = 0; p < standard.points.size(); ++p)
    {
        Row row;
        row.point = p < stages ? "stage " + juce::String (int (p) + 1)
            : p == stages      ? "power stage input"
                               : "power stage output";
        row.standardDb = measureTail (standard.points[p], standard.innerRate);
        row.referenceDb = measureTail (reference.points[p], reference.innerRate);
        rows.push_back (row);
    }
    Row output;
    output.point = "amp output";
    output.standardDb = measureTail (standard.output, base);
    output.referenceDb = measureTail (reference.output, 2.0 * base);
    rows.push_back (output);
    return rows;
}

void StageAliasing::print (std::ostream& out, const juce::String& filter)
{
    out << std::fixed << std::setprecision (1);
    const auto models = ampsim::AmpModel::loadBundled();
    for (std::size_t m = 0; m < models.size(); ++m)
        for (std::size_t c = 0; c < models[m].channels.size(); ++c)
        {
            const auto name = models[m].id + "/" + models[m].channels[c].name;
            if (! name.containsIgnoreCase (filter))
                continue;
            out << name << " (full gain)\tStandard dB\t" << referenceFactor << "x dB\n";
            for (const auto& row : measure (int (m), int (c)))
                out << "  " << row.point << "\t" << row.standardDb << "\t" << row.referenceDb << "\n" << std::flush;
        }
}

} // namespace talvik::tools
