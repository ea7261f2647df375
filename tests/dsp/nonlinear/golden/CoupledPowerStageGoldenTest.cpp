#include "GoldenBurst.h"

#include "dsp/nonlinear/CoupledPowerStage.h"
#include "tests/support/GoldenValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace talvik::dsp::nonlinear
{
namespace
{

// Heavy drive of the full stage (inverter, 6 dB of feedback, two speakers) with up to eight
// substeps per sample: the safeguarded Newton search, the substep choice and the output
// interpolation across substeps. The substep counts are kept too (summed over each stored
// stride), so that a changed choice shows even where the output hardly moves. The burst is at
// 2.2 kHz: at the oversampled rate a 220 Hz one moves the grids by less than a quarter of the
// bias voltage a sample and needs no substep at all.
TEST (CoupledPowerStageGolden, HeavyDriveWithSubsteps)
{
    PushPullDesign design;
    design.hasPowerTubes = true;
    design.hasPhaseInverter = true;
    design.feedbackDb = 6.0;

    CoupledDesign coupled;
    coupled.maxSubstepExponent = 3;
    coupled.loads = { SpeakerLoad {}, SpeakerLoad {} };

    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (golden::rate, design, coupled));

    constexpr std::size_t stride = 4;
    std::vector<double> out, substeps;
    double count = 0.0;

    for (float x : golden::decayingBurst (8.0, 2200.0, 4096, 2000.0))
    {
        out.push_back (double (stage.processSample (x)));
        count += double (stage.getLastSubstepCount());

        if (out.size() % stride == 0)
        {
            substeps.push_back (count);
            count = 0.0;
        }
    }

    ASSERT_GT (*std::max_element (substeps.begin(), substeps.end()), double (stride));
    pellaro_test::expectGolden ("coupled_heavy_output", golden::everyNth (out, stride));
    pellaro_test::expectGolden ("coupled_heavy_substeps", substeps);
}

// A steady loud 220 Hz tone into a stage on a 5U4 with a choke and cathode bias, with
// antiderivative anti-aliasing: the supply sags while the cathode rises. The plate supply is
// kept beside the output.
TEST (CoupledPowerStageGolden, SagOnATubeRectifierWithCathodeBias)
{
    PushPullDesign design;
    design.hasPowerTubes = true;
    design.power.biasMode = 1;

    CoupledDesign coupled;
    coupled.supply = PowerSupplyDesign::forRectifier (RectifierType::fiveU4);
    coupled.supply.chokeHenries = 10.0;
    coupled.antialias = true;
    coupled.maxSubstepExponent = 2;
    coupled.loads = { SpeakerLoad {} };

    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (golden::rate, design, coupled));

    constexpr std::size_t stride = 8;
    std::vector<double> out, supply;

    for (std::size_t n = 0; n < 9600; ++n)
    {
        const double phase = 2.0 * std::numbers::pi * 220.0 * double (n) / golden::rate;
        out.push_back (double (stage.processSample (float (5.0 * std::sin (phase)))));
        supply.push_back (stage.getTelemetry().plateSupplyVolts);
    }

    ASSERT_GT (stage.getSagAmount(), 0.01f);
    pellaro_test::expectGolden ("coupled_sag_output", golden::everyNth (out, stride));
    pellaro_test::expectGolden ("coupled_sag_supply", golden::everyNth (supply, stride));
}

} // namespace
} // namespace talvik::dsp::nonlinear
