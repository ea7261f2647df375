/*
 * Answers the tube tests' allocation query from pellaro_test's counter, read afresh each call.
 */
#include "tests/support/AllocationCounter.h"
#include "TubeTestSupport.h"

std::size_t talvik::dsp::nonlinear::test::allocationCount() noexcept
{
    return std::size_t (pellaro_test::allocationCount.load());
}
