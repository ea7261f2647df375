/*
 * Turns the transformer and speaker design into circuit elements on the primary side, then into
 * one matrix update per substep size. build fills the elements first, because derivatives reads
 * them when it is probed with unit states to obtain the state matrix and output row. Each
 * coefficient set then comes from a linear solve of the trapezoidal rule. The state holds three
 * transformer values followed by three for each speaker.
 */
#include "dsp/nonlinear/CoupledOutputNetwork.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::nonlinear
{

namespace
{
constexpr int n9 = CoupledOutputNetwork::maxStates;

// Solves m X = r in place for `columns` right-hand sides by Gaussian elimination with
// partial pivoting; m is n by n in a 9 by 9 array, r is n by columns (row stride 10).
void solveInPlace (std::array<double, n9 * n9>& m, std::array<double, n9 * 10>& r, int n, int columns) noexcept
{
    for (int col = 0; col < n; ++col)
    {
        int pivot = col;

        // Taking the largest remaining entry as pivot limits rounding error, which matters because
        // the elements span many orders of magnitude, from farads to ohms.
        for (int row = col + 1; row < n; ++row)
            if (std::abs (m[size_t (row * n9 + col)]) > std::abs (m[size_t (pivot * n9 + col)]))
                pivot = row;

        if (pivot != col)
        {
            for (int k = 0; k < n; ++k)
                std::swap (m[size_t (col * n9 + k)], m[size_t (pivot * n9 + k)]);

            for (int k = 0; k < columns; ++k)
                std::swap (r[size_t (col * 10 + k)], r[size_t (pivot * 10 + k)]);
        }

        const double diagonal = m[size_t (col * n9 + col)];

        for (int row = col + 1; row < n; ++row)
        {
            const double f = m[size_t (row * n9 + col)] / diagonal;

            if (f == 0.0)
                continue;

            for (int k = col; k < n; ++k)
                m[size_t (row * n9 + k)] -= f * m[size_t (col * n9 + k)];

            for (int k = 0; k < columns; ++k)
                r[size_t (row * 10 + k)] -= f * r[size_t (col * 10 + k)];
        }
    }

    // Works from the last row up, because each row needs the unknowns below it, which have already
    // replaced their right-hand sides in r.
    for (int row = n - 1; row >= 0; --row)
    {
        for (int k = 0; k < columns; ++k)
        {
            double sum = r[size_t (row * 10 + k)];

            for (int j = row + 1; j < n; ++j)
                sum -= m[size_t (row * n9 + j)] * r[size_t (j * 10 + k)];

            r[size_t (row * 10 + k)] = sum / m[size_t (row * n9 + row)];
        }
    }
}
} // namespace

// States are the winding capacitor's voltage, the magnetizing current and the leakage current,
// then for each speaker the current in le, the voltage across the motional resonance and the
// current in lc. The equations are linear in x and u, which build relies on; flux saturation has
// no part in them.
void CoupledOutputNetwork::derivatives (const double* x, double u, double* dx, double& y) const noexcept
{
    const double v = x[0];
    const double im = x[1];
    const double il = x[2];

    double terminal = 0.0;

    if (loadCount == 0)
    {
        terminal = reflectedOhms * il;
    }
    else
    {
        double conductance = 0.0;
        double offset = 0.0;

        // The terminal voltage is not a state: it is whatever makes the speaker currents add up to
        // il. Each speaker draws (terminal + r2 * iL - vm) / (re + r2), so the sum is solved
        // directly for terminal.
        for (int k = 0; k < loadCount; ++k)
        {
            const auto& e = loads[size_t (k)];
            const double iL = x[3 + 3 * k];
            const double vm = x[4 + 3 * k];
            conductance += 1.0 / (e.re + e.r2);
            offset += (e.r2 * iL - vm) / (e.re + e.r2);
        }

        terminal = (il - offset) / conductance;
    }

    dx[0] = (u - v / coreLossOhms - im - il) / windingFarads;
    dx[1] = v / magnetizingHenries;
    dx[2] = (v - windingOhms * il - terminal) / leakageHenries;

    for (int k = 0; k < loadCount; ++k)
    {
        const auto& e = loads[size_t (k)];
        const double iL = x[3 + 3 * k];
        const double vm = x[4 + 3 * k];
        const double iM = x[5 + 3 * k];
        const double ie = (terminal + e.r2 * iL - vm) / (e.re + e.r2);
        // r2 carries what le does not, so r2 * (ie - iL) is the voltage across le.
        dx[3 + 3 * k] = e.r2 * (ie - iL) / e.le;
        dx[4 + 3 * k] = (ie - vm / e.rm - iM) / e.cm;
        dx[5 + 3 * k] = vm / e.lc;
    }

    y = terminal;
}

void CoupledOutputNetwork::build (double rate, const PushPullDesign& design, const CoupledDesign& coupled,
                                  double nominalPlateVolts)
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    const double plateLoad = std::max (design.power.plateLoadOhms, 100.0);

    // The floor of 2 keeps the difference of conductances two lines down positive.
    coreLossOhms = std::max (2.0, coupled.coreLossFactor) * plateLoad;
    windingOhms = std::clamp (coupled.windingFraction, 0.0, 0.5) * plateLoad;
    // Chosen so that core loss in parallel with winding plus reflected load comes to plateLoad
    // again.
    reflectedOhms = 1.0 / (1.0 / plateLoad - 1.0 / coreLossOhms) - windingOhms;
    // The magnetizing reactance equals plateLoad at transformerLowHz: 4000 ohms at 20 Hz gives
    // 31.8 H.
    magnetizingHenries = plateLoad / (twoPi * std::max (design.transformerLowHz, 1.0));
    windingFarads = coupled.windingFarads > 0.0 ? coupled.windingFarads : 4.0e-6 / plateLoad;
    // The default makes sqrt (L / C) half the reflected load: 1 nF and 4000 ohms give 4 mH.
    leakageHenries = coupled.leakageHenries > 0.0 ? coupled.leakageHenries
                                                  : 0.25 * windingFarads * reflectedOhms * reflectedOhms;
    // Peak flux of a sine of 1.8 times the plate voltage at saturationHz; 400 V at 30 Hz gives
    // 3.82 volt-seconds.
    fluxLimit = coupled.saturationHz > 0.0 ? 1.8 * nominalPlateVolts / (twoPi * coupled.saturationHz) : 0.0;
    saturates = fluxLimit > 0.0;

    // Two speakers fill the state exactly: 3 + 3 * 2 = 9 = maxStates.
    loadCount = int (std::min<size_t> (coupled.loads.size(), 2));
    double admittance = 0.0;

    for (int k = 0; k < loadCount; ++k)
    {
        const double nominal = coupled.loads[size_t (k)].nominalOhms;
        admittance += nominal < 0.5 ? 2.0 : 1.0 / nominal;
    }

    // Needs the sum over all speakers used, hence the separate loop. Two of 8 ohms give 0.25 S;
    // with 4000 ohms reflected the factor is 1000, so each becomes 8000 ohms and the pair 4000.
    turnsFactor = reflectedOhms * admittance;

    for (int k = 0; k < loadCount; ++k)
    {
        const auto& load = coupled.loads[size_t (k)];
        const double re = load.reOhms;
        const double shunt = load.leShuntOhms > 0.0 ? load.leShuntOhms : 5.0 * re;
        const double ws = twoPi * (load.resonanceHz < 10.0 ? 10.0 : load.resonanceHz);
        const double qm = std::max (0.2, load.mechanicalQ);
        const double qe = std::max (0.05, load.electricalQ);
        auto& e = loads[size_t (k)];
        e.re = turnsFactor * re;
        e.le = turnsFactor * std::max (load.leHenry, 1.0e-5);
        e.r2 = turnsFactor * std::min (1.0e5 * re, std::max (0.1 * re, shunt));
        // With these three, lc * cm = 1 / ws^2 holds the resonance and rm / (ws * lc) = qm the
        // mechanical Q. Resistances and inductances are multiplied by turnsFactor, the capacitance
        // divided by it.
        e.rm = turnsFactor * qm * re / qe;
        e.lc = turnsFactor * re / (qe * ws);
        e.cm = qe / (ws * re * turnsFactor);
    }

    stateCount = 3 + 3 * loadCount;

    // Upper roll-off, corrected for the droop the substep decimation already adds.
    outputB = outputA = 0.0;

    if (coupled.transformerRolloff && design.transformerHighHz > 0.0)
    {
        const double f1 = std::clamp (design.transformerHighHz, 500.0, 0.45 * rate);
        const double fn = rate / (std::numbers::pi * std::sqrt (coupled.antialias ? 3.0 : 2.0));
        double fc = 0.45 * rate;

        // Inverse squares of corner frequencies add, so the decimation's share is taken off. At 48
        // kHz with antialias, fn is 8821 Hz and a wanted 6000 Hz needs fc near 8185 Hz. The 0.9
        // margin keeps the difference under the root positive.
        if (f1 < 0.9 * fn)
            fc = std::min (0.45 * rate, 1.0 / std::sqrt (1.0 / (f1 * f1) - 1.0 / (fn * fn)));

        const double w = twoPi * fc / rate;
        // Unity gain at DC, since 2 * outputB = 1 - outputA.
        outputB = w / (w + 2.0);
        outputA = (2.0 - w) / (w + 2.0);
    }

    rollsOff = outputB > 0.0;

    // State matrix and output row, one unit state at a time.
    const int n = stateCount;
    // Cleared in full so that a rebuild with fewer speakers leaves no old entries.
    a.fill (0.0);
    c.fill (0.0);

    for (int col = 0; col < n; ++col)
    {
        std::array<double, n9> x {};
        std::array<double, n9> dx {};
        x[size_t (col)] = 1.0;
        double y = 0.0;
        // With u = 0 and a single state at 1, the result is that state's column of the matrix.
        derivatives (x.data(), 0.0, dx.data(), y);

        for (int row = 0; row < n; ++row)
            a[size_t (row * n9 + col)] = dx[size_t (row)];

        c[size_t (col)] = y;
    }

    for (int k = 0; k < setCount; ++k)
    {
        auto& set = sets[size_t (k)];
        // The reset is required: cb is accumulated below and would otherwise grow with each build.
        set = Set {};
        set.h = 1.0 / (rate * double (1 << k));
        const double half = 0.5 * set.h;

        std::array<double, n9 * n9> left {};
        std::array<double, n9 * 10> right {};

        for (int row = 0; row < n; ++row)
        {
            for (int col = 0; col < n; ++col)
            {
                const double term = half * a[size_t (row * n9 + col)];
                const double identity = row == col ? 1.0 : 0.0;
                // Trapezoidal rule: (I - h/2 A) x' = (I + h/2 A) x + h/2 B (uPrevious + u).
                // Solving for x' leaves phi and b in the right-hand columns.
                left[size_t (row * n9 + col)] = identity - term;
                right[size_t (row * 10 + col)] = identity + term;
            }
        }

        // The input drives only the winding capacitor, so its column has one entry. It sits after
        // the n state columns, which is why the row stride is 10.
        right[size_t (0 * 10 + n)] = half / windingFarads;
        solveInPlace (left, right, n, n + 1);

        for (int row = 0; row < n; ++row)
        {
            for (int col = 0; col < n; ++col)
                set.phi[size_t (row * n9 + col)] = right[size_t (row * 10 + col)];

            set.b[size_t (row)] = right[size_t (row * 10 + n)];
        }

        // b0 and cb are how far this substep's u moves the primary voltage and the output, kept
        // apart so a solver need not form them again.
        set.b0 = set.b[0];

        for (int row = 0; row < n; ++row)
            set.cb += c[size_t (row)] * set.b[size_t (row)];
    }
}

} // namespace talvik::dsp::nonlinear
