#include "dsp/circuit/Avx2Clones.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/HeldPorts.h"
#include "dsp/circuit/LanesAt.h"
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
PELLARO_AVX2_CLONES bool NonlinearCircuit::settleHeldPorts (int group, const GroupWork& work, HeldPorts& held)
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
    // The residual's rows in its order: the volts at which each row is zero, four places to an instruction in the
    // AVX2 build (two in the plain one), a run of places only where it holds a port, each lane the sum a row takes
    // alone, term by term in the same order. The coupling of place k to current j is at j * n + k, so that a run of
    // places is a run of entries. Row by row, pi-fuzz's four held collector junctions cost 40 products and sums of
    // their own each (settled on nearly every attempt).
    std::array<double, (size_t)N> settled;
    const auto settleRun = [&]<typename Lanes> (int k)
    {
        Lanes volts, term;
        lanes::load (volts, work.drive.data() + k);
        for (int j = 0; j < n; ++j)
        {
            lanes::load (term, coupling + j * n + k);
            volts += term * currents[j];
        }
        lanes::store (settled.data() + k, volts);
    };
    int k = 0;
    for (; k + 3 < N; k += 4)
        if ((held.bits >> k & 0xfu) != 0)
            settleRun.template operator()<lanes::Quad> (k);
    for (; k + 1 < N; k += 2)
        if ((held.bits >> k & 0x3u) != 0)
            settleRun.template operator()<lanes::Pair> (k);
    if (k < N && (held.bits >> k & 1u) != 0)
        settleRun.template operator()<double> (k);
    bool cutOff = true;
    for (int h = 0; h < held.count; ++h)
    {
        const int place = held.places[(size_t)h];
        const auto p = (size_t)gp[(size_t)place];
        const double volts = settled[(size_t)place];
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
