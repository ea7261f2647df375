/*
 * Solves two static models of the same push-pull output pair, one from the PowerTubeTransfer
 * current law and one from CoupledTubeModel with its screens settling, and compares their slopes
 * around zero drive to get a scale factor. The reference bias comes first because it sets the
 * difference step, the reference model's rest point and its full-drive point. The feedback gain
 * reuses that bias together with the inverter's gain.
 */
#include "dsp/nonlinear/CoupledLevel.h"

#include "dsp/nonlinear/IllinoisSearch.h"
#include "dsp/nonlinear/PowerTubeTransfer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace talvik::dsp::nonlinear
{

CoupledLevel CoupledLevel::calibrate (const PushPullDesign& design, const CoupledDesign& coupled,
                                      const CoupledTubeModel& tubes, const CoupledIdlePoint& idle, double inverterGain)
{
    const auto& power = design.power;
    const auto nominal = TubeDeviation {};
    const double plateLoad = std::max (power.plateLoadOhms, 100.0);
    const int tubesPerSide = tubes.getTubesPerSide();
    const auto deviationOf = [&] (int side, int index)
    { return CoupledTubeModel::deviationOf (power, tubesPerSide, side, index); };

    // 1. - 2. The bias the classic transfer uses, so that both stages normalise alike.
    double reference = power.biasVolts;

    if (power.idleAmps > 0.0)
    {
        // Bisects for the bias at which one nominal tube draws idleAmps through plate and screen
        // together. Too much current moves the search to a deeper bias; 40 halvings of the 199 V
        // range leave about 2e-10 V. A target out of reach ends next to 1 V or 200 V.
        double lo = 1.0, hi = 200.0, mid = 0.5 * (lo + hi);

        for (int i = 0; i < 40; ++i)
        {
            mid = 0.5 * (lo + hi);
            const double current = PowerTubeTransfer::plateCurrent (-mid, power.plateVolts, power.screenVolts,
                                                                    power.tube, nominal)
                + PowerTubeTransfer::screenCurrent (-mid, power.screenVolts, power.tube, nominal);

            if (current > power.idleAmps)
                lo = mid;
            else
                hi = mid;
        }

        reference = mid;
    }

    // Half the span of the central differences below. The starting value is what the formula gives
    // at 1 V, so it agrees with the floor on reference; a reference of 40 V gives 160 / 1023 =
    // 0.156 V.
    double slopeStep = 4.0 / 1023.0;

    if (reference < 1.0)
        reference = 1.0;
    else
        slopeStep = double (float (4.0 * reference)) / 1023.0;

    // 3. The static difference current of the design's own tube law.
    const double bd = power.plateVolts;
    const double knee = power.gridKneeVolts;
    // The difference current that swings one plate down to zero, as i moves each plate by
    // plateLoad * i / 4. With 400 V and 4000 ohms it is 0.4 A, and 4000 * 0.4 / 4 = 400 V.
    const double maxCurrent = 4.0 * std::max (bd, 1.0) / plateLoad;
    const auto clampGrid = [&] (double g) { return g > 0.0 ? knee * std::tanh (g / knee) : g; };

    const auto referenceTransfer = [&] (double x)
    {
        const double gridA = clampGrid (x - reference);
        const double gridB = clampGrid (-x - reference);
        const auto residual = [&] (double i)
        {
            double sum = 0.0;

            for (int k = 0; k < tubesPerSide; ++k)
            {
                sum += PowerTubeTransfer::plateCurrent (gridA, bd - plateLoad * i / 4.0, power.screenVolts, power.tube,
                                                        deviationOf (0, k));
                sum -= PowerTubeTransfer::plateCurrent (gridB, bd + plateLoad * i / 4.0, power.screenVolts, power.tube,
                                                        deviationOf (1, k));
            }

            return sum - i;
        };

        // The search needs a sign change between its ends. Without one the answer is pinned to the
        // end the residual points to.
        const double atLow = residual (-maxCurrent);

        if (atLow <= 0.0)
            return -maxCurrent;

        const double atHigh = residual (maxCurrent);

        if (atHigh > 0.0)
            return maxCurrent;

        return illinoisSearch (residual, -maxCurrent, maxCurrent, atLow, atHigh, 1.0e-12, 60);
    };

    // 4. The stage's own quasi-static primary voltage, screens settling with it.
    const double b = tubes.getNominalPlateVolts();
    const double vs = tubes.getNominalScreenVolts();
    const double rg2 = idle.screenResistorPerSide;

    const auto coupledTransfer = [&] (double x)
    {
        std::array<double, 2> vg2 = idle.screenVolts;
        double v = 0.0;

        // Alternates between solving the primary voltage with the screens held and moving the
        // screens towards that solution, for a fixed number of passes.
        for (int pass = 0; pass < 40; ++pass)
        {
            const std::array<double, 2> power2 { tubes.screenPower (vg2[0] / vs), tubes.screenPower (vg2[1] / vs) };
            const std::array<double, 2> ratio { (x - idle.biasVolts) / vg2[0], (-x - idle.biasVolts) / vg2[1] };
            const std::array<double, 2> factor { power2[0] * tubes.plateShapeAt (0, ratio[0]),
                                                 power2[1] * tubes.plateShapeAt (1, ratio[1]) };

            const auto residual = [&] (double trial)
            {
                double df = 0.0, dp = 0.0;
                // A difference current i gives plateLoad * i / 2 from plate to plate, the same
                // load line as in step 3. The derivatives in df and dp are not used here.
                return 0.5 * plateLoad
                    * (tubes.plateCurrent (0, factor[0], b - trial / 2.0, df, dp)
                       - tubes.plateCurrent (1, factor[1], b + trial / 2.0, df, dp))
                    - trial;
            };

            const double atLow = residual (-4.0 * b);

            if (atLow <= 0.0)
            {
                v = -4.0 * b;
            }
            else
            {
                const double atHigh = residual (4.0 * b);
                v = atHigh > 0.0 ? 4.0 * b : illinoisSearch (residual, -4.0 * b, 4.0 * b, atLow, atHigh, 1.0e-10, 60);
            }

            const std::array<double, 2> plate { b - v / 2.0, b + v / 2.0 };

            for (size_t s = 0; s < 2; ++s)
            {
                const double is = tubes.screenCurrent (int (s), power2[s], ratio[s], factor[s], plate[s]);
                // One Newton step on vg2 + rg2 * is = screenNode, taking the screen current to
                // vary as vg2 to the power ex.
                vg2[s] -= (vg2[s] + rg2 * is - idle.screenNode) / (rg2 * tubes.getTube().ex * is / vg2[s] + 1.0);
                // The lower bound keeps vg2 away from zero, since the next pass divides by it; the
                // inner max keeps the clamp's bounds in order when the node itself is lower.
                vg2[s] = std::clamp (vg2[s], 0.05 * vs, std::max (idle.screenNode, 0.05 * vs));
            }
        }

        return v;
    };

    // 5. - 6.
    const double winding = std::clamp (coupled.windingFraction, 0.0, 0.5) * plateLoad;
    // Same formula as reflectedOhms in CoupledOutputNetwork::build, so the two must change
    // together. The divider is the share of the primary voltage left after the winding resistance.
    const double reflected = 1.0 / (1.0 / plateLoad - 1.0 / (plateLoad * std::max (2.0, coupled.coreLossFactor)))
        - winding;
    const double divider = reflected / (winding + reflected);

    // Differences taken symmetrically about zero cancel the constant offset that unequal sides
    // give.
    const double referenceSlope = (referenceTransfer (slopeStep) - referenceTransfer (-slopeStep)) / (2.0 * slopeStep);
    const double referenceCurrent = std::max (std::abs (referenceTransfer (reference)), 1.0e-6);
    const double coupledSlope = (coupledTransfer (slopeStep) - coupledTransfer (-slopeStep)) / (2.0 * slopeStep);
    CoupledLevel level;
    level.scale = (referenceSlope / referenceCurrent) / std::max (coupledSlope * divider, 1.0e-9);

    // 7.
    level.feedbackGain = (std::pow (10.0, std::max (design.feedbackDb, 0.0) / 20.0) - 1.0) * reference / inverterGain;
    return level;
}

} // namespace talvik::dsp::nonlinear
