// A board neither applied nor saved is kept as "Unsaved amp.talvikamp" (or pedal) in the domain's
// folder, so that neither a preset load nor the end of the program loses it.
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/BuilderDomains.h"
#include "ampsim/views/CircuitBuilderView.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talvik::ampsim
{
namespace
{
void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

std::unique_ptr<CircuitBuilderView> makeView (AmpSimProcessor& processor, std::unique_ptr<BuilderDomain> domain,
                                              const plugins::ui::AssetLibrary& library)
{
    auto view = std::make_unique<CircuitBuilderView> (processor, std::move (domain), library);
    view->setSize (1400, 800);
    return view;
}

// The board name a kept file holds, read as the builder's open does; empty when it does not open.
juce::String keptName (CircuitBuilderView& view)
{
    const auto text = CircuitBuilderView::readCircuitFile (view.getRecoveryFile());
    if (! text)
        return {};
    auto scratch = view.getDomain().makeScratch();
    if (! scratch->loadJson (*text))
        return {};
    return scratch->getName();
}

struct BuilderRecoveryTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    plugins::ui::AssetLibrary library { R"({"kinds": {}, "assets": []})" };
};

TEST_F (BuilderRecoveryTest, KeptUntilAppliedOrSaved)
{
    struct Case
    {
        std::unique_ptr<BuilderDomain> (*make) (AmpSimProcessor&);
        juce::File file;
    };
    const Case cases[] = {
        { makeAmpBuilderDomain, AmpSimProcessor::userAmpDirectory().getChildFile ("Unsaved amp.talvikamp") },
        { makePedalBuilderDomain, AmpSimProcessor::userPedalDirectory().getChildFile ("Unsaved pedal.talvikpedal") },
    };
    for (const auto& c : cases)
    {
        auto view = makeView (processor, c.make (processor), library);
        ASSERT_EQ (view->getRecoveryFile(), c.file);
        view->setLive (false);
        settle();
        EXPECT_FALSE (c.file.exists()) << "an untouched board is no loss";

        auto& document = view->getDomain().document();
        document.setName ("Mine");
        settle();
        EXPECT_EQ (keptName (*view), "Mine") << c.file.getFileName();

        view->apply();
        EXPECT_FALSE (c.file.exists()) << "applied: it plays and is in the state";

        document.setName ("Mine, saved");
        settle();
        EXPECT_EQ (keptName (*view), "Mine, saved");
        view->requestFile = [] (bool, const juce::File& start, std::function<void (juce::File)> done) { done (start); };
        view->saveFile();
        EXPECT_TRUE (view->getStatusText().startsWith ("Saved: "));
        EXPECT_FALSE (c.file.exists()) << "saved in a file of its own";

        // Live, a board with problems is not played, so it is kept.
        view->setLive (true);
        for (const auto& edge : document.getEdges())
            document.disconnect (edge);
        settle();
        ASSERT_FALSE (view->getCanvas().getIssues().empty());
        EXPECT_EQ (keptName (*view), "Mine, saved");

        // Closed before its update ran, the last change is kept all the same.
        document.setName ("Closed at once");
        view.reset();
        auto again = makeView (processor, c.make (processor), library);
        EXPECT_EQ (keptName (*again), "Closed at once");
        c.file.deleteFile();
    }
}

TEST_F (BuilderRecoveryTest, APresetLoadLeavesTheKeptBoard)
{
    // A preset: another amp applied in another rig, its whole state.
    const auto preset = [] (int amp, const juce::String& name)
    {
        AmpSimProcessor other;
        auto domain = makeAmpBuilderDomain (other);
        domain->loadTemplate (amp);
        other.getAmpCircuit().setName (name);
        EXPECT_TRUE (domain->apply());
        juce::MemoryBlock state;
        other.getStateInformation (state);
        return state;
    };

    auto view = makeView (processor, makeAmpBuilderDomain (processor), library);
    auto& document = view->getDomain().document();
    // Live off, the preset's amp is not played again; live on, it is, and a board with problems
    // is what keeps the user's board unapplied.
    for (const bool live : { false, true })
    {
        const auto name = juce::String ("Preset ") + (live ? "live" : "not live");
        const auto state = preset (live ? 5 : 7, name);
        view->setLive (live);
        document.setName ("Mine");
        document.removeNode (document.getNodes().back().id);
        settle();
        ASSERT_EQ (keptName (*view), "Mine");

        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        settle();
        ASSERT_EQ (document.getName(), name) << "the preset put its amp on the board";
        EXPECT_EQ (keptName (*view), "Mine") << "the preset's amp written over the user's, " << name;
    }
}

// A process with an unapplied board is stopped by SIGINT; the kept file opens to that board.
TEST (BuilderRecovery, AnInterruptedProgramLeavesTheBoardToReopen)
{
    talvik::test::TemporaryHome home; // inherited by the child
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::close (ready[0]);
        juce::ScopedJuceInitialiser_GUI gui;
        AmpSimProcessor processor;
        plugins::ui::AssetLibrary library { R"({"kinds": {}, "assets": []})" };
        auto view = makeView (processor, makeAmpBuilderDomain (processor), library);
        view->setLive (false);
        auto& document = view->getDomain().document();
        document.setName ("Interrupted");
        const auto node = document.getNodes().at (1);
        document.moveNode (node.id, { 470.0f, 230.0f });
        settle();
        const char signal = view->getRecoveryFile().existsAsFile() ? 'r' : 'x';
        if (::write (ready[1], &signal, 1) != 1)
            ::_exit (2);
        for (;;)
            settle();
    }
    ::close (ready[1]);
    pollfd wait { ready[0], POLLIN, 0 };
    char signal = 0;
    const bool answered = ::poll (&wait, 1, 60000) == 1 && ::read (ready[0], &signal, 1) == 1;
    ::close (ready[0]);
    ::kill (child, SIGINT);
    int status = 0;
    ::waitpid (child, &status, 0);
    ASSERT_TRUE (answered);
    EXPECT_EQ (signal, 'r');
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGINT) << status;

    juce::ScopedJuceInitialiser_GUI gui;
    AmpSimProcessor processor;
    plugins::ui::AssetLibrary library { R"({"kinds": {}, "assets": []})" };
    auto view = makeView (processor, makeAmpBuilderDomain (processor), library);
    auto& document = view->getDomain().document();
    ASSERT_NE (document.getName(), "Interrupted") << "the board was never applied";
    const auto file = AmpSimProcessor::userAmpDirectory().getChildFile ("Unsaved amp.talvikamp");
    view->requestFile = [&file] (bool, const juce::File&, std::function<void (juce::File)> done) { done (file); };
    view->openFile();
    EXPECT_EQ (document.getName(), "Interrupted");
    EXPECT_EQ (document.getNodes().at (1).position, juce::Point<float> (470.0f, 230.0f));
}
} // namespace
} // namespace talvik::ampsim
