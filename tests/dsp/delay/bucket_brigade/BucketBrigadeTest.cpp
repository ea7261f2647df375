#include "dsp/delay/BucketBrigade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using talvik::dsp::delay::BucketBrigade;
using talvik::dsp::delay::BucketBrigadeModel;

namespace
{
constexpr double rate = 48000.0;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

BucketBrigade prepared (int stages, double outputGain = 1.0)
{
    BucketBrigade line;
    line.prepare (rate, { stages, 0.0, 9.0, outputGain });
    return line;
}

std::size_t bucketsEqualTo (const BucketBrigade& line, double value)
{
    std::size_t count = 0;

    for (std::size_t i = 0; i < line.getBucketCount(); ++i)
        count += line.getBucket (i) == value ? 1 : 0;

    return count;
}
} // namespace

TEST (BucketBrigade, PrepareSizesTheChainAndFillsItAtMidRange)
{
    struct Case
    {
        int stages;
        std::size_t buckets;
        std::size_t tap;
    };
    const Case cases[] = { { 1024, 514, 512 }, { 4096, 2050, 2048 }, { 3, 3, 1 }, { 2, 3, 1 },
                           { 1, 3, 1 },        { 0, 3, 1 },          { -7, 3, 1 } };

    for (const auto& c : cases)
    {
        const auto line = prepared (c.stages, 2.0);
        EXPECT_EQ (line.getBucketCount(), c.buckets) << c.stages;
        EXPECT_EQ (line.getTap(), c.tap) << c.stages;
        EXPECT_EQ (bucketsEqualTo (line, 4.5), c.buckets) << c.stages;
        EXPECT_EQ (line.getHeldOutput(), 9.0) << c.stages;
    }

    BucketBrigade unprepared;
    EXPECT_EQ (unprepared.process (1.0, 10000.0), 0.0);
}

// Each tick samples the input, a sample is read tap and tap + 1 ticks later (on average tap + 1/2),
// the chip holds it for one more clock period (on average 1/2) and each audio sample averages
// the held output over itself (1/2 sample). Every stage is symmetric, so a sine's phase delay is
// (tap + 1) / clock + 0.5 / rate: stages / (2 clock) plus one clock period and half a sample.
// Ticks that do not line up with the samples leave a jitter that averages out over ten periods
// (measured under 1e-5 samples); 1e-3 samples is still a hundredth of the smallest half clock
// period here, the error of a read-out one half tick off.
TEST (BucketBrigade, DelayIsHalfTheStagesInClockPeriods)
{
    struct Case
    {
        int stages;
        double clockHz;
    };
    const Case cases[] = { { 1024, 10000.0 }, { 1024, 20000.0 },  { 256, 31000.0 },
                           { 1024, 96000.0 }, { 1024, 144000.0 }, { 512, 230000.0 } };

    for (const auto& c : cases)
    {
        auto line = prepared (c.stages);
        const double nominalSeconds = c.stages / (2.0 * c.clockHz);
        const double expectedSamples = (c.stages / 2 + 1) / c.clockHz * rate + 0.5;

        // A period of about four delays keeps the phase near a quarter turn, well away from wrapping.
        const auto period = static_cast<int> (std::round (4.0 * nominalSeconds * rate));
        const double omega = 2.0 * std::numbers::pi / period;
        double inPhase = 0.0, quadrature = 0.0;

        for (int i = 0; i < 12 * period; ++i)
        {
            const double y = line.process (4.5 + 2.0 * std::sin (omega * i), c.clockHz) - 4.5;

            if (i >= 2 * period)
            {
                inPhase += y * std::sin (omega * i);
                quadrature += y * std::cos (omega * i);
            }
        }

        const double measured = std::atan2 (-quadrature, inPhase) / omega;
        EXPECT_NEAR (measured, expectedSamples, 1e-3) << c.stages << " stages at " << c.clockHz << " Hz";
        EXPECT_NEAR (measured, nominalSeconds * rate, 1.0 / c.clockHz * rate + 0.5 + 1e-3);
    }
}

// Stages 2: three buckets, read one and two ticks after writing, so each held value is the mean
// of the two inputs sampled one and two ticks before. Worked by hand from the tick times.
TEST (BucketBrigade, TicksWithinOneSampleAreWeightedByTheirHoldTime)
{
    auto line = prepared (2);
    line.reset (0.0);

    // Clock at the sample rate: one tick at the end of each sample, writing the input itself.
    EXPECT_EQ (line.process (2.0, rate), 0.0);
    EXPECT_EQ (line.process (4.0, rate), 0.0);
    EXPECT_EQ (line.getHeldOutput(), 1.0); // (2 + 0) / 2

    // Half the sample rate: no tick in this sample, the held output comes back and phase is 1/2.
    EXPECT_EQ (line.process (6.0, rate / 2.0), 1.0);

    // Three times the rate from phase 1/2: ticks at 1/6, 1/2 and 5/6 of the sample sample the ramp
    // from 6 to 0 as 5, 3 and 1 and hold (4 + 2) / 2, (5 + 4) / 2 and (3 + 5) / 2. The previous held
    // value 1 covers the first sixth.
    const double expected = (1.0 * 1.0 + 2.0 * 3.0 + 2.0 * 4.5 + 1.0 * 4.0) / 6.0;
    EXPECT_NEAR (line.process (0.0, 3.0 * rate), expected, 1e-12);
    EXPECT_NEAR (line.getHeldOutput(), 4.0, 1e-12);

    // The phase left is 3 * (1 - 5/6) = 1/2, so half the rate ticks at the very end of the next sample.
    EXPECT_NEAR (line.process (0.0, rate / 2.0), 4.0, 1e-12);
    EXPECT_NEAR (line.getHeldOutput(), 2.0, 1e-12); // (1 + 3) / 2
}

TEST (BucketBrigade, HalfTheSampleRateTicksEverySecondSample)
{
    auto line = prepared (16);
    int changes = 0;

    for (int i = 0; i < 400; ++i)
    {
        const double before = line.getHeldOutput();
        const double y = line.process (4.5 + 3.0 * std::sin (0.05 * i), rate / 2.0);
        const bool changed = line.getHeldOutput() != before;

        EXPECT_EQ (y, before) << i; // no tick, or a tick at the very end of the sample
        EXPECT_FALSE (changed && i % 2 == 0) << i;
        changes += changed ? 1 : 0;
    }

    EXPECT_GT (changes, 190);
}

TEST (BucketBrigade, InputBeyondTheRangeSaturatesTheBuckets)
{
    auto line = prepared (1024, 2.0);
    const std::size_t tap = line.getTap();

    for (std::size_t m = 0; m <= tap + 2; ++m)
    {
        line.process (20.0, rate);

        const double expectedHeld = m < tap ? 9.0 : m == tap ? (4.5 + 9.0) : 18.0;
        EXPECT_EQ (line.getHeldOutput(), expectedHeld) << m;
    }

    // tap + 3 ticks have filled the whole chain of tap + 2 buckets with the clamped value.
    EXPECT_EQ (bucketsEqualTo (line, 9.0), line.getBucketCount());
}

TEST (BucketBrigade, RangeIsPutInOrder)
{
    const double ranges[][2] = { { 0.0, 9.0 }, { 9.0, 0.0 }, { 3.0, 3.0 } };

    for (const auto& r : ranges)
    {
        auto line = prepared (8);
        line.setRange (r[0], r[1]);
        EXPECT_EQ (line.getModel().lowLimit, std::min (r[0], r[1]));
        EXPECT_EQ (line.getModel().highLimit, std::max (r[0], r[1]));
    }

    // A NaN bound would make every later bucket NaN; the range stays as it was.
    auto line = prepared (8);
    line.setRange (2.0, 7.0);
    line.setRange (notANumber, 1.0);
    line.setRange (1.0, notANumber);
    EXPECT_EQ (line.getModel().lowLimit, 2.0);
    EXPECT_EQ (line.getModel().highLimit, 7.0);
}

TEST (BucketBrigade, StandingClockHoldsTheOutput)
{
    for (const double clock : { 0.0, -1000.0, notANumber, std::numeric_limits<double>::infinity() })
    {
        auto line = prepared (8);
        line.reset (3.0);

        for (int i = 0; i < 10; ++i)
            EXPECT_EQ (line.process (7.0, clock), 3.0) << clock;

        EXPECT_EQ (bucketsEqualTo (line, 3.0), line.getBucketCount()) << clock;
    }

    // The input seen while the clock stood is where the next tick's interpolation starts.
    auto line = prepared (8);
    line.reset (3.0);
    line.process (7.0, -1.0);
    line.process (7.0, rate);
    EXPECT_EQ (line.getBucket (0), 7.0);
}

TEST (BucketBrigade, HugeClockIsCappedPerSample)
{
    auto line = prepared (1024);
    const double y = line.process (0.0, 1.0e300);

    // 256 ticks spread over the ramp from 4.5 to 0: each wrote a new value, the rest kept 4.5.
    EXPECT_EQ (bucketsEqualTo (line, 4.5), line.getBucketCount() - std::size_t (BucketBrigade::maxTicksPerSample));
    EXPECT_EQ (y, 4.5);
    EXPECT_TRUE (std::isfinite (line.process (0.0, 1.0e300)));
}

TEST (BucketBrigade, NonFiniteInputDoesNotReachTheBuckets)
{
    const double inputs[][2] = { { notANumber, 0.0 },
                                 { std::numeric_limits<double>::infinity(), 9.0 },
                                 { -std::numeric_limits<double>::infinity(), 0.0 } };

    for (const auto& [input, stored] : inputs)
    {
        auto line = prepared (8);
        line.process (input, rate);
        line.process (input, rate);
        EXPECT_EQ (line.getBucket (1), stored) << input;

        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE (std::isfinite (line.process (1.0, rate))) << input;
    }
}
