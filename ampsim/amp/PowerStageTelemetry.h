#pragma once

#include <array>

namespace talvik::ampsim
{

// Live readings of a back end that models its circuit: plate supply, screen supply, plate
// current, screen current and grid current of both sides, mean bias shift, primary volts.
struct PowerStageTelemetry
{
    bool valid = false;
    std::array<float, 7> readings {};
};

} // namespace talvik::ampsim
