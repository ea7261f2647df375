#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <array>

namespace talvik::dsp::circuit
{

// The ports of a group that a Newton attempt holds at their junction's cut-off (NonlinearCircuitHeldPorts.cpp):
// their places in the group, in order, and a flag by place. Audio thread, on the stack of one attempt.
struct HeldPorts
{
    std::array<int, NonlinearCircuit::maxPorts> places {};
    std::array<bool, NonlinearCircuit::maxPorts> is {};
    int count = 0;
};

} // namespace talvik::dsp::circuit
