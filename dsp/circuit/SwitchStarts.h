#pragma once

#include <array>
#include <cmath>
#include <limits>

namespace talvik::dsp::circuit
{

/** A lone transistor's last solutions at the few base drives a logic input steps it between (an octave divider's
    switches, their bases fed 0 or 9 V through a resistor), each kept as the drive jumps away from it: where the drive
    jumps back, the solve starts from the solution it last settled on there, instead of climbing the junction's
    exponential from the old one by limited steps. A start only: the Newton steps that follow end on the same
    tolerances, and with one root on the same solution.

    Plain values, no allocation; the solver's thread. */
class SwitchStarts
{
public:
    struct Solution
    {
        double drive = std::numeric_limits<double>::quiet_NaN(); // the base port's drive it was found at
        std::array<double, 2> volts {}; // the base's port and the collector's
    };

    // The solution kept at this base drive (within driveMatch), or null.
    const Solution* find (double drive) const noexcept
    {
        for (const auto& s : kept)
            if (std::abs (s.drive - drive) <= driveMatch)
                return &s;
        return nullptr;
    }

    // Kept over the one at the same drive, else over the oldest.
    void keep (const Solution& solution) noexcept
    {
        for (auto& s : kept)
            if (std::abs (s.drive - solution.drive) <= driveMatch)
            {
                s = solution;
                return;
            }
        kept[(size_t)next] = solution;
        next = (next + 1) % (int)kept.size();
    }

    void clear() noexcept { *this = {}; }

    // The logic's levels reach the port exactly, but through the sums of the network's product: a nanovolt holds them.
    static constexpr double driveMatch = 1e-9;
    // A base drive that moves further in one solve has jumped: a logic step's 9 V, or half of it in a sample's halves;
    // a transistor's base fed the signal moves by millivolts.
    static constexpr double jump = 1.0;

private:
    // Low, high, and the halfway drive of a sample taken in halves at an edge, with one to spare.
    std::array<Solution, 4> kept {};
    int next = 0;
};

} // namespace talvik::dsp::circuit
