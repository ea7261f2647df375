#pragma once

// Runs effect modules over whole signals in blocks, and the measurements their tests share.

#include "ampsim/module/Module.h"

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace talvik::ampsim::test
{

// Processes `signal` in place through the module's first channel, `blockSize` samples at a time.
inline void runMono (Module& module, std::vector<float>& signal, int blockSize)
{
    for (std::size_t start = 0; start < signal.size(); start += (std::size_t)blockSize)
    {
        const auto n = std::min ((std::size_t)blockSize, signal.size() - start);
        float* channels[] = { signal.data() + start };
        module.process (juce::dsp::AudioBlock<float> (channels, 1, n));
    }
}

// The same with a two-channel block; left and right are processed in place.
inline void runStereo (Module& module, std::vector<float>& left, std::vector<float>& right, int blockSize)
{
    for (std::size_t start = 0; start < left.size(); start += (std::size_t)blockSize)
    {
        const auto n = std::min ((std::size_t)blockSize, left.size() - start);
        float* channels[] = { left.data() + start, right.data() + start };
        module.process (juce::dsp::AudioBlock<float> (channels, 2, n));
    }
}

inline std::vector<float> impulse (std::size_t length, float height = 1.0f)
{
    std::vector<float> x (length, 0.0f);
    x[0] = height;
    return x;
}

// |H(f)| in dB of an impulse response by a direct DFT in double at one frequency.
inline double responseDb (const std::vector<float>& h, double frequency, double sampleRate)
{
    std::complex<double> sum;
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double> (h[n]) * std::polar (1.0, -w * static_cast<double> (n));
    return 20.0 * std::log10 (std::abs (sum));
}

// Seeded white noise in -amplitude..amplitude.
inline std::vector<float> noise (std::size_t length, float amplitude, unsigned seed)
{
    juce::Random random ((juce::int64)seed);
    std::vector<float> x (length);
    for (auto& v : x)
        v = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

// One reference curve of a fixture: a header line's numbers and its "point <hz> <dB>" lines.
struct ReferenceCurve
{
    std::vector<double> header;
    std::vector<std::pair<double, double>> points;
};

// Reads the curves headed by `tag` from a fixture in tests/data/effects.
inline std::vector<ReferenceCurve> readCurves (const std::string& file, const std::string& tag)
{
    std::ifstream in (std::filesystem::path (PELLARO_TEST_DATA_DIR) / "effects" / file);
    std::vector<ReferenceCurve> curves;
    std::string line;
    while (std::getline (in, line))
    {
        std::istringstream words (line);
        std::string word;
        words >> word;
        if (word == tag)
        {
            curves.emplace_back();
            for (double v; words >> v;)
                curves.back().header.push_back (v);
        }
        else if (word == "point" && ! curves.empty())
        {
            double hz = 0.0, db = 0.0;
            words >> hz >> db;
            curves.back().points.emplace_back (hz, db);
        }
    }
    return curves;
}

} // namespace talvik::ampsim::test
