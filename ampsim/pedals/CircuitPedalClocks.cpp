#include "ampsim/pedals/CircuitPedal.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{

// Each clock gives the chip's clock frequency: half the inverse of one charge or oscillation period,
// since the chip moves a bucket on each of the two clock phases.

double CircuitPedal::RelaxationClock::clockHz (double controlVolts) const
{
    const double start = std::max (clamp, controlVolts - diode);
    const double charge = threshold > start ? chargeOhms * farads * std::log ((supply - start) / (supply - threshold))
                                            : 0.0;
    return 0.5 / (charge + resetSeconds);
}

double CircuitPedal::CurrentClock::clockHz (double controlVolts) const
{
    constexpr double leastCurrent = 1e-9;
    const double current = std::max ((senseVolts - controlVolts) / senseOhms, leastCurrent);
    return 0.5 / (farads * swing / current + resetSeconds);
}

double CircuitPedal::ResistorClock::clockHz (double controlVolts) const
{
    constexpr double leastSensedVolts = 1e-12;
    const double ohms = std::max (0.0,
                                  (testVolts - controlVolts) * senseOhms / std::max (controlVolts, leastSensedVolts));
    return 0.5 / (ohms * factor * farads + switchingSeconds);
}

double CircuitPedal::DelayPath::clockHz (double controlVolts) const
{
    if (resistor)
        return resistor->clockHz (controlVolts);
    if (current)
        return current->clockHz (controlVolts);
    return relaxation.clockHz (controlVolts);
}

} // namespace talvik::ampsim
