// A saved plug-in state as a host hands it back: XML in the framework's binary wrapper, given to
// the processor's setStateInformation, followed by the timer tick and a block of audio.
#include "tests/fuzz/FuzzRig.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& rig = talvik::fuzz::fuzzRig();
    rig.restoreDefaults();

    // Magic number and byte count as copyXmlToBinary writes them, then the text and its zero.
    juce::MemoryOutputStream wrapped;
    wrapped.writeInt (0x21324356);
    wrapped.writeInt (static_cast<int> (size) + 1);
    wrapped.write (data, size);
    wrapped.writeByte (0);
    rig.get().setStateInformation (wrapped.getData(), static_cast<int> (wrapped.getDataSize()));

    rig.playBlock();
    return 0;
}
