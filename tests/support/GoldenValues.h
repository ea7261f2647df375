#pragma once

// Golden values for per-sample paths that are being optimised: a rendered burst is compared
// with values stored under tests/data/golden/<name>.txt (one value per line, '#' comments).
// An intended change of the output is taken over by running the test with
// PELLARO_PRINT_GOLDEN=1: it prints the fresh file, to be pasted over the stored one once the
// change is understood. Never refresh a file to hide a change you cannot explain.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace pellaro_test
{
inline std::string goldenPath (const std::string& name)
{
    auto path = std::filesystem::path (PELLARO_TEST_DATA_DIR) / "golden" / name;
    path += ".txt";
    return path.string();
}

inline std::vector<double> readGolden (const std::string& name)
{
    std::vector<double> values;
    std::ifstream file (goldenPath (name));
    std::string line;
    while (std::getline (file, line))
    {
        if (line.empty() || line.front() == '#')
            continue;
        values.push_back (std::strtod (line.c_str(), nullptr));
    }
    return values;
}

inline std::string formatGolden (const std::string& name, std::span<const double> values)
{
    std::ostringstream text;
    text << "# " << name << ": written by PELLARO_PRINT_GOLDEN=1, compared to 1e-6 of the peak\n";
    char buffer[40];
    for (double v : values)
    {
        std::snprintf (buffer, sizeof (buffer), "%.12g\n", v);
        text << buffer;
    }
    return text.str();
}

// Every value within 1e-6 of the burst's peak magnitude (at least 1e-6 absolute): tight enough
// that a changed iteration count, branch or table shows, loose enough for a compiler's
// reassociation of a float sum.
inline void expectGolden (const std::string& name, std::span<const double> values)
{
    if (const char* print = std::getenv ("PELLARO_PRINT_GOLDEN"); print != nullptr && *print == '1')
        std::printf ("----- %s -----\n%s----- end -----\n", goldenPath (name).c_str(),
                     formatGolden (name, values).c_str());

    const auto stored = readGolden (name);
    ASSERT_EQ (stored.size(), values.size())
        << "golden file " << goldenPath (name) << " (run with PELLARO_PRINT_GOLDEN=1 to print fresh values)";
    double peak = 0.0;
    for (double v : stored)
        peak = std::max (peak, std::abs (v));
    const double tolerance = 1.0e-6 * std::max (peak, 1.0);

    std::size_t failures = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (! (std::abs (values[i] - stored[i]) <= tolerance) && failures++ < 5)
            ADD_FAILURE() << name << "[" << i << "] = " << values[i] << ", stored " << stored[i];
    }
    EXPECT_EQ (failures, 0u) << name << ": values differ from " << goldenPath (name);
}

inline void expectGolden (const std::string& name, std::span<const float> values)
{
    const std::vector<double> wide (values.begin(), values.end());
    expectGolden (name, std::span<const double> (wide));
}
} // namespace pellaro_test
