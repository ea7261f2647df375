#include "ConvolutionReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using talvik::dsp::convolution::SharedInputConvolver;
using namespace pellaro_test;

namespace
{
constexpr double rate = 48000.0;
constexpr double tolerance = 1e-5; // derived in SharedInputConvolverTest.cpp

std::vector<float> tone (double frequency, std::size_t length)
{
    std::vector<float> x (length);

    for (std::size_t n = 0; n < length; ++n)
        x[n] = float (0.5 * std::sin (2.0 * std::numbers::pi * frequency * double (n) / rate));

    return x;
}

double largestStep (const std::vector<float>& y, std::size_t from, std::size_t to)
{
    double step = 0.0;

    for (std::size_t n = from + 1; n < to; ++n)
        step = std::max (step, std::abs (double (y[n]) - double (y[n - 1])));

    return step;
}
} // namespace

// Once the fade has ended the slot plays the new response over the same, uninterrupted history.
TEST (ResponseSwap, AfterTheFadeTheNewResponseConvolvesTheWholeInput)
{
    for (const std::size_t block : { std::size_t { 1 }, std::size_t { 7 }, std::size_t { 0 } })
    {
        SharedInputConvolver convolver (1);
        ASSERT_TRUE (convolver.prepare (rate, 128, 16800).has_value());
        const auto first = decayingResponse (643, 1);
        const auto second = decayingResponse (16800, 2);
        convolver.publish (0, partitioned (first, convolver));

        const auto x = uniformNoise (40000, 4);
        std::size_t swapAt = 0;
        const auto y = runSlots (convolver, x, BlockSizes (block),
                                 [&] (std::size_t start, std::vector<float*>&)
                                 {
                                     if (swapAt == 0 && start >= 12000)
                                     {
                                         swapAt = start;
                                         convolver.publish (0, partitioned (second, convolver));
                                     }
                                 });

        const std::size_t fadeEnd = swapAt + convolver.getFadeLength();
        EXPECT_LT (errorRelativeToPeak (y[0], directConvolution (x, first, 3000, swapAt), 3000, swapAt), tolerance);
        EXPECT_LT (errorRelativeToPeak (y[0], directConvolution (x, second, fadeEnd), fadeEnd, x.size()), tolerance)
            << block;
    }
}

// After prepare the first response rises from silence over the fade: gain (n + 1) / L.
TEST (ResponseSwap, FirstResponseFadesIn)
{
    SharedInputConvolver convolver (1);
    ASSERT_TRUE (convolver.prepare (rate, 128, 2000).has_value());
    const auto h = decayingResponse (2000, 1);
    convolver.publish (0, partitioned (h, convolver));
    const auto x = uniformNoise (6000, 2);
    const auto y = runSlots (convolver, x, BlockSizes (0));
    auto reference = directConvolution (x, h);
    const std::size_t fade = convolver.getFadeLength();
    ASSERT_EQ (fade, 2400u);

    for (std::size_t n = 0; n < fade; ++n)
        reference[n] *= double (n + 1) / double (fade);

    EXPECT_LT (errorRelativeToPeak (y[0], reference, 0, x.size()), tolerance);
}

// A 110 Hz tone through one microphone response, then a swap to another of different level and
// phase: during the swap no sample-to-sample step exceeds the larger steady step by more than 5 %.
// A switch without the fade jumps by up to the difference of the two outputs, about 40 times the
// steady step of a 110 Hz tone.
TEST (ResponseSwap, SwapUnderAToneDoesNotClick)
{
    SharedInputConvolver convolver (1);
    ASSERT_TRUE (convolver.prepare (rate, 128, 8160).has_value());
    const auto first = decayingResponse (2064, 11);
    auto second = decayingResponse (1000, 12);

    for (auto& v : second)
        v *= 0.6f;

    convolver.publish (0, partitioned (first, convolver));
    const auto x = tone (110.0, 30000);
    std::size_t swapAt = 0;
    const auto y = runSlots (convolver, x, BlockSizes (128),
                             [&] (std::size_t start, std::vector<float*>&)
                             {
                                 if (swapAt == 0 && start >= 12000)
                                 {
                                     swapAt = start;
                                     convolver.publish (0, partitioned (second, convolver));
                                 }
                             });

    const std::size_t fadeEnd = swapAt + convolver.getFadeLength();
    const double before = largestStep (y[0], 4800, swapAt);
    const double after = largestStep (y[0], fadeEnd, x.size());
    const double during = largestStep (y[0], swapAt - 1, fadeEnd);
    EXPECT_LE (during, 1.05 * std::max (before, after)) << before << " " << after;
}

// Responses published during a fade wait; the newest of them replaces the older ones, which are
// never played. Replaced responses are freed only once the audio thread has let go of them.
TEST (ResponseSwap, NewestWaitingResponseWinsAndRetiredOnesAreFreedAfterAcknowledgement)
{
    SharedInputConvolver convolver (1);
    ASSERT_TRUE (convolver.prepare (rate, 100, 3000).has_value());
    const std::size_t fade = convolver.getFadeLength();
    ASSERT_EQ (fade % 100, 0u);
    const auto a = decayingResponse (3000, 1);
    const auto b = decayingResponse (2000, 2);
    const auto c = decayingResponse (1000, 3);
    const auto d = decayingResponse (2500, 4);
    const auto x = uniformNoise (20000, 5);
    std::vector<float> y (x.size());

    auto run = [&] (std::size_t from, std::size_t to)
    {
        for (std::size_t start = from; start < to; start += 100)
        {
            float* out[] = { y.data() + start };
            convolver.process (std::span (x).subspan (start, 100), out);
        }
    };

    convolver.publish (0, partitioned (a, convolver));
    run (0, 4000);
    convolver.publish (0, partitioned (b, convolver));
    convolver.collect();
    EXPECT_EQ (convolver.retiredCount(), 1u); // a is still current in the audio thread's eyes
    run (4000, 4100);
    EXPECT_TRUE (convolver.isFading (0));
    convolver.collect();
    EXPECT_EQ (convolver.retiredCount(), 1u); // a is fading out

    convolver.publish (0, partitioned (c, convolver));
    convolver.publish (0, partitioned (d, convolver));
    run (4100, 4000 + fade - 100);
    EXPECT_TRUE (convolver.isFading (0)) << "still fading from a to b";
    run (4000 + fade - 100, 4000 + fade);
    EXPECT_FALSE (convolver.isFading (0));
    convolver.collect();
    EXPECT_EQ (convolver.retiredCount(), 2u); // a (done with b's fade, acknowledged b) freed; b, c wait

    run (4000 + fade, 4000 + 2 * fade);
    EXPECT_FALSE (convolver.isFading (0)) << "one fade from b to d; c never played";
    convolver.collect();
    EXPECT_EQ (convolver.retiredCount(), 0u);

    run (4000 + 2 * fade, x.size());
    const std::size_t from = 4000 + 2 * fade;
    EXPECT_LT (errorRelativeToPeak (y, directConvolution (x, d, from), from, x.size()), tolerance);
}

// Between two 1.5 s room responses: the new one joins in the middle of the long partitions' spread
// steps, so it must catch up at once on both the output playing and the sum under way; during the
// fade the output is the linear mix of the two convolutions, gain (n - swap + 1) / L, and after it
// the new convolution alone.
TEST (ResponseSwap, LongResponseJoinsMidStepAndFadesOverTheWholeHistory)
{
    const std::size_t length = 72000;

    for (const std::size_t block : { std::size_t { 128 }, std::size_t { 0 } })
    {
        SharedInputConvolver convolver (1);
        ASSERT_TRUE (convolver.prepare (rate, 128, length).has_value());
        const auto first = decayingResponse (length, 21);
        const auto second = decayingResponse (length, 22);
        convolver.publish (0, partitioned (first, convolver));

        const std::size_t fade = convolver.getFadeLength();
        const auto x = uniformNoise (length + 9000 + fade + 3000, 23);
        std::size_t swapAt = 0;
        const auto y = runSlots (convolver, x, BlockSizes (block),
                                 [&] (std::size_t start, std::vector<float*>&)
                                 {
                                     // 5 partitions into a long step, past the first response's fade.
                                     if (swapAt == 0 && start >= length + 9000 - 2048 * 3 + 640)
                                     {
                                         swapAt = start;
                                         convolver.publish (0, partitioned (second, convolver));
                                     }
                                 });

        const std::size_t fadeEnd = swapAt + fade;
        const auto a = directConvolution (x, first, swapAt, fadeEnd);
        const auto b = directConvolution (x, second, swapAt, x.size());
        std::vector<double> mix (x.size());

        for (std::size_t n = swapAt; n < x.size(); ++n)
        {
            const double g = std::min (1.0, double (n - swapAt + 1) / double (fade));
            mix[n] = n < fadeEnd ? a[n] + g * (b[n] - a[n]) : b[n];
        }

        EXPECT_LT (errorRelativeToPeak (y[0], mix, swapAt, fadeEnd), tolerance) << block;
        EXPECT_LT (errorRelativeToPeak (y[0], mix, fadeEnd, x.size()), tolerance) << block;
    }
}

// A room response joining in any partition step of a long step: the output playing now comes at
// once, the step's sum is spread over the rest of the step and finished in the next one. Joining
// in the last two partition steps leaves the fewest calls for that; the output must still be the
// linear mix of the two convolutions through the join step and the two steps after it.
TEST (ResponseSwap, LongResponseJoiningInAnyPartitionStepIsExact)
{
    constexpr std::size_t length = 16800, longStep = 16 * 128;

    for (const std::size_t phase :
         { std::size_t { 0 }, std::size_t { 7 }, std::size_t { 13 }, std::size_t { 14 }, std::size_t { 15 } })
    {
        SharedInputConvolver convolver (1);
        ASSERT_TRUE (convolver.prepare (rate, 128, length).has_value());
        const auto first = decayingResponse (length, 31);
        const auto second = decayingResponse (length, 32);
        convolver.publish (0, partitioned (first, convolver));

        const std::size_t fade = convolver.getFadeLength();
        const std::size_t swapAt = 10 * longStep + phase * 128;
        const std::size_t end = swapAt + fade + 2 * longStep + 256;
        const auto x = uniformNoise (end, 33);
        const auto y = runSlots (convolver, x, BlockSizes (128),
                                 [&] (std::size_t start, std::vector<float*>&)
                                 {
                                     if (start == swapAt)
                                         convolver.publish (0, partitioned (second, convolver));
                                 });

        const std::size_t fadeEnd = swapAt + fade;
        const auto a = directConvolution (x, first, swapAt, fadeEnd);
        const auto b = directConvolution (x, second, swapAt, end);
        std::vector<double> mix (x.size());

        for (std::size_t n = swapAt; n < end; ++n)
        {
            const double g = std::min (1.0, double (n - swapAt + 1) / double (fade));
            mix[n] = n < fadeEnd ? a[n] + g * (b[n] - a[n]) : b[n];
        }

        EXPECT_LT (errorRelativeToPeak (y[0], mix, swapAt, fadeEnd), tolerance) << phase;
        EXPECT_LT (errorRelativeToPeak (y[0], mix, fadeEnd, end), tolerance) << phase;
    }
}
