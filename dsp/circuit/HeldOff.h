#pragma once

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

namespace talvik::dsp::circuit::laws
{

// Whether the device's law is exactly a constant current with no slope at these volts, and that current: the same
// cut-offs as evaluateRailLimiter and evaluateDiode, so that the law itself would give these values.
inline bool heldOffAt (const NonlinearCircuit::Device& device, double volts, double& current) noexcept
{
    switch (device.type)
    {
        case NonlinearCircuit::DeviceType::railLimiter: current = 0.0; return railClampHeldOff (device, volts);
        case NonlinearCircuit::DeviceType::diode:
            current = -device.saturationCurrent;
            return volts * device.inverseThermalVolts < cutoffExponent;
        default: return false;
    }
}

} // namespace talvik::dsp::circuit::laws
