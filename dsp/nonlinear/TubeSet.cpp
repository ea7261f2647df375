/*
 * Turns a seed into repeatable random deviations for a set of tubes. The matching grade picks
 * three spreads, and a clamped normal draw scales each of them into a field of the tube.
 */
#include "dsp/nonlinear/TubeSet.h"

#include "dsp/nonlinear/SplitMix64.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::nonlinear
{

namespace
{
struct Spreads
{
    double biasVolts;
    double current;
    double mu;
};

Spreads spreadsFor (TubeMatching matching) noexcept
{
    switch (matching)
    {
        // At the clamp of 2.5, a matched tube draws between 0.95 and 1.05 times nominal current.
        case TubeMatching::matched: return { 0.3, 0.02, 0.01 };
        case TubeMatching::typical: return { 1.0, 0.05, 0.02 };
        case TubeMatching::unmatched:
        default: return { 3.0, 0.12, 0.05 };
    }
}

// Box-Muller, cosine branch, clamped so that no tube lands absurdly far from nominal.
double nextNormal (SplitMix64& random) noexcept
{
    const double u1 = random.nextUniform();
    const double u2 = random.nextUniform();
    const double n = std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * std::numbers::pi * u2);
    return std::clamp (n, -2.5, 2.5);
}
} // namespace

std::vector<TubeDeviation> makeTubeSet (std::uint64_t seed, int count, TubeMatching matching)
{
    std::vector<TubeDeviation> set;

    if (count <= 0)
        return set;

    const auto spreads = spreadsFor (matching);
    SplitMix64 random (seed);
    set.reserve (size_t (count));

    // Every tube consumes six uniform values in field order, and count only ends the loop.
    // Reordering these draws would change the tubes a stored seed gives.
    for (int i = 0; i < count; ++i)
    {
        TubeDeviation tube;
        tube.currentScale = 1.0 + nextNormal (random) * spreads.current;
        tube.biasOffsetVolts = nextNormal (random) * spreads.biasVolts;
        tube.muScale = 1.0 + nextNormal (random) * spreads.mu;
        set.push_back (tube);
    }

    return set;
}

} // namespace talvik::dsp::nonlinear
