#pragma once

#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"

#include <mutex>
#include <optional>
#include <vector>

namespace talvik::ampsim
{
// A control circuit's two seconds of settling are a function of its netlist, its rate and the control
// positions alone, and they cost a full solve per control sample (24000 of them at 12 kHz). Every rebuild
// of an engine (a quality change, a part edit, compare, the sound check's trial engine) settles the same
// control circuits again, so the last results are kept, keyed by everything the settling reads. Message
// thread (and whichever thread builds a trial engine): the lock only serialises builds.
class SettledControls
{
public:
    using Circuit = CircuitPedalEngine::Circuit;

    struct Settled
    {
        Circuit::Snapshot snapshot;
        double volts = 0.0;
    };

    // Everything the settling reads: the netlist, the rate and the positions of the knobs it has parts on.
    static std::vector<double> keyOf (const CircuitPedal::Topology& t, double rate, const CircuitControls& controls);
    static std::optional<Settled> find (const std::vector<double>& key);
    static void keep (std::vector<double> key, const Settled& settled);

private:
    struct Entry
    {
        std::vector<double> key;
        Settled settled;
    };

    static SettledControls& instance();

    std::mutex mutex;
    std::vector<Entry> entries;
};

} // namespace talvik::ampsim
