#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/HeldPorts.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/PortGroupWork.h"

#include <array>

namespace talvik::dsp::circuit
{

// A transistor junction past its cut-off moves none of its transistor's currents (evaluateBjt takes its exponential
// as nothing): while it stays there, the group's other port equations do not read its volts, and its own equation,
// v = drive + C i, is explicit in the currents. A Newton attempt on a large group holds such ports where it finds
// them at its start: their volts wait, their residual rows and steps are left out (pi-fuzz's four collector
// junctions in forward-active: ten rows down to six), and at the end their volts come from their equations at the
// currents solved, the value the steps on every port would have brought them to. Held volts that are past the
// cut-off there too prove the hold; one that is not hands the attempt back to the steps on every port, from there.

template <int N>
bool NonlinearCircuit::settleHeldPorts (int group, const GroupWork& work, HeldPorts& held)
{
    // The group's size a constant: its rows unrolled (a fuzz's ten ports 2 % fewer instructions than a loop).
    constexpr int n = N;
    const auto& gp = groupPorts[(size_t)group];
    const double* coupling = tables().groupCoupling.data() + groupOffset[(size_t)group];
    // Ports in a row read their currents where they are, and each verdict comes from the port's scale: copied port by
    // port and judged from each port's device, pi-fuzz took 0.4 % more instructions.
    std::array<double, (size_t)N> gathered;
    const double* currents = portCurrents.data() + gp[0];
    if (! groupPortsInRow[(size_t)group])
    {
        for (int j = 0; j < n; ++j)
            gathered[(size_t)j] = portCurrents[(size_t)gp[(size_t)j]];
        currents = gathered.data();
    }
    bool cutOff = true;
    for (int h = 0; h < held.count; ++h)
    {
        const int k = held.places[(size_t)h];
        const auto p = (size_t)gp[(size_t)k];
        // The residual's row in its order: the volts at which that row is zero. Read from the row's own pointer at
        // offsets known to the compiler: indexed by j * n + k, each term took a sign extension and two additions for
        // its address (pi-fuzz 1 % of its instructions).
        const double* const row = coupling + k;
        double volts = work.drive[(size_t)k];
        for (int j = 0; j < n; ++j)
            volts += row[j * n] * currents[j];
        portVolts[p] = volts;
        cutOff = cutOff && laws::junctionCutOffAt (volts, portCutOffScale[p]);
    }
    if (cutOff)
    {
        ++heldAttemptCount;
        return true;
    }
    ++heldRefusalCount;
    held.bits = 0;
    held.count = 0;
    return false;
}

template bool NonlinearCircuit::settleHeldPorts<10> (int, const GroupWork&, HeldPorts&);
template bool NonlinearCircuit::settleHeldPorts<11> (int, const GroupWork&, HeldPorts&);
template bool NonlinearCircuit::settleHeldPorts<12> (int, const GroupWork&, HeldPorts&);
template bool NonlinearCircuit::settleHeldPorts<13> (int, const GroupWork&, HeldPorts&);
template bool NonlinearCircuit::settleHeldPorts<14> (int, const GroupWork&, HeldPorts&);

} // namespace talvik::dsp::circuit
