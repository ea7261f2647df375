// Part edits as a saved state carries them: the state's "circuitEdits" text, which the processor
// reads and hands to every amp and circuit pedal, followed by the timer tick (the engines rebuilt
// with the edits) and a block of audio.
#include "tests/fuzz/FuzzRig.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& rig = talvik::fuzz::fuzzRig();
    rig.restoreDefaults();
    rig.get().getParameterState().state.setProperty (talvik::ampsim::AmpSimProcessor::circuitEditsProperty,
                                                     talvik::fuzz::textOf (data, size), nullptr);
    rig.playBlock();
    return 0;
}
