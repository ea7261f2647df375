/*
 * Drives the amp and pedal builder domains on a real processor and checks that templates, undo,
 * validation and apply work on the processor's own boards. Each test makes its domains from the
 * fixture's processor, so an edit through a domain changes the document the processor holds.
 * Template indices count in one flat list; for amps that list runs through the channels of one
 * design after the other.
 */
#include "ampsim/amp/AmpModule.h"
#include "ampsim/builders/PedalTemplates.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/BuilderDomains.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
class BuilderDomainTest : public ::testing::Test
{
protected:
    // Declared before the processor, so the temporary home is there before the processor is built
    // and goes away after it.
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;

    // Refers to the module inside the processor's chain, not to a copy, so its models are the ones
    // the domain lists.
    const AmpModule& amp() { return *dynamic_cast<AmpModule*> (processor.getChain().findModule ("amp")); }
};

TEST_F (BuilderDomainTest, AmpTemplatesAreEveryChannelOfTheBuiltInDesigns)
{
    auto domain = makeAmpBuilderDomain (processor);
    const auto& models = amp().getModels();
    std::vector<juce::String> expected;
    // Stops before the custom slot, which is the user's own amp and must not appear as a template.
    for (int m = 0; m < amp().getCustomModelIndex(); ++m)
        for (const auto& channel : models[static_cast<size_t> (m)].channels)
            expected.push_back (models[static_cast<size_t> (m)].name + " / " + channel.name);
    const auto templates = domain->templates();
    ASSERT_EQ (templates.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (templates[i].name, expected[i]) << i;
    // The last model is the custom slot, so the design name in front of " / " must differ from its
    // name.
    EXPECT_NE (templates.back().name.upToFirstOccurrenceOf (" / ", false, false), models.back().name)
        << "the custom slot is offered";
}

TEST_F (BuilderDomainTest, AmpTemplateLoadsTheChannelAsOneUndoableStep)
{
    auto domain = makeAmpBuilderDomain (processor);
    const auto& models = amp().getModels();
    // The second channel of the first design with two channels, counted as the domain counts.
    int index = 0;
    const AmpModel* design = nullptr;
    for (int m = 0; m < amp().getCustomModelIndex() && design == nullptr; ++m)
    {
        const auto& model = models[static_cast<size_t> (m)];
        if (model.channels.size() >= 2)
        {
            design = &model;
            ++index;
        }
        else
            index += static_cast<int> (model.channels.size());
    }
    ASSERT_NE (design, nullptr);
    // The rename opens a step of its own. Loading the template has to begin another; otherwise one
    // undo would take back both, and the name would not return to "Edited".
    domain->undo().beginNewTransaction();
    domain->document().setName ("Edited");
    domain->loadTemplate (index);
    // The board joins design and channel with a space, while the template list puts " / " between
    // them.
    EXPECT_EQ (domain->document().getName(), design->name + " " + design->channels[1].name);
    ASSERT_TRUE (domain->undo().canUndo());
    domain->undo().undo();
    EXPECT_EQ (domain->document().getName(), "Edited") << "undo did not bring the old board back";
    domain->undo().redo();
    EXPECT_EQ (domain->document().getName(), design->name + " " + design->channels[1].name);

    const auto before = domain->document().toJson();
    // The size of the list is the first index past its end. The whole board is compared as JSON,
    // so a partial change would show too.
    domain->loadTemplate (static_cast<int> (domain->templates().size()));
    EXPECT_EQ (domain->document().toJson(), before) << "an index past the list changed the board";
}

TEST_F (BuilderDomainTest, PedalTemplatesFollowTheTemplateNames)
{
    auto domain = makePedalBuilderDomain (processor);
    const auto names = pedal::templateNames();
    const auto templates = domain->templates();
    ASSERT_EQ (templates.size(), static_cast<size_t> (names.size()));
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (templates[static_cast<size_t> (i)].name, names[i]);
    domain->loadTemplate (4);
    EXPECT_EQ (domain->document().getName(), names[4]);
    const auto nodes = domain->document().getNodes();
    domain->undo().undo();
    // A new pedal board starts from the first template, so undoing the load leads back to that
    // name.
    EXPECT_EQ (domain->document().getName(), names[0]);
    domain->undo().redo();
    EXPECT_EQ (domain->document().getNodes().size(), nodes.size());
}

TEST_F (BuilderDomainTest, FixedTextsAndTheProcessorsDocuments)
{
    auto amps = makeAmpBuilderDomain (processor);
    auto pedals = makePedalBuilderDomain (processor);
    EXPECT_EQ (amps->fileExtension(), ".talvikamp");
    EXPECT_EQ (pedals->fileExtension(), ".talvikpedal");
    EXPECT_EQ (amps->backgroundAssetId(), "builder-background/amp");
    EXPECT_EQ (pedals->backgroundAssetId(), "builder-background/fx");
    EXPECT_EQ (amps->folder(), AmpSimProcessor::userAmpDirectory());
    EXPECT_EQ (pedals->folder(), AmpSimProcessor::userPedalDirectory());
    // Compares addresses, not contents: a domain working on a copy would pass a comparison of
    // values, yet its edits would never reach the processor.
    EXPECT_EQ (&amps->document(), &processor.getAmpCircuit());
    EXPECT_EQ (&pedals->document(), &processor.getPedalCircuit());
    EXPECT_EQ (&amps->undo(), &processor.getAmpCircuitUndo());
    EXPECT_EQ (&amps->catalog(), &processor.getAmpCircuit().getCatalog());
    EXPECT_EQ (&pedals->catalog(), &processor.getPedalCircuit().getCatalog());
    EXPECT_EQ (amps->applyTooltip(), "Play this amp in Pellaro");
}

TEST_F (BuilderDomainTest, ValidationAndApplyReachTheProcessor)
{
    auto domain = makeAmpBuilderDomain (processor);
    // The board a new processor starts with is valid and can be applied as it is.
    EXPECT_TRUE (domain->validate().empty());
    EXPECT_TRUE (domain->apply().has_value());
    const auto nodes = domain->document().getNodes();
    // An unknown node id gives an empty text instead of an error.
    EXPECT_TRUE (domain->describeNode ("no-such-node").isEmpty());

    // Cut the chain: a problem now, and apply reports the first one.
    for (const auto& edge : domain->document().getEdges())
        domain->document().disconnect (edge);
    const auto issues = domain->validate();
    ASSERT_FALSE (issues.empty());
    const auto applied = domain->apply();
    ASSERT_FALSE (applied.has_value());
    // Apply passes on the text of the first issue, so what it reports agrees with the head of the
    // validation list.
    EXPECT_EQ (juce::String (applied.error().message), issues.front().message);

    // The amp board is still cut at this point; the pedal board on the same processor must not be
    // affected by it.
    auto pedals = makePedalBuilderDomain (processor);
    EXPECT_TRUE (pedals->validate().empty());
    EXPECT_TRUE (pedals->apply().has_value());
}
} // namespace
} // namespace talvik::ampsim
