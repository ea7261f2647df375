/*
 * Checks how a routing graph is turned into a list of processing steps, and where planning
 * refuses. Some tests go through compile and compare the steps, written as text, with a list; two
 * of these also run the plan on an impulse. Others take a planner from makePlanner, set its
 * signals, free pairs or line count by hand and call plan, add or addModule directly, which
 * reaches limits without a graph that leads there. Latencies belong to the fake modules and must
 * be set before planning.
 */
#include "PlanRunner.h"
#include "RoutingTestSupport.h"
#include "ampsim/rig/routing/Planner.h"

namespace talvik::ampsim::routing
{
namespace
{
using test::describeIssues;
using test::describePlan;
using test::loadGraph;

class PlannerTest : public test::RoutingDocumentTest
{
protected:
    // Its functions point back into rig. The base class builds rig first and destroys it last, so
    // they stay valid for the whole test.
    ModuleAccess access = rig.access();

    // Two amps and two cabs between a split and a mixer.
    void loadParallelRig()
    {
        // Nodes get the ids n1 to n8 in this order, and each stands after the nodes that feed it.
        // Tests that plan the nodes one by one in document order depend on that.
        loadGraph (document, { "input", "split", "amp", "cab", "amp@1", "cab@1", "mix", "output" },
                   { "1>2", "2.a>3", "3>4", "4>7.a", "2.b>5", "5>6", "6>7.b", "7>8" });
    }

    // A planner over the loaded document with its modules looked up, as compile leaves it.
    std::unique_ptr<Planner> makePlanner (CompileResult& result)
    {
        // The planner writes its steps into result.plan and its refusals into result.issues, so
        // the plan has to exist first and result must outlive the planner.
        result.plan = std::make_unique<RoutingPlan>();
        auto planner = std::make_unique<Planner> (document, access, result);
        // A split has no module: its module id is empty, the lookup finds nothing and the entry
        // becomes null.
        for (const auto& node : planner->nodes)
            planner->modules[node.id] = access.moduleById (moduleIdFor (document, node));
        return planner;
    }
};

TEST_F (PlannerTest, PathsOfDifferentLatencyMeetAligned)
{
    // Path a arrives at the mixer after 2 + 64 + 0 = 66 samples and path b after 2 + 0 + 10 = 12.
    // The earlier one, in pair 1, is therefore held back by 66 - 12 = 54.
    rig.find ("input")->latency = 2;
    rig.find ("amp")->latency = 64;
    rig.find ("cab2")->latency = 10;
    rig.find ("output")->latency = 3;
    loadParallelRig();
    const auto result = compile (document, access);
    ASSERT_NE (result.plan, nullptr);

    const std::vector<std::string> steps { "fold-input 0x2",    "process input 0x1",  "copy 0>1 x1",
                                           "process amp 0x1",   "process cab 0x2",    "process amp2 1x1",
                                           "process cab2 1x2",  "delay 1x2 line0 54", "mix mix a=0x2 b=1x2 >0",
                                           "process output 0x2" };
    EXPECT_EQ (describePlan (*result.plan), steps);
    EXPECT_EQ (result.plan->latency, 2 + 64 + 3);

    // An impulse through both paths arrives as one impulse of twice the height, exactly at the
    // plan's latency: any misalignment would split it into two.
    test::PlanRunner runner (128);
    // Both sides get the impulse because folding the input to mono averages them: (1 + 1) / 2 = 1.
    // The two paths then add up to 2.
    runner.channel (0, 0)[0] = 1.0f;
    runner.channel (0, 1)[0] = 1.0f;
    runner.run (*result.plan);
    for (int side = 0; side < 2; ++side)
        for (int s = 0; s < 128; ++s)
            EXPECT_EQ (runner.channel (0, side)[s], s == result.plan->latency ? 2.0f : 0.0f) << side << " " << s;
}

TEST_F (PlannerTest, AlignmentReachesUpToOneLineLength)
{
    struct Case
    {
        int latency;
        std::vector<std::string> issues;
    };
    // Path b has no latency, so the amp's latency is the whole difference. 8191 samples still fit
    // into a line, and one more makes compile report the mixer and return no plan.
    const Case cases[] = {
        { 8191, {} },
        { 8192, { "n7: The paths differ too much in latency to be aligned" } },
    };
    for (const auto& c : cases)
    {
        rig.find ("amp")->latency = c.latency;
        loadParallelRig();
        const auto result = compile (document, access);
        EXPECT_EQ (describeIssues (result), c.issues) << c.latency;
        EXPECT_EQ (result.plan != nullptr, c.issues.empty());
        if (result.plan != nullptr)
        {
            // Step 7 follows the input's two steps, the copy and the four amp and cab steps. In
            // this rig it is the alignment before the mixer.
            EXPECT_EQ (describePlan (*result.plan)[7], "delay 1x2 line0 8191");
        }
    }
}

TEST_F (PlannerTest, ASeventhAlignmentLineIsRefused)
{
    // Any difference between the paths makes the mixer ask for a line. Five samples are far below
    // the length limit, so the refusal must come from the number of lines.
    rig.find ("amp")->latency = 5;
    loadParallelRig();
    CompileResult result;
    auto planner = makePlanner (result);
    // The split needs this pair for its second path. Without it planning would already fail there
    // and never get to the mixer.
    planner->freePairs = { 1 };
    // Six lines count as taken, so the mixer's request is for the seventh.
    planner->delayLinesUsed = 6;
    const std::set<juce::String> reached { "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8" };
    for (const auto& node : planner->nodes)
        planner->plan (node, reached);
    EXPECT_EQ (describeIssues (result),
               std::vector<std::string> { "n7: The paths differ too much in latency to be aligned" });
    EXPECT_TRUE (planner->failed);
}

TEST_F (PlannerTest, ASplitWithoutAFreePairIsRefused)
{
    loadParallelRig();
    CompileResult result;
    auto planner = makePlanner (result);
    // The set holds the targets of both split outputs, n3 and n5, so both paths are live and the
    // split needs a second pair. The planner from makePlanner has none to give.
    const std::set<juce::String> reached { "n1", "n2", "n3", "n5" };
    planner->plan (planner->nodes[0], reached);
    planner->plan (planner->nodes[1], reached);
    EXPECT_EQ (describeIssues (result), std::vector<std::string> { "n2: Too many parallel paths" });
}

TEST_F (PlannerTest, NestedSplitsTakeScratchPairsInOrder)
{
    // Two splits in a row: the first takes pair 1, the second pair 2; each mixer writes into
    // the host pair.
    loadGraph (document, { "input", "split", "split", "fx:gate", "fx:wah", "mix", "fx:delay", "mix@1", "output" },
               { "1>2", "2.a>3", "3.a>4", "3.b>5", "4>6.a", "5>6.b", "2.b>7", "6>8.a", "7>8.b", "8>9" });
    const auto result = compile (document, access);
    ASSERT_NE (result.plan, nullptr);
    // Pair 1 stays taken while the inner split and its mixer run, since the outer path b waits in
    // it for the delay. Reusing it for the second copy would overwrite that signal.
    const std::vector<std::string> steps { "fold-input 0x2",
                                           "process input 0x1",
                                           "copy 0>1 x1",
                                           "copy 0>2 x1",
                                           "process gate 0x1",
                                           "process wah 2x1",
                                           "mix mix a=0x1 b=2x1 >0",
                                           "process delay 1x1",
                                           "mix mix2 a=0x2 b=1x1 >0",
                                           "process output 0x2" };
    EXPECT_EQ (describePlan (*result.plan), steps);
}

TEST_F (PlannerTest, AMixerWritesIntoTheHostPairWhereverItArrives)
{
    // The branch in the host pair arrives on input b; the mixer still writes into pair 0 and
    // frees the scratch pair of input a.
    loadGraph (document, { "input", "split", "fx:gate", "mix", "fx:wah", "output" },
               { "1>2", "2.a>3", "3>4.b", "2.b>5", "5>4.a", "4>6" });
    const auto result = compile (document, access);
    ASSERT_NE (result.plan, nullptr);
    // The inputs keep their letters although b holds the host pair. Swapping them would apply the
    // mixer's level, pan and mute to the wrong path.
    const std::vector<std::string> steps { "fold-input 0x2",    "process input 0x1", "copy 0>1 x1",
                                           "process wah 1x1",   "process gate 0x1",  "mix mix a=1x1 b=0x1 >0",
                                           "process output 0x2" };
    EXPECT_EQ (describePlan (*result.plan), steps);
}

TEST_F (PlannerTest, TheOutputCopiesAScratchPairIntoTheHostPair)
{
    loadParallelRig();
    CompileResult result;
    auto planner = makePlanner (result);
    // Stands in for a mixer result that arrives as mono in pair 3 with 12 samples of latency. The
    // output has to widen it to stereo before copying both channels to pair 0, and pair 3 is free
    // again afterwards.
    planner->signals[{ "n7", "out" }] = { 3, 1, 12, nullptr, true };
    planner->plan (planner->nodes[7], {});
    EXPECT_EQ (describePlan (*result.plan),
               (std::vector<std::string> { "l>r 3x1", "copy 3>0 x2", "process output 0x2" }));
    // The output module adds no latency here, so the 12 samples of the signal are the plan's
    // total.
    EXPECT_EQ (result.plan->latency, 12);
    EXPECT_EQ (planner->freePairs, std::vector<std::uint8_t> { 3 });
}

TEST_F (PlannerTest, TheHundredTwentyNinthStepIsRefusedEachTime)
{
    loadParallelRig();
    CompileResult result;
    auto planner = makePlanner (result);
    // The last two calls exceed the limit. Both leave the step count as it is and both report an
    // issue, shown with "*" because it belongs to no node.
    for (int i = 0; i < RoutingPlan::maxSteps + 2; ++i)
        planner->add ({});
    EXPECT_EQ (result.plan->stepCount, RoutingPlan::maxSteps);
    EXPECT_EQ (describeIssues (result), std::vector<std::string> (2, "*: The routing has too many steps"));
}

TEST_F (PlannerTest, ModuleListHoldsAtMostFortyEightDistinctModules)
{
    loadParallelRig();
    CompileResult result;
    auto planner = makePlanner (result);
    // The 54 modules and the repeated first one make 55 steps. The list stops growing at its limit
    // while steps are still added, and a module already listed takes no second entry.
    for (const auto& module : rig.modules)
        planner->addModule (module.get(), 0, 1);
    planner->addModule (rig.modules[0].get(), 0, 1);
    EXPECT_EQ (result.plan->moduleCount, RoutingPlan::maxModules);
    EXPECT_EQ (result.plan->stepCount, 55);
    // Entries follow the order of use. Index 47 is the first mixer, after the input, 23 devices,
    // the output and 22 second instances.
    EXPECT_EQ (result.plan->modules[47], rig.modules[47].get());
}

TEST_F (PlannerTest, StepsCompareWithoutTheirBypassPointer)
{
    PlanStep a;
    a.module = rig.find ("amp");
    auto b = a;
    // Two plans may differ in this pointer and still count as the same, while a different channel
    // count makes them differ.
    b.bypass = &rig.find ("amp")->bypass;
    EXPECT_TRUE (a.sameAs (b));
    b.channels = 2;
    EXPECT_FALSE (a.sameAs (b));

    RoutingPlan first, second;
    first.steps[0] = a;
    second.steps[0] = b;
    first.stepCount = second.stepCount = 1;
    EXPECT_FALSE (first.hasSameSteps (second));
    // Brings the step back to the default channel count of a, leaving the bypass pointer as the
    // one difference.
    second.steps[0].channels = 1;
    EXPECT_TRUE (first.hasSameSteps (second));
}

TEST_F (PlannerTest, BypassedModulesRunTheirBypassedProcessing)
{
    // The fake delays in process and keeps the default pass-through when bypassed.
    rig.find ("amp")->latency = 5;
    loadGraph (document, { "input", "amp", "cab", "output" }, { "1>2", "2>3", "3>4" });
    const auto result = compile (document, access);
    ASSERT_NE (result.plan, nullptr);
    // Set after compile on purpose: the step holds a pointer to the value, so the finished plan
    // follows the change.
    rig.find ("amp")->bypass = 1.0f;
    test::PlanRunner runner (16);
    runner.channel (0, 0)[0] = 1.0f;
    runner.run (*result.plan);
    // The left impulse alone folds to (1 + 0) / 2 = 0.5. It is still at sample 0; with the amp
    // active it would sit at sample 5.
    EXPECT_EQ (runner.channel (0, 0)[0], 0.5f);
}

} // namespace
} // namespace talvik::ampsim::routing
