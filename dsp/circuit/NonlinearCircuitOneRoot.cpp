#include "dsp/circuit/NonlinearCircuit.h"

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

// One increasing function of one port's voltage, adding own times itself to that port's current and
// other times itself to the current of port `second` (a transistor's other junction).
struct Branch
{
    int port = 0;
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
    // A transistor's leakage adds a function to its two ports: the functions are bounded as the ports.
    constexpr int maxBranches = maxOneRootPorts;
    const int n = groupSize[(size_t)group];
    if (n < 1 || n > maxOneRootPorts)
        return false;
    const auto& gp = groupPorts[(size_t)group];
    std::array<int, maxPorts> local {};
    for (int k = 0; k < n; ++k)
        local[(size_t)gp[(size_t)k]] = k;

    std::array<Branch, maxBranches> branches {};
    int m = 0;
    for (int k = groupDeviceStart[(size_t)group]; k < groupDeviceStart[(size_t)group + 1]; ++k)
    {
        const Device& dev = devices[(size_t)groupDevices[(size_t)k]];
        const int port = local[(size_t)dev.firstPort];
        switch (dev.type)
        {
            case DeviceType::diode:
            case DeviceType::diodePair:
            case DeviceType::photocell: branches[(size_t)m++] = { port }; break;
            // Slopes beta (1 - tanh^2) and, past the rails, 0.1 S times a logistic on each side, whose sum
            // stays under 0.1 S while the rails are in order.
            case DeviceType::opampStage: branches[(size_t)m++] = { port, 1.0, -1, 0.0, dev.beta }; break;
            case DeviceType::railLimiter:
                branches[(size_t)m++] = { port, 1.0, -1, 0.0, dev.limit < dev.highRail ? 0.1 : 0.2 };
                break;
            case DeviceType::bjt:
            {
                if (! (dev.leakage >= 0.0) || m + (dev.leakage > 0.0 ? 3 : 2) > maxBranches)
                    return false;
                const int collector = port + 1;
                branches[(size_t)m++] = { port, dev.forwardFactor, collector, -1.0 };
                branches[(size_t)m++] = { collector, dev.reverseFactor, port, -1.0 };
                // leakage tanh (x / 2): slope at most leakage / (2 n Vt).
                if (dev.leakage > 0.0)
                {
                    branches[(size_t)m] = { collector, 1.0, -1, 0.0, 0.5 * dev.leakage * dev.inverseThermalVolts };
                    branches[(size_t)m].twin = m - 1;
                    ++m;
                }
                break;
            }
            case DeviceType::jfet:
            case DeviceType::ota: return false;
        }
        if (! (branches[(size_t)(m - 1)].bound > 0.0))
            return false;
    }

    // G = Q Z P: the impedance from each function's current to each function's port.
    std::array<std::array<double, maxBranches>, maxBranches> g {};
    auto z = [&] (int row, int column)
    { return -reduction.portCoupling[(size_t)gp[(size_t)row]][(size_t)gp[(size_t)column]]; };
    for (int s = 0; s < m; ++s)
        for (int t = 0; t < m; ++t)
        {
            const Branch& b = branches[(size_t)t];
            double sum = z (branches[(size_t)s].port, b.port) * b.own;
            if (b.second >= 0)
                sum += z (branches[(size_t)s].port, b.second) * b.other;
            g[(size_t)s][(size_t)t] = sum;
        }

    for (unsigned subset = 1; subset < (1u << m); ++subset)
    {
        std::array<int, maxBranches> picked {};
        int count = 0;
        bool allBounded = true, redundant = false;
        for (int s = 0; s < m; ++s)
            if ((subset >> s) & 1u)
            {
                picked[(size_t)count++] = s;
                const Branch& b = branches[(size_t)s];
                allBounded = allBounded && b.bound < unbounded;
                redundant = redundant || (b.twin >= 0 && ((subset >> b.twin) & 1u));
            }
        if (redundant)
            continue;

        std::array<std::array<double, maxBranches>, maxBranches> a {};
        for (int i = 0; i < count; ++i)
        {
            const size_t s = (size_t)picked[(size_t)i];
            const double bound = branches[s].bound;
            for (int j = 0; j < count; ++j)
            {
                const double gij = g[s][(size_t)picked[(size_t)j]];
                a[(size_t)i][(size_t)j] = bound < unbounded ? (i == j ? 1.0 : 0.0) + bound * gij : gij;
            }
        }
        // The determinant by elimination with partial pivoting.
        double determinant = 1.0;
        for (int c = 0; c < count && determinant != 0.0; ++c)
        {
            int pivot = c;
            for (int i = c + 1; i < count; ++i)
                if (std::abs (a[(size_t)i][(size_t)c]) > std::abs (a[(size_t)pivot][(size_t)c]))
                    pivot = i;
            if (pivot != c)
            {
                std::swap (a[(size_t)pivot], a[(size_t)c]);
                determinant = -determinant;
            }
            const double head = a[(size_t)c][(size_t)c];
            determinant *= head;
            if (head == 0.0)
                break;
            for (int i = c + 1; i < count; ++i)
            {
                const double f = a[(size_t)i][(size_t)c] / head;
                for (int j = c; j < count; ++j)
                    a[(size_t)i][(size_t)j] -= f * a[(size_t)c][(size_t)j];
            }
        }
        if (allBounded ? ! (determinant > 0.0) : ! (determinant >= 0.0))
            return false;
    }
    return true;
}

} // namespace talvik::dsp::circuit
