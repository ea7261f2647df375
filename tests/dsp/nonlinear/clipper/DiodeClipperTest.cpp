#include "dsp/nonlinear/DiodeClipper.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

using talvik::dsp::nonlinear::DiodeClipper;
using talvik::dsp::nonlinear::DiodeParameters;

namespace
{
// Rows of "vin va vb vc" from tools/reference/diode_clipper_ngspice.py.
std::vector<std::array<double, 4>> readTransfer()
{
    std::ifstream in (std::string (PELLARO_TEST_DATA_DIR) + "/dsp/nonlinear/diode_clipper_dc.txt");
    std::vector<std::array<double, 4>> rows;
    std::string line;

    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;

        std::istringstream fields (line);
        std::array<double, 4> row {};
        fields >> row[0] >> row[1] >> row[2] >> row[3];
        rows.push_back (row);
    }

    return rows;
}

DiodeClipper built (const DiodeClipper::Design& design)
{
    DiodeClipper clipper;
    clipper.build (design);
    return clipper;
}
} // namespace

// Linear interpolation on the 11.7 mV grid is off by at most step^2 / 8 * |u''|, and the curve
// bends at most 0.148 / (n Vt) per volt: under 8e-5 V for both diode types. 1e-4 V is far below
// what a wrong emission or saturation current would move the knee (tens of millivolts).
TEST (DiodeClipper, MatchesNgspice)
{
    const auto rows = readTransfer();
    ASSERT_EQ (rows.size(), 241u);

    DiodeClipper::Design asymmetric;
    asymmetric.negativeDiodes = 2;
    DiodeClipper::Design germanium;
    germanium.diode = DiodeParameters::germanium();
    const DiodeClipper::Design designs[] = { {}, asymmetric, germanium };

    DiodeClipper clipper; // rebuilt for each design

    for (std::size_t d = 0; d < 3; ++d)
    {
        clipper.build (designs[d]);

        for (const auto& row : rows)
            EXPECT_NEAR (clipper.processSample (float (row[0])), row[d + 1], 1e-4)
                << "design " << d << " at " << row[0] << " V";
    }
}

TEST (DiodeClipper, ClipsAtTheDiodeVoltage)
{
    const auto symmetric = built ({});
    EXPECT_NEAR (symmetric.processSample (0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR (symmetric.processSample (12.0f), 0.658f, 0.001f);
    EXPECT_NEAR (symmetric.processSample (-12.0f), -0.658f, 0.001f);

    DiodeClipper::Design design;
    design.negativeDiodes = 2;
    const auto asymmetric = built (design);
    EXPECT_NEAR (asymmetric.processSample (-12.0f), -1.31f, 0.01f);
    EXPECT_NEAR (asymmetric.processSample (12.0f), 0.658f, 0.001f);
}

TEST (DiodeClipper, WithoutDiodesTheTableIsTheInput)
{
    DiodeClipper::Design design;
    design.positiveDiodes = 0;
    design.negativeDiodes = -1;
    const auto clipper = built (design);
    const auto& table = clipper.getTable();
    ASSERT_EQ (table.size(), 2048u);

    for (std::size_t j = 0; j < table.size(); ++j)
        EXPECT_NEAR (table[j], double (j) * double (clipper.getStep()) - 12.0, 1e-6) << j;

    for (const float x : { -11.5f, -0.3f, 0.0f, 2.25f, 11.9f })
        EXPECT_NEAR (clipper.processSample (x), x, 1e-5f);
}

TEST (DiodeClipper, InputsOutsideTheTableHoldItsEnds)
{
    const auto clipper = built ({});
    const auto& table = clipper.getTable();
    const float top = table[2046] + 0.9990234375f * (table[2047] - table[2046]);

    EXPECT_EQ (clipper.processSample (-100.0f), table[0]);
    EXPECT_EQ (clipper.processSample (-std::numeric_limits<float>::infinity()), table[0]);
    EXPECT_EQ (clipper.processSample (100.0f), top);
    EXPECT_EQ (clipper.processSample (std::numeric_limits<float>::infinity()), top);

    // NaN has no table position; it reads as silence.
    EXPECT_EQ (clipper.processSample (std::numeric_limits<float>::quiet_NaN()), clipper.processSample (0.0f));

    DiodeClipper unbuilt;
    EXPECT_EQ (unbuilt.processSample (1.0f), 0.0f);

    // A table of no span puts every input at a NaN or infinite position: still the table's ends.
    DiodeClipper::Design empty;
    empty.inputRange = 0.0;
    const auto degenerate = built (empty);

    for (const float x : { -1.0f, 0.0f, 1.0f })
        EXPECT_TRUE (std::isfinite (degenerate.processSample (x))) << x;
}
