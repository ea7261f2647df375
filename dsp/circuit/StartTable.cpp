#include "dsp/circuit/StartTable.h"

#include <algorithm>

namespace talvik::dsp::circuit
{

void StartTable::prepare (double newStep, double newReach, PointSolveBudget* newBudget)
{
    budget = newBudget;
    step = newStep;
    inverseStep = 1.0 / newStep;
    reach = newReach;
    const auto count = (size_t)std::ceil (2.0 * newReach * inverseStep) + 1;
    // Written once, with the cleared value: a resize would zero the points and the clear then write them again, two
    // passes over memory that an engine's build touches for the first time (a drive family's tables, 2.3 MB).
    points.assign (count, cleared);
    lastSegmentEnd = (double)(count - 1);
    written = false;
    solvedFor = unknown;
    waitingFor = unknown;
    waited = 0;
}

void StartTable::clear() noexcept
{
    forget (unknown);
    waitingFor = unknown;
    waited = 0;
}

void StartTable::forget (double coupling) noexcept
{
    // A table that solved nothing since it was last cleared is cleared still: the reset that follows every build
    // would otherwise write all its points once more.
    if (written)
        std::fill (points.begin(), points.end(), cleared);
    written = false;
    solvedFor = coupling;
}

} // namespace talvik::dsp::circuit
