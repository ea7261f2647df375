/*
 * Drives UserImpulseResponse with files and module rates at the edge of what it takes, and pins
 * the error code and the German text of each refusal. The fixture supplies a temporary folder for
 * the files and a loader to ask. Missing, unreadable and FIFO paths go through both check, which
 * sees only the file, and load, which is also given the module's rate, and the two must refuse
 * with the same text. Two tests hold the accepting side: the limits of the file rate and one file
 * of each kind.
 */
#include "ampsim/cab/UserImpulseResponse.h"

#include "tests/ampsim/GermanTables.h"
#include "tests/ampsim/cab/user_ir/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace talvik::ampsim
{
namespace
{
using test::AudioFileKind;

class UserImpulseResponseRefusals : public ::testing::Test
{
protected:
    // The expected messages are German literals, so the switch comes before the body asks for one.
    void SetUp() override { test::useGerman (true); }
    void TearDown() override { test::useGerman (false); }

    // The ASSERT leaves only this helper, not the calling test; it keeps error() from being read
    // on a result that holds a value, which would be undefined.
    static void expectError (const std::expected<void, core::Error>& result, core::ErrorCode code,
                             const std::string& message)
    {
        ASSERT_FALSE (result.has_value());
        EXPECT_EQ (result.error().code, code);
        EXPECT_EQ (result.error().message, message);
    }

    // GoogleTest builds a new fixture object for each test, so neither files nor loader state
    // carry over.
    test::TemporaryFolder folder;
    UserImpulseResponse loader;
};

TEST_F (UserImpulseResponseRefusals, ModuleNotConnectedIsCodeOneInGerman)
{
    const auto error = UserImpulseResponse::moduleNotConnected();
    EXPECT_EQ (error.code, core::ErrorCode::invalidInput);
    EXPECT_EQ (error.message, "Modul nicht verbunden");
}

TEST_F (UserImpulseResponseRefusals, LoadingBeforeTheModuleHasARateIsCodeOne)
{
    const auto file = folder.child ("ok.wav");
    test::writeAudioFile (file, AudioFileKind::wav, 48000.0, { std::vector<float> (64, 0.5f) });
    // The file itself is sound, so only the rate can cause the refusal. 1000 Hz shows that being
    // positive is not enough.
    for (const double rate : { 0.0, -48000.0, 1000.0 })
    {
        const auto result = loader.load (file, rate);
        ASSERT_FALSE (result.has_value()) << rate;
        EXPECT_EQ (result.error(), UserImpulseResponse::moduleNotConnected()) << rate;
    }
}

TEST_F (UserImpulseResponseRefusals, AMissingFileOrAFolderIsCodeTwoWithTheFullPath)
{
    ASSERT_TRUE (folder.child ("sub").createDirectory());
    // The second path exists but is a folder, so existence alone must not pass.
    for (const auto& file : { folder.child ("missing.wav"), folder.child ("sub") })
    {
        const auto expected = "Datei nicht gefunden: " + file.getFullPathName().toStdString();
        expectError (loader.check (file), core::ErrorCode::nothingToActOn, expected);
        const auto loaded = loader.load (file, 48000.0);
        ASSERT_FALSE (loaded.has_value());
        EXPECT_EQ (loaded.error().message, expected);
    }
}

TEST_F (UserImpulseResponseRefusals, WhatNoFormatReadsIsCodeFiveWithTheFileNameAlone)
{
    const auto text = folder.child ("notes.wav");
    // The extension promises WAV while the bytes hold no RIFF header, so a match by name must not
    // be enough.
    ASSERT_TRUE (text.replaceWithText ("not audio at all, only a name that looks like it"));
    const auto empty = folder.child ("empty.flac");
    ASSERT_TRUE (empty.create());
    // Below the lowest and above the highest rate accepted.
    const auto slow = folder.child ("slow.wav");
    test::writeAudioFile (slow, AudioFileKind::wav, 4000.0, { std::vector<float> (64, 0.5f) });
    const auto fast = folder.child ("fast.wav");
    test::writeAudioFile (fast, AudioFileKind::wav, 1536000.0, { std::vector<float> (64, 0.5f) });
    const auto silentHeader = folder.child ("no samples.aiff");
    // One channel of length zero, not an empty channel list: the writer helper reads
    // channels.front().
    test::writeAudioFile (silentHeader, AudioFileKind::aiff, 48000.0, { std::vector<float> {} });

    for (const auto& file : { text, empty, slow, fast, silentHeader })
    {
        const auto expected = "Nicht lesbares Audioformat: " + file.getFileName().toStdString();
        expectError (loader.check (file), core::ErrorCode::notSupported, expected);
        const auto loaded = loader.load (file, 48000.0);
        ASSERT_FALSE (loaded.has_value()) << expected;
        EXPECT_EQ (loaded.error().message, expected);
    }
}

TEST_F (UserImpulseResponseRefusals, TheLowestAndHighestFileRatesAreAccepted)
{
    // Both limits are inclusive. The second pass reuses the name, which works because
    // writeAudioFile deletes the old file first.
    for (const double rate : { UserImpulseResponse::lowestFileRate, UserImpulseResponse::highestFileRate })
    {
        const auto file = folder.child ("edge.wav");
        test::writeAudioFile (file, AudioFileKind::wav, rate, { std::vector<float> (256, 0.5f) });
        EXPECT_TRUE (loader.check (file).has_value()) << rate;
        EXPECT_TRUE (loader.load (file, 48000.0).has_value()) << rate;
    }
}

// Opening a FIFO for reading waits for a writer, so a preset naming one would hang the renderer.
TEST_F (UserImpulseResponseRefusals, AFifoIsRefusedWithoutOpeningIt)
{
    const auto fifo = folder.child ("pipe.wav");
    // Mode 0600 lets this process open the pipe for writing too, which the release loop below
    // needs.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (fifo.existsAsFile()); // the framework's own test would let it through

    // Runs on a thread of its own so that a blocking open can be timed out. The future's
    // destructor waits for that thread, so the test cannot simply return while it is stuck.
    auto attempt = std::async (std::launch::async,
                               [&]
                               {
                                   const auto checked = loader.check (fifo);
                                   const auto loaded = loader.load (fifo, 48000.0);
                                   // A value from load is dropped and only its error kept, which
                                   // gives both results the type expectError takes.
                                   return std::pair { checked,
                                                      loaded.has_value() ? std::expected<void, core::Error> {}
                                                                         : std::unexpected (loaded.error()) };
                               });
    if (attempt.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        // Release every blocked open with a writer, so that the test fails instead of hanging.
        while (attempt.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready)
        {
            // With O_NONBLOCK this open fails at once while no reader waits, instead of blocking
            // here too. The loop repeats it because check and load may each block in turn.
            const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close (writer);
        }
        FAIL() << "opening the FIFO blocked";
    }
    const auto [checked, loaded] = attempt.get();
    const auto expected = "Datei nicht gefunden: " + fifo.getFullPathName().toStdString();
    expectError (checked, core::ErrorCode::nothingToActOn, expected);
    expectError (loaded, core::ErrorCode::nothingToActOn, expected);
}

TEST_F (UserImpulseResponseRefusals, EveryRegisteredFormatPassesTheCheck)
{
    for (const auto kind : { AudioFileKind::wav, AudioFileKind::aiff, AudioFileKind::flac, AudioFileKind::ogg })
    {
        const auto file = folder.child (juce::String ("ok") + test::extensionOf (kind));
        // 0.05 s at 44100 Hz gives 2205 samples of a 1 kHz sine.
        test::writeAudioFile (file, kind, 44100.0,
                              { test::sampled (44100.0, 0.05, [] (double t)
                                               { return std::sin (2.0 * std::numbers::pi * 1000.0 * t); }) });
        EXPECT_TRUE (loader.check (file).has_value()) << file.getFileName();
    }
}
} // namespace
} // namespace talvik::ampsim
