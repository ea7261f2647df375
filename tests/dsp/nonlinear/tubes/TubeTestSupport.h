#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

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

// A 2.5 kHz tone's harmonics over everything else on the 500 Hz grid below 24 kHz, in dB, over the first
// `measured` samples of `out` (a whole number of 500 Hz periods): at 48 kHz and its multiples every alias of
// the tone falls on that grid.
inline double harmonicsOverAliasesDb (const std::vector<double>& out, int measured, double rate)
{
    double harmonics = 0.0, aliases = 0.0;
    for (int k = 1; k * 500.0 < 24000.0; ++k)
    {
        std::complex<double> bin = 0.0;
        for (int n = 0; n < measured; ++n)
            bin += out[std::size_t (n)] * std::polar (1.0, -2.0 * std::numbers::pi * 500.0 * k * n / rate);
        (k % 5 == 0 ? harmonics : aliases) += std::norm (bin);
    }
    return 10.0 * std::log10 (harmonics / aliases);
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
