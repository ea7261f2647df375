#pragma once

#include <array>
#include <cstdint>

namespace talvik::dsp::circuit
{
/** Up to four op-amp gain stages' model values side by side, a lane each, for the four-lane stage law
    (laws::evaluateStages): the stages of one port group, as the groups were last built. A group of two or three fills
    the lanes left with its last stage, which is then written twice with the same values. */
struct StageLanes
{
    std::array<double, 4> beta {};
    std::array<double, 4> limit {};
    // Each lane's port, as the gather reads it.
    std::array<std::int64_t, 4> port {};
};
} // namespace talvik::dsp::circuit
