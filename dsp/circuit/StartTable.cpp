#include "dsp/circuit/StartTable.h"

#include <algorithm>
#include <cmath>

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
    anchor = std::min ((size_t)std::lround (newReach * inverseStep), count - 1);
    anchorVolts = unknown;
    written = false;
    solvedFor = unknown;
    keptFor = unknown;
    waitingFor = unknown;
    waited = 0;
}

void StartTable::clear() noexcept
{
    if (! std::isnan (solvedFor))
        keptFor = solvedFor;
    solvedFor = unknown;
    waitingFor = unknown;
    waited = 0;
}

void StartTable::setAnchor (double drive, double volts) noexcept
{
    if (points.empty() || ! std::isfinite (drive))
        return;
    const double x = std::clamp ((drive + reach) * inverseStep, 0.0, lastSegmentEnd);
    const auto index = (size_t)std::lround (x);
    // Compared bit for bit: the same controls find the same rest, and keep their points.
    if (index == anchor && (volts == anchorVolts || (std::isnan (volts) && std::isnan (anchorVolts))))
        return;
    anchor = index;
    anchorVolts = volts;
    keptFor = unknown;
    if (! std::isnan (solvedFor))
        forget (solvedFor);
}

void StartTable::forget (double coupling) noexcept
{
    // A table that solved nothing since it was last cleared is cleared still: the reset that follows every build
    // would otherwise write all its points once more.
    if (written)
        std::fill (points.begin(), points.end(), cleared);
    written = false;
    solvedFor = coupling;
    keptFor = unknown;
}

} // namespace talvik::dsp::circuit
