#pragma once

#include <array>
#include <cstdint>

namespace talvik::dsp::circuit
{
/** Up to four OTAs biased from outside side by side, a lane each, for the four-lane OTA law (laws::evaluateOtas): the
    OTAs of one port group whose output follows the tanh (no linear gain), as the groups were last built. A group of
    two or three fills the lanes left with its last OTA, which is then written twice with the same values. */
struct OtaLanes
{
    // Each lane's device, whose bias is read at each evaluation: a swept cell's moves from sample to sample.
    std::array<int, 4> device {};
    // Each lane's first port (its input; the output follows), as the gather reads it.
    std::array<std::int64_t, 4> firstPort {};
};
} // namespace talvik::dsp::circuit
