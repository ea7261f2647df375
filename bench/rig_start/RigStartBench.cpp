// Starting the audio device: AmpSimProcessor::prepareToPlay of a rig with both amps, each into its
// cabinet, both cabinets in the Hall at High (the heaviest real-time render), at 48 and 192 kHz.
// Target: under 50 ms, since the host calls it on every device start, rate or block-size change
// and the message thread waits for it. The cabinets' renders are left to their threads; each
// iteration first waits for the renders of the one before, outside the timing.
#include "ampsim/cab/CabModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/ampsim/rig/routing/GraphText.h"

#include <benchmark/benchmark.h>

namespace
{
using talvik::ampsim::AmpSimProcessor;
using talvik::ampsim::CabModule;

void set (AmpSimProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void prepareTwoCabinetsInTheHallAtHigh (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    constexpr int blockSize = 512;
    juce::ScopedJuceInitialiser_GUI gui;
    AmpSimProcessor processor;
    const auto graph = talvik::ampsim::test::graphJson (
        { "input", "split", "amp", "cab", "amp@1", "cab@1", "mix", "output" },
        { "1>2", "2.a>3", "3>4", "2.b>5", "5>6", "4>7.a", "6>7.b", "7>8" });
    if (! processor.getChain().getRoutingDocument().loadJson (graph).has_value())
    {
        state.SkipWithError ("graph not loaded");
        return;
    }
    set (processor, "amp.quality", 2.0f);
    for (const auto* id : { "cab", "cab2" })
        set (processor, juce::String (id) + ".room", 4.0f);
    processor.setPlayConfigDetails (2, 2, rate, blockSize);

    const auto waitForCabinets = [&processor]
    {
        for (const auto* id : { "cab", "cab2" })
            if (auto* cab = dynamic_cast<CabModule*> (processor.getChain().findModule (id)))
                (void)cab->waitUntilRendered (120000);
    };
    for (auto _ : state)
    {
        processor.prepareToPlay (rate, blockSize);
        state.PauseTiming();
        waitForCabinets();
        state.ResumeTiming();
    }
}
BENCHMARK (prepareTwoCabinetsInTheHallAtHigh)
    ->Arg (48000)
    ->Arg (192000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3)
    ->UseRealTime();
} // namespace
