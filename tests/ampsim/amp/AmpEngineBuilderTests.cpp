#include "TestDesigns.h"
#include "ampsim/amp/AmpEngineBuilder.h"
#include "ampsim/amp/LegacyPowerStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace talvik::ampsim
{
namespace
{

// Three 12AX7 stages behind the gain pot (about 1.2 V of bias each): the guitar alone cannot lift
// the first grid to its knee; the second, behind a gain of about 70, is driven far past it; the
// third sits behind a divider of 1/2000, where a swing of a couple of hundred volts at the plate
// before it leaves a tenth of a volt.
AmpModel threeStageDesign()
{
    auto amp = test::cleanTestDesign();
    auto& channel = amp.channels.front();
    channel.stages.resize (3);
    channel.toneStackAfterStage = -1;
    channel.stages[2].inputGain = 5.0e-4;
    return amp;
}

std::vector<int> substepsAt (AmpQuality quality, bool thirdCathodeGrounded)
{
    auto amp = threeStageDesign();
    if (thirdCathodeGrounded)
        amp.channels.front().stages[2].design.cathodeResistorOhms = 0.0;
    AmpEngineBuilder builder;
    builder.prepare (48000.0, 128);
    const auto engine = builder.build (amp, 0, false, quality, 0, {});
    std::vector<int> steps;
    for (const auto& stage : engine->stages)
        steps.push_back (stage.getSubsteps());
    return steps;
}

TEST (AmpEngineBuilder, OnlyStagesThatCanReachGridCurrentStepTwice)
{
    // Eco has no room for two steps and Render's own rate is high enough. The third stage with its
    // cathode grounded has no bias to hold its grid off: the tenth of a volt it receives is enough.
    const struct
    {
        AmpQuality quality;
        bool thirdCathodeGrounded;
        std::vector<int> steps;
    } cases[] = {
        { AmpQuality::eco, false, { 1, 1, 1 } },     { AmpQuality::standard, false, { 1, 2, 1 } },
        { AmpQuality::high, false, { 1, 2, 1 } },    { AmpQuality::render, false, { 1, 1, 1 } },
        { AmpQuality::standard, true, { 1, 2, 2 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (substepsAt (c.quality, c.thirdCathodeGrounded), c.steps)
            << int (c.quality) << (c.thirdCathodeGrounded ? " grounded" : "");
}

} // namespace
// The classic power stage takes two steps a sample only where the preamp drives its tubes far past
// clipping (class-a-30, without feedback: more than five times; british-800 with its feedback: 1.3
// times), and only at Standard, the lowest inner rate that has room for them.
TEST (AmpEngineBuilder, OnlyAPowerStageDrivenFarPastClippingStepsTwice)
{
    const auto designs = AmpModel::loadBundled();
    const auto designFor = [&designs] (const char* id)
    { return std::find_if (designs.begin(), designs.end(), [id] (const auto& d) { return d.id == id; }); };
    const struct
    {
        const char* id;
        AmpQuality quality;
        double rate;
        int steps;
    } cases[] = {
        { "class-a-30", AmpQuality::standard, 48000.0, 2 }, { "class-a-30", AmpQuality::standard, 96000.0, 2 },
        { "class-a-30", AmpQuality::eco, 48000.0, 1 },      { "class-a-30", AmpQuality::high, 48000.0, 1 },
        { "class-a-30", AmpQuality::render, 48000.0, 1 },   { "british-800", AmpQuality::standard, 48000.0, 1 },
    };
    AmpEngineBuilder builder;
    for (const auto& c : cases)
    {
        const auto design = designFor (c.id);
        ASSERT_NE (design, designs.end()) << c.id;
        builder.prepare (c.rate, 128);
        const auto engine = builder.build (*design, 0, true, c.quality, 0, {});
        const auto* power = dynamic_cast<const LegacyPowerStage*> (engine->backend.get());
        ASSERT_NE (power, nullptr) << c.id;
        EXPECT_EQ (power->getSubsteps(), c.steps) << c.id << " " << int (c.quality) << " " << c.rate;
    }
}

// The renderer plays the engine's couplings and its tight filter as high-passes without reading their mode:
// every bundled design-channel's engine must make them so (the builder sets them alike at every quality).
TEST (AmpEngineBuilder, CouplingsAndTightFilterAreHighPasses)
{
    using dsp::filters::OnePole;
    AmpEngineBuilder builder;
    builder.prepare (48000.0, 128);
    for (const auto& design : AmpModel::loadBundled())
        for (int channel = 0; channel < int (design.channels.size()); ++channel)
        {
            const auto engine = builder.build (design, channel, false, AmpQuality::standard, 0, {});
            ASSERT_NE (engine, nullptr) << design.id << " ch" << channel + 1;
            for (const auto* filter :
                 { &engine->preampCoupling, &engine->driverCoupling, &engine->toneStackCoupling, &engine->tightFilter })
                EXPECT_EQ (filter->mode, OnePole::highPass) << design.id << " ch" << channel + 1;
        }
}

} // namespace talvik::ampsim
