#include "dsp/nonlinear/CoupledPowerStage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace talvik::dsp::nonlinear;

namespace
{
struct Point
{
    double input, plateA, plateB;
};

std::vector<Point> readSweep()
{
    std::ifstream file (std::string (PELLARO_TEST_DATA_DIR) + "/dsp/coupled/inverter_sweep.csv");
    std::vector<Point> points;
    std::string line;

    while (std::getline (file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;

        std::istringstream row (line);
        Point p {};
        char comma = 0;
        row >> p.input >> comma >> p.plateA >> comma >> p.plateB;
        points.push_back (p);
    }

    return points;
}
} // namespace

TEST (CoupledInverterReference, TablesMatchNgspiceAcrossTheInputRange)
{
    // ngspice solves the same long-tailed pair (tools/reference/coupled_inverter.py) at every
    // eighth point of the inverter table, so no interpolation enters. The tables hold single
    // precision plate swings of up to about 110 V (1e-5 V resolution) from searches with a
    // 1e-12 A tolerance: 1e-4 V covers both.
    const auto sweep = readSweep();
    ASSERT_EQ (sweep.size(), 129u);

    PushPullDesign design;
    design.hasPowerTubes = true;
    design.hasPhaseInverter = true;
    CoupledPowerStage stage;
    ASSERT_TRUE (stage.prepare (48000.0, design, CoupledDesign {}));

    const Point* rest = nullptr;

    for (const auto& p : sweep)
        if (p.input == 0.0)
            rest = &p;

    ASSERT_NE (rest, nullptr);

    for (const auto& p : sweep)
    {
        std::array<double, 2> drives {}, slopes {};
        stage.inverterDrives (p.input, drives, slopes);
        EXPECT_NEAR (drives[0], p.plateB - rest->plateB, 1.0e-4) << p.input;
        EXPECT_NEAR (drives[1], p.plateA - rest->plateA, 1.0e-4) << p.input;
    }
}
