#include "TubeTestSupport.h"
#include "tests/support/AllocationCounter.h"

std::size_t talvik::dsp::nonlinear::test::allocationCount() noexcept
{
    return std::size_t (pellaro_test::allocationCount.load());
}
