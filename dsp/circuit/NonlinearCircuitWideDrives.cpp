#include "dsp/circuit/NonlinearCircuit.h"

#include <cstring>

namespace talvik::dsp::circuit
{

void NonlinearCircuit::wideDrives (const PortArray& openVolts, int group, double* drives, double* currentsRead) const
{
    // A phaser's chain split from its op-amps' rail clamps reads their currents, which are exactly zero while the
    // clamps are held off between their rails (most samples): each of its ports' drives took every clamp's term in
    // turn, 15 ports by 5 clamps, twice a sample with the split's check. Merged, each outside current is read once
    // and, where it is exactly zero, skipped for the whole group: every term it would add is a signed zero, which
    // leaves each port's sum as it was. The others add in port order, as outsideDrive's terms, to the same sums
    // (a zero coupling where a port does not read that current adds an exact zero as well).
    const Reduction& t = tables();
    const int n = groupSize[(size_t)group];
    const auto& members = groupPorts[(size_t)group];
    // Ports in a row (a phaser's chain, a vibe's): copied whole, without an index each.
    if (groupPortsInRow[(size_t)group])
        std::memcpy (drives, openVolts.data() + members[0], (size_t)n * sizeof (double));
    else
        for (int j = 0; j < n; ++j)
            drives[j] = openVolts[(size_t)members[(size_t)j]];
    const int end = t.mergedStart[(size_t)group + 1];
    const double* couplings = t.mergedCouplings.data() + t.mergedCouplingStart[(size_t)group];
    for (int k = t.mergedStart[(size_t)group]; k < end; ++k, couplings += n)
    {
        const double current = portCurrents[(size_t)t.mergedPorts[(size_t)k]];
        if (currentsRead != nullptr)
            *currentsRead++ = current;
        if (current == 0.0)
            continue;
        for (int j = 0; j < n; ++j)
            drives[j] += couplings[j] * current;
    }
}

bool NonlinearCircuit::outsideCurrentsAre (int group, const double* currents) const
{
    const Reduction& t = tables();
    bool same = true;
    for (int k = t.mergedStart[(size_t)group]; k < t.mergedStart[(size_t)group + 1]; ++k)
        same = same && portCurrents[(size_t)t.mergedPorts[(size_t)k]] == *currents++;
    return same;
}

} // namespace talvik::dsp::circuit
