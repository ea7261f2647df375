// Headers whose frame or chunks the framework's readers cannot take: refused by the check and by
// load before a sample is read, where the reader used to loop for ever over a frame wider than its
// buffer, or work for seconds over what a chunk claims.
#include "ampsim/cab/UserImpulseResponse.h"

#include "tests/ampsim/cab/user_ir/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace talvik::ampsim
{
namespace
{
// count chunks of one id, each the given bytes.
juce::MemoryBlock repeated (const char* id, std::initializer_list<std::uint8_t> body, int count, bool bigEndian,
                            std::uint32_t claimedLength)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < count; ++i)
    {
        out.write (id, 4);
        if (bigEndian)
            out.writeIntBigEndian (static_cast<int> (claimedLength));
        else
            out.writeInt (static_cast<int> (claimedLength));
        for (const auto b : body)
            out.writeByte (static_cast<char> (b));
    }
    return out.getMemoryBlock();
}

struct Header
{
    const char* name;
    juce::MemoryBlock bytes;
    bool readable;
};

TEST (UserImpulseResponseFrames, FramesAndChunksBeyondWhatTheReaderTakesAreRefusedAtOnce)
{
    const std::vector<Header> headers {
        { "1441 channels.wav", test::wavFile (1441, 32, 1441 * 4, 2), false },
        { "65535 channels.wav", test::wavFile (65535, 32, 65535u * 4, 1), false },
        { "1441 channels.aiff", test::aiffFile (1441, 32, 2), false },
        { "65535 channels.aiff", test::aiffFile (65535, 32, 1), false },
        { "65 channels.wav", test::wavFile (65, 16, 65 * 2, 4), false },
        // Few channels, but samples so wide that a frame takes 8,191 bytes.
        { "32767 bits.aiff", test::aiffFile (2, 32767, 2), false },
        // A width the reader does not convert would leave the samples unwritten.
        { "12 bits.wav", test::wavFile (1, 12, 2, 64), false },
        // Chunks that claim more than they hold: 65,535 comments or markers in two bytes each,
        // which the reader made into metadata texts for seconds, and a WAV chunk of 4 GiB, which it
        // allocated.
        { "comments.aiff",
          test::withChunks (test::aiffFile (1, 16, 64), repeated ("COMT", { 0xff, 0xff }, 300, true, 2), true), false },
        { "markers.aiff",
          test::withChunks (test::aiffFile (1, 16, 64), repeated ("MARK", { 0xff, 0xff }, 300, true, 2), true), false },
        { "huge chunk.wav",
          test::withChunks (test::wavFile (1, 16, 2, 64), repeated ("smpl", { 0, 0, 0, 0 }, 1, false, 0xfffffff0u),
                            false),
          false },
        // A marker that its chunk holds, and a chunk of unknown kind, are read as before.
        { "one marker.aiff",
          test::withChunks (test::aiffFile (1, 16, 64),
                            repeated ("MARK", { 0, 1, 0, 1, 0, 0, 0, 0, 0, 0 }, 1, true, 10), true),
          true },
        { "odd chunk.wav",
          test::withChunks (test::wavFile (1, 16, 2, 64), repeated ("abcd", { 1, 2, 3 }, 1, false, 3), false), true },
        { "64 channels.wav", test::wavFile (64, 32, 64 * 4, 64), true },
        { "64 channels.aiff", test::aiffFile (64, 24, 64), true },
        { "mono.wav", test::wavFile (1, 16, 2, 64), true },
    };

    const test::TemporaryFolder folder;
    const auto loader = std::make_shared<const UserImpulseResponse>();
    for (const auto& header : headers)
    {
        SCOPED_TRACE (header.name);
        const auto file = folder.child (header.name);
        ASSERT_TRUE (file.replaceWithData (header.bytes.getData(), header.bytes.getSize()));

        // On a thread of its own, so that a reader caught in its loop fails the test instead of
        // hanging it; the thread is left behind then.
        auto outcome = std::make_shared<std::promise<std::pair<bool, bool>>>();
        auto done = outcome->get_future();
        const auto started = std::chrono::steady_clock::now();
        std::thread (
            [loader, file, outcome]
            { outcome->set_value ({ loader->check (file).has_value(), loader->load (file, 48000.0).has_value() }); })
            .detach();
        ASSERT_EQ (done.wait_for (std::chrono::seconds (10)), std::future_status::ready) << "the reader hangs";
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const auto [checked, loaded] = done.get();
        EXPECT_EQ (checked, header.readable);
        EXPECT_EQ (loaded, header.readable);
        // Milliseconds in fact; the bound is for a loaded machine.
        EXPECT_LT (elapsed, std::chrono::seconds (1));
        if (! header.readable)
        {
            const auto error = loader->check (file).error();
            EXPECT_EQ (error.code, core::ErrorCode::notSupported);
            EXPECT_EQ (error, UserImpulseResponse::unreadableFormat (file));
            EXPECT_EQ (loader->load (file, 48000.0).error(), UserImpulseResponse::unreadableFormat (file));
        }
    }
}
} // namespace
} // namespace talvik::ampsim
