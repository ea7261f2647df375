#pragma once

#include "ampsim/amp/AmpModule.h"
#include "tests/ampsim/StateHost.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

namespace talvik::ampsim::test
{

// A processor owning the parameter state of the given amps, attached as the rig attaches them.
class AmpHost : public StateHost
{
public:
    explicit AmpHost (std::initializer_list<AmpModule*> amps) : StateHost (layoutOf (amps))
    {
        for (auto* amp : amps)
            amp->attach (state);
    }

    void set (const juce::String& id, float value)
    {
        auto* parameter = state.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout layoutOf (std::initializer_list<AmpModule*> amps)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        for (auto* amp : amps)
            amp->addParameters (layout);
        return layout;
    }
};

// Runs a signal through the amp in blocks, in place.
inline void run (AmpModule& amp, std::span<float> signal, int blockSize, bool bypassed = false)
{
    for (std::size_t start = 0; start < signal.size(); start += static_cast<std::size_t> (blockSize))
    {
        const auto n = std::min (static_cast<std::size_t> (blockSize), signal.size() - start);
        float* channels[] = { signal.data() + start };
        juce::dsp::AudioBlock<float> block (channels, 1, n);
        if (bypassed)
            amp.processBypassed (block);
        else
            amp.process (block);
    }
}

// Amplitude of one frequency over a stretch that holds a whole number of its periods.
inline double amplitudeAt (std::span<const float> x, double hz, double rate)
{
    std::complex<double> sum;
    for (std::size_t i = 0; i < x.size(); ++i)
        sum += double (x[i]) * std::polar (1.0, -2.0 * std::numbers::pi * hz * double (i) / rate);
    return 2.0 * std::abs (sum) / double (x.size());
}

// Total harmonic distortion (ratio, not percent) of a steady tone: harmonics 2 .. below Nyquist
// against the fundamental, over a stretch of whole periods.
inline double thd (std::span<const float> x, double hz, double rate)
{
    const double fundamental = amplitudeAt (x, hz, rate);
    double harmonics = 0.0;
    for (int k = 2; k * hz < 0.5 * rate; ++k)
    {
        const double a = amplitudeAt (x, k * hz, rate);
        harmonics += a * a;
    }
    return fundamental > 0.0 ? std::sqrt (harmonics) / fundamental : 0.0;
}

// A plucked string (Karplus-Strong) at guitar level: a decaying, harmonically rich test tone.
inline std::vector<float> pluck (double hz, double rate, std::size_t length, double amplitude, unsigned seed = 1)
{
    std::vector<float> out (length);
    const auto period = static_cast<std::size_t> (std::max (2.0, std::round (rate / hz)));
    std::vector<float> ring (period);
    unsigned state = seed;
    for (auto& v : ring)
    {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float> (amplitude * ((state >> 8) / double (1u << 24) * 2.0 - 1.0));
    }
    std::size_t p = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto next = (p + 1) % period;
        out[i] = ring[p];
        ring[p] = 0.498f * (ring[p] + ring[next]);
        p = next;
    }
    return out;
}

} // namespace talvik::ampsim::test
