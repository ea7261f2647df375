#include "ampsim/module/EngineHandOver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace talvik::ampsim
{
namespace
{
// An engine that plays a constant, so every block shows which engines sounded in it.
struct ConstantEngine
{
    int serial = 0;
    float level = 0.0f;
};

constexpr double rate = 48000.0;
constexpr int blockSize = 128;
// 15 ms at 48 kHz.
constexpr int fadeSamples = 720;

std::unique_ptr<ConstantEngine> engineAt (float level)
{
    auto engine = std::make_unique<ConstantEngine>();
    engine->level = level;
    return engine;
}

// A device as the modules drive their hand-over on the audio thread.
struct Device
{
    explicit Device (float level, CrossfadeTurn* turn)
    {
        handOver.install (engineAt (level), rate, blockSize);
        handOver.shareTurn (turn);
    }

    std::vector<float> play()
    {
        std::vector<float> out (blockSize);
        auto* engine = handOver.playing();
        handOver.follow (*engine);
        engine = handOver.sounding();
        std::fill (out.begin(), out.end(), engine->level);
        if (auto* fading = handOver.fadingOut (out.size()))
        {
            auto old = handOver.fadeBuffer (out.size());
            std::fill (old.begin(), old.end(), fading->level);
            handOver.crossfade (out, old, *engine);
        }
        else
            handOver.playAlone (*engine);
        return out;
    }

    bool acknowledged() const { return handOver.getAcknowledgedSerial() == handOver.published()->serial; }

    EngineHandOver<ConstantEngine> handOver;
};

bool allAt (const std::vector<float>& block, float level)
{
    return std::all_of (block.begin(), block.end(), [level] (float x) { return x == level; });
}

TEST (EngineHandOverTurn, DevicesThatShareATurnFadeOneAfterAnother)
{
    CrossfadeTurn turn;
    Device first (1.0f, &turn), second (10.0f, &turn);
    turn.beginBlock();
    first.play();
    second.play();

    first.handOver.publish (engineAt (2.0f));
    second.handOver.publish (engineAt (20.0f));
    int firstDone = -1, secondStarted = -1, secondDone = -1;
    for (int block = 0; block < 20; ++block)
    {
        turn.beginBlock();
        const auto a = first.play();
        const auto b = second.play();
        if (firstDone < 0 && first.acknowledged())
            firstDone = block;
        if (secondStarted < 0 && ! allAt (b, 10.0f))
            secondStarted = block;
        if (secondDone < 0 && second.acknowledged())
            secondDone = block;
        if (firstDone < 0)
        {
            EXPECT_TRUE (allAt (b, 10.0f)) << "block " << block << ": the second waits on its old engine, unchanged";
            EXPECT_FALSE (second.acknowledged());
        }
    }
    // 720 samples are five full blocks and 80 samples of the sixth.
    EXPECT_EQ (firstDone, fadeSamples / blockSize);
    EXPECT_EQ (secondStarted, firstDone) << "the turn passes on within the block the first fade ends";
    EXPECT_EQ (secondDone, secondStarted + fadeSamples / blockSize);
    EXPECT_TRUE (allAt (second.play(), 20.0f));
}

TEST (EngineHandOverTurn, AHolderThatStopsPlayingLosesTheTurnAfterOneBlock)
{
    CrossfadeTurn turn;
    Device first (1.0f, &turn), second (10.0f, &turn);
    turn.beginBlock();
    first.play();
    second.play();

    first.handOver.publish (engineAt (2.0f));
    turn.beginBlock();
    first.play(); // takes the turn, then leaves the plan in the middle of its fade
    second.handOver.publish (engineAt (20.0f));

    turn.beginBlock();
    EXPECT_TRUE (allAt (second.play(), 10.0f)) << "the turn was renewed in the block before";
    turn.beginBlock();
    EXPECT_FALSE (allAt (second.play(), 10.0f)) << "the turn lapsed: the second fades";
}

TEST (EngineHandOverTurn, AFirstEngineAndAHandOverWithoutATurnPlayAtOnce)
{
    CrossfadeTurn turn;
    Device holder (1.0f, &turn);
    turn.beginBlock();
    holder.play();
    holder.handOver.publish (engineAt (2.0f));
    turn.beginBlock();
    holder.play();
    ASSERT_EQ (turn.getHolder(), &holder.handOver);

    // While another device fades: a device that plays its first engine has nothing to fade from,
    // and one that shares no turn fades at once.
    Device fresh (5.0f, &turn), alone (7.0f, nullptr);
    alone.play();
    alone.handOver.publish (engineAt (70.0f));
    EXPECT_TRUE (allAt (fresh.play(), 5.0f));
    EXPECT_TRUE (fresh.acknowledged());
    const auto faded = alone.play();
    EXPECT_GT (faded.back(), 7.0f);
    EXPECT_LT (faded.back(), 70.0f);
}

} // namespace
} // namespace talvik::ampsim
