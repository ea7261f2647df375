/*
 * Plays the same tone through one amp channel twice, at the standard inner rate and at a much
 * higher one, and compares the harmonics-to-rest ratio at each point of the chain. walk builds the
 * engine, drives the renderer and collects the end of every probed signal; measureTail turns one
 * such signal into a figure. measure pairs the two walks row by row, and print does this for each
 * channel that matches the filter.
 */
#include "tools/amp-aliasing/StageAliasing.h"

#include "ampsim/amp/AmpEngineBuilder.h"
#include "ampsim/amp/AmpEngineRenderer.h"
#include "ampsim/amp/AmpMeters.h"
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

// What the chain carries at each measured point, at the inner rate, and the decimated output.
struct Walk
{
    // Taken from the built engine, since the builder settles the rate; measureTail needs the true
    // one to find the harmonics.
    double innerRate = 0.0;
    // One signal per preamp stage in chain order, then the power stage's input and its output.
    std::vector<std::vector<float>> points;
    std::vector<float> output;
};

Walk walk (const ampsim::AmpModel& design, int channel, double baseRate, double innerRate)
{
    // A copy, so that the caller's design keeps its own minimum for the other walk.
    auto scaled = design;
    scaled.minimumInnerRateHz = innerRate;
    ampsim::AmpEngineBuilder builder;
    builder.prepare (baseRate, blockSize);
    // Above Render's inner rate no stage takes two steps, so the reference plays one step a sample.
    auto engine = builder.build (scaled, channel, true, ampsim::AmpQuality::standard, 0, {});
    auto& e = *engine;

    // The renderer is handed the addresses of these controls, so they must outlive it. They are
    // set before updateControls and do not change during the walk.
    std::atomic<float> gain { 10.0f }, bass { 5.0f }, mid { 5.0f }, treble { 6.0f }, presence { 5.0f },
        resonance { 4.0f }, master { 5.0f }, bright { 0.0f }, tight { 5.0f };
    ampsim::AmpMeters meters;
    ampsim::AmpEngineRenderer renderer (meters);
    renderer.attach ({ &gain, &bass, &mid, &treble, &presence, &resonance, &master, &bright, &tight });
    renderer.prepare (blockSize);
    renderer.updateControls (e);

    Walk result;
    result.innerRate = e.innerRate;
    result.points.resize (e.stages.size() + 2);
    const int total = int ((settleSeconds + measuredSeconds) * baseRate);
    // Half as much again as the 0.2 s measured: at an inner rate of 768000 Hz about 230400 samples
    // are kept, where measureTail takes 153600.
    const auto kept = std::size_t (std::ceil (measuredSeconds * 1.5 * e.innerRate));
    // Keeps the last stretch of every point, so that a long settling does not hold every sample.
    struct Keeper : ampsim::AmpEngineRenderer::Probe
    {
        Walk& walk;
        std::size_t kept;
        Keeper (Walk& w, std::size_t k) : walk (w), kept (k) {}
        void take (std::size_t point, float value) override
        {
            auto& to = walk.points[point];
            to.push_back (value);
            // Trimming waits until twice the kept length is exceeded and then drops the oldest
            // part in one go. The vector thus never falls below the kept length again, and the
            // costly move to the front happens only once per that many samples.
            if (to.size() > 2 * kept)
                to.erase (to.begin(), to.begin() + std::ptrdiff_t (kept));
        }
    } keeper (result, kept);

    const double amplitude = std::pow (10.0, AliasingTable::toneDbfs / 20.0);
    std::vector<float> block (blockSize);
    // Only full blocks are rendered, so at 48000 Hz the 57600 samples wanted become 113 blocks, or
    // 57856 samples. The phase follows start + i and runs on unbroken across blocks.
    for (int start = 0; start < total; start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
            block[std::size_t (i)] = float (
                amplitude * std::sin (2.0 * std::numbers::pi * AliasingTable::toneHz * double (start + i) / baseRate));
        renderer.renderProbed (e, block, keeper);
        result.output.insert (result.output.end(), block.begin(), block.end());
    }
    return result;
}

double measureTail (const std::vector<float>& signal, double rate)
{
    const int length = AliasingMeter::lengthFor (rate, AliasingTable::toneHz, int (measuredSeconds * rate));
    // The last n samples may begin at any phase of the tone, since a whole number of periods is
    // enough for the harmonics to fall on bins.
    const auto n = std::min (signal.size(), std::size_t (length));
    // The band ends at 24000 Hz whatever the signal's rate, so both walks are judged on the same
    // nine harmonics, 2500 to 22500 Hz.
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
    // Both walks play the same channel, so an index means the same point in each. With three
    // stages, points 0 to 2 are the stages, 3 the power stage's input and 4 its output.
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
    // The reference's output is at its own base rate of 96000 Hz, not 48000.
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
            // measure loads the bundled designs again, so the indices passed here rely on that
            // list keeping its order.
            for (const auto& row : measure (int (m), int (c)))
                out << "  " << row.point << "\t" << row.standardDb << "\t" << row.referenceDb << "\n" << std::flush;
        }
}

} // namespace talvik::tools
