#pragma once

#include "dsp/delay/BucketBrigadeModel.h"

#include <cstddef>
#include <vector>

namespace talvik::dsp::delay
{

/** A bucket-brigade delay chip driven by a clock that may change every sample.

    Each clock tick samples the (linearly interpolated) input into a bucket, clamped to the chip's
    charge range; the output is read after stages / 2 ticks and held between ticks, and each audio
    sample returns the average of the held output over that sample. So the delay is
    stages / (2 * clock) seconds, give or take half a clock period.

    `prepare` runs off the audio thread (the only allocation); the rest runs on the audio thread. */
class BucketBrigade
{
public:
    /** Ticks one audio sample may hold at most; a faster clock is slowed to this rate so that a
        runaway clock value cannot stall the audio thread. */
    static constexpr double maxTicksPerSample = 256.0;

    void prepare (double sampleRate, BucketBrigadeModel model);

    /** Fills the chain and the remembered input with `level` and restarts the clock phase. */
    void reset (double level) noexcept;

    /** The charge range, in either order; buckets already stored are left as they are. A NaN
        bound leaves the range unchanged. */
    void setRange (double a, double b) noexcept;

    /** One audio sample at the given clock rate. A negative or non-finite clock stands still and
        holds the output; a NaN input counts as 0. */
    double process (double input, double clockHz) noexcept;

    std::size_t getBucketCount() const noexcept { return buckets.size(); }
    std::size_t getTap() const noexcept { return tap; }
    double getHeldOutput() const noexcept { return heldOutput; }
    double getBucket (std::size_t index) const noexcept { return index < buckets.size() ? buckets[index] : 0.0; }
    const BucketBrigadeModel& getModel() const noexcept { return model; }

private:
    BucketBrigadeModel model;
    double halfGain = 0.5; // half the model's output gain, which scales the mean of the two buckets read
    double samplePeriod = 1.0 / 48000.0;
    std::vector<double> buckets;
    std::size_t writeIndex = 0;
    std::size_t tap = 1;
    double phase = 0.0;
    double lastInput = 0.0;
    double heldOutput = 0.0;
};

} // namespace talvik::dsp::delay
