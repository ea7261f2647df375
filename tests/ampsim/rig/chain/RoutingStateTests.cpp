/*
 * Checks how a RigChain keeps its stored text, its routing document and its published plan in
 * step. An edit enters through a state property, the document or a call on the chain; the chain
 * cleans or compiles it, writes text back and, when the sound path is affected, publishes a plan
 * with a higher version. The tests read the outcome from the plan's module order, its version and
 * the list of routing issues. Several depend on order: a failing graph keeps the last good plan,
 * so a valid one has to be playing before the failure is tried.
 */
#include "ChainTestRig.h"

#include "ampsim/rig/routing/RoutingPlan.h"
#include "plugins/i18n/TranslationTable.h"
#include "plugins/i18n/Translator.h"

#include "PellaroTranslations.h"

using namespace talvik::ampsim;
using talvik::ampsim::test::ChainFixture;

namespace
{
// Lists module ids in plan order. Without a published plan the list is empty, so a comparison with
// the expected chain fails on its text instead of going through a null pointer.
juce::StringArray planModuleIds (const RigChain& chain)
{
    juce::StringArray ids;
    if (const auto* plan = chain.getPublishedPlan())
        for (int i = 0; i < plan->moduleCount; ++i)
            ids.add (plan->modules[(size_t)i]->getInfo().id);
    return ids;
}

// Gives 0 when no plan is published. Tests take the number before a step and compare it
// afterwards: equal means no new plan, greater means a rebuild was published.
std::uint64_t versionOf (const RigChain& chain)
{
    const auto* plan = chain.getPublishedPlan();
    return plan != nullptr ? plan->version : 0;
}
} // namespace

TEST (RoutingState, AFreshStateGetsTheDefaultChainStoredAndPublished)
{
    ChainFixture rig;
    EXPECT_EQ (rig.root()["stomps"].toString(), "gate,overdrive,delay,reverb");
    // A missing property would also read as empty text, so its presence is checked apart from its
    // value.
    EXPECT_TRUE (rig.root().hasProperty ("post"));
    EXPECT_EQ (rig.root()["post"].toString(), "");
    EXPECT_TRUE (rig.root()["routing"].toString().contains ("pellaro-routing"));
    EXPECT_EQ (planModuleIds (*rig.chain).joinIntoString (" "), "input gate overdrive delay reverb amp cab output");
    EXPECT_TRUE (rig.chain->isSimpleChain());
    EXPECT_EQ (rig.module ("gate").attachCount, 1);
}

TEST (RoutingState, StompListsAreSanitised)
{
    // The callback fills the state before the chain reads it. Of the sixteen entries, the first
    // delay, gate, overdrive, fuzz, eq, chorus and reverb pass, in order of first appearance. That
    // is seven, so the limit of 8 cuts nothing from this list.
    ChainFixture rig (true,
                      [] (juce::ValueTree& root)
                      {
                          root.setProperty ("stomps",
                                            "delay,delay, ,amp,foo,delay2,gate,overdrive,fuzz,eq,chorus,reverb,"
                                            "gate2,eq,overdrive,cab",
                                            nullptr);
                      });
    // Repeats, the amp, the cab, unknown ids and second instances go; at most 8 remain.
    EXPECT_EQ (rig.chain->getStomps().joinIntoString (","), "delay,gate,overdrive,fuzz,eq,chorus,reverb");

    // The stomps are reduced to gate first, so none of the names expected in post is still a
    // stomp.
    rig.chain->setStomps ({ "gate" });
    // The second eq goes as a repeat and delay2 as a second instance. Gate and fuzz do not come
    // through either, which leaves exactly the 4 allowed.
    rig.chain->setPost ({ "gate", "eq", "eq", "delay2", "chorus", "delay", "reverb", "fuzz" });
    EXPECT_EQ (rig.chain->getPost().joinIntoString (","), "eq,chorus,delay,reverb")
        << "post-capable first instances, 4 at most";
    EXPECT_EQ (rig.root()["post"].toString(), "eq,chorus,delay,reverb");
}

TEST (RoutingState, MovingANodeStoresButPublishesNothing)
{
    ChainFixture rig;
    auto& document = rig.chain->getRoutingDocument();
    const auto version = versionOf (*rig.chain);
    const auto node = document.getNodes()[1].id;
    // A position belongs to the stored text but not to the plan, so the new x of 500 appears in
    // the routing property while the version stands still.
    document.moveNode (node, { 500.0f, 300.0f });
    EXPECT_EQ (versionOf (*rig.chain), version);
    EXPECT_TRUE (rig.root()["routing"].toString().contains ("500"));

    // The rename shows that the equal version above comes from the kind of edit, not from a chain
    // that no longer reacts to its document.
    document.renameNode (node, "Renamed");
    EXPECT_GT (versionOf (*rig.chain), version);
}

TEST (RoutingState, ABatchStoresAndRebuildsOnceWhenTheOutermostCloses)
{
    ChainFixture rig;
    int rebuilds = 0;
    // Set after the fixture has built its first plan, so that build is not counted.
    rig.chain->onRoutingChanged = [&] { ++rebuilds; };
    {
        RigChain::Batch outer (*rig.chain);
        {
            RigChain::Batch inner (*rig.chain);
            auto& document = rig.chain->getRoutingDocument();
            // A rename outside a batch publishes a plan by itself, so without the batches these
            // five would raise the count more than once.
            for (int i = 0; i < 5; ++i)
                document.renameNode (document.getNodes()[1].id, "Name " + juce::String (i));
        }
        EXPECT_EQ (rebuilds, 0) << "the inner batch closing rebuilds nothing";
    }
    EXPECT_EQ (rebuilds, 1);
}

TEST (RoutingState, OutsideGroupChangesFollowASimpleChainOnly)
{
    ChainFixture rig;
    // The property is written straight into the state, without setStomps, and the chain reacts
    // within the call. The amp is no stomp and the second fuzz is a repeat, so one entry is left.
    rig.root().setProperty ("stomps", "fuzz,amp,fuzz", nullptr);
    EXPECT_EQ (rig.chain->getStomps().joinIntoString (","), "fuzz");
    EXPECT_EQ (rig.root()["stomps"].toString(), "fuzz") << "the sanitised list is stored back";

    // From here the routing is a free graph that a stomp list cannot describe, so the later write
    // of gate must not touch it. If the graph failed to load, the chain would still be simple and
    // the checks below would mean nothing, hence the ASSERT.
    ASSERT_TRUE (rig.chain->getRoutingDocument().loadJson (test::splitAndMixGraph()).has_value());
    const auto version = versionOf (*rig.chain);
    rig.root().setProperty ("stomps", "gate", nullptr);
    EXPECT_FALSE (rig.chain->isSimpleChain());
    EXPECT_EQ (versionOf (*rig.chain), version);
    EXPECT_EQ (rig.root()["stomps"].toString(), "gate") << "left as set";
}

TEST (RoutingState, AReplacedStateReloadsTheRoutingAndFixesTheSelection)
{
    ChainFixture rig;
    ASSERT_TRUE (rig.chain->getRoutingDocument().loadJson (test::splitAndMixGraph()).has_value());
    // The replacing state plays amp but not amp2, so this selection cannot survive it. The counter
    // is attached after this call and therefore sees just the change forced by the replacement.
    rig.chain->selectChainItem ("amp2");
    int selectionChanges = 0;
    rig.chain->onSelectionChanged = [&] { ++selectionChanges; };

    juce::ValueTree preset ("PARAMETERS");
    // The preset carries stomps but no routing property, so the chain has to build the graph from
    // that one stomp and write it into the new tree.
    preset.setProperty ("stomps", "fuzz", nullptr);
    rig.host.state.replaceState (preset);
    EXPECT_EQ (planModuleIds (*rig.chain).joinIntoString (" "), "input fuzz amp cab output");
    EXPECT_EQ (rig.chain->getSelectedModuleId(), "amp");
    EXPECT_EQ (selectionChanges, 1);
    EXPECT_TRUE (rig.root()["routing"].toString().isNotEmpty()) << "the new state holds the routing again";
}

TEST (RoutingState, AStoredRoutingThatDoesNotCompileStillRunsTheDefaultChain)
{
    // Two inputs' worth of trouble: an amp that feeds nothing. Nothing ran before, so the chain
    // must not leave the raw host input on the output.
    ChainFixture rig (
        true, [] (juce::ValueTree& root)
        { root.setProperty ("routing", test::graphJson ({ "input", "amp", "output" }, { "1>2" }), nullptr); });
    // Issues and plan are independent: the stored graph is reported as failing while another one
    // plays.
    EXPECT_FALSE (rig.chain->getRoutingIssues().empty());
    EXPECT_EQ (planModuleIds (*rig.chain).joinIntoString (" "), "input gate overdrive delay reverb amp cab output");

    // Later failures keep the last good plan instead.
    const auto version = versionOf (*rig.chain);
    // Loading succeeds because the text is a readable graph; compiling is a later step and fails,
    // since the one edge joins input to fuzz and nothing reaches the output.
    ASSERT_TRUE (rig.chain->getRoutingDocument()
                     .loadJson (test::graphJson ({ "input", "fuzz", "output" }, { "1>2" }))
                     .has_value());
    EXPECT_EQ (versionOf (*rig.chain), version);
    EXPECT_FALSE (rig.chain->getRoutingIssues().empty());
}

TEST (RoutingState, AmpsAndCabsFollowTheLastGoodPlan)
{
    ChainFixture rig;
    // The lookup goes to the chain and not to the plan, so it also covers amp2 and cab2, which the
    // default chain does not play. The pointers are compared again after later loads, so a rebuild
    // must keep the module objects.
    auto* amp = rig.chain->findModule ("amp");
    auto* amp2 = rig.chain->findModule ("amp2");
    auto* cab = rig.chain->findModule ("cab");
    auto* cab2 = rig.chain->findModule ("cab2");
    EXPECT_EQ (rig.chain->getAmpFor (cab), amp);
    EXPECT_EQ (rig.chain->getAmpFor (cab2), nullptr);

    // One amp into a split feeding both cabs.
    ASSERT_TRUE (rig.chain->getRoutingDocument()
                     .loadJson (test::graphJson ({ "input", "amp", "split", "cab", "cab@1", "mix", "output" },
                                                 { "1>2", "2>3", "3.a>4", "3.b>5", "4>6.a", "5>6.b", "6>7" }))
                     .has_value());
    // Edges count the nodes from 1 in list order, and a letter names a port: 3.a>4 runs from the
    // split's output a to cab, and 3.b>5 to cab@1, the zero-based index of cab2. Both paths lead
    // back to node 2, so the one amp has two cabs.
    EXPECT_EQ (rig.chain->getCabsFor (amp), (std::vector<Module*> { cab, cab2 }));
    EXPECT_TRUE (rig.chain->getCabsFor (amp2).empty());

    // The one edge ends at the amp and leaves the output unfed, so this graph does not compile and
    // the pairs still describe the split.
    ASSERT_TRUE (rig.chain->getRoutingDocument()
                     .loadJson (test::graphJson ({ "input", "amp", "output" }, { "1>2" }))
                     .has_value());
    EXPECT_EQ (rig.chain->getCabsFor (amp).size(), 2u) << "a failed rebuild keeps the pairs";
}

TEST (RoutingState, ALatencyChangeRebuildsOnTheNextTickOnly)
{
    ChainFixture rig;
    rig.chain->prepare (48000.0, 64);
    EXPECT_EQ (rig.chain->getLatencySamples(), 0);
    // Taken after prepare, so a plan published there is not mistaken for an effect of the tick.
    const auto version = versionOf (*rig.chain);
    rig.chain->updateOnMessageThread();
    EXPECT_EQ (versionOf (*rig.chain), version) << "unchanged latencies publish nothing";
    EXPECT_EQ (rig.module ("delay").updateCount, 1);
    EXPECT_EQ (rig.module ("fuzz").updateCount, 0) << "only modules of the plan are ticked";

    // Setting the field tells the chain nothing; the next tick notices the difference and
    // rebuilds. Both modules lie in series in the default chain, so their latencies add up: 12 +
    // 30 = 42 samples.
    rig.module ("overdrive").latency = 12;
    rig.module ("output").latency = 30;
    rig.chain->updateOnMessageThread();
    EXPECT_GT (versionOf (*rig.chain), version);
    EXPECT_EQ (rig.chain->getLatencySamples(), 42);
}

TEST (RoutingState, NodesGetTheNextFreeInstanceAndDuplicatesCopyParameters)
{
    ChainFixture rig;
    // The argument names a kind of device, and the chain picks the instance. With delay in the
    // default chain, delay2 is the free one; once both are taken, the next request returns an
    // empty id.
    const auto first = rig.chain->addRoutingNode ("fx:delay", { 0.0f, 0.0f });
    EXPECT_TRUE (first.isNotEmpty());
    EXPECT_EQ (rig.chain->moduleForNode (first)->getInfo().id, "delay2") << "the default chain holds delay";
    EXPECT_EQ (rig.chain->getRoutingDocument().findNode (first)->name, "Delay B");
    EXPECT_TRUE (rig.chain->addRoutingNode ("fx:delay", {}).isEmpty()) << "no third delay";
    EXPECT_TRUE (rig.chain->addRoutingNode ("split", {}).isNotEmpty());

    auto* bypass = rig.chain->getBypassParameter ("amp");
    ASSERT_NE (bypass, nullptr);
    // Set before the copy is made, so that the 1.0 read from amp2 below can be traced to the
    // duplication.
    bypass->setValueNotifyingHost (1.0f);
    const auto ampNode = rig.chain->nodeForModule ("amp");
    const auto copy = rig.chain->duplicateRoutingNode (ampNode);
    ASSERT_TRUE (copy.isNotEmpty());
    EXPECT_EQ (rig.chain->moduleForNode (copy)->getInfo().id, "amp2");
    // The copy keeps clear of its source by sitting 130 units further down.
    EXPECT_EQ (rig.chain->getRoutingDocument().findNode (copy)->position.y,
               rig.chain->getRoutingDocument().findNode (ampNode)->position.y + 130.0f);
    EXPECT_EQ (rig.chain->getBypassParameter ("amp2")->getValue(), 1.0f);
    EXPECT_TRUE (rig.chain->duplicateRoutingNode ("nope").isEmpty());
}

TEST (RoutingState, BypassLookupsCoverOnlySwitchedDevices)
{
    ChainFixture detached (false);
    // The modules already exist before attach, as the dereferenced lookup below relies on, but
    // their bypass parameters cannot be reached yet.
    EXPECT_EQ (detached.chain->getBypassParameter ("amp"), nullptr) << "before attach";
    EXPECT_EQ (detached.chain->bypassFor (*detached.chain->findModule ("amp")), nullptr);

    ChainFixture rig;
    // The last id names no module. It gets the same null as a module without a bypass switch, so a
    // caller has one case to check.
    for (const auto* id : { "input", "output", "mix", "pan2", "nothing" })
        EXPECT_EQ (rig.chain->getBypassParameter (id), nullptr) << id;
    for (const auto* id : { "amp", "cab2", "gate" })
        EXPECT_NE (rig.chain->getBypassParameter (id), nullptr) << id;
    EXPECT_EQ (rig.chain->getBypassParameter ("delay2")->getName (64), "Delay B bypass");
}

TEST (RoutingState, UndoAndResetRebuildTheChain)
{
    ChainFixture rig;
    auto& document = rig.chain->getRoutingDocument();
    // Opens a transaction of its own, so the single undo takes back the rename and nothing done
    // before it.
    rig.chain->getRoutingUndo().beginNewTransaction();
    document.renameNode (document.getNodes()[1].id, "Mine");
    rig.chain->undoRouting();
    EXPECT_NE (document.getNodes()[1].name, "Mine");
    rig.chain->redoRouting();
    EXPECT_EQ (document.getNodes()[1].name, "Mine");

    ASSERT_TRUE (document.loadJson (test::splitAndMixGraph()).has_value());
    // The graph loaded above is not a simple chain, so the stomp list read below has to come from
    // the reset routing.
    rig.chain->resetRoutingToSimpleChain();
    EXPECT_EQ (rig.chain->getStomps().joinIntoString (","), "gate,overdrive,delay,reverb");
}

TEST (RoutingState, StoredInstancesFarOutOfRangeAreClampedWhenANodeIsAdded)
{
    // A stored instance is clamped before it becomes an integer, as the module lookup clamps it:
    // the node at -1e12 plays the first amp, so a new amp node takes the second; the one at 1e12
    // names no amp of this rig and leaves the first free.
    const struct
    {
        // Kept as text so that it enters the JSON as written. Neither number fits a 32-bit int,
        // and C++ leaves such a conversion undefined, so the clamp has to come before it.
        const char* stored;
        // Zero-based: 1 stands for amp2 and 0 for amp.
        int addedIndex;
    } cases[] = { { "-1e12", 1 }, { "1e12", 0 } };
    for (const auto& c : cases)
    {
        ChainFixture rig (true,
                          [&] (juce::ValueTree& root)
                          {
                              root.setProperty ("routing",
                                                test::graphJson ({ "input", std::string ("amp@") + c.stored, "output" },
                                                                 { "1>2", "2>3" }),
                                                nullptr);
                          });
        const auto added = rig.chain->addRoutingNode ("amp", { 300.0f, 300.0f });
        ASSERT_NE (rig.chain->moduleForNode (added), nullptr) << c.stored;
        EXPECT_EQ (rig.chain->moduleForNode (added)->getInfo().index, c.addedIndex) << c.stored;
    }
}

TEST (RoutingState, AStoredRoutingThatCannotBeReadIsKeptUntilTheRoutingIsEdited)
{
    // Three ways to be unreadable: 65000 open brackets without an end, text that is no JSON, and
    // well-formed JSON with the expected schema but version 2.
    const juce::String unreadable[] = {
        "{\"schema\": \"pellaro-routing\", \"a\": '\"', \"b\": " + juce::String::repeatedString ("[", 65000),
        "not json at all",
        R"({"schema": "pellaro-routing", "version": 2, "nodes": [], "edges": []})",
    };
    for (const auto& stored : unreadable)
    {
        ChainFixture rig (true, [&] (juce::ValueTree& root) { root.setProperty ("routing", stored, nullptr); });
        // Shortened so that a failure does not print the 65000 brackets.
        const auto label = stored.substring (0, 60);
        EXPECT_EQ (planModuleIds (*rig.chain).joinIntoString (" "), "input gate overdrive delay reverb amp cab output")
            << label;
        const auto& issues = rig.chain->getRoutingIssues();
        ASSERT_FALSE (issues.empty()) << label;
        // An empty id ties the issue to the routing as a whole, since no node was read that it
        // could point to.
        EXPECT_TRUE (issues.front().id.isEmpty());
        EXPECT_TRUE (issues.front().message.startsWith ("The saved routing could not be read (The "))
            << issues.front().message;

        // Closing a batch, preparing and the state the host saves all keep the stored text.
        {
            // Edits are stored when the outermost batch closes. This one holds no edit, so its
            // closing must not write the default chain over the stored text.
            RigChain::Batch batch (*rig.chain);
        }
        rig.chain->prepare (48000.0, 64);
        // Compared inside EXPECT_TRUE, so a failure shows the short label and not both full texts.
        EXPECT_TRUE (rig.host.state.copyState()["routing"].toString() == stored) << label;
        EXPECT_FALSE (rig.chain->getRoutingIssues().empty()) << "the issue stays with the plan rebuilt";

        // The user's first edit of the routing replaces it.
        rig.chain->setStomps ({ "fuzz" });
        EXPECT_TRUE (rig.root()["routing"].toString().contains ("fuzz")) << label;
        EXPECT_TRUE (rig.chain->getRoutingIssues().empty()) << label;
    }
}

TEST (RoutingState, TheUnreadRoutingIssueIsTranslated)
{
    using namespace talvik::plugins::i18n;
    ChainFixture rig (true, [] (juce::ValueTree& root) { root.setProperty ("routing", "[", nullptr); });
    auto tables = foundationTranslations();
    tables.push_back (
        { Language::German, std::string_view (PellaroTranslations::de_txt, (size_t)PellaroTranslations::de_txtSize) });
    Translator::apply (Language::German, tables);
    // The message is put together while loading, so the load has to run under German. The language
    // is shared by the whole process; going back to English before the checks means that a failing
    // ASSERT cannot leave German behind for later tests.
    rig.chain->loadFromState();
    Translator::apply (Language::English, {});

    ASSERT_FALSE (rig.chain->getRoutingIssues().empty());
    // The outer sentence and the reason inside its brackets are both expected in German. The
    // umlauts need fromUTF8, because a juce::String built from plain char text expects ASCII.
    EXPECT_EQ (
        rig.chain->getRoutingIssues().front().message,
        juce::String::fromUTF8 ("Das gespeicherte Routing konnte nicht gelesen werden (Die Datei ist keine gültige "
                                "Schaltung (kein JSON-Objekt)). Bis Sie das Routing ändern, spielt die einfache "
                                "Kette."));
}
