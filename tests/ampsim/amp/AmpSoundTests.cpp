#include "ampsim/amp/AmpModule.h"
#include "ampsim/amp/PowerStageBackends.h"

#include "AmpHost.h"
#include "TestDesigns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

using namespace talvik::ampsim;

namespace
{
constexpr double soundRate = 48000.0;
// 12000 samples hold whole periods of every test frequency below (220 Hz: 55 periods).
constexpr std::size_t window = 12000;
constexpr std::size_t settle = 24000;
// 100 mV peak at 1 V full scale: a single-coil pickup played firmly.
constexpr double guitarLevel = 0.1;

struct Player
{
    Player (const AmpModel& design, int backend)
    {
        amp.setCustomModel (design);
        host.set ("amp.model", float (amp.getCustomModelIndex()));
        host.set ("amp.powerEngine", float (backend));
    }

    // The settled output of a sine, after a fresh prepare so that nothing of a previous run stays.
    std::vector<float> play (double hz, double amplitude, std::size_t settling = settle)
    {
        amp.prepare (soundRate, 128);
        auto x = test::sine (hz, soundRate, settling + window, amplitude);
        test::run (amp, x, 128);
        return { x.begin() + static_cast<std::ptrdiff_t> (settling), x.end() };
    }

    double levelDb (double hz, double amplitude)
    {
        const auto y = play (hz, amplitude);
        return 20.0 * std::log10 (test::amplitudeAt (y, hz, soundRate) / amplitude);
    }

    AmpModule amp { 0 };
    test::AmpHost host { &amp };
};

// The level (dB re the input) of a tone at an input small enough that the whole chain is
// linear at it (THD below 0.1 %); false when no input above the float noise is.
bool linearLevelDb (Player& player, double hz, double& levelDb)
{
    // Coupling capacitors and tone stack settle within 0.2 s.
    double amplitude = 1.0e-3;
    auto y = player.play (hz, amplitude, 9600);
    while (amplitude > 1.0e-7 && test::thd (y, hz, soundRate) > 1.0e-3)
    {
        amplitude *= 0.1;
        y = player.play (hz, amplitude, 9600);
    }
    levelDb = 20.0 * std::log10 (test::amplitudeAt (y, hz, soundRate) / amplitude);
    return test::thd (y, hz, soundRate) <= 1.0e-3;
}

std::string label (const AmpModel& design, int channel, int backend)
{
    return (design.id + " ch" + juce::String (channel) + " " + PowerStageBackends::all()[std::size_t (backend)].id)
        .toStdString();
}
} // namespace

TEST (AmpSound, DistortionRisesWithGainAndMatchesTheDesignsCharacter)
{
    const float gains[] = { 1.0f, 2.0f, 3.0f, 5.0f, 7.0f, 10.0f };
    for (const auto& [design, character] : test::designsUnderTest())
        for (int backend = 0; backend < 2; ++backend)
        {
            double highestAtSeven = 0.0;
            for (int channel = 0; channel < int (design.channels.size()); ++channel)
            {
                Player player (design, backend);
                player.host.set ("amp.channel", float (channel));
                std::vector<double> distortion;
                for (const float gain : gains)
                {
                    player.host.set ("amp.gain", gain);
                    const auto y = player.play (220.0, guitarLevel);
                    distortion.push_back (test::thd (y, 220.0, soundRate));
                }
                const auto name = label (design, channel, backend);
                // Below 1 % the power stage's crossover distortion leads, and it falls as the
                // level rises, as in a real push-pull amp. Above it the stages saturate and the
                // harmonic mix reshapes (clipping grows more symmetric, trading even for odd
                // harmonics), so the figure may dip a little between neighbouring settings;
                // 15 % of it is allowed, no more.
                for (std::size_t k = 1; k < distortion.size(); ++k)
                {
                    if (distortion[k - 1] > 0.01)
                    {
                        EXPECT_GE (distortion[k], 0.85 * distortion[k - 1]) << name << " gain " << gains[k];
                    }
                }
                EXPECT_GT (distortion.back(), distortion.front()) << name;
                if (character == test::Character::clean && channel == 0)
                {
                    EXPECT_LT (distortion[1], 0.01) << name << ": clean at gain 2";
                }
                highestAtSeven = std::max (highestAtSeven, distortion[4]);
            }
            if (character == test::Character::highGain)
            {
                EXPECT_GT (highestAtSeven, 0.10) << label (design, 0, backend) << ": high gain at 7";
            }
        }
}

TEST (AmpSound, ToneControlsMoveTheResponseAsTheToneStackDoes)
{
    struct Knob
    {
        const char* id;
        double hz;
    };
    // Each knob at the frequency where it acts most: bass low, mid in the scoop, treble high.
    // Each frequency fits the measuring window a whole number of times.
    const Knob knobs[] = {
        { "amp.bass", 80.0 }, { "amp.mid", 500.0 }, { "amp.treble", 4000.0 }, { "amp.bass", 1000.0 }
    };
    // Every other channel is checked: these have no tone section, so their knobs have nothing to move.
    const std::map<std::string, const char*> exceptions {
        { "class-a-30 ch1 legacy", "the normal channel of the design has no tone controls" },
        { "test-lead ch1 legacy", "the raw channel of the test design has no tone stack" },
    };

    std::set<std::string> seenExceptions;
    for (auto [design, character] : test::designsUnderTest())
        for (int channel = 0; channel < int (design.channels.size()); ++channel)
        {
            // The push-pull crossover dead band bends the smallest signals, and supply sag
            // compresses slowly without adding harmonics, where a THD figure cannot see it;
            // without both the chain is linear once the level is low enough.
            design.powerAmp.crossoverVolts = 0.0;
            design.powerAmp.sagAmount = 0.0;
            const auto& ch = design.channels[std::size_t (channel)];
            const auto name = label (design, channel, 0);
            if (const auto exception = exceptions.find (name); exception != exceptions.end())
            {
                EXPECT_FALSE (ch.hasToneStack) << name << " has a tone stack now, though " << exception->second;
                seenExceptions.insert (name);
                continue;
            }
            ASSERT_TRUE (ch.hasToneStack) << name << ": a channel without a tone section belongs to the exceptions";

            Player player (design, 0);
            player.host.set ("amp.channel", float (channel));
            player.host.set ("amp.gain", 1.0f);

            for (const auto& k : knobs)
            {
                const juce::String knob (k.id);
                if ((knob == "amp.mid" && ! design.hasMid) || (knob == "amp.bass" && ! design.hasBass)
                    || (knob == "amp.treble" && ! design.hasTreble))
                    continue;
                double measured[2], expected[2];
                bool linear = true;
                for (int setting = 0; setting < 2; ++setting)
                {
                    for (const char* id : { "amp.bass", "amp.mid", "amp.treble" })
                        player.host.set (id, 5.0f);
                    player.host.set (k.id, setting == 0 ? 0.0f : 10.0f);

                    // Linear, so that the difference of two settings is the tone section's alone.
                    linear = linearLevelDb (player, k.hz, measured[setting]) && linear;

                    // The channel's own tone section at the same pot positions. Without a mid
                    // control the stack's middle resistor plays at its full value.
                    const double innerRate = player.amp.getPublishedEngine()->innerRate;
                    const float bass = knob == "amp.bass" ? float (setting) : 0.5f;
                    const float mid = knob == "amp.mid" ? float (setting) : design.hasMid ? 0.5f : 1.0f;
                    const float treble = knob == "amp.treble" ? float (setting) : 0.5f;
                    if (ch.toneNetwork.has_value())
                    {
                        // A passive network in place of the stack: its pots carry their own laws.
                        // Its analog response at the frequency the bilinear transform maps here.
                        talvik::dsp::filters::PassiveNetwork network;
                        network.prepare (innerRate, *ch.toneNetwork);
                        const std::array<float, 3> controls { bass, mid, treble };
                        network.setControls (controls);
                        const double warped = innerRate / std::numbers::pi
                            * std::tan (std::numbers::pi * k.hz / innerRate);
                        expected[setting] = network.analogMagnitudeDb (warped);
                    }
                    else
                    {
                        // Bass on the audio law.
                        talvik::dsp::filters::ToneStack stack;
                        stack.prepare (innerRate, ch.toneStack);
                        stack.setControls ((std::pow (81.0f, bass) - 1.0f) / 80.0f, mid, treble);
                        expected[setting] = stack.magnitudeDb (k.hz);
                    }
                }
                EXPECT_TRUE (linear) << name << " " << k.id << " at " << k.hz << " Hz: no linear level";
                // 0.2 dB: the leakage of the single-bin measurement over 12000 samples and
                // what remains of the stages' curvature below 0.1 % THD.
                EXPECT_NEAR (measured[1] - measured[0], expected[1] - expected[0], 0.2)
                    << name << " " << k.id << " at " << k.hz << " Hz";
            }
        }
    for (const auto& exception : exceptions)
        EXPECT_TRUE (seenExceptions.contains (exception.first)) << exception.first << " is gone: drop it";
}

TEST (AmpSound, WithoutAMidControlTheStackPlaysItsFixedMiddleResistor)
{
    // Without a mid pot the stack's middle part is a fixed resistor from the bass pot to ground;
    // the closed form with the pot at its top (m = 1) is exactly that circuit. Through the chain
    // it shows as the level with the tone stack against the same channel without a tone section.
    const auto all = test::designsUnderTest();
    for (const char* id : { "blackface-deluxe", "class-a-15", "class-a-30" })
    {
        const auto found = std::find_if (all.begin(), all.end(), [id] (auto& d) { return d.design.id == id; });
        ASSERT_NE (found, all.end()) << id;
        auto design = found->design;
        ASSERT_FALSE (design.hasMid) << id;
        design.powerAmp.crossoverVolts = 0.0;
        design.powerAmp.sagAmount = 0.0;
        const auto channel = static_cast<std::size_t> (std::distance (
            design.channels.begin(),
            std::find_if (design.channels.begin(), design.channels.end(), [] (auto& c) { return c.hasToneStack; })));
        ASSERT_LT (channel, design.channels.size()) << id;
        auto bare = design;
        bare.channels[channel].hasToneStack = false;

        Player with (design, 0), without (bare, 0);
        for (auto* player : { &with, &without })
        {
            player->host.set ("amp.channel", float (channel));
            player->host.set ("amp.gain", 1.0f);
            player->host.set ("amp.bass", 3.0f);
            player->host.set ("amp.treble", 7.0f);
            // The mid dial must not matter without a mid control.
            player->host.set ("amp.mid", 2.0f);
        }
        with.amp.prepare (soundRate, 128);
        talvik::dsp::filters::ToneStack stack;
        stack.prepare (with.amp.getPublishedEngine()->innerRate, design.channels[channel].toneStack);
        stack.setControls ((std::pow (81.0f, 0.3f) - 1.0f) / 80.0f, 1.0f, 0.7f);

        // The stack's response against 1 kHz, so that what differs between the two paths besides
        // the stack drops out: the grid after a stack between stages has its coupling network
        // replaced by the stack's (0.11 dB of level on one design). From 240 Hz up the 20 Hz
        // coupling corners of both paths are alike. Each frequency fits the measuring window a
        // whole number of times.
        const auto response = [&] (double hz)
        {
            double withDb = 0.0, withoutDb = 0.0;
            EXPECT_TRUE (linearLevelDb (with, hz, withDb)) << id << " at " << hz << " Hz";
            EXPECT_TRUE (linearLevelDb (without, hz, withoutDb)) << id << " at " << hz << " Hz";
            return withDb - withoutDb;
        };
        const double reference = response (1000.0);
        for (const double hz : { 240.0, 500.0, 3000.0 })
        {
            // 0.05 dB: whole periods leave no leakage in the single bin, and below 0.1 % THD a
            // stage's curvature compresses the fundamental by at most about three times that
            // (0.03 dB). Half the pot's value (m = 0.5) is 0.12 to 1.05 dB off here.
            EXPECT_NEAR (response (hz) - reference, stack.magnitudeDb (hz) - stack.magnitudeDb (1000.0), 0.05)
                << id << " at " << hz << " Hz";
        }
    }
}

TEST (AmpSound, MasterAndPresenceAct)
{
    int presenceChecked = 0;
    for (const auto& [design, character] : test::designsUnderTest())
        for (int backend = 0; backend < 2; ++backend)
        {
            const auto name = label (design, 0, backend);
            Player player (design, backend);
            player.host.set ("amp.gain", 3.0f);
            if (design.hasMaster)
            {
                player.host.set ("amp.master", 2.0f);
                const double low = player.levelDb (220.0, guitarLevel);
                player.host.set ("amp.master", 8.0f);
                const double high = player.levelDb (220.0, guitarLevel);
                EXPECT_GT (high - low, 3.0) << name << ": master";
            }
            if (design.hasPresence)
            {
                // Presence lifts the highs against the mids; measured where the chain is
                // linear, so that no stage's clipping flattens the difference.
                player.host.set ("amp.gain", 1.0f);
                double tilt[2], high = 0.0, mid = 0.0;
                bool linear = true;
                for (int setting = 0; setting < 2; ++setting)
                {
                    player.host.set ("amp.presence", setting == 0 ? 0.0f : 10.0f);
                    linear = linearLevelDb (player, 4000.0, high) && linearLevelDb (player, 400.0, mid) && linear;
                    tilt[setting] = high - mid;
                }
                if (linear)
                {
                    EXPECT_GT (tilt[1] - tilt[0], 2.0) << name << ": presence";
                }
                presenceChecked += linear ? 1 : 0;
            }
        }
    EXPECT_GE (presenceChecked, 4);
}
