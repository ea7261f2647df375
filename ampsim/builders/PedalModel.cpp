/*
 * Maps knob travel to a parameter value: from 300 to 12000, half travel gives about 1897
 * logarithmically and 6150 linearly.
 */
#include "ampsim/builders/PedalModel.h"

#include <cmath>

namespace talvik::ampsim
{

double PedalModel::knobValue (const Knob& knob, double position) noexcept
{
    const double p = position > 0.0 ? (position < 1.0 ? position : 1.0) : 0.0; // NaN -> 0
    if (knob.logarithmic && knob.minimum > 0.0)
        return knob.minimum * std::pow (knob.maximum / knob.minimum, p);
    return knob.minimum + (knob.maximum - knob.minimum) * p;
}

} // namespace talvik::ampsim
