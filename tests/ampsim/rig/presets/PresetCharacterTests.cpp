#include "tests/ampsim/rig/presets/PresetRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <utility>

using talvik::ampsim::test::PresetRig;

namespace
{
constexpr double rate = PresetRig::rate;

std::vector<float> sine (double hz, double dbfs, double seconds)
{
    std::vector<float> x ((size_t)(seconds * rate));
    const double amplitude = std::pow (10.0, dbfs / 20.0);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = (float)(amplitude * std::sin (2.0 * std::numbers::pi * hz * (double)n / rate));
    return x;
}

// A 10 ms burst of noise under a Hann window at -10 dBFS peak, then silence: a pick's attack
// whose autocorrelation is one narrow peak.
std::vector<float> pluck (double seconds)
{
    std::vector<float> x ((size_t)(seconds * rate), 0.0f);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int length = (int)(0.010 * rate);
    for (int n = 0; n < length; ++n)
        x[(size_t)n] = 0.316f * noise (random)
            * (float)(0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * n / (length - 1)));
    return x;
}

// Amplitude of one frequency over the last `count` samples (a whole number of its periods, so
// the rectangular window leaks nothing of a steady tone).
double amplitudeAt (const std::vector<float>& y, double hz, size_t count)
{
    std::complex<double> sum;
    const size_t first = y.size() - count;
    for (size_t n = 0; n < count; ++n)
        sum += (double)y[first + n] * std::polar (1.0, -2.0 * std::numbers::pi * hz * (double)n / rate);
    return 2.0 * std::abs (sum) / (double)count;
}

// Total harmonic distortion over harmonics 2 to 10 of a 220 Hz sine at `dbfs`, after 1 s of
// settling; 0.5 s hold 110 periods.
double thd (PresetRig& rig, double dbfs)
{
    const auto y = rig.play (sine (220.0, dbfs, 1.5));
    const size_t window = (size_t)(0.5 * rate);
    double harmonics = 0.0;
    for (int h = 2; h <= 10; ++h)
        harmonics += std::pow (amplitudeAt (y, 220.0 * h, window), 2.0);
    return std::sqrt (harmonics) / amplitudeAt (y, 220.0, window);
}

double energy (const std::vector<float>& y, double fromSeconds, double toSeconds)
{
    double sum = 0.0;
    for (auto n = (size_t)(fromSeconds * rate); n < std::min (y.size(), (size_t)(toSeconds * rate)); ++n)
        sum += (double)y[n] * y[n];
    return sum;
}

// The lag in seconds, between `from` and `to`, where the signal is most like itself.
double strongestRepeat (const std::vector<float>& y, double from, double to)
{
    double best = -1.0, bestLag = 0.0;
    for (auto lag = (size_t)(from * rate); lag <= (size_t)(to * rate); ++lag)
    {
        double sum = 0.0;
        for (size_t n = 0; n + lag < y.size(); ++n)
            sum += (double)y[n] * y[n + lag];
        if (sum > best)
        {
            best = sum;
            bestLag = (double)lag / rate;
        }
    }
    return bestLag;
}

// Reverberation time from the Schroeder backward integral (ISO 3382-1 T30): the least-squares line
// through the decay curve from -5 to -35 dB, extended to -60 dB. Two crossing points alone would
// let one ripple of the curve set the figure.
double t30 (const std::vector<float>& y)
{
    std::vector<double> decay (y.size() + 1, 0.0);
    for (size_t n = y.size(); n-- > 0;)
        decay[n] = decay[n + 1] + (double)y[n] * y[n];
    double count = 0.0, sumT = 0.0, sumL = 0.0, sumTT = 0.0, sumTL = 0.0;
    bool reached = false;
    for (size_t n = 0; n < y.size(); ++n)
    {
        const double db = 10.0 * std::log10 (decay[n] / decay[0]);
        if (db > -5.0)
            continue;
        if (db < -35.0)
        {
            reached = true;
            break;
        }
        const double t = (double)n / rate;
        count += 1.0;
        sumT += t;
        sumL += db;
        sumTT += t * t;
        sumTL += t * db;
    }
    const double slope = (count * sumTL - sumT * sumL) / (count * sumTT - sumT * sumT);
    return reached && slope < 0.0 ? -60.0 / slope : 0.0;
}

// Two presets whose 4x12 takes their harmonics below the category's figure. A close microphone
// on it hears 220 Hz 7 to 9 dB over 700-1400 Hz and 660 Hz 10 dB under it: the three
// other cones, 34-48 cm away, add in phase at 220 Hz and cancel near 660 Hz, the proximity lift
// adds 2-3 dB, and the default second microphone 17 cm further out deepens the trough to 15 dB.
// Every preset on the cabinet loses 8 to 13 dB of THD there; the others start from 42-59 %, these
// two from less: the wah takes the fundamental away before an unboosted British 800, the doom
// amp's bass-heavy tone circuit follows its fuzz. Talvik Doom's cabinet and microphones are the
// defaults its record leaves, so these two are held to the category at the cabinet's input and
// to half of it behind the cabinet.
bool heardThroughTheirCabinetShort (const juce::String& name) { return name == "Wah Lead" || name == "Talvik Doom"; }

// A name a guitarist reads as a clean sound, whatever the category the preset is filed under.
bool promisesClean (const juce::String& name)
{
    for (const auto* word : { "Clean", "Jazz", "Chime", "Surf", "Swirl", "Wash", "Twang", "Slapback" })
        if (name.contains (word))
            return true;
    return false;
}
} // namespace

// How much each category distorts a 220 Hz sine: a preset whose name promises a clean sound stays
// clean at a firm level and nearly so when dug into, lead and high-gain presets distort already
// when played softly, crunch sits between.
TEST (FactoryPresetCharacter, DistortionMatchesTheCategory)
{
    PresetRig rig;
    struct Rule
    {
        double dbfs, atLeast, below;
        bool beforeTheCabinet = false;
    };
    auto* cabinetBypass = rig.processor.getParameterState().getParameter ("cab.bypass");
    ASSERT_NE (cabinetBypass, nullptr);
    int checked = 0;
    for (const auto& preset : rig.processor.getPresetManager().getPresets())
    {
        std::vector<Rule> rules;
        if (preset.name == "Edge of Breakup")
            rules = { { -30.0, 0.0, 0.02 }, { -10.0, 0.05, 1.0e9 } };
        else if (promisesClean (preset.name))
            rules = { { -20.0, 0.0, 0.03 }, { -10.0, 0.0, 0.06 } };
        else if (heardThroughTheirCabinetShort (preset.name))
            rules = { { -30.0, 0.10, 1.0e9, true }, { -30.0, 0.05, 1.0e9 } };
        else if (preset.category == "Lead" || preset.category == "High Gain")
            rules = { { -30.0, 0.10, 1.0e9 } };
        else if (preset.category == "Crunch" || preset.name == "Bass Grit")
            rules = { { -10.0, 0.05, 1.0e9 }, { -30.0, 0.0, 0.20 } };
        if (rules.empty())
            continue;
        ASSERT_TRUE (rig.load (preset.name));
        for (const auto& rule : rules)
        {
            cabinetBypass->setValueNotifyingHost (rule.beforeTheCabinet ? 1.0f : 0.0f);
            const double distortion = thd (rig, rule.dbfs);
            const auto where = rule.beforeTheCabinet ? " before the cabinet" : "";
            EXPECT_GE (distortion, rule.atLeast) << preset.name << " at " << rule.dbfs << " dBFS" << where;
            EXPECT_LT (distortion, rule.below) << preset.name << " at " << rule.dbfs << " dBFS" << where;
        }
        cabinetBypass->setValueNotifyingHost (0.0f);
        ++checked;
    }
    EXPECT_EQ (checked, 28);
}

// Every preset with a delay repeats a pluck after its delay time.
TEST (FactoryPresetCharacter, EchoesArriveAtTheDelayTime)
{
    PresetRig rig;
    int checked = 0;
    for (const auto& preset : rig.processor.getPresetManager().getPresets())
    {
        if (! preset.factory)
            continue;
        ASSERT_TRUE (rig.load (preset.name));
        if (! rig.processor.getChain().getStomps().contains ("delay")
            && ! rig.processor.getChain().getPost().contains ("delay"))
            continue;
        const double time = rig.value ("delay.time") / 1000.0;
        const auto y = rig.play (pluck (2.0 * time + 0.3));
        EXPECT_NEAR (strongestRepeat (y, 0.6 * time, 1.4 * time), time, 0.002) << preset.name;
        ++checked;

        if (preset.name == "Slapback Rockabilly")
        {
            const double first = energy (y, time - 0.005, time + 0.040);
            const double second = energy (y, 2.0 * time - 0.005, 2.0 * time + 0.040);
            EXPECT_LT (10.0 * std::log10 (second / first), -15.0) << "one repeat";
        }
    }
    EXPECT_EQ (checked, 7);
}

TEST (FactoryPresetCharacter, SpringSurfAndAmbientWashRingOn)
{
    // The spring at its longest (size 10, damping 0) hands the reverb room size 0.6 and damping
    // 0.5: its combs feed back 0.28 * 0.6 + 0.7 = 0.868, losing 1.23 dB per pass of 25 to 37 ms,
    // and the same network modelled alone decays with T30 1.33 s (tools/reference/
    // spring_reverb_decay.py). No spring reaches 1.5 s; 1.3 s holds Spring Surf near the longest
    // spring (the default size 4 rings 0.9 s). Ambient Wash's room and delay ring longer.
    PresetRig rig;
    for (const auto& [name, atLeast] : { std::pair { "Spring Surf", 1.3 }, std::pair { "Ambient Wash", 1.5 } })
    {
        ASSERT_TRUE (rig.load (name));
        EXPECT_GT (t30 (rig.play (pluck (8.0))), atLeast) << name;
    }
}
