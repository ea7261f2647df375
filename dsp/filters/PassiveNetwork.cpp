#include "dsp/filters/PassiveNetwork.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace talvik::dsp::filters
{

namespace
{
constexpr double singularPivot = 1.0e-30;
constexpr int ground = -1;
constexpr int inputNode = -2;

// Node and capacitor numbers are ints in the records (negative ones mark ground and the
// input); an index is taken only after that check.
constexpr std::size_t at (int index) noexcept { return static_cast<std::size_t> (index); }

// Every resistance is at least 1 ohm, so a pot at its end still has a finite conductance.
double resistorConductance (double ohms) noexcept { return ohms < 1.0 ? 1.0 : 1.0 / ohms; }

// Where an element end lands: the driven input, ground, or a solved-node number.
int classify (const PassiveNetwork& network, int node) noexcept
{
    if (node == network.topology.input)
        return inputNode;
    if (node <= 0 || node >= network.topology.nodes)
        return ground;
    return network.nodeIndex[at (node)];
}

// The pot or variable-resistor setting 0..1 of a control position under its taper; the
// audio laws are evaluated in single precision, like the other knob laws of the amp.
double taperedSetting (int taper, bool hasControl, float position) noexcept
{
    // A NaN position counts as 0, like an unturned knob at its end stop.
    float x = hasControl ? position : 0.5f;
    x = std::isnan (x) ? 0.0f : std::clamp (x, 0.0f, 1.0f);

    switch (taper)
    {
        case PassiveElement::audio: return (std::pow (81.0f, x) - 1.0f) / 80.0f;
        case PassiveElement::reverseAudio: return 1.0f - (std::pow (81.0f, 1.0f - x) - 1.0f) / 80.0f;
        case PassiveElement::toggle: return x < 0.5f ? 0.0 : 1.0;
        default: return x;
    }
}

// Calls stamp (p, q, admittance) for every two-terminal branch of the network, with the
// capacitor admittance supplied by the caller (companion conductance or jωC).
template <typename CapacitorAdmittance, typename Stamp>
void forEachBranch (const PassiveNetwork& network, CapacitorAdmittance capacitorAdmittance, Stamp stamp)
{
    for (const auto& e : network.topology.elements)
    {
        const bool hasControl = e.control >= 0 && e.control < PassiveNetwork::controlSlots;
        const float position = hasControl ? network.controls[at (e.control)] : 0.5f;

        switch (e.kind)
        {
            case PassiveElement::resistor: stamp (e.from, e.to, resistorConductance (e.value)); break;
            case PassiveElement::capacitor: stamp (e.from, e.to, capacitorAdmittance (e.value)); break;
            case PassiveElement::pot:
            {
                const double t = taperedSetting (e.taper, hasControl, position);
                stamp (e.from, e.wiper, resistorConductance ((1.0 - t) * e.value));
                stamp (e.wiper, e.to, resistorConductance (t * e.value));
                break;
            }
            case PassiveElement::variableResistor:
            {
                const double t = taperedSetting (e.taper, hasControl, position);
                stamp (e.from, e.to, resistorConductance (t * e.value));
                break;
            }
            default: break;
        }
    }
}

// Adds one branch of admittance y between the classified ends pi and qi: to the diagonal of
// each solved end, to the input column where the other end is driven, and off the diagonal
// between two solved ends.
template <typename T, size_t N, size_t Columns>
void stampBranch (std::array<std::array<T, N>, N>& g, std::array<std::array<T, Columns>, N>& b, int pi, int qi,
                  T y) noexcept
{
    const auto p = at (pi);
    const auto q = at (qi);
    if (pi >= 0)
    {
        g[p][p] += y;
        if (qi == inputNode)
            b[p][0] += y;
    }
    if (qi >= 0)
    {
        g[q][q] += y;
        if (pi == inputNode)
            b[q][0] += y;
    }
    if (pi >= 0 && qi >= 0)
    {
        g[p][q] -= y;
        g[q][p] -= y;
    }
}

// Gaussian elimination with partial pivoting on g (n × n) and the right-hand columns b;
// on return b holds the solution. Returns false on a pivot below the singular threshold.
template <typename T, size_t N, size_t Columns>
bool solveInPlace (std::array<std::array<T, N>, N>& g, std::array<std::array<T, Columns>, N>& b, std::size_t n,
                   std::size_t columns) noexcept
{
    for (std::size_t col = 0; col < n; ++col)
    {
        std::size_t pivotRow = col;
        double pivotMagnitude = std::abs (g[col][col]);
        for (std::size_t row = col + 1; row < n; ++row)
        {
            const double magnitude = std::abs (g[row][col]);
            if (magnitude > pivotMagnitude)
            {
                pivotMagnitude = magnitude;
                pivotRow = row;
            }
        }

        // Written so that a NaN pivot also stops the solve.
        if (! (pivotMagnitude >= singularPivot))
            return false;

        if (pivotRow != col)
        {
            std::swap (g[col], g[pivotRow]);
            std::swap (b[col], b[pivotRow]);
        }

        for (std::size_t row = col + 1; row < n; ++row)
        {
            const T factor = g[row][col] / g[col][col];
            if (factor == T {})
                continue;
            for (std::size_t k = col; k < n; ++k)
                g[row][k] -= factor * g[col][k];
            for (std::size_t k = 0; k < columns; ++k)
                b[row][k] -= factor * b[col][k];
        }
    }

    for (std::size_t row = n; row-- > 0;)
    {
        for (std::size_t k = 0; k < columns; ++k)
        {
            T sum = b[row][k];
            for (std::size_t j = row + 1; j < n; ++j)
                sum -= g[row][j] * b[j][k];
            b[row][k] = sum / g[row][row];
        }
    }
    return true;
}
} // namespace

void PassiveNetwork::prepare (double rate, Topology newTopology)
{
    sampleRate = rate;
    topology = std::move (newTopology);
    topology.nodes = std::clamp (topology.nodes, 2, maxNodes);

    nodeIndex.fill (-1);
    solvedNodeCount = 0;
    for (int node = 1; node < topology.nodes; ++node)
        if (node != topology.input)
            nodeIndex[at (node)] = solvedNodeCount++;

    capacitorIndex.fill (-1);
    capacitorCount = 0;
    for (size_t i = 0; i < topology.elements.size() && capacitorCount < maxCapacitors; ++i)
        if (topology.elements[i].kind == PassiveElement::capacitor)
            capacitorIndex[at (capacitorCount++)] = static_cast<int> (i);

    controls.fill (0.5f);
    updateSolution();
    reset();
}

void PassiveNetwork::setControls (std::span<const float> values) noexcept
{
    bool changed = false;
    const size_t count = std::min (values.size(), static_cast<size_t> (controlSlots));
    for (size_t i = 0; i < count; ++i)
    {
        if (values[i] != controls[i])
        {
            controls[i] = values[i];
            changed = true;
        }
    }

    if (changed)
        updateSolution();
}

void PassiveNetwork::updateSolution() noexcept
{
    for (auto& row : solution)
        row.fill (0.0);

    const auto n = at (solvedNodeCount);
    const auto capacitors = at (capacitorCount);
    const auto columns = capacitors + 1;
    std::array<std::array<double, maxSolvedNodes>, maxSolvedNodes> g {};
    std::array<std::array<double, maxCapacitors + 1>, maxSolvedNodes> b {};

    const double companionPerFarad = 2.0 * sampleRate;
    forEachBranch (
        *this, [companionPerFarad] (double farads) { return companionPerFarad * farads; },
        [&] (int p, int q, double conductance)
        { stampBranch (g, b, classify (*this, p), classify (*this, q), conductance); });

    // The history current of a stateful capacitor enters at `from` and leaves at `to`.
    for (std::size_t j = 0; j < capacitors; ++j)
    {
        const auto& e = topology.elements[at (capacitorIndex[j])];
        if (const int fi = classify (*this, e.from); fi >= 0)
            b[at (fi)][j + 1] += 1.0;
        if (const int ti = classify (*this, e.to); ti >= 0)
            b[at (ti)][j + 1] -= 1.0;
    }

    if (n > 0 && ! solveInPlace (g, b, n, columns))
        return; // singular: the filter stays silent

    // Voltage of a node as a row over (input, history currents).
    const auto voltage = [&] (int node, std::size_t column) -> double
    {
        const int index = classify (*this, node);
        if (index == inputNode)
            return column == 0 ? 1.0 : 0.0;
        if (index == ground)
            return 0.0;
        return b[at (index)][column];
    };

    std::array<std::array<double, maxCapacitors + 1>, maxCapacitors + 1> m {};
    for (std::size_t j = 0; j < capacitors; ++j)
    {
        const auto& e = topology.elements[at (capacitorIndex[j])];
        for (std::size_t k = 0; k < columns; ++k)
            m[j][k] = voltage (e.from, k) - voltage (e.to, k);
    }
    for (std::size_t k = 0; k < columns; ++k)
        m[capacitors][k] = voltage (topology.output, k);

    // Parts with non-finite or absurd values would otherwise poison the states for good; such
    // a network is treated like a singular one and stays silent.
    for (std::size_t j = 0; j <= capacitors; ++j)
        for (std::size_t k = 0; k < columns; ++k)
            if (! std::isfinite (m[j][k]))
                return;

    solution = m;
}

float PassiveNetwork::processSample (float input) noexcept
{
    const double x = std::isfinite (input) ? static_cast<double> (input) : 0.0;
    const auto n = at (capacitorCount);

    std::array<double, maxCapacitors> v;
    for (std::size_t j = 0; j < n; ++j)
    {
        double sum = solution[j][0] * x;
        for (std::size_t k = 0; k < n; ++k)
            sum += solution[j][k + 1] * capacitorState[k];
        v[j] = sum;
    }

    double y = solution[n][0] * x;
    for (std::size_t k = 0; k < n; ++k)
        y += solution[n][k + 1] * capacitorState[k];

    const double companionPerFarad = 2.0 * sampleRate;
    for (std::size_t j = 0; j < n; ++j)
    {
        const double farads = topology.elements[at (capacitorIndex[j])].value;
        capacitorState[j] = 2.0 * companionPerFarad * farads * v[j] - capacitorState[j];
    }

    // An unstable network (parts are not validated) must not latch the filter at inf/NaN.
    const float out = static_cast<float> (y);
    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }
    return out;
}

double PassiveNetwork::analogMagnitudeDb (double hz) const noexcept
{
    constexpr double floorDb = -240.0;
    const int output = topology.output;
    if (output == topology.input)
        return 0.0;
    if (output <= 0 || output >= topology.nodes || nodeIndex[at (output)] < 0)
        return floorDb;

    using Complex = std::complex<double>;
    const auto n = at (solvedNodeCount);
    std::array<std::array<Complex, maxSolvedNodes>, maxSolvedNodes> g {};
    std::array<std::array<Complex, 1>, maxSolvedNodes> b {};

    const Complex s (0.0, 2.0 * std::numbers::pi * hz);
    forEachBranch (
        *this, [s] (double farads) { return s * farads; }, [&] (int p, int q, Complex admittance)
        { stampBranch (g, b, classify (*this, p), classify (*this, q), admittance); });

    if (! solveInPlace (g, b, n, 1))
        return floorDb;

    const double db = 20.0 * std::log10 (std::max (std::abs (b[at (nodeIndex[at (output)])][0]), 1.0e-12));
    return std::isfinite (db) ? db : floorDb;
}

} // namespace talvik::dsp::filters
