#include "ConvolutionReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using talvik::dsp::convolution::PartitionedResponse;
using talvik::dsp::convolution::SharedInputConvolver;
using namespace pellaro_test;

namespace
{
constexpr double rate = 48000.0;

// In single precision every output sample is a sum of spectral products rounded at about
// u = 6e-8 per operation: the two transforms contribute about log2(2B) = 8 u of the output's rms
// (Higham, Accuracy and Stability, Thm. 24.2) and the sum over P partitions a random walk of about
// sqrt(P) u, at most sqrt(132) u for 16800 taps; the float input and response carry no error as
// the reference convolves the same floats. That is under 2e-6 of the rms and less of the peak
// (measured: at most 3.6e-7 of the peak over this table); 1e-5 leaves a margin of about 30, while
// a wrong bin, partition or history slot gives errors of order one.
constexpr double tolerance = 1e-5;
} // namespace

TEST (SharedInputConvolver, MatchesDirectConvolutionForEveryLengthAndBlockSize)
{
    SharedInputConvolver convolver (1);
    ASSERT_TRUE (convolver.prepare (rate, 128, 16800).has_value());
    const std::size_t b = convolver.getPartitionSize();
    ASSERT_EQ (b, 128u);
    const std::size_t fade = convolver.getFadeLength();

    for (const std::size_t length : { std::size_t { 1 }, b - 1, b, b + 1, 5 * b + 3, std::size_t { 16800 } })
    {
        const auto h = decayingResponse (length, unsigned (length));
        const auto x = uniformNoise (length + fade + 2000, 99);
        const auto reference = directConvolution (x, h);

        for (const std::size_t block :
             { std::size_t { 1 }, std::size_t { 7 }, b, b + 1, std::size_t { 1000 }, std::size_t { 0 } })
        {
            convolver.reset();
            convolver.publish (0, partitioned (h, convolver));
            const auto y = runSlots (convolver, x, BlockSizes (block));

            // The first response fades in; from then on the output is the plain convolution of
            // everything that came in, the fade's input included.
            EXPECT_LT (errorRelativeToPeak (y[0], reference, fade, x.size()), tolerance)
                << "length " << length << ", block " << block;
        }
    }
}

// A room response of 1.5 s (563 partitions of 128): the sum over partitions grows as sqrt(563) u,
// 24 u, still under 2e-6 of the rms with the transforms' 8 u, so the tolerance above holds. Checked
// once the whole response is under way, over the host block sizes that split partitions differently;
// the last 3000 samples keep the direct reference to a fraction of a second.
TEST (SharedInputConvolver, MatchesDirectConvolutionForALongRoomResponse)
{
    const std::size_t length = 72000;
    SharedInputConvolver convolver (1);
    ASSERT_TRUE (convolver.prepare (rate, 128, length).has_value());
    const auto h = decayingResponse (length, 15);
    const auto x = uniformNoise (length + convolver.getFadeLength() + 3000, 16);
    const std::size_t from = length + convolver.getFadeLength();
    const auto reference = directConvolution (x, h, from, x.size());

    for (const std::size_t block : { std::size_t { 128 }, std::size_t { 1000 }, std::size_t { 0 } })
    {
        convolver.reset();
        convolver.publish (0, partitioned (h, convolver));
        const auto y = runSlots (convolver, x, BlockSizes (block));
        EXPECT_LT (errorRelativeToPeak (y[0], reference, from, x.size()), tolerance) << "block " << block;
    }
}

TEST (SharedInputConvolver, FourSlotsShareOneInput)
{
    SharedInputConvolver convolver (4);
    ASSERT_TRUE (convolver.prepare (rate, 128, 4000).has_value());
    const auto x = uniformNoise (9000, 5);
    std::vector<std::vector<float>> responses;

    for (const std::size_t length : { 2064u, 1000u, 4000u, 3333u })
    {
        responses.push_back (decayingResponse (length, unsigned (length) + 1));
        convolver.publish (responses.size() - 1, partitioned (responses.back(), convolver));
    }

    const auto y = runSlots (convolver, x, BlockSizes (0));

    for (std::size_t s = 0; s < 4; ++s)
        EXPECT_LT (errorRelativeToPeak (y[s], directConvolution (x, responses[s]), convolver.getFadeLength(), x.size()),
                   tolerance)
            << s;
}

// The room slot is switched off (no output asked for) for two seconds while the input goes on,
// then switched on: its output is at once the convolution of the whole input, the two seconds
// included, since the shared history kept running. Also with every slot off.
TEST (SharedInputConvolver, SlotSwitchedOffAndOnAgainKeepsItsHistory)
{
    for (const bool micsRun : { true, false })
    {
        SharedInputConvolver convolver (3);
        ASSERT_TRUE (convolver.prepare (rate, 128, 16800).has_value());
        const auto mic = decayingResponse (2064, 1);
        const auto room = decayingResponse (16800, 2);
        convolver.publish (0, partitioned (mic, convolver));
        convolver.publish (1, partitioned (mic, convolver));
        convolver.publish (2, partitioned (room, convolver));

        const std::size_t offFrom = 24000, onAgain = offFrom + 96000;
        const auto x = uniformNoise (onAgain + 20000, 8);
        const auto y = runSlots (convolver, x, BlockSizes (0),
                                 [&] (std::size_t start, std::vector<float*>& out)
                                 {
                                     if (start >= offFrom && start < onAgain)
                                     {
                                         out[2] = nullptr;

                                         if (! micsRun)
                                             out[0] = out[1] = nullptr;
                                     }
                                 });

        // The block in which the slot comes back may start a little after onAgain.
        const auto before = directConvolution (x, room, convolver.getFadeLength(), offFrom);
        const auto after = directConvolution (x, room, onAgain + 700);
        EXPECT_LT (errorRelativeToPeak (y[2], before, convolver.getFadeLength(), offFrom), tolerance) << micsRun;
        EXPECT_LT (errorRelativeToPeak (y[2], after, onAgain + 700, x.size()), tolerance) << micsRun;
    }
}

TEST (SharedInputConvolver, PartitionSizeFollowsTheBlockSize)
{
    const std::pair<std::size_t, std::size_t> cases[] = {
        { 0, 64 }, { 1, 64 }, { 100, 128 }, { 128, 128 }, { 129, 256 }, { 512, 512 }, { 5000, 1024 },
    };

    for (const auto& [blockSize, expected] : cases)
    {
        SharedInputConvolver convolver (1);
        ASSERT_TRUE (convolver.prepare (rate, blockSize, 1000).has_value());
        EXPECT_EQ (convolver.getPartitionSize(), expected) << blockSize;
    }
}

TEST (SharedInputConvolver, RefusesARateThatIsNotPositiveAndStaysSilent)
{
    for (const double badRate :
         { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        SharedInputConvolver convolver (1);
        ASSERT_TRUE (convolver.prepare (rate, 128, 1000).has_value());
        convolver.publish (0, partitioned (decayingResponse (100, 1), convolver));
        const auto result = convolver.prepare (badRate, 128, 1000);
        ASSERT_FALSE (result.has_value()) << badRate;
        EXPECT_EQ (result.error().code, talvik::core::ErrorCode::invalidInput);

        const auto x = uniformNoise (5000, 2);
        const auto y = runSlots (convolver, x, BlockSizes (128));
        EXPECT_EQ (y[0], std::vector<float> (x.size(), 0.0f)) << badRate;
    }
}

TEST (SharedInputConvolver, ResponseBuiltForAnotherPartitionSizeIsNotPlayed)
{
    SharedInputConvolver convolver (1);
    ASSERT_TRUE (convolver.prepare (rate, 128, 1000).has_value());
    convolver.publish (0, std::make_unique<PartitionedResponse> (decayingResponse (300, 1), 256));
    const auto x = uniformNoise (5000, 2);
    EXPECT_EQ (runSlots (convolver, x, BlockSizes (128))[0], std::vector<float> (x.size(), 0.0f));
}
