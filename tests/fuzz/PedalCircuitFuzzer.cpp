// A custom pedal circuit in a state ("pedalCircuit") and as a builder file.
#include "tests/fuzz/CircuitDocumentFuzz.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    talvik::fuzz::runCircuitDocument (data, size, "pedalCircuit", &talvik::ampsim::makePedalBuilderDomain);
    return 0;
}
