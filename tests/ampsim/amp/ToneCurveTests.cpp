#include "ampsim/amp/AmpModule.h"
#include "dsp/filters/PassiveNetwork.h"
#include "dsp/filters/ToneStack.h"
#include "plugins/ui/Theme.h"
#include "tests/ampsim/amp/AmpHost.h"
#include "tests/ampsim/amp/TestDesigns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using talvik::ampsim::AmpModel;
using talvik::ampsim::AmpModule;
namespace test = talvik::ampsim::test;
namespace filters = talvik::dsp::filters;

namespace
{
struct Knobs
{
    float bass, mid, treble;
};
constexpr Knobs settings[] = { { 0, 0, 0 }, { 10, 10, 10 }, { 2, 7, 4 }, { 5, 5, 5 }, { 9, 1, 8 } };
constexpr float frequencies[] = { 40.0f, 250.0f, 1000.0f, 3500.0f, 12000.0f };

struct ToneCurveTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    AmpModule amp { 0 };
    test::AmpHost host { &amp };

    void select (int model, int channel, const Knobs& k)
    {
        host.set ("amp.model", (float)model);
        host.set ("amp.channel", (float)channel);
        host.set ("amp.bass", k.bass);
        host.set ("amp.mid", k.mid);
        host.set ("amp.treble", k.treble);
        // A new engine is published once the audio side let go of the one retired before it.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            amp.updateOnMessageThread();
            std::vector<float> silence (256, 0.0f);
            test::run (amp, silence, 256);
        }
    }
};

// The tone circuit's own analog response, computed here from the design's parts: the closed form
// with the bass pot's audio taper (Yeh and Smith 2006), or the passive network's nodal solution.
double expectedDb (const AmpModel& model, const AmpModel::Channel& channel, const Knobs& k, double hz)
{
    const double mid = model.hasMid ? k.mid * 0.1 : 1.0; // no mid pot: the fixed resistor in full
    if (channel.toneNetwork)
    {
        filters::PassiveNetwork network;
        network.prepare (48000.0, *channel.toneNetwork);
        const std::array<float, 3> controls { k.bass * 0.1f, (float)mid, k.treble * 0.1f };
        network.setControls (controls);
        return network.analogMagnitudeDb (hz);
    }
    const double bass = (std::pow (81.0, std::clamp (k.bass * 0.1, 0.0, 1.0)) - 1.0) / 80.0;
    return filters::ToneStack::analogMagnitudeDb (
        filters::ToneStack::makeAnalog (channel.toneStack, bass, mid, k.treble * 0.1), hz);
}

TEST_F (ToneCurveTest, EqualsTheToneCircuitOfEveryDesignAndChannel)
{
    amp.prepare (48000.0, 256);
    int networks = 0;
    for (int m = 0; m < amp.getCustomModelIndex(); ++m)
    {
        const auto& model = amp.getModels()[(size_t)m];
        for (int c = 0; c < (int)model.channels.size(); ++c)
        {
            const auto& channel = model.channels[(size_t)c];
            networks += channel.toneNetwork ? 1 : 0;
            for (const auto& k : settings)
            {
                select (m, c, k);
                ASSERT_EQ (amp.getPublishedEngine()->channelIndex, c) << model.id << " " << k.bass;
                for (float hz : frequencies)
                {
                    const double expected = channel.hasToneStack ? expectedDb (model, channel, k, hz) : -10.0;
                    // float result of a double evaluation: 1e-4 dB is far above float rounding of the dB value.
                    EXPECT_NEAR (amp.getToneStackMagnitudeDb (hz), expected, 1e-3)
                        << model.id << " channel " << c << " at " << hz << " Hz, bass " << k.bass;
                }
            }
        }
    }
    EXPECT_GT (networks, 0) << "the passive-network path is covered";
}

TEST_F (ToneCurveTest, MatchesNgspiceOfEveryDesignsOwnToneCircuit)
{
    // tools/reference/tone_filters_reference.py: ngspice `.ac` of each design's tone circuit built
    // from its record, at the amp's knob laws. ngspice prints 15 digits and the curve is a float
    // dB value (about 1e-5 dB of rounding): 0.01 dB leaves room only for a wrong part, taper or
    // topology, each of which moves the response by far more somewhere on the table.
    const auto fixture = juce::File (PELLARO_TEST_DATA_DIR).getChildFile ("filters/amp_tone_stacks_reference.txt");
    juce::StringArray lines;
    fixture.readLines (lines);
    ASSERT_GT (lines.size(), 100) << fixture.getFullPathName();

    amp.prepare (48000.0, 256);
    const auto indexOf = [this] (const juce::String& id)
    {
        for (int m = 0; m < amp.getCustomModelIndex(); ++m)
            if (amp.getModels()[(size_t)m].id == id)
                return m;
        return -1;
    };
    int model = -1, channel = 0, points = 0;
    std::set<juce::String> designs;
    juce::String where;
    for (const auto& line : lines)
    {
        const auto t = juce::StringArray::fromTokens (line, " ", {});
        if (t[0] == "design")
        {
            model = indexOf (t[1]);
            channel = t[2].getIntValue();
            ASSERT_GE (model, 0) << t[1];
            designs.insert (t[1]);
        }
        else if (t[0] == "knobs")
        {
            const Knobs k { t[1].getFloatValue(), t[2].getFloatValue(), t[3].getFloatValue() };
            select (model, channel, k);
            ASSERT_EQ (amp.getPublishedEngine()->channelIndex, channel);
            where = amp.getModels()[(size_t)model].id + " channel " + juce::String (channel) + " knobs " + t[1] + "/"
                + t[2] + "/" + t[3];
        }
        else if (t[0] == "point")
        {
            ++points;
            const float hz = t[1].getFloatValue();
            EXPECT_NEAR (amp.getToneStackMagnitudeDb (hz), t[2].getDoubleValue(), 0.01)
                << where << " at " << hz << " Hz";
        }
    }
    EXPECT_EQ ((int)designs.size(), amp.getCustomModelIndex()) << "every built-in design is in the fixture";
    EXPECT_GT (points, 3000);
}

TEST_F (ToneCurveTest, AChannelWithoutToneStackIsFlatAtMinusTen)
{
    amp.setCustomModel (test::highGainTestDesign());
    amp.prepare (48000.0, 256);
    select (amp.getCustomModelIndex(), 1, { 10, 0, 3 });
    ASSERT_FALSE (amp.getPlayingModel (amp.getCustomModelIndex()).channels[1].hasToneStack);
    for (float hz : frequencies)
        EXPECT_FLOAT_EQ (amp.getToneStackMagnitudeDb (hz), -10.0f);
}

TEST_F (ToneCurveTest, ChangesAsMuchAsTheAmpOutputDoes)
{
    // Small signal, low gain: the chain around the stack is linear, so a knob change moves the
    // output at each frequency by exactly the stack's change. 0.3 dB covers the measurement's
    // window leakage and the oversampler's passband ripple.
    amp.setCustomModel (test::cleanTestDesign());
    const auto level = [&] (const Knobs& k, double hz)
    {
        select (amp.getCustomModelIndex(), 0, k);
        host.set ("amp.gain", 2.0f);
        host.set ("amp.master", 3.0f);
        amp.prepare (48000.0, 256);
        auto x = test::sine (hz, 48000.0, 48000, 0.002);
        test::run (amp, x, 256);
        return 20.0 * std::log10 (test::amplitudeAt (std::span<const float> (x).subspan (24000), hz, 48000.0));
    };
    const Knobs a { 5, 5, 5 }, b { 9, 2, 8 };
    for (double hz : { 100.0, 1000.0, 4000.0 })
    {
        const double measured = level (b, hz) - level (a, hz);
        select (amp.getCustomModelIndex(), 0, b);
        const double curveB = amp.getToneStackMagnitudeDb ((float)hz);
        select (amp.getCustomModelIndex(), 0, a);
        const double curveA = amp.getToneStackMagnitudeDb ((float)hz);
        EXPECT_NEAR (measured, curveB - curveA, 0.3) << hz << " Hz";
    }
}

TEST_F (ToneCurveTest, ThePanelPlotsTheCurveInTheSoloColourAtItsLevel)
{
    amp.setCustomModel (test::cleanTestDesign());
    amp.prepare (48000.0, 256);
    select (amp.getCustomModelIndex(), 0, { 7, 3, 6 });
    auto scene = amp.describe().sections[0].component();
    scene->setSize (600, 140);

    // The column of 1 kHz on 30 Hz .. 16 kHz and the row of its level on -36 .. +6 dB.
    const int column = (int)std::floor (600.0 * std::log (1000.0 / 30.0) / std::log (16000.0 / 30.0));
    const double hz = 30.0 * std::pow (16000.0 / 30.0, column / 600.0);
    const double db = amp.getToneStackMagnitudeDb ((float)hz);
    const double row = 140.0 - 140.0 * (db + 36.0) / 42.0;

    const auto image = scene->createComponentSnapshot (scene->getLocalBounds());
    int best = -1;
    float bestScore = 1.0e9f;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto p = image.getPixelAt (column, y);
        const auto solo = talvik::plugins::ui::theme::solo;
        const float score = std::abs (p.getFloatRed() - solo.getFloatRed())
            + std::abs (p.getFloatGreen() - solo.getFloatGreen()) + std::abs (p.getFloatBlue() - solo.getFloatBlue())
            + (1.0f - p.getFloatAlpha());
        if (score < bestScore)
        {
            bestScore = score;
            best = y;
        }
    }
    EXPECT_LT (bestScore, 0.05f) << "the line is drawn in #f5a623";
    EXPECT_NEAR (best + 0.5, row, 1.0);
}

} // namespace
