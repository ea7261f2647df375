/*
 * Checks the block view of modules that have no editable circuit, in which a control appears as a
 * read-only component inside a block. describeAsBlocks builds this from the module's panel and the
 * current parameter state, so the test holds the result against both. The description is a
 * snapshot: a changed parameter shows up only when the module is described again, as the last part
 * of the test does with the reverb.
 */
#include "ampsim/module/Module.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/schematic/FunctionBlocks.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// Every module without an editable circuit, as the circuit view shows it.
TEST (FunctionBlocks, EveryDigitalDeviceShowsItsControlsAsBlocks)
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    auto& state = processor.getParameterState();
    int devices = 0;
    for (const auto& module : processor.getChain().getModules())
    {
        if (processor.getEditableCircuit (module->getInfo().id) != nullptr)
            continue;
        SCOPED_TRACE (module->getInfo().id.toStdString());
        ++devices;
        const auto d = describeAsBlocks (*module, state);
        EXPECT_FALSE (d.electrical);
        EXPECT_TRUE (d.status.isEmpty());
        EXPECT_EQ (d.title, module->getInfo().name);
        ASSERT_GE (d.sections.size(), 2u);
        EXPECT_EQ (d.sections.front().id, "in");
        EXPECT_EQ (d.sections.back().id, "out");
        // Blocks are numbered by panel section, empty ones left out.
        const auto panel = module->describe();
        // Leaves out the first and last sections, the input and output. Adding 1 on the left
        // avoids a subtraction on an unsigned size, and with just two sections the loop does not
        // run.
        for (size_t s = 1; s + 1 < d.sections.size(); ++s)
        {
            const auto& block = d.sections[s];
            // The number in the id is the index of the panel section, so "block3" stands for
            // sections[3]. As empty sections are left out, the numbers may have gaps and need not
            // match s.
            const int k = block.id.fromFirstOccurrenceOf ("block", false, false).getIntValue();
            ASSERT_LT ((size_t)k, panel.sections.size());
            EXPECT_FALSE (block.components.empty());
            for (int index : block.components)
            {
                const auto& c = d.components[(size_t)index];
                EXPECT_EQ (c.section, block.id);
                EXPECT_FALSE (c.editable);
                EXPECT_EQ (c.kind, schematic::Kind::number);
                // The component's id is also the id of its parameter, which ties the drawn block
                // to the live value.
                auto* parameter = state.getParameter (c.id);
                ASSERT_NE (parameter, nullptr);
                const auto label = parameter->getLabel();
                // The unit follows after a space only if there is one: "5" with the label "dB"
                // reads "5 dB", without a label just "5".
                EXPECT_EQ (c.choices[0], parameter->getCurrentValueAsText() + (label.isEmpty() ? "" : " " + label));
                EXPECT_EQ (c.choiceHelp.size(), 1);
                EXPECT_EQ (c.choiceWarnings.size(), 1);
            }
        }
        // Describing a module must not change it, so a second description has the same texts.
        const auto again = describeAsBlocks (*module, state);
        ASSERT_EQ (again.components.size(), d.components.size());
        for (size_t i = 0; i < d.components.size(); ++i)
            EXPECT_EQ (again.components[i].choices, d.components[i].choices);
    }
    EXPECT_GT (devices, 10);

    // A turned knob shows its new value text at the next description.
    auto* reverb = processor.getChain().findModule ("reverb");
    ASSERT_NE (reverb, nullptr);
    const auto before = describeAsBlocks (*reverb, state);
    ASSERT_FALSE (before.components.empty());
    auto* parameter = state.getParameter (before.components[0].id);
    // Jumps to the far side of the range, from above 0.5 to 0.1 and otherwise to 0.9. The move is
    // at least 0.4 wide, so the value text can be expected to change.
    parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.1f : 0.9f);
    EXPECT_NE (describeAsBlocks (*reverb, state).components[0].choices[0], before.components[0].choices[0]);
}

} // namespace
} // namespace talvik::ampsim
