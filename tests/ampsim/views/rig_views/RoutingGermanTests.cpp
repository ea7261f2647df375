/*
 * Runs the routing view's messages in English and in German; the test parameter is true for
 * German. The fixture builds a real processor in a temporary home and a view on its chain. The
 * tests then call the view's own operations and compare its status text after each one, so the
 * steps share one document and their order matters.
 */
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/views/RoutingView.h"
#include "tests/ampsim/GermanTables.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
using talvik::ampsim::RoutingView;

struct RoutingGerman : ::testing::TestWithParam<bool>
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Declared before the processor, so the temporary home is in place when the processor is built
    // and outlives it.
    talvik::test::TemporaryHome home;
    std::unique_ptr<talvik::ampsim::AmpSimProcessor> processor;
    std::unique_ptr<RoutingView> view;

    RoutingGerman()
    {
        // The language is switched before anything is built, so texts translated during
        // construction are covered too.
        talvik::test::useGerman (GetParam());
        processor = std::make_unique<talvik::ampsim::AmpSimProcessor>();
        view = std::make_unique<RoutingView> (processor->getChain());
        view->setSize (900, 400);
    }
    ~RoutingGerman() override
    {
        // The view works on the processor's chain and has to go first. English is restored last,
        // because the translation is shared by the whole process and later tests expect it.
        view.reset();
        processor.reset();
        talvik::test::useGerman (false);
    }
    juce::String node (const char* module) const { return processor->getChain().nodeForModule (module); }
    juce::String endpoint (const char* type) const
    {
        // Returns the first node of the type, or an empty id when there is none.
        for (const auto& n : processor->getChain().getRoutingDocument().getNodes())
            if (n.type == type)
                return n.id;
        return {};
    }
    // The German texts hold non-ASCII letters, so callers pass the result through fromUTF8; a
    // plain juce::String from a char pointer expects ASCII.
    const char* pick (const char* english, const char* german) const { return GetParam() ? german : english; }
};

TEST_P (RoutingGerman, EachRefusalShowsItsTranslatedText)
{
    const auto& document = processor->getChain().getRoutingDocument();
    // Copies, so both stay valid while the document is edited. The starting chain must contain an
    // amp and a cab, as the results are not checked.
    const auto amp = *document.findNode (node ("amp"));
    const auto cab = *document.findNode (node ("cab"));
    const auto status = [this] { return view->getStatusText(); };

    EXPECT_EQ (status(),
               juce::String::fromUTF8 (
                   pick ("The signal path plays exactly as drawn", "Der Signalweg spielt genau wie gezeichnet")));
    // The flag tells whether the drag began at an input. Here an output is dropped on the same
    // node's input.
    view->dropCable ({ amp.id, "out", false }, view->portPosition (amp, "in"));
    EXPECT_EQ (
        status(),
        juce::String::fromUTF8 (pick ("A node cannot feed itself", "Ein Knoten kann sich nicht selbst speisen")));
    view->dropCable ({ amp.id, "out", false }, view->portPosition (cab, "out"));
    EXPECT_EQ (status(),
               juce::String::fromUTF8 (
                   pick ("Connect an output to an input", "Verbinden Sie einen Ausgang mit einem Eingang")));
    // A drag begun at an input gets the opposite wording.
    view->dropCable ({ amp.id, "in", true }, view->portPosition (cab, "in"));
    EXPECT_EQ (status(),
               juce::String::fromUTF8 (
                   pick ("Connect an input to an output", "Verbinden Sie einen Eingang mit einem Ausgang")));
    // The gate comes before the cab in the starting chain, so a cable from the cab back to it
    // would close a circle.
    view->connect ({ node ("cab"), "out", node ("gate"), "in" });
    EXPECT_EQ (status(),
               juce::String::fromUTF8 (
                   pick ("Not connected: this cable would close a circle (feedback loops are not possible)",
                         "Nicht verbunden: dieses Kabel würde einen Kreis schließen "
                         "(Rückkopplungsschleifen sind nicht möglich)")));
    view->selectNode (endpoint ("input"));
    view->deleteSelection();
    EXPECT_EQ (status(),
               juce::String::fromUTF8 (pick ("Input and output always stay", "Eingang und Ausgang bleiben immer")));
    // Amps have two instances: a third finds none free.
    view->addNode ("amp");
    // The call before this one takes the instance that the starting chain leaves free; this one is
    // refused.
    view->addNode ("amp");
    EXPECT_EQ (status(),
               juce::String::fromUTF8 (pick ("No free device of this kind left", "Kein freies Gerät dieser Art mehr")));
}

TEST_P (RoutingGerman, LegendLabelsFitTheirSlots)
{
    const juce::Font font (10.0f);
    // The lookup uses the language set by the fixture, so the German words are measured as well. A
    // longer translation would fail here instead of running out of its slot.
    EXPECT_LE (font.getStringWidthFloat (juce::translate ("mono")), 44.0f);
    EXPECT_LE (font.getStringWidthFloat (juce::translate ("stereo")), 48.0f);
}

// Names the runs English and German in the test output, where gtest would otherwise number them 0
// and 1.
INSTANTIATE_TEST_SUITE_P (Languages, RoutingGerman, ::testing::Values (false, true), [] (const auto& language)
                          { return language.param ? std::string ("German") : std::string ("English"); });

} // namespace
