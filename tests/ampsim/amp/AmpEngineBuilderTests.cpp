#include "TestDesigns.h"
#include "ampsim/amp/AmpEngineBuilder.h"

#include <gtest/gtest.h>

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
} // namespace talvik::ampsim
