/*
 * Builds 400 small random circuits, prepares each at a random sample rate, and runs those that
 * report themselves valid for 200 samples each, checking the output and the probe after every
 * sample. All draws come from one generator in sequence, so adding or removing a draw changes
 * every netlist after it. Refused circuits are skipped, and the count of accepted ones at the end
 * keeps the test from passing on refusals alone.
 */
#include "NetlistBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace talvik::dsp::circuit::test
{
namespace
{

// Netlists put together at random from every element kind, with node numbers partly out of range and
// values over many decades: preparing and running them never produces a sample that is not finite.
TEST (RandomNetlist, OutputStaysFinite)
{
    // The fixed seed repeats the same trials on each run of a build; the standard leaves the
    // distributions' algorithms to the library, so another library may draw other netlists.
    std::mt19937 random (20261213);
    auto uniform = [&] (double low, double high)
    { return std::uniform_real_distribution<double> (low, high) (random); };
    auto integer = [&] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };
    // The exponent is uniform, not the value, so each decade is equally likely: decades (0, 7)
    // gives 1 to 10 as often as 1e6 to 1e7.
    auto decades = [&] (double low, double high) { return std::pow (10.0, uniform (low, high)); };

    int validCount = 0;
    for (int trial = 0; trial < 400; ++trial)
    {
        const int nodes = integer (2, 9);
        // Node 0 is ground and nodes - 1 the last, so an output of nodes is one past the end.
        NetlistBuilder b (nodes, integer (0, nodes));
        b.topology.probe = integer (-1, nodes);
        b.topology.diodes.push_back ({ decades (-15, -6), uniform (0.8, 2.5) });
        // A factor of integer (0, 1) zeroes its value in about half the netlists.
        b.topology.transistors.push_back ({ integer (0, 1) == 1, decades (-15, -5), uniform (20, 400),
                                            uniform (0.5, 10), uniform (0.9, 1.5), integer (0, 1) * decades (-9, -6) });
        b.topology.jfets.push_back (
            { integer (0, 1) == 1, -uniform (0.5, 5), decades (-4, -2), uniform (0, 0.05), integer (0, 1) * 1e-14 });
        b.topology.opAmps.push_back ({ decades (3, 6), integer (0, 1) == 1, uniform (3, 9), uniform (-9, 0),
                                       integer (0, 1) * decades (5, 7), integer (0, 1) * decades (5, 7) });
        b.topology.photocells.push_back ({ 0, 0.002, 0.01, 1e6, { { 1e-4, 1e5 }, { 1e-2, 1e3 } } });
        Circuit::OtaModel ota;
        ota.externalBias = integer (0, 1) == 1;
        ota.limitToRails = integer (0, 1) == 1;
        ota.cellOhms = integer (0, 1) * 20000.0;
        b.topology.otas.push_back (ota);

        auto node = [&] { return integer (-1, nodes); };
        // In range for every draw: with the smallest count, 2, the bounds are 1 and 1.
        b.add (Kind::input, integer (1, nodes - 1), 0);
        const int count = integer (1, 10);
        for (int i = 0; i < count; ++i)
        {
            const auto kind = (Kind)integer (0, 15);
            // A skipped draw is not repeated, so a netlist may end up with the input alone.
            if (kind == Kind::opampStage || kind == Kind::unitSource || kind == Kind::railLimiter)
                continue;
            double value = 0.0;
            switch (kind)
            {
                case Kind::resistor:
                case Kind::pot:
                case Kind::variableResistor: value = decades (0, 7); break;
                case Kind::capacitor: value = decades (-12, -4); break;
                case Kind::inductor: value = decades (-4, 1); break;
                case Kind::supply: value = uniform (-12, 12); break;
                default: break;
            }
            b.add (kind, node(), node(), value, node(), node());
            // The array below has indices 0 to 5, so -1 and 6 fall outside it at either end.
            b.topology.elements.back().control = integer (-1, 6);
            b.topology.elements.back().taper = (Circuit::Taper)integer (0, 3);
        }

        auto circuit = b.prepare (uniform (20000, 200000));
        if (! circuit->isValid())
            continue;
        ++validCount;
        const float controls[6] = { (float)uniform (0, 1), (float)uniform (0, 1), 0.5f, 0.5f, 0.5f, 0.5f };
        circuit->setControls (controls);
        for (int n = 0; n < 200; ++n)
        {
            circuit->setExternalBias (0, uniform (0, 1e-3));
            // Drawn anew each sample, so the first input can jump by nearly 20 between neighbours.
            const double in[3] = { uniform (-10, 10), uniform (-1, 1), 0.0 };
            const double y = circuit->processSample (in);
            ASSERT_TRUE (std::isfinite (y)) << "trial " << trial << " sample " << n;
            ASSERT_TRUE (std::isfinite (circuit->getProbe())) << "trial " << trial;
        }
    }
    EXPECT_GT (validCount, 100);
}

} // namespace
} // namespace talvik::dsp::circuit::test
