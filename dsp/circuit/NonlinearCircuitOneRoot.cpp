#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/RootProofWalk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace talvik::dsp::circuit
{

// Whether a group's port equations v + Z i(v) = d (Z = -C, the group's impedance) have one root whatever
// the drive d. Each device's port currents are i = P f(v): a few increasing functions f_s, each of one port
// voltage, mixed by fixed columns P (a diode or an op-amp stage: one function, its own port; a transistor
// (Ebers and Moll 1954): the base-emitter and base-collector exponentials mixed by [[1 + 1/bF, -1],
// [-1, 1 + 1/bR]], and its leakage a third function of the collector port). The Jacobian is then
// I + Z P D Q, D >= 0 the functions' slopes, Q the rows reading each function's port. By Sylvester's
// identity and the expansion of a determinant in its rows, each principal minor of it is
// det (I + D_S G[S, S]) = sum over W in S of prod_W d * det G[W, W], G = Q Z P, for a set S of functions.
// Where every such minor is positive for every slope the laws can reach, the Jacobian is a P-matrix at
// every voltage and the map is one-to-one (Gale and Nikaido 1965, Theorem 4): one root.
//
// A JFET (Shichman and Hodges 1968, with channel-length modulation, symmetric in drain and source) has the
// channel current beta (F(vgs - vp) - F(vgd - vp)) (1 + lambda |vds|), F(x) = max (x, 0)^2, and a junction
// from the gate to each end. Read in the coordinates vgs and vgd = vgs - vds, its slope in vgs is
// non-negative and that in vgd non-positive (F(vgs - vp) - F(vgd - vp) has the sign of vds), so its
// Jacobian is P D Q again: four functions, the gate junctions on columns gate and gate minus drain, the
// channel's two slopes on the drain column, each in one coordinate. The change of coordinates keeps G = Q Z P
// (the rows read vgs or vgs - vds) and one root in either coordinates means one root in both.
//
// A slope without bound (a junction's, a photocell's, whose light moves its conductance between control
// changes) asks each coefficient det G[W, W] that holds it to be non-negative (the polynomial may grow in
// it without limit). A bounded one (an op-amp stage's tanh, a rail limiter's softplus, a germanium
// transistor's leakage) enters at its bound: the minor is affine in each slope, so its least value on the
// box of the bounded slopes is at a corner, and a row of I + D G at the bound (or, at zero, the minor of
// the rest) covers them. Hence the test: for every set of functions, the determinant whose rows are
// G's for the unbounded functions and those of I + b G (b the bound) for the bounded ones is non-negative,
// and positive where all are bounded (the minor's value with every junction off). Rounding below zero
// refuses the proof, which is safe. Positive feedback (a negative impedance, a latch of two transistors)
// has a negative coefficient and keeps the departure check.

namespace
{
constexpr double unbounded = std::numeric_limits<double>::infinity();
// The largest group findExternalOtaReach searches.
constexpr int externalOtaReachPorts = 4;

// One increasing function of one port's voltage, adding own times itself to that port's current and
// other times itself to the current of port `second` (a transistor's other junction).
struct Branch
{
    int port = 0;
    // Read port minus this one (a JFET's gate-drain voltage), none if negative.
    int minus = -1;
    double own = 1.0;
    int second = -1;
    double other = 0.0;
    double bound = unbounded;
    // A transistor's leakage reads the same port as its base-collector exponential: a set holding both
    // has the minor of the set without the leakage (its row is a multiple of the other's plus a unit row).
    int twin = -1;
};

} // namespace

bool NonlinearCircuit::findsOneRoot (int group, const Reduction& reduction) const
{
    if (groupSize[(size_t)group] > maxOneRootPorts)
        return false;
    auto& minors = scratch->groupBuild.minors;
    auto& walk = scratch->groupBuild.walk;
    switch (oneRootMinors (group, reduction, minors))
    {
        case RootMinors::none: return false;
        case RootMinors::loneOta: return isLoneOta (group, reduction);
        case RootMinors::found: break;
    }
    walk.begin (minors);
    std::int64_t sets = RootProofWalk::unbounded;
    return walk.advance (sets) == RootProofWalk::Progress::proven;
}

double NonlinearCircuit::findExternalOtaReach (int group, const Reduction& reduction) const
{
    // An OTA biased from outside draws no input current and drives its output with f (v_in), 0 <= f' <= its steepest
    // slope (bias / 2 Vt for the pair's tanh, gain times bias for a linear cell): one more bounded law, on the input's
    // volts and the output's column. The bias moves every sample (a compander's detector), so the proof is found for a
    // bound: each principal minor is affine in that slope, so that one holding at a bound holds below it, and the
    // largest bound is found by bisection of its logarithm between 2^-40 and 2^10 S (30 halvings, to 3 % of the bound;
    // the bound kept is the lower end, where the proof held). Those 32 walks run with the groups, which a split's
    // regrouping may build on the audio thread: only a small group is searched (a compander's cell and its op-amp, four
    // ports and three laws: 8 sets a walk); a compressor's ten ports would take 32 walks of 1,024 sets.
    if (groupSize[(size_t)group] > externalOtaReachPorts)
        return 0.0;
    int otas = 0;
    for (int k = groupDeviceStart[(size_t)group]; k < groupDeviceStart[(size_t)group + 1]; ++k)
    {
        const Device& dev = devices[(size_t)groupDevices[(size_t)k]];
        if (dev.type == DeviceType::ota && ! (dev.externalBias && dev.width == 2))
            return 0.0;
        otas += dev.type == DeviceType::ota ? 1 : 0;
    }
    if (otas != 1)
        return 0.0;
    const auto proven = [&] (double slope)
    {
        auto& minors = scratch->groupBuild.minors;
        auto& walk = scratch->groupBuild.walk;
        if (oneRootMinors (group, reduction, minors, slope) != RootMinors::found)
            return false;
        walk.begin (minors);
        std::int64_t sets = RootProofWalk::unbounded;
        return walk.advance (sets) == RootProofWalk::Progress::proven;
    };
    double low = -40.0, high = 10.0;
    if (proven (std::exp2 (high)))
        return std::exp2 (high);
    if (! proven (std::exp2 (low)))
        return 0.0;
    for (int halving = 0; halving < 30; ++halving)
    {
        const double middle = 0.5 * (low + high);
        (proven (std::exp2 (middle)) ? low : high) = middle;
    }
    return std::exp2 (low);
}

NonlinearCircuit::RootMinors NonlinearCircuit::oneRootMinors (int group, const Reduction& reduction,
                                                              RootProofWalk::Minors& minors,
                                                              double externalOtaSlope) const
{
    // A transistor's leakage adds a function to its two ports: up to ten ports, the functions are bounded as the
    // ports; a wider group (a vibe's sixteen ports) is proven over as many functions as the walk takes.
    const int n = groupSize[(size_t)group];
    const int maxBranches = n > maxOneRootPorts ? RootProofWalk::maxFunctions : maxOneRootPorts;
    if (n < 1 || n > RootProofWalk::maxFunctions)
        return RootMinors::none;
    const auto& gp = groupPorts[(size_t)group];
    std::array<int, maxPorts> local {};
    for (int k = 0; k < n; ++k)
        local[(size_t)gp[(size_t)k]] = k;

    std::array<Branch, RootProofWalk::maxFunctions> branches {};
    int m = 0;
    for (int k = groupDeviceStart[(size_t)group]; k < groupDeviceStart[(size_t)group + 1]; ++k)
    {
        const Device& dev = devices[(size_t)groupDevices[(size_t)k]];
        const int port = local[(size_t)dev.firstPort];
        // Ten ports may need more functions than the proof walks (two JFETs take eight): beyond its size the
        // proof is refused, as for a group of more ports, and the group keeps its departure check.
        if (m >= maxBranches)
            return RootMinors::none;
        switch (dev.type)
        {
            case DeviceType::diode:
            case DeviceType::diodePair:
            case DeviceType::unequalPair:
            case DeviceType::photocell: branches[(size_t)m++] = { port }; break;
            // Slopes beta (1 - tanh^2) and, past the rails, 0.1 S times a logistic on each side, whose sum
            // stays under 0.1 S while the rails are in order.
            case DeviceType::opampStage: branches[(size_t)m++] = { port, -1, 1.0, -1, 0.0, dev.beta }; break;
            case DeviceType::railLimiter:
                branches[(size_t)m++] = { port, -1, 1.0, -1, 0.0, dev.limit < dev.highRail ? 0.1 : 0.2 };
                break;
            case DeviceType::bjt:
            {
                if (! (dev.leakage >= 0.0) || m + (dev.leakage > 0.0 ? 3 : 2) > maxBranches)
                    return RootMinors::none;
                const int collector = port + 1;
                branches[(size_t)m++] = { port, -1, dev.forwardFactor, collector, -1.0 };
                branches[(size_t)m++] = { collector, -1, dev.reverseFactor, port, -1.0 };
                // leakage tanh (x / 2): slope at most leakage / (2 n Vt).
                if (dev.leakage > 0.0)
                {
                    branches[(size_t)m] = { collector, -1, 1.0, -1, 0.0, 0.5 * dev.leakage * dev.inverseThermalVolts };
                    branches[(size_t)m].twin = m - 1;
                    ++m;
                }
                break;
            }
            case DeviceType::jfet:
            {
                // The channel's slopes keep their signs while beta and lambda are not negative.
                if (m + 4 > maxBranches || ! (dev.beta >= 0.0) || ! (dev.lambda >= 0.0))
                    return RootMinors::none;
                const int drain = port + 1;
                branches[(size_t)m++] = { port };
                branches[(size_t)m++] = { port, drain, 1.0, drain, -1.0 };
                // The channel's slopes read the ports of the junctions before them: a set with both has two
                // equal rows of G, a zero minor.
                branches[(size_t)m] = { port, -1, 0.0, drain, 1.0 };
                branches[(size_t)m].twin = m - 2;
                ++m;
                branches[(size_t)m] = { port, drain, 0.0, drain, -1.0 };
                branches[(size_t)m].twin = m - 2;
                ++m;
                break;
            }
            // Alone in its group, one junction and two ports that follow from it (isLoneOta); beside other devices
            // its output's product of bias and input is not a mix of functions of one port each, unless the bias
            // comes from outside: then one function of its input on its output's column (findExternalOtaReach).
            case DeviceType::ota:
                if (! (dev.externalBias && dev.width == 2 && externalOtaSlope > 0.0))
                    return RootMinors::loneOta;
                branches[(size_t)m++] = { port, -1, 0.0, port + 1, 1.0, externalOtaSlope };
                break;
        }
        if (! (branches[(size_t)(m - 1)].bound > 0.0))
            return RootMinors::none;
    }

    // G = Q Z P: the impedance from each function's current to each function's port.
    minors = {};
    minors.count = m;
    auto z = [&] (int row, int column)
    { return -reduction.portCoupling[(size_t)gp[(size_t)row]][(size_t)gp[(size_t)column]]; };
    for (int s = 0; s < m; ++s)
    {
        const Branch& reads = branches[(size_t)s];
        minors.bounded[(size_t)s] = reads.bound < unbounded;
        minors.twin[(size_t)s] = reads.twin;
        for (int t = 0; t < m; ++t)
        {
            const Branch& b = branches[(size_t)t];
            auto zRead = [&] (int column)
            { return reads.minus >= 0 ? z (reads.port, column) - z (reads.minus, column) : z (reads.port, column); };
            double g = b.own != 0.0 ? zRead (b.port) * b.own : 0.0;
            if (b.second >= 0)
                g += zRead (b.second) * b.other;
            minors.full[(size_t)s][(size_t)t] = minors.bounded[(size_t)s] ? (s == t ? 1.0 : 0.0) + reads.bound * g : g;
        }
    }
    return RootMinors::found;
}

} // namespace talvik::dsp::circuit
