#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <array>
#include <cstdint>

namespace talvik::dsp::circuit
{

// The ports of a group that a Newton attempt holds at their junction's cut-off (NonlinearCircuitHeldPorts.cpp):
// their places in the group, in order, and a bit by place. Audio thread, on the stack of one attempt. The places are
// written before they are read (the first `count` of them), and left so: zeroed on every attempt, they cost pi-fuzz's
// attempts their stores.
struct HeldPorts
{
    std::array<int, NonlinearCircuit::maxPorts> places;
    std::uint32_t bits = 0;
    int count = 0;
};

} // namespace talvik::dsp::circuit
