/*
 * Remembers the settled state of control circuits for the whole process, so that an equal circuit
 * at the same rate and knob positions can skip its settling. A caller builds a key with keyOf,
 * asks find, and after a miss passes the same key to keep with the new result. The key is a flat
 * run of doubles compared bit for bit. One mutex guards the list, and find returns a copy, so no
 * result depends on an entry that is later dropped.
 */
#include "ampsim/pedals/SettledControls.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace talvik::ampsim
{

namespace
{
// Unlike ==, this lets a NaN match itself, so a key holding one can be found again. It also tells
// 0.0 from -0.0.
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }
} // namespace

// Each list is preceded by its length, so that values of one list cannot pass for those of the
// next. A new field that affects settling must be added here, or circuits differing only in it
// would share a result.
std::vector<double> SettledControls::keyOf (const CircuitPedal::Topology& t, double rate,
                                            const CircuitControls& controls)
{
    std::vector<double> key { rate, (double)t.nodes, (double)t.output, (double)t.probe };
    // Only the positions of the knobs the netlist has a part on: a Depth or Mix knob turned since the
    // last build leaves the oscillator's settling as it was.
    for (std::size_t slot = 0; slot < controls.size(); ++slot)
    {
        const bool used = std::any_of (t.elements.begin(), t.elements.end(),
                                       [slot] (const auto& e) { return e.control == (int)slot; });
        // The position is stored as its bit pattern, a 32-bit whole number that a double holds
        // exactly. An unused slot still adds a 0, which keeps later values in place.
        std::uint32_t bits = 0;
        if (used)
            std::memcpy (&bits, &controls[slot], sizeof bits); // a NaN position is a position too
        key.push_back ((double)bits);
    }
    key.push_back ((double)t.elements.size());
    for (const auto& e : t.elements)
        key.insert (key.end(),
                    { (double)e.kind, (double)e.a, (double)e.b, (double)e.c, (double)e.d, e.value, (double)e.control,
                      (double)e.taper, (double)e.model, e.secondValue });
    key.push_back ((double)t.diodes.size());
    for (const auto& m : t.diodes)
        key.insert (key.end(), { m.is, m.emission });
    key.push_back ((double)t.transistors.size());
    for (const auto& m : t.transistors)
        key.insert (key.end(), { m.pnp ? 1.0 : 0.0, m.is, m.betaF, m.betaR, m.emission, m.leakage });
    key.push_back ((double)t.opAmps.size());
    for (const auto& m : t.opAmps)
        key.insert (key.end(),
                    { m.gain, m.limitToRails ? 1.0 : 0.0, m.railHigh, m.railLow, m.bandwidthHz, m.slewRate });
    key.push_back ((double)t.jfets.size());
    for (const auto& m : t.jfets)
        key.insert (key.end(), { m.pChannel ? 1.0 : 0.0, m.pinchOff, m.idss, m.lambda, m.gateSaturation });
    key.push_back ((double)t.photocells.size());
    for (const auto& m : t.photocells)
    {
        key.insert (key.end(), { (double)m.source, m.onTime, m.offTime, m.darkOhms, (double)m.curve.size() });
        for (const auto& [amps, ohms] : m.curve)
            key.insert (key.end(), { amps, ohms });
    }
    key.push_back ((double)t.otas.size());
    for (const auto& m : t.otas)
        key.insert (key.end(),
                    { m.biasIs, m.biasEmission, m.limitToRails ? 1.0 : 0.0, m.railHigh, m.railLow,
                      m.externalBias ? 1.0 : 0.0, m.cellOhms, m.cellAmps });
    key.push_back ((double)t.initialValues.size());
    for (const auto& v : t.initialValues)
        key.insert (key.end(), { (double)v.element, v.value });
    return key;
}

std::optional<SettledControls::Settled> SettledControls::find (const std::vector<double>& key)
{
    auto& self = instance();
    const std::scoped_lock lock (self.mutex);
    // Keys of different length never match, since both ends are given to std::equal.
    for (const auto& entry : self.entries)
        if (std::equal (entry.key.begin(), entry.key.end(), key.begin(), key.end(), sameBits))
            return entry.settled;
    return std::nullopt;
}

void SettledControls::keep (std::vector<double> key, const Settled& settled)
{
    auto& self = instance();
    const std::scoped_lock lock (self.mutex);
    // A family holds at most three control circuits; a few settings of each are plenty.
    constexpr std::size_t capacity = 24;
    // Drops the entry stored first, not the one least recently used: find does not change the
    // order. One removal per addition keeps the size from passing the capacity.
    if (self.entries.size() == capacity)
        self.entries.erase (self.entries.begin());
    self.entries.push_back ({ std::move (key), settled });
}

SettledControls& SettledControls::instance()
{
    // Built on the first call; the language makes that initialisation thread-safe, which matters
    // because the mutex is itself a member.
    static SettledControls cache;
    return cache;
}

} // namespace talvik::ampsim
