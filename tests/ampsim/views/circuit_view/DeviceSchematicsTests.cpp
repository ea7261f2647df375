/*
 * Opens the amp designs and circuit pedals one by one and proves that a click on a drawn part
 * selects that part. AmpDesigns chooses a model by setting its parameter, then takes the circuit
 * description, straight from the amp or through a CircuitView for a pedal. checkEveryPartSelects
 * gives that description to a bare SchematicCanvas, paints it and sends mouse events at points
 * found by clickablePoint. The description is moved into the canvas, so callers must do their own
 * checks on it first.
 */
#include "ampsim/amp/AmpModule.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/schematic/EditableCircuit.h"
#include "ampsim/views/CircuitView.h"
#include "ampsim/views/SchematicCanvas.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/plugins/ui/MouseEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace talvik::ampsim
{
namespace
{
using talvik::test::mouseAt;

// A point of the part's box where no smaller box lies over it, so a click there is the part's.
std::optional<juce::Point<float>> clickablePoint (const schematic::layout::Measured& m, int component,
                                                  juce::Rectangle<float> box)
{
    // Tries the centre first and then moves outwards in steps of an eighth, mirrored into all four
    // quarters, 64 tries in all. The furthest offset is 0.375 of the size, so in a box 40 wide the
    // points stay within 15 of the centre and keep clear of the edge. Nothing is returned if other
    // boxes win at all of these points.
    for (float fy = 0.5f; fy < 1.0f; fy += 0.125f)
        for (float fx = 0.5f; fx < 1.0f; fx += 0.125f)
            for (float sx : { 1.0f, -1.0f })
                for (float sy : { 1.0f, -1.0f })
                {
                    const juce::Point<float> p { box.getCentreX() + sx * (fx - 0.5f) * box.getWidth(),
                                                 box.getCentreY() + sy * (fy - 0.5f) * box.getHeight() };
                    if (schematic::layout::partAt (m, p) == component)
                        return p;
                }
    return std::nullopt;
}

// Shows the description, paints it, and clicks every part box: the click selects that part. A
// part drawn exactly over an earlier one cannot be clicked; it is named in `stacked` instead.
void checkEveryPartSelects (schematic::Description d, juce::StringArray* stacked = nullptr)
{
    // A failed ASSERT leaves only this function, so the caller's loop goes on with the next model;
    // the SCOPED_TRACE of the caller tells which one failed.
    SchematicCanvas canvas;
    canvas.setSize (1180, 600);
    canvas.setDescription (std::move (d));
    canvas.zoomBy (1.0f);
    // The argument was moved away above, so from here on the description is read back from the
    // canvas.
    const auto& shown = canvas.getDescription();
    juce::String selected;
    canvas.onSelect = [&] (const juce::String& p, const juce::String&) { selected = p; };
    ASSERT_FALSE (shown.sections.empty());
    ASSERT_FALSE (canvas.getMeasured().parts.empty());
    const auto image = canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getWidth(), 1180);
    const auto& boxes = canvas.getMeasured().parts;
    for (const auto& box : boxes)
    {
        const auto& part = shown.components[(size_t)box.component];
        // box refers to an element of the vector itself, so the pointer difference is its index
        // and the search covers only the boxes before it. Of two equal boxes the first is clicked
        // and the second is put on the list. Without a list nothing is skipped, and a covered part
        // fails the test.
        if (stacked != nullptr
            && std::any_of (boxes.begin(), boxes.begin() + (&box - boxes.data()),
                            [&] (const auto& earlier) { return earlier.box == box.box; }))
        {
            stacked->add (shown.title + " " + part.id);
            continue;
        }
        const auto at = clickablePoint (canvas.getMeasured(), box.component, box.box);
        ASSERT_TRUE (at.has_value()) << part.id << " is covered by smaller boxes";
        // Boxes are in the coordinates of the drawing and mouse events in those of the component,
        // so the point has to be converted. Press and release at the same place make a click and
        // not a drag.
        const auto screen = canvas.toScreen (*at);
        canvas.mouseDown (mouseAt (canvas, screen));
        canvas.mouseUp (mouseAt (canvas, screen));
        EXPECT_EQ (selected, part.id);
        EXPECT_EQ (canvas.getSelectedSection(), part.section) << part.id;
    }
    // Painting with a part selected completes as well.
    canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.45f);
}

struct AmpDesigns : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;

    void choose (const juce::String& id, int index)
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        // The host interface takes values from 0 to 1, so the index is first converted by the
        // parameter's own range.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float)index));
    }
};

TEST_F (AmpDesigns, EveryDesignAndChannelOpensDownToItsParts)
{
    auto* amp = dynamic_cast<AmpModule*> (processor.getChain().findModule ("amp"));
    ASSERT_NE (amp, nullptr);
    auto& circuit = dynamic_cast<EditableCircuit&> (*amp);
    // The custom model comes right after the built-in designs, so its index is also their number,
    // and the loop covers 0 to 23. A design added or removed fails here and has to be
    // acknowledged.
    ASSERT_EQ (amp->getCustomModelIndex(), 24);
    for (int m = 0; m < amp->getCustomModelIndex(); ++m)
    {
        const auto& model = amp->getModels()[(size_t)m];
        for (int c = 0; c < (int)model.channels.size(); ++c)
        {
            SCOPED_TRACE ((model.id + " channel " + juce::String (c + 1)).toStdString());
            // The channel count belongs to the model, so the model is set first and the channel
            // within it second. The description is asked for after both.
            choose (AmpModule::modelParameterId(), m);
            choose ("amp.channel", c);
            auto d = circuit.describeCircuit();
            // Ids count channels from 0 while the trace text counts from 1: "channel 1" is checked
            // through "ch0.s0.ra". The lookup must come before the description is moved away on
            // the next line.
            EXPECT_TRUE (d.find ("ch" + juce::String (c) + ".s0.ra") != nullptr) << "first stage of that channel";
            checkEveryPartSelects (std::move (d));
        }
    }
}

// Every record through the circuit view of the processor's circuit pedals: the module describes
// the selected model's circuit through its EditableCircuit.
TEST_F (AmpDesigns, EveryCircuitPedalOpensDownToItsParts)
{
    // Both lists are filled over all pedals and checked once at the end, so one failure message
    // names every stacked part together.
    juce::StringArray shown, stacked;
    int drawings = 0;
    for (const auto& module : processor.getChain().getModules())
    {
        const auto* pedal = dynamic_cast<const CircuitPedalModule*> (module.get());
        // Only modules with index 0 are opened; their model loop then goes through all their
        // records.
        if (pedal == nullptr || pedal->getInfo().index != 0)
            continue;
        for (int m = 0; m < (int)pedal->getModels().size(); ++m)
        {
            const auto& record = pedal->getModels()[(size_t)m];
            SCOPED_TRACE (record.id.toStdString());
            choose (pedal->getModelParameterId(), m);
            CircuitView view (processor, pedal->getInfo().id);
            view.setSize (1180, 600);
            // A copy, because it is moved into the canvas check below while the view keeps its
            // own. hasDrawing is asked before that move for the same reason.
            auto d = view.getDescription();
            EXPECT_EQ (d.title, juce::translate (record.name));
            EXPECT_TRUE (view.isElectrical());
            shown.add (record.id);
            drawings += schematic::layout::hasDrawing (d) ? 1 : 0;
            checkEveryPartSelects (std::move (d), &stacked);
        }
    }
    EXPECT_EQ (shown.size(), 22);
    EXPECT_GT (drawings, 0);
    // No drawing puts a part exactly over another: each can be clicked.
    EXPECT_EQ (stacked.joinIntoString (", "), "");
}

} // namespace
} // namespace talvik::ampsim
