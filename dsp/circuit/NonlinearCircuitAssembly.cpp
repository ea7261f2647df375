#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::circuit
{

// Nodal reduction: the linear network, solved once per control change for every source, companion
// history and device port, leaves the coefficient tables that the per-sample step reads.

float NonlinearCircuit::taperedSetting (const Element& element) const
{
    float x = element.control >= 0 && element.control < maxControls ? controls[(size_t)element.control] : 0.5f;
    // A control position that is not a number sits in the middle rather than poisoning the matrices.
    if (! std::isfinite (x))
        x = std::isnan (x) ? 0.5f : (x > 0.0f ? 1.0f : 0.0f);

    const float clamped = std::clamp (x, 0.0f, 1.0f);
    switch (element.taper)
    {
        case Taper::audio: return (std::pow (81.0f, clamped) - 1.0f) / 80.0f;
        case Taper::reverseAudio: return 1.0f - (std::pow (81.0f, 1.0f - clamped) - 1.0f) / 80.0f;
        case Taper::toggle: return x < 0.5f ? 0.0f : 1.0f;
        case Taper::linear: break;
    }
    return clamped;
}

void NonlinearCircuit::stampNetwork (double rate, double inductorRate, int columns)
{
    const double c = 2.0 * rate, l = 2.0 * inductorRate;
    const int n = unknownCount;
    const int r = reactiveCount;
    auto g = [this] (int row, int column) -> double& { return mnaRow (row)[column]; };
    auto b = [this] (int row, int column) -> double& { return solutionRow (row)[column]; };

    for (int i = 0; i < n; ++i)
    {
        std::fill_n (mnaRow (i), n, 0.0);
        std::fill_n (solutionRow (i), columns, 0.0);
    }
    for (int i = 0; i < nodeUnknowns; ++i)
        g (i, i) += 1e-12;

    auto index = [this] (int node) { return node >= 0 && node < topology.nodes ? nodeIndex[(size_t)node] : -1; };
    auto conductance = [&] (int x, int y, double value)
    {
        const int ix = index (x), iy = index (y);
        if (ix >= 0)
            g (ix, ix) += value;
        if (iy >= 0)
            g (iy, iy) += value;
        if (ix >= 0 && iy >= 0)
        {
            g (ix, iy) -= value;
            g (iy, ix) -= value;
        }
    };
    auto resistor = [&] (int x, int y, double ohms) { conductance (x, y, ohms < 1.0 ? 1.0 : 1.0 / ohms); };

    for (const auto& e : topology.elements)
    {
        switch (e.kind)
        {
            case ElementKind::resistor: resistor (e.a, e.b, e.value); break;
            case ElementKind::variableResistor: resistor (e.a, e.b, taperedSetting (e) * e.value); break;
            case ElementKind::pot:
            {
                const double t = taperedSetting (e);
                resistor (e.a, e.c, (1.0 - t) * e.value);
                resistor (e.c, e.b, t * e.value);
                break;
            }
            case ElementKind::capacitor:
                if (c > 0.0)
                    conductance (e.a, e.b, c * e.value);
                break;
            case ElementKind::inductor: conductance (e.a, e.b, l > 0.0 ? 1.0 / (l * e.value) : 1.0); break;
            case ElementKind::opampStage:
                if (! (e.secondValue > 0.0))
                {
                    const int ia = index (e.a), ib = index (e.b), ic = index (e.c);
                    if (ia >= 0 && ib >= 0)
                        g (ia, ib) -= e.value;
                    if (ia >= 0 && ic >= 0)
                        g (ia, ic) += e.value;
                }
                break;
            default: break;
        }
    }

    int inputNumber = 0;
    for (int k = 0; k < sourceCount; ++k)
    {
        const Element& e = topology.elements[(size_t)sourceElements[(size_t)k]];
        const int s = nodeUnknowns + k;
        const int ia = index (e.a), ib = index (e.b);
        if (ia >= 0)
        {
            g (ia, s) += 1.0;
            g (s, ia) += 1.0;
        }
        if (ib >= 0)
        {
            if (e.kind == ElementKind::unitSource)
            {
                g (s, ib) -= e.value;
            }
            else
            {
                g (ib, s) -= 1.0;
                g (s, ib) -= 1.0;
            }
        }
        if (e.kind == ElementKind::supply)
            b (s, 0) = e.value;
        else if (e.kind == ElementKind::input)
            b (s, 1 + inputNumber++) = 1.0;
    }

    if (columns <= 4)
        return;
    auto inject = [&] (int node, int column, double amount)
    {
        const int i = index (node);
        if (i >= 0)
            b (i, column) += amount;
    };
    for (int k = 0; k < r; ++k)
    {
        const Element& e = topology.elements[(size_t)reactiveElements[(size_t)k]];
        const double sign = e.kind == ElementKind::capacitor ? 1.0 : -1.0;
        inject (e.a, 4 + k, sign);
        inject (e.b, 4 + k, -sign);
    }
    for (int q = 0; q < portCount; ++q)
    {
        inject (ports[(size_t)q].currentInto, 4 + r + q, 1.0);
        inject (ports[(size_t)q].currentOutOf, 4 + r + q, -1.0);
    }
}

bool NonlinearCircuit::eliminate (int columns)
{
    const int n = unknownCount;
    const int w = columns;

    // Gaussian elimination with partial pivoting; rows with a zero factor are skipped (MNA is sparse).
    for (int j = 0; j < n; ++j)
    {
        int pivot = j;
        double largest = std::abs (mnaRow (j)[j]);
        for (int row = j + 1; row < n; ++row)
            if (std::abs (mnaRow (row)[j]) > largest)
            {
                largest = std::abs (mnaRow (row)[j]);
                pivot = row;
            }
        if (! (largest >= 1e-300))
            return false;
        if (pivot != j)
        {
            std::swap_ranges (mnaRow (j), mnaRow (j) + n, mnaRow (pivot));
            std::swap_ranges (solutionRow (j), solutionRow (j) + w, solutionRow (pivot));
        }
        const double* gj = mnaRow (j);
        const double* bj = solutionRow (j);
        for (int row = j + 1; row < n; ++row)
        {
            double* g = mnaRow (row);
            const double f = g[j] / gj[j];
            if (f == 0.0)
                continue;
            for (int col = j; col < n; ++col)
                g[col] -= f * gj[col];
            double* b = solutionRow (row);
            for (int col = 0; col < w; ++col)
                b[col] -= f * bj[col];
        }
    }

    // Back substitution row by row: each entry takes its terms in the order of the column-wise sum. The
    // factor is zero for most of the sparse network's pairs, and a zero factor times a finite row changes
    // no value (at most the sign of a zero), so those rows are skipped.
    std::array<bool, maxUnknowns> finiteRow {};
    for (int row = n - 1; row >= 0; --row)
    {
        const double* g = mnaRow (row);
        double* b = solutionRow (row);
        for (int k = row + 1; k < n; ++k)
        {
            const double factor = g[k];
            if (factor == 0.0 && finiteRow[(size_t)k])
                continue;
            const double* bk = solutionRow (k);
            for (int col = 0; col < w; ++col)
                b[col] -= factor * bk[col];
        }
        bool finiteValues = true;
        for (int col = 0; col < w; ++col)
        {
            b[col] /= g[row];
            finiteValues = finiteValues && std::isfinite (b[col]);
        }
        finiteRow[(size_t)row] = finiteValues;
    }
    return true;
}

double NonlinearCircuit::solutionVolts (int node, int column) const
{
    const int i = node >= 0 && node < topology.nodes ? nodeIndex[(size_t)node] : -1;
    return i >= 0 ? scratch->network[mnaSize() + (size_t)i * (size_t)solutionWidth + (size_t)column] : 0.0;
}

bool NonlinearCircuit::findSourcePlaces (const Reduction& reduction, LinearProduct::BlockPlaces& places) const
{
    const auto at = [this] (const double* member)
    { return (int)(reinterpret_cast<const char*> (member) - reinterpret_cast<const char*> (this)); };
    if (&reduction == &reductions[(size_t)trapezoidal])
        places = { at (sampleInputs.data()), at (history.data()), at (portCurrents.data()) };
    else if (&reduction == &reductions[(size_t)halfStep])
        places = { at (halvesInputs.data()), at (halvesHistory.data()), at (portCurrents.data()) };
    else if (&reduction == &reductions[(size_t)backwardDifference])
        places = { at (sampleInputs.data()), at (dampedHistory.data()), at (portCurrents.data()) };
    else
        return false;
    return true;
}

bool NonlinearCircuit::updateMatrices (double rate, double inductorRate, Reduction& into)
{
    const int r = reactiveCount;
    const int w = solutionWidth;

    stampNetwork (rate, inductorRate, w);
    if (! eliminate (w))
        return false;

    std::for_each (solutionRow (0), solutionRow (0) + solutionSize(),
                   [] (double& x)
                   {
                       if (std::abs (x) < 1e-150)
                           x = 0.0;
                   });

    // Rows of the solution by node (null for ground and nodes outside the netlist, which read 0).
    std::array<const double*, maxNodes> nodeRow {};
    for (int node = 0; node < topology.nodes; ++node)
        nodeRow[(size_t)node] = nodeIndex[(size_t)node] >= 0 ? solutionRow (nodeIndex[(size_t)node]) : nullptr;
    auto volts = [&] (int node, int column)
    {
        const double* row = node >= 0 && node < topology.nodes ? nodeRow[(size_t)node] : nullptr;
        return row != nullptr ? row[column] : 0.0;
    };
    auto across = [&] (int plus, int minus, int column) { return volts (plus, column) - volts (minus, column); };
    // Columns of the solution: 0 supply, 1..3 inputs; the tables keep in0, in1, in2, supply.
    constexpr int inputColumn[4] = { 1, 2, 3, 0 };

    // The products' sources are the columns in the tables' order: in0, in1, in2, supply, then as solved.
    auto sourceColumn = [&] (int source) { return source < 4 ? inputColumn[source] : source; };
    for (int p = 0; p < portCount; ++p)
    {
        const Port& port = ports[(size_t)p];
        for (int s = 0; s < 4 + r; ++s)
            into.portFromSources.coefficient (s, p) = across (port.voltagePlus, port.voltageMinus, sourceColumn (s));
        for (int q = 0; q < portCount; ++q)
            into.portCoupling[(size_t)p][(size_t)q] = across (port.voltagePlus, port.voltageMinus, 4 + r + q);
    }
    LinearProduct::BlockPlaces placesFound;
    const LinearProduct::BlockPlaces* places = findSourcePlaces (into, placesFound) ? &placesFound : nullptr;
    into.portFromSources.index (LinearProduct::Kernels::widest, places);

    for (int k = 0; k < r; ++k)
    {
        const Element& e = topology.elements[(size_t)reactiveElements[(size_t)k]];
        for (int s = 0; s < 4 + r + portCount; ++s)
            into.reactiveFromSources.coefficient (s, k) = across (e.a, e.b, sourceColumn (s));
    }

    auto readNode = [&] (LinearProduct& product, int node, int output)
    {
        const bool read = node >= 1 && node < topology.nodes;
        for (int s = 0; s < 4 + r + portCount; ++s)
            product.coefficient (s, output) = read ? volts (node, sourceColumn (s)) : 0.0;
    };
    if (outputBesideReactive)
    {
        readNode (into.reactiveFromSources, topology.output, r);
        if (outputReads() > 1)
            readNode (into.reactiveFromSources, topology.probe, r + 1);
    }
    into.reactiveFromSources.index (LinearProduct::Kernels::widest, places);
    readNode (into.outputFromSources, topology.output, 0);
    readNode (into.outputFromSources, topology.probe, 1);
    into.outputFromSources.index (LinearProduct::Kernels::widest, places);
    return true;
}

bool NonlinearCircuit::updateCompanions()
{
    // BDF2's capacitor companion is 3 C / (2 T): the trapezoidal one's 2 C / T at three quarters of the rate.
    if (! updateMatrices (2.0 * sampleRate, reductions[halfStep])
        || ! updateMatrices (0.75 * sampleRate, sampleRate, reductions[backwardDifference])
        || ! updateMatrices (sampleRate, reductions[trapezoidal]))
        return false;
    buildGroups();
    findKnees();
    buildLinearStep();
    return true;
}

void NonlinearCircuit::setControls (std::span<const float> values)
{
    // The caller turns its knobs once per block, so this is where a block begins.
    recoveryAvailable = true;
    forgetPathChecks();
    pointSolves.begin();
    switchPointSolves.begin();

    bool changed = false;
    const size_t count = std::min (values.size(), (size_t)maxControls);
    for (size_t i = 0; i < count; ++i)
        if (! (values[i] == controls[i]))
        {
            controls[i] = values[i];
            changed = changed || controlsRead[i];
        }

    if (changed && valid && ! awaitingReset)
    {
        valid = updateCompanions();
        lastConverged = false;
        previousOpen = KeptOpenVolts::none;
        // The last sample's open volts were found under the tables just replaced: its sources stand owed in their
        // place, found under the new ones where a solve asks, so that a first sample that a knob's turn leaps (a
        // coupling capacitor shorted, a series resistance gone) and that is refused is continued from them and followed
        // across its folds as a reset's first sample is. A group of four transistors and two small-junction pairs at
        // 2.5 V behind 10 M switched to 1 ohm ended that sample unconverged without them, and pi-fuzz's second knob
        // turned by a tenth a block left two of its first block's samples unconverged, one of them at 5.04 where the
        // output peaks at 0.51 (0.30 now, beside its neighbours). Not where linear steps owe their drives, which read
        // the last open volts under the tables they were taken with.
        if (! linearStepsOwe)
        {
            const auto before = (size_t)(1 - openVoltsNow);
            owedOpenInputs[before] = { previousInputs[0], previousInputs[1], previousInputs[2], previousSupply };
            owedOpenHistory[before] = history;
            previousOpen = KeptOpenVolts::owed;
        }
    }
    if (wideRootProofs && wideRootProofs->pendingCount > 0)
        advanceWideRoots (rootProofSetsPerBlock);
}

} // namespace talvik::dsp::circuit
