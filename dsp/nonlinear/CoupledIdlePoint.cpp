/*
 * Finds the stage's resting state by fixing the grid bias first, then sizing the screen feed, then
 * iterating the screen voltages against the currents they draw. The later nodes and conductances
 * follow from the settled screen node. Screen voltages and side currents depend on each other, so
 * the currents are recomputed after every change of the voltages.
 */
#include "dsp/nonlinear/CoupledIdlePoint.h"

#include "dsp/nonlinear/IllinoisSearch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace talvik::dsp::nonlinear
{

namespace
{
constexpr double halfPi = 0.5 * std::numbers::pi;

// Above 30 the difference from z is below 1e-13, and returning z avoids overflow in the
// exponential.
double softplus (double z) noexcept { return z > 30.0 ? z : std::log1p (std::exp (z)); }
} // namespace

CoupledIdlePoint CoupledIdlePoint::solve (const PushPullDesign& design, const CoupledDesign& coupled,
                                          const CoupledTubeModel& tubes)
{
    CoupledIdlePoint idle;
    const auto& power = design.power;
    const auto& supply = coupled.supply;
    const auto& tube = tubes.getTube();
    const double b = tubes.getNominalPlateVolts();
    const double vs = tubes.getNominalScreenVolts();
    const double theta = std::atan (b / tube.kvb);

    // 1. Bias for the idle current of one nominal tube (plate at full atan, plus screen).
    if (power.idleAmps > 0.0)
    {
        // Here v is the bias as a positive number, so the grid sits at -v. The screen term stops
        // where v reaches vs / mu, for example 50 V at vs = 400 and mu = 8; a fractional power of
        // a negative base would be NaN.
        const auto cathodeAmps = [&] (double v)
        {
            const double e = (vs / tube.kp) * softplus (tube.kp * (1.0 / tube.mu - v / vs));
            const double base = vs / tube.mu - v;
            const double screen = base > 0.0 ? std::pow (base, tube.ex) / tube.kG2 : 0.0;
            return (2.0 / tube.kG1) * std::pow (e, tube.ex) * halfPi + screen;
        };

        const auto residual = [&] (double v) { return cathodeAmps (v) - power.idleAmps; };
        const double atLow = residual (1.0);
        const double atHigh = residual (200.0);

        // The search needs a sign change between 1 and 200 V; an idle current outside what those
        // biases give takes the nearer limit.
        if (atLow <= 0.0)
            idle.biasVolts = 1.0;
        else if (atHigh > 0.0)
            idle.biasVolts = 200.0;
        else
            idle.biasVolts = std::max (illinoisSearch (residual, 1.0, 200.0, atLow, atHigh, 1.0e-9, 60), 1.0);
    }
    else
    {
        idle.biasVolts = std::max (1.0, power.biasVolts);
    }

    // 2. - 3.
    idle.screenVolts = { vs, vs };
    idle.screenFilterOhms = std::max (1.0, supply.screenFilterOhms);

    // Reads screenVolts and overwrites the factors and currents. The share of the full arctangent
    // that the plate does not take, halfPi - theta, goes to the screen, so theta divides the
    // current without changing the sum.
    const auto sideCurrents = [&]
    {
        for (size_t s = 0; s < 2; ++s)
        {
            const double vg2 = idle.screenVolts[s];
            const double p = tubes.screenPower (vg2 / vs);
            const double x = -idle.biasVolts / vg2;
            idle.factor[s] = p * tubes.plateShapeAt (int (s), x);
            idle.plateAmps[s] = idle.factor[s] * theta;
            idle.screenAmps[s] = p * tubes.screenShapeAt (int (s), x) + idle.factor[s] * (halfPi - theta);
        }
    };

    sideCurrents();

    // 4. Either the filter resistor drops B+ to the screens, or (for an implausibly large
    // drop) the screens hang on a lower tap of the supply.
    idle.screenResistorPerSide = coupled.screenResistorOhms / double (tubes.getTubesPerSide());
    const double rg2 = idle.screenResistorPerSide;
    const double loads = supply.firstLoadAmps + supply.preampLoadAmps;
    {
        const double is = idle.screenAmps[0] + idle.screenAmps[1];
        // The node voltage that leaves vs on each screen when each side carries half the screen
        // current; w is the resistor that would drop B+ to it. With b = 450, n = 400 and 20 mA, w
        // is 2500 ohms. With n = 300 it is 7500, so a 1000 ohm filter hangs on a tap of 320 / 450
        // = 0.71.
        const double n = vs + 0.5 * rg2 * is;
        const double w = (b - n) / std::max (is + loads, 1.0e-9);

        if (w > 5000.0)
        {
            idle.tapRatio = (n + (is + loads) * idle.screenFilterOhms) / b;
        }
        else
        {
            idle.tapRatio = 1.0;
            idle.screenFilterOhms = std::max (idle.screenFilterOhms, w);
        }
    }

    // 5.
    for (int pass = 0; pass < 12; ++pass)
    {
        const double is = idle.screenAmps[0] + idle.screenAmps[1];
        idle.screenNode = std::max (idle.tapRatio * b - (is + loads) * idle.screenFilterOhms, 1.0);

        for (size_t s = 0; s < 2; ++s)
        {
            double& v = idle.screenVolts[s];
            const double current = idle.screenAmps[s];
            // One Newton step on v + rg2 * current = screenNode, with the current's slope taken as
            // that of a power law, ex * current / v. The lower clamp keeps v positive for this
            // division and for the grid ratio; the inner max keeps the clamp's limits in order.
            v -= (v + rg2 * current - idle.screenNode) / (rg2 * tube.ex * current / v + 1.0);
            v = std::clamp (v, 0.05 * vs, std::max (idle.screenNode, 0.05 * vs));
        }

        sideCurrents();
    }

    // 6.
    idle.firstNode = std::max (idle.screenNode - loads * supply.firstDropOhms, 0.3 * idle.screenNode);
    idle.preampNode = std::max (idle.firstNode - supply.preampLoadAmps * supply.preampDropOhms, 0.3 * idle.screenNode);
    idle.firstLoadConductance = supply.firstLoadAmps / idle.firstNode;
    idle.preampLoadConductance = supply.preampLoadAmps / idle.preampNode;

    // 7.
    idle.plateConductance = coupled.plateResistanceOhms > 0.0
        ? double (tubes.getTubesPerSide()) / (coupled.plateResistanceOhms * theta)
        : 0.0;
    idle.totalAmps = idle.plateAmps[0] + idle.plateAmps[1] + idle.screenAmps[0] + idle.screenAmps[1];
    idle.cathodeResistor = idle.biasVolts / std::max (idle.totalAmps, 1.0e-6);
    return idle;
}

} // namespace talvik::dsp::nonlinear
