// Runs under clang's RealtimeSanitizer: the custom pedal's audio path is marked nonblocking while
// the message thread hands it a new engine for every template, so an allocation, free or lock on
// the audio path (engine swap, knob turns, runaway guard, bypass) stops the program.
#include "ampsim/builders/CustomPedalModule.h"
#include "ampsim/builders/PedalCatalog.h"
#include "ampsim/builders/PedalCircuit.h"
#include "ampsim/builders/PedalTemplates.h"
#include "core/Realtime.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <gtest/gtest.h>

namespace
{
using talvik::ampsim::CustomPedalModule;

void playBlock (CustomPedalModule& pedal, float* samples, int n, bool bypassed) PELLARO_NONBLOCKING
{
    juce::dsp::AudioBlock<float> block (&samples, 1, static_cast<size_t> (n));
    if (bypassed)
        pedal.processBypassed (block);
    else
        pedal.process (block);
}
} // namespace

TEST (RealtimeSafety, CustomPedalSwapsEnginesKnobsAndBypassWithoutAllocationLockOrSystemCall)
{
    CustomPedalModule pedal;
    talvik::ampsim::test::ParameterHost host ({ &pedal });
    pedal.prepare (48000.0, 256);
    juce::UndoManager undo;
    talvik::plugins::graph::GraphDocument document ("talvik.pedal-circuit", talvik::ampsim::pedal::catalog(), &undo);
    std::vector<float> samples (256);
    for (int t = 0; t < 10; ++t)
    {
        talvik::ampsim::pedal::buildTemplate (document, t);
        auto model = talvik::ampsim::pedal::compile (document);
        ASSERT_TRUE (model.has_value());
        pedal.setModel (std::move (*model), true);
        host.set ("custom-pedal.knob2", static_cast<float> (t));
        for (int block = 0; block < 4; ++block)
        {
            for (size_t s = 0; s < samples.size(); ++s)
                samples[s] = (block == 3 ? 1000.0f : 0.3f) * std::sin (0.05f * static_cast<float> (s));
            playBlock (pedal, samples.data(), block == 1 ? 100 : 256, block == 2);
        }
        pedal.updateOnMessageThread();
    }
}
