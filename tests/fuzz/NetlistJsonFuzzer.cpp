// A circuit netlist (JSON) as circuit-run reads it: the bounded reader and the shared netlist
// reader, the SPICE deck written from it, and the solver built from it, which is where the
// netlist's numbers are checked, then run for a few samples.
#include "tests/fuzz/FuzzSupport.h"
#include "tools/circuit-run/NetlistFile.h"
#include "tools/circuit-run/SpiceDeck.h"

#include <array>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using talvik::dsp::circuit::NonlinearCircuit;

    auto netlist = talvik::tools::NetlistFile::parse (talvik::fuzz::textOf (data, size));
    if (! netlist)
        return 0;
    netlist->addGuitarInputIfMissing();

    static constexpr std::array<double, 4> signal { 0.0, 0.25, -0.5, 0.125 };
    static constexpr std::array<float, 2> controls { 0.3f, 0.7f };
    talvik::tools::SpiceDeck deck;
    deck.controls = controls;
    deck.firstInput = signal;
    (void)deck.write (netlist->topology);

    auto circuit = std::make_unique<NonlinearCircuit>();
    circuit->prepare (48000.0, netlist->topology);
    circuit->setControls (controls);
    circuit->reset();
    if (circuit->isValid())
        for (int repeat = 0; repeat < 8; ++repeat)
            for (const double volts : signal)
                (void)circuit->processSample (std::span<const double> (&volts, 1));
    return 0;
}
