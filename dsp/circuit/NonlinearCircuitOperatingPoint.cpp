#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvik::dsp::circuit
{

using laws::finite;

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
} // namespace

// The DC operating point that every reset starts from, and the state that snapshot and restore carry.

double NonlinearCircuit::getOperatingPoint (int node) const
{
    return node > 0 && node < topology.nodes ? operatingPoint[(size_t)node] : 0.0;
}

void NonlinearCircuit::reset (std::span<const double> levels)
{
    for (size_t i = 0; i < dcInputs.size(); ++i)
        dcInputs[i] = i < levels.size() && finite (levels[i]) ? levels[i] : 0.0;
    reset();
}

void NonlinearCircuit::reset()
{
    recoveryAvailable = true;
    recoveryPending = false;
    recoveryResets = 0;
    retriedSamples = 0;
    resetState();
}

void NonlinearCircuit::resetState()
{
    portDrive.fill (nan);
    history.fill (0.0);
    portVolts.fill (0.0);
    portCurrents.fill (0.0);
    operatingPoint.fill (0.0);
    unconvergedSamples = 0;
    previousOpenKnown = false;
    iterationCount = 0;

    if (! valid)
        return;
    if (! updateMatrices (0.0))
    {
        valid = false;
        return;
    }

    bool found = false;
    if (topology.initialValues.empty())
    {
        // Source stepping: ramp supply and DC inputs up in 20 steps, each starting from the last.
        bool stepConverged = false;
        PortArray openVolts {};
        for (int j = 1; j <= 20; ++j)
        {
            const double weight = j / 20.0;
            for (int p = 0; p < portCount; ++p)
            {
                double v = portFromInputs[3][(size_t)p];
                for (int i = 0; i < 3; ++i)
                    v += dcInputs[(size_t)i] * portFromInputs[(size_t)i][(size_t)p];
                openVolts[(size_t)p] = weight * v;
            }
            stepConverged = solvePorts (openVolts, 200);
        }
        found = stepConverged;
        for (int p = 0; p < portCount; ++p)
            found = found && finite (portVolts[(size_t)p]);
    }

    if (found)
    {
        powerOnRemaining = powerOnLength = 0;
        portVoltsAtStart = portVoltsBeforeStart = portVolts;
        lastConverged = false;
        updatePhotocells (0.0);
        for (int node = 0; node < topology.nodes; ++node)
        {
            double v = nodeFromSupply[(size_t)node];
            for (int i = 0; i < 3; ++i)
                v += dcInputs[(size_t)i] * nodeFromInputs[(size_t)node][(size_t)i];
            for (int p = 0; p < portCount; ++p)
                v += nodeFromPorts[(size_t)node][(size_t)p] * portCurrents[(size_t)p];
            operatingPoint[(size_t)node] = v;
        }
    }
    else
    {
        powerOnRemaining = powerOnLength = std::max (1, (int)(sampleRate * 0.01));
        portVolts.fill (0.0);
        portCurrents.fill (0.0);
        portVoltsAtStart.fill (0.0);
        portVoltsBeforeStart.fill (0.0);
        lastConverged = false;
        updatePhotocells (0.0);
    }

    probeVolts = getOperatingPoint (topology.probe);

    const double c = 2.0 * sampleRate;
    if (! updateMatrices (c))
    {
        valid = false;
        return;
    }

    for (int k = 0; k < reactiveCount; ++k)
    {
        const int elementIndex = reactiveElements[(size_t)k];
        const Element& e = topology.elements[(size_t)elementIndex];
        double v0 = getOperatingPoint (e.a) - getOperatingPoint (e.b);
        if (powerOnLength > 0)
            for (const auto& initial : topology.initialValues)
                if (initial.element == elementIndex)
                    v0 = initial.value;

        if (e.kind == ElementKind::capacitor && ! e.backwardEuler)
        {
            history[(size_t)k] = c * e.value * v0;
            historyGain[(size_t)k] = 2.0 * c * e.value;
            historyDecay[(size_t)k] = -1.0;
        }
        else if (e.kind == ElementKind::capacitor)
        {
            historyGain[(size_t)k] = 0.5 * c * e.value;
            historyDecay[(size_t)k] = 0.0;
            history[(size_t)k] = historyGain[(size_t)k] * v0;
        }
        else
        {
            const double g = 1.0 / (c * e.value);
            history[(size_t)k] = v0 - g * v0;
            historyGain[(size_t)k] = 2.0 * g;
            historyDecay[(size_t)k] = 1.0;
        }
    }
}

NonlinearCircuit::Snapshot NonlinearCircuit::snapshot() const
{
    Snapshot s;
    s.history = history;
    s.portVolts = portVolts;
    s.portVoltsAtStart = portVoltsAtStart;
    s.portVoltsBeforeStart = portVoltsBeforeStart;
    s.portCurrents = portCurrents;
    for (int d = 0; d < deviceCount; ++d)
        s.lightStates[(size_t)d] = devices[(size_t)d].lightState;
    s.lastConverged = lastConverged;
    return s;
}

void NonlinearCircuit::restore (const Snapshot& s)
{
    portDrive.fill (nan);
    history = s.history;
    portVolts = s.portVolts;
    portVoltsAtStart = s.portVoltsAtStart;
    portVoltsBeforeStart = s.portVoltsBeforeStart;
    portCurrents = s.portCurrents;
    lastConverged = s.lastConverged;
    previousOpenKnown = false;
    powerOnRemaining = 0;

    for (int d = 0; d < deviceCount; ++d)
    {
        Device& dev = devices[(size_t)d];
        dev.lightState = s.lightStates[(size_t)d];
        if (dev.type == DeviceType::photocell)
            dev.conductance = 1.0
                / laws::photocellOhms (topology.photocells[(size_t)dev.photocellModel], dev.lightState);
    }
}

} // namespace talvik::dsp::circuit
