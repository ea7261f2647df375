#pragma once

#include "PedalRig.h"
#include "tests/ampsim/amp/AmpHost.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

namespace talvik::ampsim::test
{

// One built-in circuit pedal of a family, on its own parameter state, played in 512-sample blocks
// at 48 kHz at the Standard quality, as the rig plays it.
struct PedalPlayer
{
    static constexpr double rate = 48000.0;
    static constexpr std::size_t blockSize = 512;

    PedalPlayer (CircuitPedalModule::Setup (*setup)(), int model)
        : rig (std::make_unique<CircuitPedalModule> (setup(), 0))
    {
        rig.set (pedal().getModelParameterId(), (float)model);
        pedal().prepare (rate, (int)blockSize);
    }

    CircuitPedalModule& pedal() { return rig.pedal(); }
    const juce::String& kind() { return pedal().getInfo().id; }

    // A knob by its slot in the family (0 to 4), 0 to 10; the guitar volume with knob -1.
    void set (int slot, float value)
    {
        const auto& controls = pedal().getSetup().controls;
        rig.set (kind() + "." + (slot < 0 ? juce::String ("guitar") : controls[(std::size_t)slot].id), value);
    }
    // Every knob of the family at one value.
    void setAll (float value)
    {
        for (int slot = 0; slot < (int)pedal().getSetup().controls.size(); ++slot)
            set (slot, value);
    }

    // Plays the signal through from the resting state at the knobs' current positions.
    std::vector<float> play (std::vector<float> x)
    {
        pedal().reset();
        for (std::size_t start = 0; start < x.size(); start += blockSize)
            test::play (pedal(), std::span<float> (x.data() + start, std::min (blockSize, x.size() - start)));
        return x;
    }

    PedalRig rig;
};

inline std::vector<float> tail (const std::vector<float>& x, double seconds)
{
    const auto n = std::min (x.size(), (std::size_t)std::lround (seconds * PedalPlayer::rate));
    return { x.end() - (std::ptrdiff_t)n, x.end() };
}

// RMS of 10 ms frames: the amplitude envelope at 100 Hz.
inline std::vector<double> envelope (std::span<const float> x)
{
    constexpr std::size_t frame = 480;
    std::vector<double> e;
    for (std::size_t start = 0; start + frame <= x.size(); start += frame)
    {
        double sum = 0.0;
        for (std::size_t i = start; i < start + frame; ++i)
            sum += (double)x[i] * x[i];
        e.push_back (std::sqrt (sum / frame));
    }
    return e;
}

// The strongest frequency of the envelope's variation between 0.1 and 30 Hz, on a grid of 0.01 Hz.
inline double modulationHz (const std::vector<double>& e)
{
    double mean = 0.0;
    for (const double v : e)
        mean += v / (double)e.size();
    double best = 0.0, bestHz = 0.0;
    for (double hz = 0.1; hz < 30.0; hz += 0.01)
    {
        std::complex<double> sum;
        for (std::size_t i = 0; i < e.size(); ++i)
            sum += (e[i] - mean) * std::polar (1.0, -2.0 * std::numbers::pi * hz * (double)i / 100.0);
        if (std::abs (sum) > best)
        {
            best = std::abs (sum);
            bestHz = hz;
        }
    }
    return bestHz;
}

// (largest - smallest) / (largest + smallest) of the envelope: 0 steady, 1 fully modulated.
inline double modulationDepth (const std::vector<double>& e)
{
    const auto [low, high] = std::minmax_element (e.begin(), e.end());
    return *high + *low > 0.0 ? (*high - *low) / (*high + *low) : 0.0;
}

} // namespace talvik::ampsim::test
