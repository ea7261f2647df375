#pragma once

#include <array>
#include <cstdint>

namespace talvik::dsp::circuit
{
/** Up to four equal diode pairs' model values side by side, a lane each, for the four-lane pair law
    (laws::evaluateDiodePairs): the pairs of one port group, as the groups were last built. A group of two or three
    fills the lanes left with its last pair, which is then written twice with the same values. */
struct DiodePairLanes
{
    std::array<double, 4> saturationCurrent {};
    std::array<double, 4> inverseThermalVolts {};
    // Each lane's port, as the gather reads it.
    std::array<std::int64_t, 4> port {};
    // Each lane's device, for the one-pair law where a lane leaves the range the lanes take.
    std::array<int, 4> device {};
};
} // namespace talvik::dsp::circuit
