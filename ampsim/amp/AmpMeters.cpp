/*
 * Accumulates signal activity between two resets and turns it into readings on request. The audio
 * thread performs a requested reset in beginBlock and then folds each block in with merge, so
 * beginBlock has to come first for a new interval to start clean. Other threads only raise
 * resetRequested and never clear the stage values themselves. read divides the running sums by
 * activitySamples, while the operating points come straight from the engine passed in.
 */
#include "ampsim/amp/AmpMeters.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{

namespace
{
void raise (std::atomic<float>& value, float candidate) noexcept
{
    // Load and store are separate steps, which is enough for the stage meters because only the
    // audio thread writes them. A NaN candidate fails the comparison and leaves the value as it
    // was.
    if (candidate > value.load (std::memory_order_relaxed))
        value.store (candidate, std::memory_order_relaxed);
}

void lower (std::atomic<float>& value, float candidate) noexcept
{
    if (candidate < value.load (std::memory_order_relaxed))
        value.store (candidate, std::memory_order_relaxed);
}
} // namespace

void AmpMeters::setEnabled (bool on)
{
    enabled.store (on);
    resetRequested.store (true);
}

void AmpMeters::requestReset() { resetRequested.store (true); }

AmpMeters::Readings AmpMeters::read (const AmpEngine* engine) const
{
    Readings r;
    if (engine == nullptr)
        return r;

    const int n = activitySamples.load (std::memory_order_relaxed);
    // At least 1, so that a read straight after a reset gives 0 for the means instead of dividing
    // 0 by 0.
    const double divisor = std::max (n, 1);
    r.stageCount = std::min (static_cast<int> (engine->stages.size()), maxStages);
    for (int j = 0; j < r.stageCount; ++j)
    {
        const auto u = static_cast<std::size_t> (j);
        auto& s = r.stages[u];
        s.quiescentCathodeVolts = static_cast<float> (engine->stages[u].getQuiescentCathodeVolts());
        s.cutoffGridVolts = static_cast<float> (engine->stages[u].getCutoffGridVolts());
        s.gridMax = stageGridMax[u].load (std::memory_order_relaxed);
        s.gridMin = stageGridMin[u].load (std::memory_order_relaxed);
        s.peak = stagePeak[u].load (std::memory_order_relaxed);
        // Sums become means here: a sum of squares of 50 over 200 samples gives sqrt (0.25) = 0.5,
        // and 50 conducting samples out of 200 give 0.25.
        s.rms = static_cast<float> (std::sqrt (stageSumSquares[u].load (std::memory_order_relaxed) / divisor));
        s.conducting = static_cast<float> (stageConducting[u].load (std::memory_order_relaxed) / divisor);
        s.cutoff = static_cast<float> (stageCutoff[u].load (std::memory_order_relaxed) / divisor);
    }
    r.lastGain = lastGain.load (std::memory_order_relaxed);
    r.tonePeak = tonePeak.load (std::memory_order_relaxed);
    r.masterPeak = masterPeak.load (std::memory_order_relaxed);
    r.powerPeak = powerPeak.load (std::memory_order_relaxed);
    r.sagPeak = sagPeak.load (std::memory_order_relaxed);
    r.samples = n;
    return r;
}

void AmpMeters::readPowerTelemetry (PowerStageTelemetry& out) const
{
    if (! telemetryValid.load (std::memory_order_relaxed))
        return;
    out.valid = true;
    for (std::size_t i = 0; i < out.readings.size(); ++i)
        out.readings[i] = telemetryReadings[i].load (std::memory_order_relaxed);
}

void AmpMeters::beginBlock() noexcept
{
    // Reading and clearing the flag is one atomic step, so a request that arrives while the values
    // are being cleared stays set and is served by the next block.
    if (! resetRequested.exchange (false))
        return;
    for (std::size_t j = 0; j < static_cast<std::size_t> (maxStages); ++j)
    {
        // Starting values beyond any expected grid voltage, so the first merged block replaces
        // both; starting from 0 would hide a maximum that stays negative.
        stageGridMax[j].store (-1.0e9f, std::memory_order_relaxed);
        stageGridMin[j].store (1.0e9f, std::memory_order_relaxed);
        stagePeak[j].store (0.0f, std::memory_order_relaxed);
        stageSumSquares[j].store (0.0, std::memory_order_relaxed);
        stageConducting[j].store (0, std::memory_order_relaxed);
        stageCutoff[j].store (0, std::memory_order_relaxed);
    }
    for (auto* section : { &tonePeak, &masterPeak, &powerPeak, &sagPeak })
        section->store (0.0f, std::memory_order_relaxed);
    activitySamples.store (0, std::memory_order_relaxed);
}

void AmpMeters::merge (const Block& block, int stageCount, float gain, int samples) noexcept
{
    for (int j = 0; j < std::min (stageCount, maxStages); ++j)
    {
        const auto u = static_cast<std::size_t> (j);
        raise (stageGridMax[u], block.gridMax[u]);
        lower (stageGridMin[u], block.gridMin[u]);
        raise (stagePeak[u], block.peak[u]);
        stageSumSquares[u].store (stageSumSquares[u].load (std::memory_order_relaxed) + block.sumSquares[u],
                                  std::memory_order_relaxed);
        stageConducting[u].fetch_add (block.conducting[u], std::memory_order_relaxed);
        stageCutoff[u].fetch_add (block.cutoff[u], std::memory_order_relaxed);
    }
    raise (tonePeak, block.tonePeak);
    raise (masterPeak, block.masterPeak);
    raise (powerPeak, block.powerPeak);
    raise (sagPeak, block.sagPeak);
    lastGain.store (gain, std::memory_order_relaxed);
    activitySamples.fetch_add (samples, std::memory_order_relaxed);
}

void AmpMeters::raisePowerDrive (float drive) noexcept { raise (powerDrive, drive); }

void AmpMeters::publishTelemetry (const AmpEngine& engine) noexcept
{
    PowerStageTelemetry telemetry;
    engine.backend->readTelemetry (telemetry);
    // Without valid telemetry the old readings stay in the array, and the cleared flag makes
    // readPowerTelemetry return before copying them.
    telemetryValid.store (telemetry.valid, std::memory_order_relaxed);
    if (telemetry.valid)
        for (std::size_t i = 0; i < telemetry.readings.size(); ++i)
            telemetryReadings[i].store (telemetry.readings[i], std::memory_order_relaxed);
}

} // namespace talvik::ampsim
