#pragma once

#include <array>
#include <cstdint>

namespace talvik::dsp::circuit
{
/** Up to four JFETs' model values side by side, a lane each, for the four-lane JFET law (laws::evaluateJfets): the
    JFETs of one port group that have gate junctions, as the groups were last built. A group of two or three fills the
    lanes left with its last JFET, which is then written twice with the same values. */
struct JfetLanes
{
    std::array<double, 4> polarity {};
    std::array<double, 4> beta {};
    std::array<double, 4> lambda {};
    std::array<double, 4> threshold {};
    std::array<double, 4> saturationCurrent {};
    // Each lane's first port (its gate port; the channel's port follows), as the gather reads it.
    std::array<std::int64_t, 4> firstPort {};
};
} // namespace talvik::dsp::circuit
