#include "RigEditorFixture.h"
#include "tests/support/AllocationCounter.h"

#include <cmath>

// The audio path with the editor open: its timers tick and the walk's edits land between blocks,
// and processBlock allocates nothing.
namespace
{
struct EditorAudio : talvik::test::RigEditorFixture
{
    static constexpr int block = 256;
    juce::AudioBuffer<float> buffer { 2, block };
    juce::MidiBuffer midi;
    long allocations = 0;
    int played = 0;

    void SetUp() override
    {
        ASSERT_TRUE (pellaro_test::countsAllocations());
        processor->setPlayConfigDetails (2, 2, 48000.0, block);
        processor->prepareToPlay (48000.0, block);
        processor->timerCallback();
        editor->setTransitionsWithoutWindow (true);
    }
    void TearDown() override { processor->releaseResources(); }

    // A few blocks, with the message thread's timers between them, as a host would interleave them.
    void play()
    {
        for (int b = 0; b < 4; ++b)
        {
            for (int s = 0; s < block; ++s)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, s, 0.3f * std::sin (0.05f * (float)(s + block * played)));
            {
                const pellaro_test::ThreadAllocationScope scope;
                processor->processBlock (buffer, midi);
                allocations += scope.allocated() + scope.freed();
            }
            ++played;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            processor->timerCallback();
            editor->tick();
        }
    }
};

TEST_F (EditorAudio, TheWalksEditsBetweenBlocksLeaveProcessBlockWithoutAllocation)
{
    play(); // the first blocks settle engines built for the default rig

    const auto options = chain().getChainOptions ("+stomps");
    for (const auto& option : options)
        if (option.id.startsWith ("comp"))
            chain().addChainItem ("+stomps", option.id);
    play();
    chain().moveChainItem ("overdrive", 0);
    play();
    setPlain ("overdrive.bypass", 1.0f);
    play();
    editor->openDevice ("amp", false);
    play();
    setPlain ("amp.gain", 8.0f);
    play();
    editor->openDevice ("amp", true);
    play();
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    play();
    setPlain (amp()->getModelParameterId(), 2.0f);
    play();
    editor->setRoutingShown (true);
    editor->getRoutingView().addNode ("split");
    play();
    chain().resetRoutingToSimpleChain();
    play();
    editor->showRig();
    play();

    EXPECT_GT (played, 40);
    EXPECT_EQ (allocations, 0);
}
} // namespace
