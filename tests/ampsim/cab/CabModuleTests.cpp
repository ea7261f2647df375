#include "CabHost.h"
#include "DirectConvolution.h"
#include "ampsim/cab/RoomModel.h"
#include "dsp/acoustics/CabinetAcoustics.h"
#include "dsp/filters/Biquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvik::ampsim
{
namespace
{
struct FloatCase
{
    const char* id;
    float minimum, maximum, interval, defaultValue;
};

using StereoRun = std::array<std::vector<float>, 2>;

// Both runs hold the same bytes on both channels over the first `samples` samples.
void expectSameSamples (const std::array<StereoRun, 2>& runs, std::size_t samples)
{
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (runs[0][c].data(), runs[1][c].data(), samples * sizeof (float)), 0) << "channel " << c;
}

// A run that is silent cannot show that two runs agree.
void expectAudible (const std::vector<float>& channel)
{
    float peak = 0.0f;
    for (const float x : channel)
        peak = std::max (peak, std::abs (x));
    EXPECT_GT (peak, 0.01f);
}

TEST (CabModule, HasItsEighteenParametersWithRangesAndDefaults)
{
    juce::ScopedJuceInitialiser_GUI gui;
    CabModule cab (1);
    test::CabHost host { &cab };
    EXPECT_EQ (cab.getInfo().id, "cab2");
    EXPECT_EQ (cab.getInfo().name, "Cab B");
    EXPECT_EQ (host.getParameters().size(), 1 + 18); // the quality choice is the host's

    const FloatCase floats[] = {
        { "cab2.mic1Axis", -1, 1, 0.01f, 0.2f },
        { "cab2.mic1Distance", 0, 60, 0.5f, 3 },
        { "cab2.mic1Angle", 0, 60, 1, 0 },
        { "cab2.mic2Axis", -1, 1, 0.01f, -0.6f },
        { "cab2.mic2Distance", 0, 60, 0.5f, 20 },
        { "cab2.mic2Angle", 0, 60, 1, 0 },
        { "cab2.mix", 0, 100, 1, 30 },
        { "cab2.width", 0, 100, 1, 50 },
        { "cab2.lowCut", 20, 400, 1, 60 },
        { "cab2.highCut", 2000, 20000, 1, 12000 },
        { "cab2.roomMix", 0, 100, 1, 25 },
        { "cab2.roomDistance", 0.5f, 6, 0.1f, 2 },
    };
    for (const auto& c : floats)
    {
        SCOPED_TRACE (c.id);
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (host.state.getParameter (c.id));
        ASSERT_NE (p, nullptr);
        EXPECT_FLOAT_EQ (p->range.start, c.minimum);
        EXPECT_FLOAT_EQ (p->range.end, c.maximum);
        EXPECT_FLOAT_EQ (p->range.interval, c.interval);
        EXPECT_NEAR (p->get(), c.defaultValue, 1e-6f);
    }

    const auto choice = [&host] (const char* id)
    { return dynamic_cast<juce::AudioParameterChoice*> (host.state.getParameter (id)); };
    ASSERT_NE (choice ("cab2.model"), nullptr);
    EXPECT_EQ (choice ("cab2.model")->choices.size(), static_cast<int> (cab.getModels().size()));
    ASSERT_NE (choice ("cab2.speaker"), nullptr);
    EXPECT_EQ (choice ("cab2.speaker")->choices[0], "As built");
    EXPECT_EQ (choice ("cab2.speaker")->choices.size(), static_cast<int> (cab.getSpeakers().size()) + 1);
    ASSERT_NE (choice ("cab2.mic1Type"), nullptr);
    EXPECT_EQ (choice ("cab2.mic1Type")->getIndex(), 0);
    ASSERT_NE (choice ("cab2.mic2Type"), nullptr);
    EXPECT_EQ (choice ("cab2.mic2Type")->getIndex(), std::min (2, static_cast<int> (cab.getMics().size()) - 1));
    ASSERT_NE (choice ("cab2.room"), nullptr);
    EXPECT_EQ (choice ("cab2.room")->choices.size(), 5);
    EXPECT_EQ (choice ("cab2.room")->getIndex(), 0);
    auto* phase = dynamic_cast<juce::AudioParameterBool*> (host.state.getParameter ("cab2.phase"));
    ASSERT_NE (phase, nullptr);
    EXPECT_FALSE (phase->get());
}

// In real time prepare posts the render and returns: the cabinet is silent until the renderer
// thread has loaded the first responses, then plays them from a fresh start.
TEST (CabModule, RealTimeIsSilentAfterEachPrepareUntilTheFirstRenderArrivesThenPlaysIt)
{
    juce::ScopedJuceInitialiser_GUI gui;
    CabModule cab (0);
    test::CabHost host { &cab };
    host.set ("amp.quality", 2.0f);
    const auto input = test::noise (4800, 1);
    // The second prepare matters most: the convolver still holds the responses of the first render.
    std::array<StereoRun, 2> runs;
    for (auto& run : runs)
    {
        cab.prepare (48000.0, 256);
        EXPECT_EQ (cab.getRenderStatus(), "Calculating cabinet and microphones...");
        const auto silent = test::runCab (cab, std::vector<float> (input.begin(), input.begin() + 256), 256);
        for (const auto& channel : silent)
            EXPECT_TRUE (std::ranges::all_of (channel, [] (float x) { return x == 0.0f; }));

        ASSERT_TRUE (cab.waitUntilRendered (20000));
        EXPECT_EQ (cab.getRenderStatus(), "Cabinet calculated");
        run = test::runCab (cab, input, 256);
    }
    expectAudible (runs[0][0]);
    // What plays once the render arrived does not depend on when it arrived.
    expectSameSamples (runs, input.size());
}

// The renderer takes the first responses after a prepare in itself, so the audio thread's first
// block with them clears nothing; it plays what a reset before it would have played.
TEST (CabModule, TheFirstBlockAfterTheRenderArrivesIsAnOrdinaryBlock)
{
    juce::ScopedJuceInitialiser_GUI gui;
    CabModule cab (0);
    test::CabHost host { &cab };
    host.set ("cab.room", 2.0f);
    host.set ("amp.quality", 0.0f);
    const auto input = test::noise (2400, 7);
    std::array<StereoRun, 2> runs;
    for (std::size_t r = 0; r < 2; ++r)
    {
        cab.prepare (48000.0, 128);
        ASSERT_TRUE (cab.waitUntilRendered (20000));
        if (r == 1)
            cab.reset(); // the reference: waiting responses taken in on the audio thread
        const int clears = cab.getConvolverClears();
        runs[r] = test::runCab (cab, std::vector<float> (input.begin(), input.begin() + 128), 128);
        if (r == 0)
        {
            EXPECT_EQ (cab.getConvolverClears(), clears);
        }
        const auto rest = test::runCab (cab, std::vector<float> (input.begin() + 128, input.end()), 128);
        for (std::size_t c = 0; c < 2; ++c)
            runs[r][c].insert (runs[r][c].end(), rest[c].begin(), rest[c].end());
    }
    expectAudible (runs[0][0]);
    expectSameSamples (runs, input.size());
}

// A second render finished before the first block still plays at once, not faded in from the
// first: the same samples as a prepare that rendered the second settings only.
TEST (CabModule, ARenderOvertakingTheFirstBeforeAnyBlockPlaysAtOnce)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto input = test::noise (4800, 9);
    std::array<StereoRun, 2> runs;
    for (std::size_t r = 0; r < 2; ++r)
    {
        CabModule cab (0);
        test::CabHost host { &cab };
        host.set ("amp.quality", 0.0f);
        if (r == 1)
            host.set ("cab.mic1Axis", -0.8f);
        cab.prepare (48000.0, 128);
        ASSERT_TRUE (cab.waitUntilRendered (20000));
        if (r == 0)
        {
            host.set ("cab.mic1Axis", -0.8f);
            ASSERT_TRUE (cab.waitUntilRendered (20000));
            ASSERT_EQ (cab.getRenderCounts().mic1, 2);
        }
        runs[r] = test::runCab (cab, input, 128);
    }
    expectSameSamples (runs, input.size());
}

TEST (CabModule, OfflinePlaysFromTheFirstBlockAndIsByteIdenticalAcrossRuns)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto input = test::noise (2048, 3);
    std::array<StereoRun, 2> runs;
    for (auto& run : runs)
    {
        CabModule cab (0);
        test::CabHost host { &cab };
        host.set ("cab.room", 2.0f);
        cab.setNonRealtime (true);
        cab.prepare (44100.0, 512);
        run = test::runCab (cab, input, 512);
    }
    float firstBlockPeak = 0.0f;
    for (std::size_t i = 0; i < 512; ++i)
        firstBlockPeak = std::max (firstBlockPeak, std::abs (runs[0][0][i]));
    EXPECT_GT (firstBlockPeak, 0.01f);
    expectSameSamples (runs, input.size());
}

TEST (CabModule, DefaultsMixTheTwoMicrophonesAsSpecifiedBeforeTheFilters)
{
    juce::ScopedJuceInitialiser_GUI gui;
    CabModule cab (0);
    test::CabHost host { &cab };
    cab.setNonRealtime (true);
    constexpr double rate = 44100.0;
    cab.prepare (rate, 512);
    const auto input = test::noise (3000, 4);
    const auto out = test::runCab (cab, input, 512);

    // The two responses, rendered directly from the records the defaults choose.
    const auto request = cab.currentRequest();
    const auto& speaker = cab.getSpeakers()[static_cast<std::size_t> (request.speaker)].speaker;
    const dsp::acoustics::CabinetAcoustics acoustics (speaker, cab.getModels()[0].cabinet, RoomModel::all()[0].room);
    const auto settings = CabModule::settingsFor (request);
    std::array<std::vector<double>, 2> mic;
    for (std::size_t i = 0; i < 2; ++i)
    {
        const auto& setting = request.mics[i];
        dsp::acoustics::MicPlacement placement;
        placement.offset = static_cast<double> (setting.axis) * speaker.coneRadius;
        placement.distance = static_cast<double> (setting.distance) * 0.01;
        placement.angle = static_cast<double> (setting.angle);
        mic[i] = test::convolve (
            input,
            acoustics.renderCloseMic (cab.getMics()[static_cast<std::size_t> (setting.type)].mic, placement, settings));
    }
    std::array<std::vector<float>, 2> expected { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        expected[0][n] = static_cast<float> (0.7 * mic[0][n] + 0.15 * mic[1][n]);
        expected[1][n] = static_cast<float> (0.35 * mic[0][n] + 0.3 * mic[1][n]);
    }
    float peak = 0.0f;
    for (std::size_t c = 0; c < 2; ++c)
    {
        auto high = dsp::filters::Biquad::highPass (60.0, rate);
        auto low = dsp::filters::Biquad::lowPass (12000.0, rate);
        high.process (expected[c].data(), static_cast<int> (input.size()));
        low.process (expected[c].data(), static_cast<int> (input.size()));
        for (float x : expected[c])
            peak = std::max (peak, std::abs (x));
    }
    // Float FFTs of 2 x 512 points and a response of 8192 taps: rounding stays near 1e-6 of the
    // peak; 1e-4 still catches a gain that is off by a step of the mix (0.05 or more).
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t n = 0; n < input.size(); ++n)
            ASSERT_NEAR (out[c][n], expected[c][n], 1e-4f * peak) << "channel " << c << " sample " << n;
}

TEST (CabModule, RendersOnlyWhatChanged)
{
    juce::ScopedJuceInitialiser_GUI gui;
    CabModule cab (0);
    test::CabHost host { &cab };
    host.set ("amp.quality", 0.0f);
    cab.prepare (48000.0, 256);
    ASSERT_TRUE (cab.waitUntilRendered (20000));
    const auto counts = [&cab]
    {
        const auto c = cab.getRenderCounts();
        return std::array<int, 3> { c.mic1, c.mic2, c.roomPair };
    };
    EXPECT_EQ (counts(), (std::array<int, 3> { 1, 1, 0 }));

    host.set ("cab.mic2Distance", 10.0f);
    ASSERT_TRUE (cab.waitUntilRendered (20000));
    EXPECT_EQ (counts(), (std::array<int, 3> { 1, 2, 0 }));

    host.set ("cab.room", 1.0f); // a new room renders everything
    ASSERT_TRUE (cab.waitUntilRendered (20000));
    EXPECT_EQ (counts(), (std::array<int, 3> { 2, 3, 1 }));

    host.set ("cab.roomDistance", 3.0f);
    ASSERT_TRUE (cab.waitUntilRendered (20000));
    EXPECT_EQ (counts(), (std::array<int, 3> { 2, 3, 2 }));

    ASSERT_TRUE (cab.waitUntilRendered (20000)); // nothing changed: nothing renders
    EXPECT_EQ (counts(), (std::array<int, 3> { 2, 3, 2 }));
}

TEST (CabModule, RoundsTheAmpRatioToStepsOfFiveHundredths)
{
    juce::ScopedJuceInitialiser_GUI gui;
    CabModule cab (0);
    test::CabHost host { &cab };
    host.set ("amp.quality", 0.0f);
    double ratio = 0.874;
    cab.setSourceImpedance ([&ratio] { return ratio; });
    cab.prepare (48000.0, 256);
    ASSERT_TRUE (cab.waitUntilRendered (20000));
    EXPECT_EQ (cab.currentRequest().sourceImpedance, 0.85f);
    EXPECT_EQ (cab.getRenderCounts().mic1, 1);

    ratio = 0.86; // still 0.85: no render
    ASSERT_TRUE (cab.waitUntilRendered (20000));
    EXPECT_EQ (cab.getRenderCounts().mic1, 1);

    ratio = 0.876;
    EXPECT_EQ (cab.currentRequest().sourceImpedance, 0.9f);
    ASSERT_TRUE (cab.waitUntilRendered (20000));
    EXPECT_EQ (cab.getRenderCounts().mic1, 2);

    ratio = std::nan ("");
    EXPECT_EQ (cab.currentRequest().sourceImpedance, 0.0f);
}

} // namespace
} // namespace talvik::ampsim

namespace talvik::ampsim
{
namespace
{
// A prepare or a destruction in the middle of a render aborts it: the aborted render counts as
// neither done nor installed, and the request that follows plays.
TEST (CabModule, PrepareAndDestructionAbortARenderUnderWay)
{
    juce::ScopedJuceInitialiser_GUI gui;
    {
        CabModule cab (0);
        test::CabHost host { &cab };
        host.set ("amp.quality", 2.0f);
        host.set ("cab.room", 4.0f);
        cab.prepare (48000.0, 256);
        cab.prepare (44100.0, 256);
        ASSERT_TRUE (cab.waitUntilRendered (20000));
        EXPECT_EQ (cab.currentRequest().sampleRate, 44100.0);
        const auto out = test::runCab (cab, test::noise (4410, 6), 256);
        float peak = 0.0f;
        for (float x : out[0])
            peak = std::max (peak, std::abs (x));
        EXPECT_GT (peak, 0.01f);
        cab.prepare (48000.0, 256); // destroyed with this render under way
    }
}
} // namespace
} // namespace talvik::ampsim

namespace talvik::ampsim
{
namespace
{
std::array<std::vector<float>, 2> offlineRun (std::initializer_list<std::pair<const char*, float>> settings,
                                              const std::vector<float>& input)
{
    CabModule cab (0);
    test::CabHost host { &cab };
    for (const auto& [id, value] : settings)
        host.set (id, value);
    cab.setNonRealtime (true);
    cab.prepare (44100.0, 512);
    return test::runCab (cab, input, 512);
}

TEST (CabModule, MixWidthAndPhaseEdgeSettings)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto input = test::noise (2048, 7);

    // Mix 0 and width 100: microphone 1 alone on the left, nothing on the right.
    const auto apart = offlineRun ({ { "cab.mix", 0.0f }, { "cab.width", 100.0f } }, input);
    EXPECT_GT (*std::ranges::max_element (apart[0]), 0.01f);
    for (float x : apart[1])
        ASSERT_EQ (x, 0.0f);

    // Mix 100 and width 0: microphone 2 alone on both sides; the phase switch negates it exactly.
    const auto upright = offlineRun ({ { "cab.mix", 100.0f }, { "cab.width", 0.0f } }, input);
    const auto inverted = offlineRun ({ { "cab.mix", 100.0f }, { "cab.width", 0.0f }, { "cab.phase", 1.0f } }, input);
    EXPECT_GT (*std::ranges::max_element (upright[0]), 0.01f);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t n = 0; n < input.size(); ++n)
            ASSERT_EQ (inverted[c][n], -upright[c][n]);
}

TEST (CabModule, AMixChangeRampsAcrossTheBlock)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto input = test::noise (2048, 8);
    std::array<StereoRun, 2> runs;
    for (std::size_t run = 0; run < 2; ++run)
    {
        CabModule cab (0);
        test::CabHost host { &cab };
        cab.setNonRealtime (true);
        cab.prepare (44100.0, 512);
        runs[run] = test::runCab (cab, std::span (input).first (1024), 512);
        if (run == 1)
            host.state.getRawParameterValue ("cab.mix")->store (100.0f);
        const auto rest = test::runCab (cab, std::span (input).subspan (1024), 512);
        for (std::size_t c = 0; c < 2; ++c)
            runs[run][c].insert (runs[run][c].end(), rest[c].begin(), rest[c].end());
    }
    // The difference starts near nothing and grows across the block; a step would start at full size.
    const auto rms = [&runs] (std::size_t from)
    {
        double sum = 0.0;
        for (std::size_t n = from; n < from + 16; ++n)
            sum += std::pow (static_cast<double> (runs[1][0][n] - runs[0][0][n]), 2.0);
        return std::sqrt (sum / 16.0);
    };
    EXPECT_LT (rms (1024), 0.1 * rms (1024 + 512 - 16));
    EXPECT_GT (rms (1024 + 512 - 16), 0.0);
}
} // namespace
} // namespace talvik::ampsim
