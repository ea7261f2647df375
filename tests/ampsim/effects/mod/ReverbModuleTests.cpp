#include "EffectHost.h"
#include "ampsim/effects/ReverbModule.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim
{
namespace
{
using ReverbHost = test::EffectHost<ReverbModule>;

struct Reverb
{
    // The knobs are set before the preparation, as the rig's state holds them before audio runs.
    Reverb (float mode, float mix, float size = 4.0f, float damping = 5.0f)
    {
        host.set ("mode", mode);
        host.set ("mix", mix);
        host.set ("size", size);
        host.set ("damping", damping);
        host.module->prepare (48000.0, 128);
    }
    juce::ScopedJuceInitialiser_GUI gui;
    ReverbHost host;
};

TEST (ReverbModule, MixZeroPassesTheInputFromTheFirstSample)
{
    // The facility doubles the dry level it is handed and starts its gain ramps from the settings
    // it holds at preparation.
    Reverb room (1.0f, 0.0f);
    const auto x = test::noise (4800);
    EXPECT_EQ (room.host.runMono (x), x);
}

TEST (ReverbModule, TheSpringRemovesDcAndItsHighPassIsThreeDecibelsDownAt300Hz)
{
    Reverb dc (0.0f, 20.0f);
    const auto held = dc.host.runMono (std::vector<float> (48000, 0.5f));
    for (size_t i = 47000; i < held.size(); ++i)
        ASSERT_LT (std::abs (held[i]), 1.0e-4f) << i;

    // Dry only: the first-order high-pass alone, whose bilinear corner sits exactly at 300 Hz.
    Reverb spring (0.0f, 0.0f);
    const auto tone = test::sine (300.0, 48000.0, 48000);
    const auto out = spring.host.runMono (tone);
    double in = 0.0, through = 0.0;
    for (size_t i = 24000; i < 48000; ++i) // 150 whole periods, long after the filter settled
    {
        in += (double)tone[i] * tone[i];
        through += (double)out[i] * out[i];
    }
    EXPECT_NEAR (10.0 * std::log10 (through / in), -3.0103, 0.05);
}

// Reverberation time from the Schroeder backward integral of the squared impulse response:
// twice the time from -5 dB to -35 dB (T30).
double t30 (const std::vector<float>& y, double rate)
{
    std::vector<double> energy (y.size() + 1, 0.0);
    for (size_t i = y.size(); i-- > 0;)
        energy[i] = energy[i + 1] + (double)y[i] * y[i];
    const auto timeAt = [&] (double db)
    {
        for (size_t i = 0; i < y.size(); ++i)
            if (10.0 * std::log10 (energy[i] / energy[0]) <= db)
                return (double)i / rate;
        return (double)y.size() / rate;
    };
    return 2.0 * (timeAt (-35.0) - timeAt (-5.0));
}

TEST (ReverbModule, ReverberationTimeRisesWithSizeInBothVoicings)
{
    for (const float mode : { 0.0f, 1.0f })
    {
        double previous = 0.0;
        for (const float size : { 0.0f, 5.0f, 10.0f })
        {
            SCOPED_TRACE (juce::String (mode) + " " + juce::String (size));
            Reverb reverb (mode, 100.0f, size);
            // 12 s: room size 10 decays by about 7 dB per second, and the integral must not
            // be cut short before -35 dB.
            const auto y = reverb.host.runMono (test::impulse (48000 * 12));
            const double time = t30 (y, 48000.0);
            EXPECT_GT (time, previous * 1.2);
            EXPECT_LT (time, 10.0);
            previous = time;
        }
    }
}

} // namespace
} // namespace talvik::ampsim
