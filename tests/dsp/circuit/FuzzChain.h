#pragma once

#include "NetlistBuilder.h"

namespace talvik::dsp::circuit::test
{
// Four common-emitter stages in a chain (a gain of about four each), each biased from its own collector, with a diode
// across the collector and base of the middle two (a fuzz's clipping stages): one group of ten ports in a row, whose
// collector junctions sit past their cut-off while the stages play in forward-active, and leave it where a loud input
// saturates a stage. Its output's load is 100k, or with potLoad a 20k pot (control 0, linear), whose turns change the
// group's couplings.
inline NetlistBuilder fuzzChain (bool potLoad = false)
{
    NetlistBuilder b (potLoad ? 17 : 16, 15);
    b.topology.transistors.push_back ({ false, 1e-14, 150.0, 4.0, 1.0, 0.0 });
    b.topology.diodes.push_back ({ 2.5e-9, 1.8 });
    b.add (Kind::input, 1, 0).add (Kind::supply, 2, 0, 9.0).add (Kind::capacitor, 1, 3, 1e-7);
    // Stage k: base 3 + 3k, collector 4 + 3k, emitter 5 + 3k.
    for (int k = 0; k < 4; ++k)
    {
        const int base = 3 + 3 * k, collector = 4 + 3 * k, emitter = 5 + 3 * k;
        b.add (Kind::bjt, collector, base, 0.0, emitter)
            .add (Kind::resistor, 2, collector, 15000.0)
            .add (Kind::resistor, collector, base, 470000.0)
            .add (Kind::resistor, base, 0, 100000.0)
            .add (Kind::resistor, emitter, 0, 3900.0);
        if (k < 3)
            b.add (Kind::capacitor, collector, base + 3, 1e-7);
        if (k == 1)
            b.add (Kind::diode, collector, base);
        if (k == 2)
            b.add (Kind::diode, base, collector);
    }
    b.add (Kind::capacitor, 13, 15, 1e-6);
    if (potLoad)
        b.pot (15, 0, 16, 20000.0, 0, Circuit::Taper::linear);
    else
        b.add (Kind::resistor, 15, 0, 100000.0);
    return b;
}
} // namespace talvik::dsp::circuit::test
