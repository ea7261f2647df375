// Runs under clang's RealtimeSanitizer: processBlock is marked nonblocking, so an allocation, a
// lock or a system call anywhere below it (chain, plan start, module resets, every module's
// processing) stops the program and fails the test.
#include "ampsim/amp/AmpModule.h"
#include "ampsim/cab/CabModule.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/routing/RoutingCatalog.h"
#include "core/Realtime.h"
#include "tests/ampsim/rig/routing/GraphText.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using talvik::ampsim::AmpSimProcessor;
using talvik::ampsim::CabModule;
using talvik::ampsim::ModuleType;

namespace
{
// Something the sanitizer must catch, to show that it watches at all.
int allocateInRealtimeContext() PELLARO_NONBLOCKING
{
    std::vector<int> values (1000);
    return values.back();
}

// Every module but input and output in series, at most `perGraph` to a graph; mixers are fed on
// their first input. Together the graphs run every module of the rig.
std::vector<juce::String> graphsOverEveryModule (talvik::ampsim::RigChain& chain, size_t perGraph)
{
    std::vector<juce::String> graphs;
    std::vector<const talvik::ampsim::ModuleInfo*> pending;
    for (const auto& module : chain.getModules())
        if (module->getInfo().type != ModuleType::input && module->getInfo().type != ModuleType::output)
            pending.push_back (&module->getInfo());

    for (size_t first = 0; first < pending.size(); first += perGraph)
    {
        juce::String nodes ("{\"id\": \"n0\", \"type\": \"input\"}");
        juce::String edges;
        juce::String previous ("n0");
        const auto last = std::min (pending.size(), first + perGraph);
        for (size_t i = first; i < last; ++i)
        {
            const auto& info = *pending[i];
            const auto id = "n" + juce::String ((int)(i + 1));
            nodes << ", {\"id\": \"" << id << "\", \"type\": \"" << talvik::ampsim::routing::nodeTypeFor (info)
                  << "\", \"parameters\": {\"instance\": " << info.index << "}}";
            edges << (edges.isEmpty() ? "" : ", ") << "{\"from\": \"" << previous
                  << "\", \"fromPort\": \"out\", \"to\": \"" << id << "\", \"toPort\": \""
                  << (info.kind == "mix" ? "a" : "in") << "\"}";
            previous = id;
        }
        nodes << ", {\"id\": \"out\", \"type\": \"output\"}";
        edges << (edges.isEmpty() ? "" : ", ") << "{\"from\": \"" << previous
              << "\", \"fromPort\": \"out\", \"to\": \"out\", \"toPort\": \"in\"}";
        graphs.push_back ("{\"schema\": \"pellaro-routing\", \"nodes\": [" + nodes + "], \"edges\": [" + edges + "]}");
    }
    return graphs;
}

void playBlocks (AmpSimProcessor& processor, std::initializer_list<int> sizes)
{
    juce::MidiBuffer midi;
    for (const int size : sizes)
    {
        juce::AudioBuffer<float> buffer (2, size);
        for (int s = 0; s < size; ++s)
        {
            buffer.setSample (0, s, 0.3f * std::sin (0.05f * (float)s));
            buffer.setSample (1, s, 0.1f);
        }
        processor.processBlock (buffer, midi);
    }
}
} // namespace

TEST (RealtimeSafety, TheSanitizerStopsAnAllocationOnTheAudioPath)
{
    EXPECT_DEATH (allocateInRealtimeContext(), "RealtimeSanitizer");
}

TEST (RealtimeSafety, EveryModuleRunsWithoutAllocationLockOrSystemCall)
{
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    auto& chain = processor.getChain();
    processor.prepareToPlay (48000.0, 256);
    processor.timerCallback(); // as the host's message thread would before the first block
    playBlocks (processor, { 256 }); // the default plan, through the amp

    // A routing holds 40 nodes, the input and the output among them.
    const auto graphs = graphsOverEveryModule (chain, 38);
    ASSERT_FALSE (graphs.empty());
    int pedalEdits = 0;
    for (const auto& graph : graphs)
    {
        ASSERT_TRUE (chain.getRoutingDocument().loadJson (graph).has_value());
        ASSERT_TRUE (chain.getRoutingIssues().empty()) << chain.getRoutingIssues().front().message;
        // A new plan starts (resets, cleared lines, fade), then runs in, at and above the block size.
        playBlocks (processor, { 256, 100, 700 });

        // Other amp designs: the tick builds the engines, the audio thread crossfades to them.
        for (const auto* id : { "amp.model", "amp2.model" })
        {
            auto* model = processor.getParameterState().getParameter (id);
            ASSERT_NE (model, nullptr) << id;
            model->setValueNotifyingHost (model->convertTo0to1 (2.0f));
        }
        processor.timerCallback();
        playBlocks (processor, { 256, 700 });

        // The gain turned, then left to rest: the stage behind the pot solves its grid node until a tick
        // finds the dial where the last one did and publishes the table for it, which the next blocks read.
        auto* gain = processor.getParameterState().getParameter ("amp.gain");
        ASSERT_NE (gain, nullptr);
        gain->setValueNotifyingHost (gain->convertTo0to1 (8.5f));
        processor.timerCallback();
        playBlocks (processor, { 256 });
        processor.timerCallback();
        playBlocks (processor, { 256, 700 });

        // Circuit pedals: their last model (switched on the audio thread) and another quality, whose
        // engines the tick builds and the audio thread crossfades to.
        for (const auto& module : chain.getModules())
            if (auto* pedal = dynamic_cast<talvik::ampsim::CircuitPedalModule*> (module.get()))
                processor.getParameterState().getParameter (pedal->getModelParameterId())->setValueNotifyingHost (1.0f);
        auto* quality = processor.getParameterState().getParameter (talvik::ampsim::qualityParameterId());
        ASSERT_NE (quality, nullptr);
        quality->setValueNotifyingHost (quality->convertTo0to1 (0.0f));
        processor.timerCallback();
        playBlocks (processor, { 256, 700 });

        // Part edits and compare: the circuit view hands the new engine over at once.
        if (auto* circuit = processor.getEditableCircuit ("amp"))
        {
            circuit->setCircuitActivityEnabled (true);
            ASSERT_TRUE (circuit->setCircuitValue ("ch0.s0.ra", 150e3).has_value());
            circuit->applyCircuitNow();
            playBlocks (processor, { 256 });
            circuit->setCircuitCompare (true);
            circuit->applyCircuitNow();
            playBlocks (processor, { 700 });
            circuit->readCircuitActivity();
            circuit->setCircuitCompare (false);
            circuit->resetCircuit();
            circuit->applyCircuitNow();
            circuit->setCircuitActivityEnabled (false);
        }

        // A part edit on a circuit pedal of this plan, compared and reset, each handed over at once.
        for (const auto& module : chain.getModules())
        {
            auto* pedal = dynamic_cast<talvik::ampsim::CircuitPedalModule*> (module.get());
            const auto& info = module->getInfo();
            if (pedal == nullptr
                || ! graph.contains ("\"type\": \"" + talvik::ampsim::routing::nodeTypeFor (info)
                                     + "\", \"parameters\": {\"instance\": " + juce::String (info.index) + "}"))
                continue;
            pedal->setSoundCheckClock ([] { return 0.0; }); // the sanitizer's pace is not the question here
            const auto d = pedal->describeCircuit();
            const auto part = std::find_if (
                d.components.begin(), d.components.end(),
                [] (const auto& c) { return c.editable && c.kind == talvik::ampsim::schematic::Kind::resistor; });
            ASSERT_NE (part, d.components.end()) << info.id;
            ASSERT_TRUE (pedal->setCircuitValue (part->id, part->stockValue * 1.1).has_value()) << info.id;
            pedal->applyCircuitNow();
            playBlocks (processor, { 256, 700 });
            pedal->setCircuitCompare (true);
            pedal->applyCircuitNow();
            playBlocks (processor, { 700 });
            pedal->setCircuitCompare (false);
            pedal->resetCircuit();
            pedal->applyCircuitNow();
            playBlocks (processor, { 700 });
            ++pedalEdits;
            break;
        }

        // The same plan with every device bypassed, and again after a fresh prepare.
        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                if (withId->paramID.endsWith (".bypass"))
                    parameter->setValueNotifyingHost (1.0f);
        playBlocks (processor, { 256 });
        processor.timerCallback();
        processor.prepareToPlay (44100.0, 128);
        playBlocks (processor, { 128, 1000 });
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
    }
    EXPECT_GT (pedalEdits, 0) << "no plan held a circuit pedal";
}

TEST (RealtimeSafety, BothCabinetsTakeNewResponsesMidStreamWithoutAllocationLockOrSystemCall)
{
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    auto& chain = processor.getChain();
    ASSERT_TRUE (chain.getRoutingDocument()
                     .loadJson (talvik::ampsim::test::graphJson (
                         { "input", "split", "amp", "cab", "amp@1", "cab@1", "mix", "output" },
                         { "1>2", "2.a>3", "3>4", "2.b>5", "5>6", "4>7.a", "6>7.b", "7>8" }))
                     .has_value());
    std::vector<CabModule*> cabs;
    for (const auto* id : { "cab", "cab2" })
    {
        cabs.push_back (dynamic_cast<CabModule*> (chain.findModule (id)));
        ASSERT_NE (cabs.back(), nullptr) << id;
    }
    processor.prepareToPlay (48000.0, 256);
    processor.timerCallback();
    playBlocks (processor, { 256, 100 }); // before the first responses: silence from the cabinets
    for (auto* cab : cabs)
        ASSERT_TRUE (cab->waitUntilRendered (60000));
    playBlocks (processor, { 256, 700 });

    // Other microphones, the room on, the room off: blocks run while the renderers work and after
    // each new set of responses took over.
    const std::pair<const char*, float> changes[] = {
        { "mic1Type", 1.0f }, { "mic2Axis", 0.5f }, { "room", 4.0f }, { "room", 0.0f }
    };
    for (const auto& [name, value] : changes)
    {
        for (const auto* prefix : { "cab.", "cab2." })
        {
            auto* parameter = processor.getParameterState().getParameter (juce::String (prefix) + name);
            ASSERT_NE (parameter, nullptr) << prefix << name;
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
        processor.timerCallback();
        playBlocks (processor, { 256, 100, 700 });
        for (auto* cab : cabs)
            ASSERT_TRUE (cab->waitUntilRendered (60000)) << name;
        playBlocks (processor, { 256, 100, 700 });
    }
}

TEST (RealtimeSafety, PostEffectsOnAStereoPathTakeParameterChangesWithoutAllocationLockOrSystemCall)
{
    // Behind the cabinet, where the path carries two channels.
    const std::vector<std::string> postEffects { "eq", "chorus", "phaser", "delay", "reverb" };

    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;
    auto& chain = processor.getChain();
    std::vector<std::string> nodes { "input", "amp", "cab" };
    std::vector<std::string> cables;
    for (const auto& kind : postEffects)
        nodes.push_back ("fx:" + kind);
    nodes.push_back ("output");
    for (size_t i = 1; i < nodes.size(); ++i)
        cables.push_back (std::to_string (i) + ">" + std::to_string (i + 1));
    ASSERT_TRUE (chain.getRoutingDocument().loadJson (talvik::ampsim::test::graphJson (nodes, cables)).has_value());
    ASSERT_TRUE (chain.getRoutingIssues().empty()) << chain.getRoutingIssues().front().message;

    std::vector<juce::RangedAudioParameter*> knobs;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            for (const auto& kind : postEffects)
                if (ranged->getParameterID().startsWith (juce::String (kind) + "."))
                    knobs.push_back (ranged);
    ASSERT_GT (knobs.size(), postEffects.size());

    processor.prepareToPlay (48000.0, 256);
    processor.timerCallback();
    playBlocks (processor, { 256 });
    ASSERT_TRUE (dynamic_cast<CabModule*> (chain.findModule ("cab"))->waitUntilRendered (60000));

    // Every knob, mode and switch moves between blocks, over its whole range, bypass included.
    for (int round = 0; round < 24; ++round)
    {
        for (size_t k = 0; k < knobs.size(); ++k)
            knobs[k]->setValueNotifyingHost (std::fmod (0.37f * (float)(round * (int)(k + 1)), 1.0f));
        playBlocks (processor, { 256, 100, 700 });
    }
}
