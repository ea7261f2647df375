#include "dsp/nonlinear/AverageRectifierAmps.h"
#include "dsp/nonlinear/PowerSupplyDesign.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace talvik::dsp::nonlinear;

TEST (PowerSupplyDesign, ForRectifierSetsTheRectifierDependentValues)
{
    struct Case
    {
        int type;
        double ohms, reservoir, screen;
    };

    const Case cases[] = {
        { 0, 30.0, 100.0e-6, 50.0e-6 },  { 1, 80.0, 40.0e-6, 20.0e-6 },  { 2, 100.0, 40.0e-6, 20.0e-6 },
        { 3, 100.0, 16.0e-6, 20.0e-6 },  { 4, 100.0, 40.0e-6, 20.0e-6 }, // unknown kinds get the 5U4 row
        { -1, 100.0, 40.0e-6, 20.0e-6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        auto supply = PowerSupplyDesign::forRectifier (RectifierType (c.type));
        EXPECT_EQ (int (supply.rectifier), c.type);
        EXPECT_EQ (supply.rectifierOhms, c.ohms);
        EXPECT_EQ (supply.reservoirFarads, c.reservoir);
        EXPECT_EQ (supply.screenFarads, c.screen);

        // Everything else keeps the defaults.
        supply.rectifier = RectifierType::silicon;
        supply.rectifierOhms = 60.0;
        supply.reservoirFarads = 47.0e-6;
        supply.screenFarads = 22.0e-6;
        EXPECT_EQ (supply, PowerSupplyDesign {});
    }
}

TEST (AverageRectifierAmps, SiliconMatchesTheConductionAngleIntegral)
{
    // Closed form of the mean of max (P sin t - V - 0.8, 0) / (R + 0.2) over a half cycle:
    // (2 P cos t0 - (pi - 2 t0) V') / (pi R'), sin t0 = V' / P. The 192 midpoints of the
    // model are a quadrature of it; their error stays below 0.1 % away from the cut-off.
    const double peak = 480.0, ohms = 30.0;

    for (double reservoir : { 0.0, 200.0, 400.0, 450.0, 470.0 })
    {
        const double v = reservoir + 0.8;
        const double t0 = std::asin (v / peak);
        const double expected = (2.0 * peak * std::cos (t0) - (M_PI - 2.0 * t0) * v) / (M_PI * (ohms + 0.2));
        EXPECT_NEAR (averageRectifierAmps (reservoir, peak, ohms, RectifierType::silicon), expected, 1.0e-3 * expected)
            << reservoir;
    }
}

TEST (AverageRectifierAmps, TubeLawWithoutResistanceIsThreeHalvesPower)
{
    // With R = 0 the whole forward voltage is the tube's drop: i = k f^1.5 exactly, averaged
    // here with a fine independent quadrature (midpoints, 200000 points).
    struct Case
    {
        RectifierType type;
        double k;
    };

    const Case cases[] = {
        { RectifierType::gz34, 0.225 / std::pow (17.0, 1.5) },
        { RectifierType::fiveU4, 0.225 / std::pow (44.0, 1.5) },
        { RectifierType::fiveY3, 0.125 / std::pow (60.0, 1.5) },
    };

    const double peak = 500.0, reservoir = 420.0;

    for (const auto& c : cases)
    {
        double sum = 0.0;
        const int points = 200000;

        for (int j = 0; j < points; ++j)
        {
            const double f = peak * std::sin ((j + 0.5) * M_PI / points) - reservoir;
            sum += f > 0.0 ? c.k * std::pow (f, 1.5) : 0.0;
        }

        const double expected = sum / points;
        EXPECT_NEAR (averageRectifierAmps (reservoir, peak, 0.0, c.type), expected, 5.0e-3 * expected);
    }
}

TEST (AverageRectifierAmps, TubeDropSolvesTheSeriesEquation)
{
    // For a reservoir far below the peak, every phase conducts; compare one case with the
    // fixed-point solution of d + R k d^1.5 = f computed by bisection here.
    const double k = 0.225 / std::pow (17.0, 1.5), r = 80.0, peak = 400.0, reservoir = 0.0;
    double sum = 0.0;

    for (int j = 0; j < 192; ++j)
    {
        const double f = peak * std::sin ((j + 0.5) * M_PI / 192) - reservoir;
        double lo = 0.0, hi = f;

        for (int i = 0; i < 200; ++i)
        {
            const double mid = 0.5 * (lo + hi);
            (mid + r * k * std::pow (mid, 1.5) > f ? hi : lo) = mid;
        }

        sum += k * std::pow (0.5 * (lo + hi), 1.5);
    }

    EXPECT_NEAR (averageRectifierAmps (reservoir, peak, r, RectifierType::gz34), sum / 192, 1.0e-9 * sum / 192);
}

TEST (AverageRectifierAmps, ZeroAtThePeakAndRisingAsTheReservoirFalls)
{
    for (auto type : { RectifierType::silicon, RectifierType::gz34, RectifierType::fiveU4, RectifierType::fiveY3,
                       RectifierType (9) })
    {
        EXPECT_EQ (averageRectifierAmps (450.0, 450.0, 60.0, type), 0.0);
        EXPECT_EQ (averageRectifierAmps (500.0, 450.0, 60.0, type), 0.0);

        double previous = 0.0;

        for (double v = 449.0; v >= 0.0; v -= 7.0)
        {
            const double i = averageRectifierAmps (v, 450.0, 60.0, type);
            EXPECT_GT (i, previous) << v;
            previous = i;
        }
    }
}

TEST (AverageRectifierAmps, SiliconNeedsMoreThanItsForwardVoltage)
{
    EXPECT_EQ (averageRectifierAmps (449.5, 450.0, 30.0, RectifierType::silicon), 0.0);
    EXPECT_EQ (averageRectifierAmps (449.2, 450.0, 30.0, RectifierType::silicon), 0.0);
    EXPECT_GT (averageRectifierAmps (449.0, 450.0, 30.0, RectifierType::silicon), 0.0);
    EXPECT_TRUE (std::isfinite (averageRectifierAmps (0.0, 450.0, 0.0, RectifierType::gz34)));
}
