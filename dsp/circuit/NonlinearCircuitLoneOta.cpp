#include "dsp/circuit/NonlinearCircuitLoneOta.h"

namespace talvik::dsp::circuit
{

bool NonlinearCircuit::isLoneOta (int group, const Reduction& reduction) const
{
    const int first = groupDeviceStart[(size_t)group];
    if (groupDeviceStart[(size_t)group + 1] - first != 1)
        return false;
    const Device& device = devices[(size_t)groupDevices[(size_t)first]];
    if (device.type != DeviceType::ota || device.externalBias || device.width != 3)
        return false;
    const auto input = (size_t)device.firstPort, bias = input + 1, output = input + 2;
    const auto& c = reduction.portCoupling;
    // Exactly zero, not small: the input's volts and the bias junction's equation must not read the output's
    // current, nor the input the bias current. The bias junction behind a positive impedance (c <= 0) is then a
    // monotone equation of one unknown.
    return c[input][bias] == 0.0 && c[input][output] == 0.0 && c[bias][output] == 0.0 && c[bias][bias] <= 0.0;
}

// The AVX2 build is NonlinearCircuitLoneOtaAvx2.cpp's alone: made here as well, the linker could keep this file's
// SSE2 copy in its place.
extern template bool NonlinearCircuit::solveLoneOtaOf<true> (int, GroupWork&);
template bool NonlinearCircuit::solveLoneOtaOf<false> (int, GroupWork&);

} // namespace talvik::dsp::circuit
