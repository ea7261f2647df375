#include "dsp/circuit/NonlinearCircuitSeriesNode.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace talvik::dsp::circuit
{

// A transistor's collector and a diode that meet at a node of their own (a compressor's detector: the diode from the
// sustain capacitor into the collector). The node's volts enter both ports' volts, and the network holds the node by
// the 1e-12 S floor alone, so each of the two rows reads the node's current balance times -1e12 Ohm: a picoampere off
// is a volt of residual, the group's Jacobian has a condition of 1e9 to 1e14, and a junction stepped past the balance
// comes back down its exponential by n Vt a step (up to 19 steps a solve). Two fixed row operations give equations
// with the same solution: the diode's row less the collector's (times the sign between them at the node) reads the
// loop through the two ports, whose node terms cancel, in volts; the collector's row times the floor is the node's
// balance in amperes. That balance is one equation in the node's volts, increasing (every law's current into the node
// falls as the node rises: findSeriesNode checks that the couplings keep it so). Each Newton step of the three rows
// takes the node's own move to its balance first, then the base's and the loop's step on the balance met, the node
// following by the implicit slopes; a node far from its balance moves alone, bracketed, by its junction's law
// inverted. The rows' step tolerances and the stopping rule are those of the group's Newton steps.
// While the collector's junction is held off (its law a constant in its volts, as through every sample of the
// compressors' phrase, the junction 3.6 V or more reversed), the three rows part instead: the base's row reads the
// transistor's base current alone, its junction behind the base's resistance, and with the transistor's currents so
// found the node's balance is the diode's junction behind the floor. Each is one exponential's root, settled to the
// rule's volts and to a hundredth of a nanoampere by Newton's steps that end without evaluating the law after the last
// (answerHeldOffCollectorOf). On red-comp's phrase a detector cut off (its base under 0.3 V) took one evaluation on 89
// % of its solves and two on the rest, a conducting one mostly one or two, each of one exponential or logarithm per
// junction, where the group's steps took 1.7 of both laws and their 3 x 3 step (5,203 -> 4,589 instructions a solver
// sample). Its answer is the root's to those limits, nearer a tightly settled run than the group's steps (which stop
// on a nanoampere).
// Tried and dropped (red-comp, instructions a solver sample): ending on the step that would follow the last, found from
// the laws' remainder over it as a transistor group's steps end (evaluations 6.77 -> 6.66 a sample, instructions 0.9 %
// more); the node started at the last sample's answer instead of its prediction (0.6 % more); node reaches of 5, 20
// and 40 mV (within 0.2 % either way); the transistor's law kept over the node's moves alone while its collector
// stays cut off (as many); and the diode's turn-on judged by the loop's 0.22 Ohm instead of the floor's 1e12 (no damped
// samples of its own, but the node's jumps then read as unforeseen moves: 2,755 samples retried, 18 times the
// instructions). The diode's turn-on judged by the loop through both junctions in series (9.2 kOhm, the conductance
// g_d g_c / (g_d + g_c)), with the group watched at its base and loop and the diode's knee left to the collector's:
// no damped samples (4,027 on the phrase), but those samples' cut links then failed to settle, the block sweeps
// contracting by 0.968 a sweep, as the trapezoidal rule's factor (1 - m) / (1 + m) would for a loop gain m near 60:
// the loop the damping guards is real, closed through the transistor's transconductance and the sustain capacitor
// across the cut link rather than through the floor (45 splits refused, 4,144 samples retried, 2.5 times the
// evaluations). Judged by the loop's impedance alone, 1,581 damped samples stayed and 1,620 halved came (485 before):
// 7 % more evaluations. Ending the group's steps on a bound of the step that would follow, from the laws' remainders
// over the last (Lagrange's form, no evaluation), saved evaluations (5.63 -> 5.33 a sample, every group of red-comp)
// but cost more than they did (instructions 5,203 -> 5,356), and its answers, judged by the nanoampere, moved the
// output 1.8e-3 of its peak.

namespace
{
// The floor alone holds the node: its coupling to the diode's current is the floor's 1e12 Ohm less what the devices'
// own ports add (ohms to megohms). A node that a part of the network holds has couplings of that part's size.
constexpr double floatingCoupling = 1e9;
// The current a held-off collector's answer may leave on a port, beside the rule's volts: a hundredth of the nanoampere
// of the group's steps (at a nanoampere the compressors' outputs lay up to 3e-4 of their peak from a run settled to
// 1e-10 V, at this within 2e-5 but where a damped sample's threshold fell the other way).
constexpr double heldOffCurrent = 1e-11;
} // namespace

bool NonlinearCircuit::findSeriesNode (int group, size_t rule)
{
    const int first = groupDeviceStart[(size_t)group];
    if (groupSize[(size_t)group] != 3 || groupDeviceStart[(size_t)group + 1] - first != 2)
        return false;
    const Device* transistor = nullptr;
    const Device* diode = nullptr;
    for (int k = first; k < first + 2; ++k)
    {
        const Device& device = devices[(size_t)groupDevices[(size_t)k]];
        if (device.type == DeviceType::bjt)
            transistor = &device;
        else if (device.type == DeviceType::diode)
            diode = &device;
    }
    if (transistor == nullptr || diode == nullptr)
        return false;
    const int base = transistor->firstPort, collector = base + 1, junction = diode->firstPort;
    const Port& c = ports[(size_t)collector];
    const Port& d = ports[(size_t)junction];
    int node = -1;
    for (const int n : { c.voltagePlus, c.voltageMinus })
        if (n > 0 && (n == d.voltagePlus || n == d.voltageMinus))
            node = n;
    if (node < 0 || ports[(size_t)base].voltagePlus == node || ports[(size_t)base].voltageMinus == node)
        return false;
    // The two devices alone touch the node (every element's unused terminals are 0, ground, never the node).
    int touching = 0;
    for (const auto& e : topology.elements)
        touching += e.a == node || e.b == node || e.c == node || e.d == node ? 1 : 0;
    if (touching != 2)
        return false;

    SeriesNodeTerms terms;
    const auto& gp = groupPorts[(size_t)group];
    auto placeOf = [&] (int port)
    {
        for (int k = 0; k < 3; ++k)
            if (gp[(size_t)k] == port)
                return k;
        return -1;
    };
    terms.base = placeOf (base);
    terms.collector = placeOf (collector);
    terms.diode = placeOf (junction);
    if (terms.base < 0 || terms.collector < 0 || terms.diode < 0)
        return false;
    terms.ports = { base, collector, junction };
    terms.sign = (c.voltagePlus == node ? 1.0 : -1.0) * (d.voltagePlus == node ? 1.0 : -1.0);
    // C(row, current): the row's volts per ampere of the current, both by role (base, collector, diode).
    const double* coupling = reductions[rule].groupCoupling.data() + groupOffset[(size_t)group];
    const int places[3] = { terms.base, terms.collector, terms.diode };
    auto C = [&] (int row, int current) { return coupling[places[current] * 3 + places[row]]; };
    const double k = terms.sign;
    const double held = C (1, 2);
    if (! (std::abs (held) >= floatingCoupling))
        return false;
    terms.nodeScale = -1.0 / held;
    for (int m = 0; m < 3; ++m)
    {
        terms.baseRow[(size_t)m] = C (0, m);
        terms.loopRow[(size_t)m] = C (2, m) - k * C (1, m);
        terms.nodeRow[(size_t)m] = terms.nodeScale * C (1, m);
    }
    // The balance rises with the node's volts (as the diode's) where the floor's share k nodeScale is positive, and
    // the collector's own row outweighs the base current's: its slope k Is eR g (fR C(c,c) - C(c,b)) / -C(c,d) is
    // then at least the floor's, with fR = 1 + 1 / betaR above 1, and the diode's share is its slope.
    const double own = k * C (1, 1) / held, across = std::abs (C (1, 0) / held);
    if (! (k * terms.nodeScale > 0.0) || ! (own >= across))
        return false;
    for (const double value :
         { terms.nodeScale, terms.baseRow[0], terms.baseRow[1], terms.baseRow[2], terms.loopRow[0], terms.loopRow[1],
           terms.loopRow[2], terms.nodeRow[0], terms.nodeRow[1], terms.nodeRow[2] })
        if (! laws::finite (value))
            return false;
    findHeldOffParts (terms, *transistor, *diode);
    seriesNodeTerms[rule][(size_t)group] = terms;
    return true;
}

void NonlinearCircuit::findHeldOffParts (SeriesNodeTerms& t, const Device& transistor, const Device& diode) const
{
    // With eR = 0 the transistor's currents are affine in eF: io = pol Is (1 - fF) + pol Is fF eF and
    // ic = pol (Is - Is fR - leakage) - pol Is eF. The base's row v = D + B0 io + B1 ic (B2 = 0: the diode's current
    // does not reach it) reads, in x = pol v / Vt, x + Is (B1 - B0 fF) / Vt eF = pol (D + B0 io0 + B1 ic0) / Vt: a
    // junction behind a resistance where B1 > B0 fF, one root rising with the drive.
    const double is = transistor.saturationCurrent, g = transistor.inverseThermalVolts, pol = transistor.polarity;
    t.io0 = pol * is * (1.0 - transistor.forwardFactor);
    t.ioE = pol * is * transistor.forwardFactor;
    t.ic0 = pol * (is - is * transistor.reverseFactor - transistor.leakage);
    t.icE = -pol * is;
    t.collectorX = pol * g;
    const double resistance = t.baseRow[1] - t.baseRow[0] * transistor.forwardFactor;
    auto& base = t.baseJunction;
    base.sigma = 1.0 / (is * g * resistance);
    base.betaPerVolt = pol * g * base.sigma;
    base.betaConstant = base.betaPerVolt * (t.baseRow[0] * t.io0 + t.baseRow[1] * t.ic0);
    base.criticalX = transistor.criticalVolts * g;
    base.voltsPerX = 1.0 / (pol * g);
    // The answer keeps the currents of the last step's line, Is (beta - sigma x), which miss the root's by Is sigma
    // times x's miss: that stays under a hundredth of a nanoampere as well (through the base's resistance over beta,
    // a microvolt of the base is a tenth of a microampere of the collector, which the diode takes from the node).
    base.tolerance = std::min (portTolerance[(size_t)t.ports[0]] * g, heldOffCurrent / (is * base.sigma));

    // The balance nodeScale (vc - Dc) - N.i, with vc = k (v - loop) and the loop's row, reads s v + q id + c for
    // s = k nodeScale and q = -(s L2 + N2), positive where the diode's current lifts it as the floor does. Over q Is of
    // the diode, in u = v / n Vt: (s n Vt / q Is) u + e^u = 1 - c / (q Is).
    const double floorSlope = t.sign * t.nodeScale;
    const double share = -(floorSlope * t.loopRow[2] + t.nodeRow[2]);
    const double gd = diode.inverseThermalVolts, diodeAmperes = share * diode.saturationCurrent;
    auto& node = t.nodeJunction;
    node.sigma = floorSlope / (gd * diodeAmperes);
    node.betaPerVolt = -1.0 / diodeAmperes; // per ampere of c
    node.betaConstant = 1.0;
    node.criticalX = diode.criticalVolts * gd;
    node.voltsPerX = 1.0 / gd;
    node.tolerance = std::min (portTolerance[(size_t)t.ports[2]] * gd, heldOffCurrent / (diodeAmperes * node.sigma));
    t.partsWhenHeldOff = t.baseRow[2] == 0.0 && resistance > 0.0 && floorSlope > 0.0 && share > 0.0
        && diode.saturationCurrent > 0.0;
    for (const double value : { base.sigma, base.betaPerVolt, base.betaConstant, base.tolerance, node.sigma,
                                node.betaPerVolt, node.tolerance, t.io0, t.ic0 })
        t.partsWhenHeldOff = t.partsWhenHeldOff && laws::finite (value);
}

// The AVX2 build is NonlinearCircuitSeriesNodeAvx2.cpp's alone: made here as well, the linker could keep this file's
// SSE2 copy in its place.
extern template bool NonlinearCircuit::solveSeriesNodeOf<true> (int, GroupWork&);
template bool NonlinearCircuit::solveSeriesNodeOf<false> (int, GroupWork&);

} // namespace talvik::dsp::circuit
