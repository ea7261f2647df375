#pragma once

#include <cmath>
#include <cstddef>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>

namespace talvik::dsp::nonlinear::test
{

// Number of heap allocations made by this test executable so far (counted by the replaced
// global operator new of tests/support/AllocationCounter.h).
std::size_t allocationCount() noexcept;

// "name value" lines written by tools/reference/tube_stages_spice.py.
inline std::map<std::string, double> readSpiceFixture()
{
    std::map<std::string, double> values;
    std::ifstream file (std::string (PELLARO_TEST_DATA_DIR) + "/dsp/tubes/tube_stages_spice.txt");
    std::string line;

    while (std::getline (file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;

        std::istringstream fields (line);
        std::string name;
        double value = 0.0;
        if (fields >> name >> value)
            values[name] = value;
    }

    return values;
}

// Amplitude of the output's fundamental over the input amplitude, for a sine through a
// per-sample process. The first settleSeconds are skipped; the rest is projected on the sine
// and cosine over whole periods, which rejects DC and harmonics.
template <typename Process>
double sineGain (Process&& process, double rate, double hz, double amplitude, double settleSeconds = 0.2,
                 int periods = 20)
{
    const auto settle = std::size_t (settleSeconds * rate);
    const auto measured = std::size_t (std::round (double (periods) * rate / hz));
    double re = 0.0, im = 0.0;

    for (std::size_t n = 0; n < settle + measured; ++n)
    {
        const double phase = 2.0 * std::numbers::pi * hz * double (n) / rate;
        const double y = double (process (float (amplitude * std::sin (phase))));

        if (n >= settle)
        {
            re += y * std::sin (phase);
            im += y * std::cos (phase);
        }
    }

    return 2.0 * std::hypot (re, im) / double (measured) / amplitude;
}

inline double decibels (double ratio) { return 20.0 * std::log10 (ratio); }

} // namespace talvik::dsp::nonlinear::test
