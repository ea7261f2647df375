/*
 * Runs the cab-ir tool in-process and checks its exit status, its two text streams and the WAV
 * file it leaves in the scratch folder. Each test passes command-line arguments to the base
 * fixture's run, then reads the written file back into a float buffer and compares channels by
 * energy, by sample or by length. Channels 0 and 1 hold the two mics, 2 and 3 the room. The tests
 * cover refused arguments, a failed write, the effect of settings and the growth of the response
 * with quality.
 */
#include "tools/cab-ir/CabIrWriter.h"

#include "tests/plugins/TestEnvironment.h"
#include "tests/tools/ToolTest.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sstream>

using talvik::tools::CabIrWriter;

namespace
{
struct CabIrTest : talvik::test::ToolTest<CabIrWriter>
{
    // Gives a buffer without channels or samples when the file can't be opened as WAV, and then
    // leaves rate untouched; callers notice through their channel count or length checks.
    juce::AudioBuffer<float> read (const std::string& file, double* rate = nullptr)
    {
        juce::WavAudioFormat wav;
        // The released stream passes to the reader, which deletes it; the true flag has it deleted
        // as well when opening fails.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (juce::File (file).createInputStream().release(), true));
        if (reader == nullptr)
            return {};
        if (rate != nullptr)
            *rate = reader->sampleRate;
        juce::AudioBuffer<float> buffer ((int)reader->numChannels, (int)reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    // Sums squares in double, where even the smallest float's square stays above zero, so a result
    // of exactly 0.0 means every sample is zero.
    static double energy (const juce::AudioBuffer<float>& buffer, int channel)
    {
        double sum = 0.0;
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            sum += double (buffer.getSample (channel, s)) * buffer.getSample (channel, s);
        return sum;
    }

    // Also true for an empty buffer, so it needs a check of the size beside it.
    static bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int s = 0; s < buffer.getNumSamples(); ++s)
                if (! std::isfinite (buffer.getSample (c, s)))
                    return false;
        return true;
    }
};
} // namespace

TEST_F (CabIrTest, BadInputGivesOneLineAndItsStatus)
{
    // A plain file where the last case needs a folder: out.wav can't be created beneath it, so the
    // write itself fails.
    folder.getChildFile ("plain.txt").replaceWithText ("a file, not a folder");
    const auto output = path ("out.wav");
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // Status 2 stands for refused arguments, 1 for a failed write. Each message is only the start
    // of the expected line, after the tool's name. The value 1e39 parses as a number but exceeds
    // the largest float, about 3.4e38.
    const std::vector<Case> cases = {
        { {}, 2, "usage: cab-ir" },
        { { output, path ("second.wav") }, 2, "usage: cab-ir" },
        { { output, "--fast" }, 2, "unknown option --fast" },
        { { output, "--rate" }, 2, "--rate needs a value" },
        { { output, "--rate", "fast" }, 2, "--rate takes a rate" },
        { { output, "--rate", "4000" }, 2, "--rate takes a rate" },
        { { output, "--rate", "nan" }, 2, "--rate takes a rate" },
        { { output, "--quality", "best" }, 2, "--quality takes eco, standard, high or render" },
        { { output, "--set", "cab.mix" }, 2, "--set takes cab.NAME=VALUE" },
        { { output, "--set", "cab.mix=loud" }, 2, "--set takes cab.NAME=VALUE" },
        { { output, "--set", "=3" }, 2, "--set takes cab.NAME=VALUE" },
        { { output, "--set", "cab.mix=1e39" }, 2, "--set takes cab.NAME=VALUE" },
        { { output, "--set", "cab.loudness=1" }, 2, "no parameter cab.loudness" },
        { { output, "--set", "amp.quality=1" }, 2, "no parameter amp.quality" },
        { { output, "--set", "cab.mic1Distance=61" }, 2, "the value of cab.mic1Distance must lie between" },
        { { output, "--set", "cab.room=-1" }, 2, "the value of cab.room must lie between" },
        { { output, "--set", "cab.model=1.5" }, 2, "the value of cab.model must be a whole number" },
        { { path ("plain.txt/out.wav"), "--quality", "eco" }, 1, "Could not write" },
    };
    for (const auto& c : cases)
    {
        std::string joined;
        for (const auto& a : c.arguments)
            joined += a + " ";
        // The run empties both streams first, so the checks below see this case's output alone.
        EXPECT_EQ (run (c.arguments), c.status) << joined;
        const auto message = err.str();
        EXPECT_TRUE (message.starts_with ("cab-ir: " + c.message)) << joined << message;
        EXPECT_EQ (std::count (message.begin(), message.end(), '\n'), 1) << joined << message;
        EXPECT_TRUE (out.str().empty()) << joined;
    }
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists()) << "nothing written on bad input";
}

TEST_F (CabIrTest, WritesTwoMicsAndASilentRoomWhenNoRoomIsChosen)
{
    ASSERT_EQ (run ({ path ("out.wav"), "--rate", "44100", "--quality", "eco" }), 0) << err.str();
    double rate = 0.0;
    const auto ir = read (path ("out.wav"), &rate);
    ASSERT_EQ (ir.getNumChannels(), 4);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_GT (ir.getNumSamples(), 0);
    EXPECT_TRUE (allFinite (ir));
    EXPECT_GT (energy (ir, 0), 0.0);
    EXPECT_GT (energy (ir, 1), 0.0);
    // Exact zero, not merely quiet: without a chosen room the channels are still written, but
    // silent.
    EXPECT_EQ (energy (ir, 2), 0.0);
    EXPECT_EQ (energy (ir, 3), 0.0);
    const auto sizes = "mic 1 " + std::to_string (ir.getNumSamples());
    EXPECT_NE (out.str().find (sizes), std::string::npos) << out.str();
    EXPECT_NE (out.str().find ("render time "), std::string::npos) << out.str();
}

TEST_F (CabIrTest, ARoomFillsTheRoomChannelsAndSettingsReachTheirMic)
{
    ASSERT_EQ (run ({ path ("near.wav"), "--quality", "eco", "--set", "cab.room=2" }), 0) << err.str();
    // Differs from the first run only in the mic 1 distance, so any difference between the files
    // comes from that setting.
    ASSERT_EQ (run ({ path ("far.wav"), "--quality", "eco", "--set", "cab.room=2", "--set", "cab.mic1Distance=40" }), 0)
        << err.str();
    double rate = 0.0;
    const auto near = read (path ("near.wav"), &rate);
    const auto far = read (path ("far.wav"));
    ASSERT_EQ (near.getNumChannels(), 4);
    ASSERT_EQ (far.getNumChannels(), 4);
    // Neither run passes --rate, so this is the tool's default.
    EXPECT_EQ (rate, 48000.0);
    EXPECT_TRUE (allFinite (near));
    for (int c = 0; c < 4; ++c)
        EXPECT_GT (energy (near, c), 0.0) << "channel " << c;

    // Moving mic 1 changes its response and leaves mic 2's alone.
    ASSERT_EQ (near.getNumSamples(), far.getNumSamples());
    // One differing sample is enough for mic 1, while mic 2 must match exactly in every sample.
    bool mic1Moved = false, mic2Same = true;
    for (int s = 0; s < near.getNumSamples(); ++s)
    {
        mic1Moved = mic1Moved || near.getSample (0, s) != far.getSample (0, s);
        mic2Same = mic2Same && near.getSample (1, s) == far.getSample (1, s);
    }
    EXPECT_TRUE (mic1Moved);
    EXPECT_TRUE (mic2Same);
}

TEST_F (CabIrTest, EachQualityRendersALongerResponse)
{
    // Starting from zero makes the first quality fail too if its file is empty or unreadable.
    int previous = 0;
    for (const char* quality : { "eco", "standard", "high", "render" })
    {
        // The rate stays fixed so that sample counts compare as durations. All four runs write the
        // same path; a file left over from the previous quality would have an equal length and
        // fail the strict comparison.
        ASSERT_EQ (run ({ path ("out.wav"), "--rate", "44100", "--quality", quality }), 0) << err.str();
        const auto length = read (path ("out.wav")).getNumSamples();
        EXPECT_GT (length, previous) << quality;
        previous = length;
    }
}
