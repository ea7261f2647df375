// A custom amp circuit in a state ("ampCircuit") and as a builder file.
#include "tests/fuzz/CircuitDocumentFuzz.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    talvik::fuzz::runCircuitDocument (data, size, "ampCircuit", &talvik::ampsim::makeAmpBuilderDomain);
    return 0;
}
