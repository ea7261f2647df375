#pragma once

#include <array>
#include <cstdint>

namespace talvik::dsp::circuit
{
/** Up to four transistors' model values side by side, a lane each, for the four-lane transistor law
    (laws::evaluateBjts): the transistors of one port group, as the groups were last built. A group of two or three
    fills the lanes left with its last transistor, which is then written twice with the same values. */
struct TransistorLanes
{
    std::array<double, 4> polarity {};
    std::array<double, 4> saturationCurrent {};
    std::array<double, 4> inverseThermalVolts {};
    std::array<double, 4> forwardFactor {};
    std::array<double, 4> reverseFactor {};
    std::array<double, 4> leakage {};
    // Each lane's first port (its base-emitter port; the base-collector port follows), as the gather reads it.
    std::array<std::int64_t, 4> firstPort {};
    // Lanes 0 and 1's values by junction (emitter, collector, emitter, collector), for the pair's law
    // (laws::evaluateBjtPair): each transistor's in both its lanes, the forward factor at an emitter and the reverse
    // at a collector, the leakage at the collector alone.
    std::array<double, 4> junctionPolarity {};
    std::array<double, 4> junctionSaturationCurrent {};
    std::array<double, 4> junctionInverseThermalVolts {};
    std::array<double, 4> junctionOwnFactor {};
    std::array<double, 4> junctionLeakage {};
    bool leaks = false;
    // A last set of two among a group's others (a vibe's six transistors): evaluateGroup takes the pair's law
    // (laws::evaluateBjtSet), its four junctions in one set of lanes, where the lanes by transistor leave half spare.
    bool pairOnly = false;
};
} // namespace talvik::dsp::circuit
