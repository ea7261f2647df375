#include "dsp/filters/DividerNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using talvik::dsp::filters::DividerComponents;
using talvik::dsp::filters::DividerNetwork;

namespace
{
constexpr double pi = std::numbers::pi;

// Magnitude from the impulse response (decayed far below float resolution within 2^16 samples
// for the networks below at 192 kHz).
double measuredMagnitude (DividerNetwork network, double hz, double rate)
{
    network.reset();
    std::complex<double> sum;
    for (int n = 0; n < 65536; ++n)
        sum += double (network.processSample (n == 0 ? 1.0f : 0.0f)) * std::polar (1.0, -2.0 * pi * hz * n / rate);
    return std::abs (sum);
}

double analogMagnitude (const DividerComponents& c, double hz)
{
    // Rsh (1 + s Rs Cs) / (Rs + Rsh + s Rs Rsh (Cs + Csh)), written out independently.
    const std::complex<double> s (0.0, 2.0 * pi * hz);
    const double rs = c.seriesOhms, rsh = c.shuntOhms, cs = c.seriesBypassFarads, csh = c.shuntBypassFarads;
    return std::abs (rsh * (1.0 + s * rs * cs) / (rs + rsh + s * rs * rsh * (cs + csh)));
}
} // namespace

TEST (DividerNetwork, FollowsTheAnalogDividerAcrossTheBand)
{
    struct Case
    {
        const char* name;
        DividerComponents parts;
    };
    const Case cases[] = {
        { "bright bypass across the series resistor", { 470.0e3, 470.0e-12, 1.0e6, 0.0 } },
        { "treble cut across the shunt", { 100.0e3, 0.0, 470.0e3, 1.0e-9 } },
        { "both capacitors", { 220.0e3, 100.0e-12, 220.0e3, 470.0e-12 } },
    };
    constexpr double rate = 192000.0;
    for (const auto& c : cases)
    {
        DividerNetwork network;
        network.prepare (rate, c.parts);
        ASSERT_TRUE (network.active) << c.name;
        for (const double hz : { 50.0, 500.0, 2000.0, 8000.0 })
        {
            // The pole is pre-warped, the zero is not: at 8 kHz of 192 kHz the mismatch of the
            // bilinear frequency axis is below 0.6 %, about 0.05 dB.
            const double expected = 20.0 * std::log10 (analogMagnitude (c.parts, hz));
            const double measured = 20.0 * std::log10 (measuredMagnitude (network, hz, rate));
            EXPECT_NEAR (measured, expected, 0.06) << c.name << " at " << hz << " Hz";
            EXPECT_NEAR (DividerNetwork::analogMagnitude (c.parts, hz), analogMagnitude (c.parts, hz), 1e-12);
        }
    }
}

TEST (DividerNetwork, WithoutCapacitorsOrResistorsIsAPlainGain)
{
    DividerNetwork network;
    network.prepare (96000.0, { 100.0e3, 0.0, 300.0e3, 0.0 });
    EXPECT_FALSE (network.active);
    EXPECT_FLOAT_EQ (network.processSample (1.0f), 0.75f);

    for (const DividerComponents parts :
         { DividerComponents { 0.0, 1.0e-9, 1.0e6, 0.0 }, DividerComponents { 100.0e3, 0.0, 0.0, 1.0e-9 },
           DividerComponents { std::nan (""), 0.0, 1.0e6, 0.0 } })
    {
        network.prepare (96000.0, parts);
        EXPECT_FALSE (network.active);
        EXPECT_FLOAT_EQ (network.processSample (0.5f), 0.5f);
    }
}
