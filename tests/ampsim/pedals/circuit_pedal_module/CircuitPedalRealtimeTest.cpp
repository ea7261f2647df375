#include "PedalRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ModelCircuits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvik::ampsim
{
namespace
{
std::vector<std::unique_ptr<CircuitPedalModule>> allTwentyFour()
{
    std::vector<std::unique_ptr<CircuitPedalModule>> modules;
    for (int instance = 0; instance < 2; ++instance)
        for (const auto setup : CircuitPedalModule::familySetups())
            modules.push_back (std::make_unique<CircuitPedalModule> (setup(), instance));
    return modules;
}

// Process, bypass, reset, a model switch and a crossfade to a new engine (with a block longer than
// prepared among them), for every module, counting the allocations of this thread only.
TEST (CircuitPedalRealtime, NoModuleAllocatesOrFreesOnTheAudioPath)
{
    ASSERT_TRUE (pellaro_test::countsAllocations());
    test::PedalRig rig (allTwentyFour());
    ASSERT_EQ (rig.pedals.size(), 24u);
    constexpr int blockSize = 32;
    std::vector<float> block (blockSize);
    std::vector<float> longBlock (blockSize + 13);
    auto fill = [] (std::vector<float>& samples)
    {
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.2f * std::sin (0.07f * static_cast<float> (i));
    };

    for (auto& pedal : rig.pedals)
    {
        const auto& id = pedal->getInfo().id;
        pedal->prepare (48000.0, blockSize);
        {
            pellaro_test::ThreadAllocationScope scope;
            fill (block);
            test::play (*pedal, block);
            test::playBypassed (*pedal, block);
            pedal->reset();
            EXPECT_EQ (scope.allocated() + scope.freed(), 0) << id << " process, bypass, reset";
        }

        rig.setRaw (pedal->getModelParameterId(), static_cast<float> (pedal->getModels().size() - 1));
        {
            pellaro_test::ThreadAllocationScope scope;
            fill (block);
            test::play (*pedal, block);
            EXPECT_EQ (scope.allocated() + scope.freed(), 0) << id << " model switch";
        }

        rig.setRaw (qualityParameterId(), 2.0f);
        pedal->updateOnMessageThread();
        ASSERT_EQ (pedal->getPublishedEngine()->serial, 2) << id;
        {
            pellaro_test::ThreadAllocationScope scope;
            fill (block);
            test::play (*pedal, block); // crossfade
            fill (longBlock);
            test::play (*pedal, longBlock); // ends the fade at once
            test::playBypassed (*pedal, longBlock);
            EXPECT_EQ (scope.allocated() + scope.freed(), 0) << id << " crossfade";
        }
        EXPECT_EQ (pedal->getAcknowledgedSerial(), 2) << id;
        rig.setRaw (qualityParameterId(), 1.0f);
        rig.setRaw (pedal->getModelParameterId(), 0.0f);

        // A part edit between blocks, handed over at once as the circuit view does.
        pedal->setSoundCheckClock ([] { return 0.0; });
        const auto d = pedal->describeCircuit();
        const auto part = std::find_if (d.components.begin(), d.components.end(), [] (const auto& c)
                                        { return c.editable && c.kind == schematic::Kind::resistor; });
        ASSERT_NE (part, d.components.end()) << id;
        ASSERT_TRUE (pedal->setCircuitValue (part->id, part->stockValue * 1.1).has_value()) << id;
        pedal->applyCircuitNow();
        ASSERT_EQ (pedal->getPublishedEngine()->serial, 3) << id;
        {
            pellaro_test::ThreadAllocationScope scope;
            fill (block);
            test::play (*pedal, block);
            fill (longBlock);
            test::play (*pedal, longBlock);
            EXPECT_EQ (scope.allocated() + scope.freed(), 0) << id << " part edit";
        }
        EXPECT_EQ (pedal->getAcknowledgedSerial(), 3) << id;
    }
}

// The audio thread's reset searches the operating point of the selected model alone (a family's five cost a third
// of a block): another model keeps its state until it is selected, and then plays from rest as in a fresh engine.
TEST (CircuitPedalRealtime, AResetSearchesOnlyTheSelectedModel)
{
    constexpr int blockSize = 128;
    auto chord = []
    {
        std::vector<float> samples (blockSize);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * std::sin (0.05f * static_cast<float> (i));
        return samples;
    };
    test::PedalRig rig (std::make_unique<CircuitPedalModule> (CircuitPedalModule::overdriveSetup(), 0));
    auto& pedal = *rig.pedals.front();
    rig.setRaw (pedal.getModelParameterId(), 1.0f);
    pedal.prepare (48000.0, blockSize);
    for (int b = 0; b < 4; ++b)
    {
        auto x = chord();
        test::play (pedal, x);
    }
    rig.setRaw (pedal.getModelParameterId(), 0.0f);
    auto x = chord();
    test::play (pedal, x);
    const auto& other = *pedal.getPublishedEngine()->models[1].main;
    const auto played = other.getIterationCount();
    pedal.reset();
    EXPECT_EQ (other.getIterationCount(), played);

    rig.setRaw (pedal.getModelParameterId(), 1.0f);
    auto fromReset = chord();
    test::play (pedal, fromReset);
    test::PedalRig freshRig (std::make_unique<CircuitPedalModule> (CircuitPedalModule::overdriveSetup(), 0));
    auto& fresh = *freshRig.pedals.front();
    freshRig.setRaw (fresh.getModelParameterId(), 1.0f);
    fresh.prepare (48000.0, blockSize);
    auto fromFresh = chord();
    test::play (fresh, fromFresh);
    EXPECT_EQ (fromReset, fromFresh);
}

// Operating-point searches of every circuit a model resets.
int searchesOf (const CircuitPedalEngine::Model& model)
{
    int n = model.main->getOperatingPointSearches();
    if (model.lamp)
        n += model.lamp->circuit->getOperatingPointSearches();
    if (model.divider)
        n += model.divider->detector->getOperatingPointSearches() + model.divider->voice->getOperatingPointSearches()
            + (model.divider->mixer != nullptr ? model.divider->mixer->getOperatingPointSearches() : 0);
    if (model.delay)
        n += model.delay->send->getOperatingPointSearches() + model.delay->mixer->getOperatingPointSearches()
            + (model.delay->post != nullptr ? model.delay->post->getOperatingPointSearches() : 0);
    return n;
}

// The build resets every model on the message thread. A model first selected after it, with the knobs where they
// were, starts from that rest with no search on the audio thread, and plays sample for sample as after a search
// there; once a knob has moved, its rest is searched again. With the knobs where they were, its start tables hold the
// points the build filled about that rest, and no lookup of its first blocks is refused for the block's budget (a
// drive's first blocks refused thousands while they filled on the audio thread). Every family with more than one
// model.
TEST (CircuitPedalRealtime, AModelFirstSelectedAfterTheBuildStartsFromItsRestWithoutASearch)
{
    constexpr int blockSize = 128;
    const auto chord = []
    {
        std::vector<float> samples (blockSize);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * std::sin (0.05f * static_cast<float> (i));
        return samples;
    };
    for (const auto setup :
         { &CircuitPedalModule::overdriveSetup, &CircuitPedalModule::distortionSetup, &CircuitPedalModule::fuzzSetup,
           &CircuitPedalModule::vintagePhaserSetup, &CircuitPedalModule::vintageCompSetup })
        for (const bool knobMoved : { false, true })
        {
            test::PedalRig rig (std::make_unique<CircuitPedalModule> (setup(), 0));
            auto& pedal = *rig.pedals.front();
            const auto& id = pedal.getInfo().id;
            ASSERT_GE (pedal.getModels().size(), 2u) << id;
            pedal.prepare (48000.0, blockSize);
            auto played = pedal.buildEngine (pedal.getActiveOversampling());
            auto searched = pedal.buildEngine (pedal.getActiveOversampling());
            auto controls = pedal.controlPositions();
            if (knobMoved)
                controls[0] += 0.2f;
            for (int b = 0; b < 3; ++b)
            {
                auto x = chord(), y = chord();
                played->render (x, 0, controls);
                searched->render (y, 0, controls);
            }
            // What the switch did before: search the model's rest whatever it was.
            searched->models[1].resting = false;
            searched->resetModel (1, controls);
            ASSERT_GT (searchesOf (searched->models[1]), searchesOf (played->models[1])) << id;

            const int before = searchesOf (played->models[1]);
            auto x = chord(), y = chord();
            played->render (x, 1, controls);
            searched->render (y, 1, controls);
            EXPECT_EQ (searchesOf (played->models[1]) > before, knobMoved) << id;
            EXPECT_EQ (x, y) << id << (knobMoved ? " knob moved" : "");
            if (knobMoved)
                continue;
            for (int b = 0; b < 8; ++b)
            {
                auto z = chord();
                played->render (z, 1, controls);
            }
            EXPECT_EQ (played->models[1].main->getPointSolveRefusals(), 0) << id;
        }
}

// The build fills the start tables of every circuit a model plays, not of its main one alone: a loud note's first
// blocks on each model find the points they read filled, and neither chain out to them from rest on the audio
// thread nor are refused for the block's budget. An octave divider's detector drives its clamp 16 to 28 V past
// ground as its comparator leans on a rail: unfilled, its first eight blocks solved 2,048 points of the chains out
// there, the budget of each, and 547 lookups were refused. Every model of every family.
TEST (CircuitPedalRealtime, EveryCircuitOfAModelHasItsTablesFilledAtTheBuild)
{
    constexpr int blockSize = 128, blocks = 8;
    for (const auto setup : CircuitPedalModule::familySetups())
    {
        test::PedalRig rig (std::make_unique<CircuitPedalModule> (setup(), 0));
        auto& pedal = *rig.pedals.front();
        pedal.prepare (48000.0, blockSize);
        auto engine = pedal.buildEngine (pedal.getActiveOversampling());
        const auto controls = pedal.controlPositions();
        for (int m = 0; m < static_cast<int> (pedal.getModels().size()); ++m)
        {
            for (int b = 0; b < blocks; ++b)
            {
                std::vector<float> samples (blockSize);
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = 0.5f * std::sin (0.05f * static_cast<float> (b * blockSize + (int)i));
                engine->render (samples, m, controls);
            }
            const auto circuits = pellaro_test::circuitsOf (engine->models[(std::size_t)m],
                                                            pellaro_test::ControlCircuit::left);
            for (std::size_t c = 0; c < circuits.size(); ++c)
            {
                // The points the signal reaches past the filled ones are few (a drive's main circuit, 159 in all);
                // the detector's chains took every block's whole budget.
                EXPECT_LT (circuits[c]->getPointSolves(), dsp::circuit::PointSolveBudget::realTimePerBlock)
                    << pedal.getInfo().id << " model " << m << " circuit " << c;
                EXPECT_EQ (circuits[c]->getPointSolveRefusals(), 0)
                    << pedal.getInfo().id << " model " << m << " circuit " << c;
                // An octave divider's switches: the build fills each one's table over its whole reach at both of its
                // logic's levels, so that no note solves a point of theirs (unfilled, the voice's eight blocks solved
                // 1,274 and 392 lookups were refused).
                EXPECT_EQ (circuits[c]->getSwitchPointSolves(), 0)
                    << pedal.getInfo().id << " model " << m << " circuit " << c;
                EXPECT_EQ (circuits[c]->getSwitchPointSolveRefusals(), 0)
                    << pedal.getInfo().id << " model " << m << " circuit " << c;
            }
        }
    }
}

} // namespace
} // namespace talvik::ampsim
