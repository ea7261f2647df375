#include "dsp/nonlinear/CoupledPowerStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using namespace talvik::dsp::nonlinear;

namespace
{
std::vector<double> readColumn (const std::string& name)
{
    std::ifstream file (std::string (PELLARO_TEST_DATA_DIR) + "/dsp/coupled/" + name);
    std::vector<double> values;
    std::string line;

    while (std::getline (file, line))
        if (! line.empty() && line[0] != '#')
            values.push_back (std::stod (line));

    return values;
}

// Largest deviation of the stage (one substep per sample, stiff supply, no speaker, no grid
// current, no feedback) from ngspice's fine-step solution of the same circuit, relative to
// the reference peak. The stage's output is the decimated terminal voltage, so the
// reference passes the same two-sample linear-interpolation filter.
double relativeError (double rate, const std::vector<double>& reference)
{
    PushPullDesign design;
    design.hasPowerTubes = true;
    design.power.plateVolts = 450.0;
    design.power.screenVolts = 450.0;

    CoupledDesign coupled;
    coupled.maxSubstepExponent = 0;
    coupled.transformerRolloff = false;
    coupled.saturationHz = 0.0;
    coupled.screenResistorOhms = 0.0;
    coupled.supply.screenFilterOhms = 0.0;
    coupled.supply.reservoirFarads = 1.0;
    coupled.supply.screenFarads = 1.0;
    coupled.supply.firstLoadAmps = 0.0;
    coupled.supply.preampLoadAmps = 0.0;

    CoupledPowerStage stage;
    EXPECT_TRUE (stage.prepare (rate, design, coupled));
    stage.setPresence (0.0f);
    stage.setResonance (0.0f);
    stage.reset();
    EXPECT_NEAR (stage.getIdleScreenNodeVolts(), 449.99244296075517, 1.0e-6);

    double peak = 0.0, error = 0.0;

    for (size_t m = 0; m < reference.size(); ++m)
    {
        const float x = float (1.5 * std::sin (2.0 * M_PI * 300.0 * double (m) / rate));
        const double y = double (stage.processSample (x)) / stage.getLevelScale();
        const double r1 = m >= 1 ? reference[m - 1] : 0.0;
        const double r2 = m >= 2 ? reference[m - 2] : 0.0;
        const double expected = 0.25 * (reference[m] + 2.0 * r1 + r2);
        peak = std::max (peak, std::abs (expected));

        if (double (m) >= rate / 1000.0)
            error = std::max (error, std::abs (y - expected));
    }

    return error / peak;
}
} // namespace

TEST (CoupledTransientReference, TrapezoidalSolutionConvergesOnNgspice)
{
    // tools/reference/coupled_transient.py: a 30 V drive swinging the 6L6GC pair from cut-off
    // to twice its idle current, 300 Hz, 6 ms from rest. The first millisecond is left out: the
    // step from rest excites the winding capacitance's pole (about 40 kHz), which neither rate
    // resolves. After that the one-step trapezoidal solution is second order: halving the step
    // would cut the error by four, but a floor of about 1e-5 of the peak from the linearly
    // interpolated tube tables (4096 points, single precision) brings the measured ratio to
    // about 3, hence 2.5 to 5. At 96 kHz the solution stays within 1e-4 of the peak.
    const auto at48 = readColumn ("transient_48000.csv");
    const auto at96 = readColumn ("transient_96000.csv");
    ASSERT_EQ (at48.size(), 288u);
    ASSERT_EQ (at96.size(), 576u);

    const double coarse = relativeError (48000.0, at48);
    const double fine = relativeError (96000.0, at96);
    EXPECT_LT (fine, 1.0e-4);
    EXPECT_GT (coarse / fine, 2.5);
    EXPECT_LT (coarse / fine, 5.0);
}
