#include "GoldenBurst.h"

#include "dsp/nonlinear/TriodeStage.h"
#include "tests/support/GoldenValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace talvik::dsp::nonlinear
{
namespace
{

// A 12AX7 stage behind a coupling capacitor, a 1 MOhm grid leak and a grid stopper, with its
// cathode bypassed: the grid solve sees grid current, the blocking bias it charges and the
// moving cathode.
TriodeStage gridNetworkStage (double cathodeResistorOhms)
{
    TriodeStageDesign design;
    design.cathodeResistorOhms = cathodeResistorOhms;
    design.gridCouplingHz = 15.0;
    design.gridLeakOhms = 1.0e6;
    design.sourceOhms = 38000.0;
    design.gridStopperOhms = 33000.0;

    TriodeStage stage;
    stage.prepare (golden::rate, design, TriodeParameters {});
    return stage;
}

struct Render
{
    std::vector<double> plate, grid;
};

Render render (TriodeStage& stage, const std::vector<float>& input)
{
    Render out;

    for (float x : input)
    {
        out.plate.push_back (double (stage.processSample (x)));
        out.grid.push_back (double (stage.getLastGridVolts()));
    }

    return out;
}

// A decaying 220 Hz burst from +/-50 V: the grid is driven far positive of its cathode (grid
// current and its Newton iteration), then falls back through the diode's tail.
TEST (TriodeStageGolden, BurstWithGridCurrent)
{
    auto stage = gridNetworkStage (1500.0);
    const auto out = render (stage, golden::decayingBurst (50.0, 220.0, 4096, 1800.0));

    // The burst must reach the grid-current path, or the values guard nothing.
    ASSERT_GT (*std::max_element (out.grid.begin(), out.grid.end()), stage.getQuiescentCathodeVolts());
    ASSERT_LT (*std::min_element (out.grid.begin(), out.grid.end()), -30.0);

    pellaro_test::expectGolden ("tube_triode_burst_plate", golden::everyNth (out.plate, 4));
    pellaro_test::expectGolden ("tube_triode_burst_grid", golden::everyNth (out.grid, 4));
}

// A small 1 kHz signal from rest into a colder stage (its cathode about 2 V up): the grid stays
// below the point where grid current is considered at all, so the grid node is solved in
// closed form. Kept in files of its own so that the tolerance follows its own small peak.
TEST (TriodeStageGolden, SmallSignalWithoutGridCurrent)
{
    auto stage = gridNetworkStage (2700.0);
    std::vector<float> input (2048);

    for (std::size_t n = 0; n < input.size(); ++n)
        input[n] = float (0.3 * std::sin (2.0 * std::numbers::pi * 1000.0 * double (n) / golden::rate));

    const auto out = render (stage, input);
    ASSERT_LT (*std::max_element (out.grid.begin(), out.grid.end()), stage.getQuiescentCathodeVolts() - 1.5);

    pellaro_test::expectGolden ("tube_triode_small_plate", golden::everyNth (out.plate, 4));
    pellaro_test::expectGolden ("tube_triode_small_grid", golden::everyNth (out.grid, 4));
}

} // namespace
} // namespace talvik::dsp::nonlinear
