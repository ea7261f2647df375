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
    points.resize (count);
    lastSegmentEnd = (double)(count - 1);
    clear();
}

void StartTable::clear() noexcept
{
    forget (unknown);
    waitingFor = unknown;
    waited = 0;
}

void StartTable::forget (double coupling) noexcept
{
    std::fill (points.begin(), points.end(), Point { unknown, 0.0, unknown, unknown });
    solvedFor = coupling;
}

} // namespace talvik::dsp::circuit
