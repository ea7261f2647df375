// An amp design record (JSON), as a user's amp file would be read.
#include "ampsim/amp/AmpModel.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    (void)talvik::ampsim::AmpModel::fromJson (talvik::fuzz::textOf (data, size));
    return 0;
}
