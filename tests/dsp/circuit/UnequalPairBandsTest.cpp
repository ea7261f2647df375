#include "dsp/circuit/UnequalPairBands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace talvik::dsp::circuit::test
{
namespace
{
// The watch's tests: a start past 0.1, a turn-on past 1 and past 1.25 times the gain before.
constexpr double starting = 0.1, conducting = 1.0, steepRise = 1.25;

struct PairCase
{
    const char* name;
    double coupling; // the port's own z, ohms
    double is, n, reverseIs, reverseN;
    bool quiet, started; // whether each band holds volts
};

constexpr double thermalVolts = 0.025852;

// The law's loop gain through std::exp, apart from the solver's exponential.
double lawGain (const PairCase& c, double v)
{
    const double nf = c.n * thermalVolts, nr = c.reverseN * thermalVolts;
    return std::abs (c.coupling) * (c.is * std::exp (v / nf) / nf + c.reverseIs * std::exp (-v / nr) / nr);
}

// Volts on one side of the trough where the law's gain crosses target (bisection to the last bit).
double lawCrossing (const PairCase& c, double from, double to, double target)
{
    for (int i = 0; i < 200; ++i)
    {
        const double middle = 0.5 * (from + to);
        if (middle == from || middle == to)
            break;
        (lawGain (c, middle) > target ? to : from) = middle;
    }
    return to;
}

class UnequalPairBandsTest : public ::testing::TestWithParam<PairCase>
{
};

// Every volt a band claims decides the watch's tests as the law's gain does: quiet under the start, started past it
// and low enough that 1.25 times it stays under a turn-on. Probed on a grid, at and about every edge of the bands and
// every crossing of the law's gain (to the last bit on either side), and at a NaN and the infinities, which take the
// law.
TEST_P (UnequalPairBandsTest, ClaimsOnlyVoltsWhoseGainLiesInItsBand)
{
    const PairCase& c = GetParam();
    UnequalPairBands bands;
    bands.prepare (c.coupling, c.is, 1.0 / (c.n * thermalVolts), c.reverseIs, 1.0 / (c.reverseN * thermalVolts),
                   starting, conducting / steepRise);

    std::vector<double> volts;
    for (double v = -4.0; v <= 4.0; v += 1e-4)
        volts.push_back (v);
    // The band edges, found from band() itself, and the law's crossings of the start and of 0.8.
    std::vector<double> edges;
    for (size_t i = 1; i < volts.size(); ++i)
    {
        double from = volts[i - 1], to = volts[i];
        if (bands.band (from) == bands.band (to))
            continue;
        for (int k = 0; k < 200; ++k)
        {
            const double middle = 0.5 * (from + to);
            if (middle == from || middle == to)
                break;
            (bands.band (middle) == bands.band (volts[i - 1]) ? from : to) = middle;
        }
        edges.push_back (to);
    }
    for (const double target : { starting, conducting / steepRise })
        for (const double side : { -1.0, 1.0 })
            if (lawGain (c, 0.0) < target)
                edges.push_back (lawCrossing (c, 0.0, 4.0 * side, target));
    for (double edge : edges)
    {
        double up = edge, down = edge;
        for (int k = 0; k < 64; ++k)
        {
            volts.push_back (up = std::nextafter (up, 10.0));
            volts.push_back (down = std::nextafter (down, -10.0));
        }
        for (const double offset : { 1e-12, 1e-9, 1e-7, 1e-5 })
        {
            volts.push_back (edge + offset);
            volts.push_back (edge - offset);
        }
    }

    int quiet = 0, started = 0;
    for (const double v : volts)
    {
        const double gain = lawGain (c, v);
        switch (bands.band (v))
        {
            case UnequalPairBands::Band::quiet:
                ++quiet;
                EXPECT_LE (gain, starting) << c.name << " at " << v;
                break;
            case UnequalPairBands::Band::started:
                ++started;
                EXPECT_GT (gain, starting) << c.name << " at " << v;
                EXPECT_LE (steepRise * gain, conducting) << c.name << " at " << v;
                break;
            case UnequalPairBands::Band::law: break;
        }
    }
    EXPECT_EQ (quiet > 0, c.quiet) << c.name;
    EXPECT_EQ (started > 0, c.started) << c.name;
    for (const double v : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity() })
        EXPECT_EQ (bands.band (v), UnequalPairBands::Band::law) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Pairs, UnequalPairBandsTest,
    ::testing::Values (
        // A silicon diode against a leaky one (the watch test's clipper), and against a chain of two.
        PairCase { "leaky", 1750.0, 1e-14, 1.0, 1e-8, 1.5, true, true },
        PairCase { "chain", -9200.0, 2.52e-9, 1.75, 2.52e-9, 3.5, true, true },
        // A trough past the start: no quiet band, every volt under 0.8 started; past 0.8: no band at all.
        PairCase { "lowStarted", 1e6, 1e-8, 1.0, 1e-8, 1.2, false, true },
        PairCase { "allLaw", 1e7, 1e-8, 1.0, 1e-8, 1.2, false, false },
        // No coupling: every volt takes the law.
        PairCase { "open", 0.0, 1e-14, 1.0, 1e-8, 1.5, false, false }),
    [] (const ::testing::TestParamInfo<PairCase>& param) { return std::string (param.param.name); });

} // namespace
} // namespace talvik::dsp::circuit::test
