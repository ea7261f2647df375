#include "PedalPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>

// How the built-in circuit pedals sound, one row per pedal and behaviour, measured on the real module.
namespace talvik::ampsim
{
namespace
{
using test::PedalPlayer;
using Setup = CircuitPedalModule::Setup;

enum class Check
{
    thdRisesWithGain, // THD of 220 Hz at knob 0 < 5 < 10 of the gain slot
    guitarVolumeHalvesThd, // guitar volume 10 -> 4 at least halves the THD
    rateFollowsKnob, // the modulation of a chord gets faster from knob 5 to knob 10
    depthFollowsKnob, // and deeper from knob 2 to knob 10
    compressorSlope, // output over input level above the threshold, Sustain 10
    echoIsTheBucketBrigadeDelay, // at Delay 2, 5 and 8
    octavesBelow, // Oct 1 alone gives f/2, Oct 2 alone f/4
};

struct Row
{
    const char* id;
    Setup (*setup)();
    int model;
    Check check;
    int slot; // the knob the row turns
};

std::ostream& operator<< (std::ostream& out, const Row& row) { return out << row.id; }

constexpr double rate = PedalPlayer::rate;

std::vector<float> tone (double hz, double seconds, double amplitude)
{
    return test::sine (hz, rate, (std::size_t)std::lround (seconds * rate), amplitude);
}

// Four tones a few octaves apart: some always near a moving notch or comb tooth.
std::vector<float> chord (double seconds)
{
    std::vector<float> x ((std::size_t)std::lround (seconds * rate));
    // Multiples of 100 Hz: a 10 ms frame of the envelope holds whole periods of every tone and beat.
    for (const double hz : { 200.0, 500.0, 1300.0, 3100.0 })
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += (float)(0.05 * std::sin (2.0 * std::numbers::pi * hz * (double)i / rate));
    return x;
}

// THD of 220 Hz at 0.1 V (a single-coil's pluck) over whole periods of the last quarter second.
double thdAt (PedalPlayer& player, double amplitude = 0.1)
{
    const auto y = player.play (tone (220.0, 0.5, amplitude));
    return test::thd (test::tail (y, 0.25), 220.0, rate);
}

// The oscillator frequency ngspice found for a record at a Speed/Rate position (0 to 1).
double ngspiceLfoHz (const char* id, double knob)
{
    static const auto fixture = juce::JSON::parse (
        juce::File (PELLARO_TEST_DATA_DIR).getChildFile ("circuit").getChildFile ("pedal_lfo_ngspice.json"));
    if (const auto* list = fixture["oscillators"].getArray())
        for (const auto& entry : *list)
            if (entry["id"].toString() == id && std::abs ((double)entry["knob"] - knob) < 1e-9)
                return entry["hz"];
    ADD_FAILURE() << "no ngspice frequency for " << id;
    return 1.0;
}

class CircuitPedalSound : public ::testing::TestWithParam<Row>
{
};

TEST_P (CircuitPedalSound, BehavesAsItsKnobsSay)
{
    const auto& row = GetParam();
    PedalPlayer player (row.setup, row.model);
    ASSERT_EQ (player.pedal().getModels()[(std::size_t)row.model].id, juce::String (row.id));
    player.setAll (5.0f);

    switch (row.check)
    {
        case Check::thdRisesWithGain:
        {
            double thd[3] {};
            for (int k = 0; k < 3; ++k)
            {
                player.set (row.slot, 5.0f * (float)k);
                thd[k] = thdAt (player);
            }
            std::cout << row.id << " THD at gain 0, 5, 10: " << thd[0] << " " << thd[1] << " " << thd[2] << "\n";
            EXPECT_LT (thd[0], thd[1]);
            EXPECT_LT (thd[1], thd[2]);
            break;
        }
        case Check::guitarVolumeHalvesThd:
        {
            // At the family's default Fuzz of 7 and a firm 0.2 V: turned down, the pot in series with
            // the pickup and the fuzz's low input impedance divide the signal.
            player.set (row.slot, 7.0f);
            player.set (-1, 10.0f);
            const double full = thdAt (player, 0.2);
            player.set (-1, 4.0f);
            const double down = thdAt (player, 0.2);
            std::cout << row.id << " THD at guitar 10, 4: " << full << " " << down << "\n";
            EXPECT_LE (down, 0.5 * full);
            break;
        }
        case Check::rateFollowsKnob:
        {
            double hz[2] {};
            for (int k = 0; k < 2; ++k)
            {
                player.set (row.slot, k == 0 ? 5.0f : 10.0f);
                hz[k] = test::modulationHz (test::envelope (test::tail (player.play (chord (6.0)), 4.0)));
            }
            std::cout << row.id << " modulation at rate 5, 10: " << hz[0] << " Hz " << hz[1] << " Hz\n";
            EXPECT_GT (hz[1], 2.0 * hz[0]);
            // A notch or comb tooth passes a tone once or twice per sweep, and the envelope's strongest
            // line is a low harmonic of the oscillator that ngspice measured. 3 %: four seconds on a grid
            // of 0.01 Hz, the line pulled by its neighbours.
            for (int k = 0; k < 2; ++k)
            {
                const double lfo = ngspiceLfoHz (row.id, k == 0 ? 0.5 : 1.0);
                const double harmonic = std::max (1.0, std::round (hz[k] / lfo));
                EXPECT_LE (harmonic, 3.0) << "knob " << (k == 0 ? 5 : 10);
                EXPECT_NEAR (hz[k] / (harmonic * lfo), 1.0, 0.03)
                    << "knob " << (k == 0 ? 5 : 10) << ", ngspice " << lfo << " Hz";
            }
            break;
        }
        case Check::depthFollowsKnob:
        {
            // A bucket-brigade pedal's depth is the sweep of its delay time, read from the engine's clock
            // after every block of the last two seconds; the others' the swing of the output's envelope.
            const auto model = (std::size_t)row.model;
            const auto& record = player.pedal().getModels()[model];
            double depth[2] {};
            for (int k = 0; k < 2; ++k)
            {
                player.set (row.slot, k == 0 ? 2.0f : 10.0f);
                auto x = chord (4.0);
                if (! record.delay)
                {
                    depth[k] = test::modulationDepth (test::envelope (test::tail (player.play (x), 2.0)));
                    continue;
                }
                double shortest = 1.0, longest = 0.0;
                player.pedal().reset();
                for (std::size_t start = 0; start < x.size(); start += PedalPlayer::blockSize)
                {
                    test::play (player.pedal(), std::span<float> (x.data() + start, PedalPlayer::blockSize));
                    const double hz = player.pedal().getPublishedEngine()->models[model].delay->clockHz;
                    const double seconds = record.delay->stages / (2.0 * hz);
                    if (start >= x.size() / 2)
                    {
                        shortest = std::min (shortest, seconds);
                        longest = std::max (longest, seconds);
                    }
                }
                depth[k] = (longest - shortest) * 1e3;
            }
            std::cout << row.id << (record.delay ? " delay sweep (ms)" : " envelope depth") << " at 2, 10: " << depth[0]
                      << " " << depth[1] << "\n";
            EXPECT_GT (depth[1], 1.5 * depth[0]);
            break;
        }
        case Check::compressorSlope:
        {
            player.set (row.slot, 10.0f);
            double out[2] {};
            for (int k = 0; k < 2; ++k)
            {
                const auto y = player.play (tone (220.0, 1.0, k == 0 ? 0.1 : 1.0));
                out[k] = test::amplitudeAt (test::tail (y, 0.25), 220.0, rate);
            }
            // 0.1 V and 1 V lie above both pedals' thresholds (a soft and a hard pick).
            const double slope = std::log10 (out[1] / out[0]);
            std::cout << row.id << " slope at sustain 10: " << slope << "\n";
            EXPECT_LT (slope, 0.5);
            EXPECT_GT (slope, 0.0);
            break;
        }
        case Check::echoIsTheBucketBrigadeDelay:
        {
            player.set (1, 0.0f); // one echo
            player.set (2, 10.0f);
            double previous = 0.0;
            for (const float knob : { 2.0f, 5.0f, 8.0f })
            {
                player.set (row.slot, knob);
                // A 2 ms burst of 2 kHz at 50 ms, then 0.45 s of silence.
                auto x = std::vector<float> ((std::size_t)(0.5 * rate), 0.0f);
                const auto start = (std::size_t)(0.05 * rate), length = (std::size_t)(0.002 * rate);
                for (std::size_t i = 0; i < length; ++i)
                    x[start + i] = (float)(0.2 * std::sin (std::numbers::pi * (double)i / (double)length)
                                           * std::sin (2.0 * std::numbers::pi * 2000.0 * (double)i / rate));
                const auto y = player.play (x);
                const auto& delay = *player.pedal().getPublishedEngine()->models[(std::size_t)row.model].delay;
                const double bucketSeconds = player.pedal().getModels()[(std::size_t)row.model].delay->stages
                    / (2.0 * delay.clockHz);

                // The lags at which the output correlates best with the burst: the direct sound within
                // 20 ms, the echo after.
                auto correlation = [&] (std::size_t lag)
                {
                    double sum = 0.0;
                    for (std::size_t i = 0; i < length && start + i + lag < y.size(); ++i)
                        sum += (double)x[start + i] * y[start + i + lag];
                    return std::abs (sum);
                };
                const auto split = (std::size_t)(0.02 * rate);
                std::size_t direct = 0, echo = split;
                for (std::size_t lag = 0; start + lag < y.size(); ++lag)
                {
                    auto& best = lag < split ? direct : echo;
                    if (correlation (lag) > correlation (best))
                        best = lag;
                }
                const double echoSeconds = (double)(echo - direct) / rate;
                std::cout << row.id << " delay " << knob << ": echo " << echoSeconds * 1e3 << " ms, bucket brigade "
                          << bucketSeconds * 1e3 << " ms\n";
                // The send and mixer filters shift the echo's correlation peak by their group delay
                // difference, well under a millisecond at 2 kHz.
                EXPECT_NEAR (echoSeconds, bucketSeconds, 1e-3) << "delay " << knob;
                EXPECT_GT (echoSeconds, previous + 0.03) << "the Delay knob lengthens the echo";
                previous = echoSeconds;
            }
            break;
        }
        case Check::octavesBelow:
        {
            const double f = 220.0;
            for (const int octave : { 1, 2 })
            {
                player.set (0, 0.0f);
                player.set (1, octave == 1 ? 10.0f : 0.0f);
                player.set (2, octave == 2 ? 10.0f : 0.0f);
                const auto y = test::tail (player.play (tone (f, 1.0, 0.2)), 0.4);
                const double sub = test::amplitudeAt (y, f / (1 << octave), rate);
                const double other = test::amplitudeAt (y, f / (1 << (3 - octave)), rate);
                const double fundamental = test::amplitudeAt (y, f, rate);
                std::cout << row.id << " oct " << octave << ": f/2 " << (octave == 1 ? sub : other) << ", f/4 "
                          << (octave == 2 ? sub : other) << ", f " << fundamental << "\n";
                // The voice switches the direct signal on and off, so f stays in it beside the octave.
                EXPECT_GT (sub, 0.25 * fundamental) << "oct " << octave;
                EXPECT_GT (sub, 20.0 * other) << "oct " << octave;
            }
            break;
        }
    }
    EXPECT_FALSE (player.pedal().isCircuitTripped());
}

const Row rows[] = {
    { "green-drive", &CircuitPedalModule::overdriveSetup, 0, Check::thdRisesWithGain, 0 },
    { "blues-drive", &CircuitPedalModule::overdriveSetup, 2, Check::thdRisesWithGain, 0 },
    { "clear-drive", &CircuitPedalModule::overdriveSetup, 3, Check::thdRisesWithGain, 0 },
    { "gold-drive", &CircuitPedalModule::overdriveSetup, 1, Check::thdRisesWithGain, 0 },
    { "yellow-drive", &CircuitPedalModule::overdriveSetup, 4, Check::thdRisesWithGain, 0 },
    { "opamp-distortion", &CircuitPedalModule::distortionSetup, 0, Check::thdRisesWithGain, 0 },
    { "orange-distortion", &CircuitPedalModule::distortionSetup, 1, Check::thdRisesWithGain, 0 },
    { "round-fuzz", &CircuitPedalModule::fuzzSetup, 0, Check::thdRisesWithGain, 0 },
    { "mk-fuzz", &CircuitPedalModule::fuzzSetup, 1, Check::thdRisesWithGain, 0 },
    // The treble booster's only knob taps its collector load: an output level, no gain.
    { "pi-fuzz", &CircuitPedalModule::muffSetup, 0, Check::thdRisesWithGain, 0 },
    { "round-fuzz", &CircuitPedalModule::fuzzSetup, 0, Check::guitarVolumeHalvesThd, 0 },
    { "phase-block", &CircuitPedalModule::vintagePhaserSetup, 0, Check::rateFollowsKnob, 0 },
    { "phase-script", &CircuitPedalModule::vintagePhaserSetup, 1, Check::rateFollowsKnob, 0 },
    { "phase-stone", &CircuitPedalModule::vintagePhaserSetup, 2, Check::rateFollowsKnob, 0 },
    { "opto-tremolo", &CircuitPedalModule::tremoloSetup, 0, Check::rateFollowsKnob, 0 },
    { "blue-chorus", &CircuitPedalModule::vintageChorusSetup, 0, Check::rateFollowsKnob, 0 },
    { "violet-flanger", &CircuitPedalModule::vintageFlangerSetup, 0, Check::rateFollowsKnob, 0 },
    { "deep-vibe", &CircuitPedalModule::vintageVibeSetup, 0, Check::rateFollowsKnob, 0 },
    { "opto-tremolo", &CircuitPedalModule::tremoloSetup, 0, Check::depthFollowsKnob, 1 },
    { "blue-chorus", &CircuitPedalModule::vintageChorusSetup, 0, Check::depthFollowsKnob, 1 },
    { "violet-flanger", &CircuitPedalModule::vintageFlangerSetup, 0, Check::depthFollowsKnob, 2 },
    { "deep-vibe", &CircuitPedalModule::vintageVibeSetup, 0, Check::depthFollowsKnob, 1 },
    { "red-comp", &CircuitPedalModule::vintageCompSetup, 0, Check::compressorSlope, 0 },
    { "grey-comp", &CircuitPedalModule::vintageCompSetup, 1, Check::compressorSlope, 0 },
    { "pink-delay", &CircuitPedalModule::vintageDelaySetup, 0, Check::echoIsTheBucketBrigadeDelay, 0 },
    { "brown-octave", &CircuitPedalModule::vintageOctaveSetup, 0, Check::octavesBelow, 0 },
};

INSTANTIATE_TEST_SUITE_P (Table, CircuitPedalSound, ::testing::ValuesIn (rows),
                          [] (const auto& row)
                          {
                              auto name = juce::String (row.param.id).replace ("-", "_");
                              return (name + "_" + juce::String ((int)row.index)).toStdString();
                          });

} // namespace
} // namespace talvik::ampsim
