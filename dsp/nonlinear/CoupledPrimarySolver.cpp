#include "dsp/nonlinear/CoupledPrimarySolver.h"

#include <algorithm>
#include <cstddef>

namespace talvik::dsp::nonlinear
{

namespace
{
constexpr double flushBelow = 1.0e-25;
constexpr int maxEvaluations = 14;
// A trial whose Newton step is under this many tolerances (2 % of B+) ends the search with that
// step taken. The step's own error is about its square times the curvature, which on the hot sine
// of the designs measured stayed under 3e-4 per volt: under 0.03 V for a step of 9 V at 450 V of
// B+, far under what the substep rule leaves against 64 substeps a sample.
constexpr double polishWindow = 1000.0;

double flushed (double x) noexcept { return std::abs (x) < flushBelow ? 0.0 : x; }
} // namespace

void CoupledPrimarySolver::setNetwork (const CoupledOutputNetwork& network) noexcept
{
    stateCount = std::clamp (network.getStateCount(), 1, maxStates);

    for (int k = 0; k < maxStates; ++k)
        outputRow[size_t (k)] = k < stateCount ? network.getOutputRow (k) : 0.0;

    for (int k = 0; k < setCount; ++k)
    {
        const auto& set = network.getSet (k);
        auto& own = sets[size_t (k)];
        own.h = set.h;
        own.b0 = set.b0;
        own.inverseB0 = 1.0 / set.b0;
        own.cb = set.cb;
        own.b = set.b;
        own.phiByColumns.fill (0.0);

        for (int r = 0; r < stateCount; ++r)
            for (int c = 0; c < stateCount; ++c)
                own.phiByColumns[size_t (c * maxStates + r)] = set.phi[size_t (r * maxStates + c)];
    }

    // Three states for the transformer and three for each modelled speaker.
    switch (stateCount)
    {
        case 3:
            predictKernel = &CoupledPrimarySolver::predictStates<3>;
            predictKernelWide = &CoupledPrimarySolver::predictStatesWide<3>;
            break;
        case 6:
            predictKernel = &CoupledPrimarySolver::predictStates<6>;
            predictKernelWide = &CoupledPrimarySolver::predictStatesWide<6>;
            break;
        case 9:
            predictKernel = &CoupledPrimarySolver::predictStates<9>;
            predictKernelWide = &CoupledPrimarySolver::predictStatesWide<9>;
            break;
        default:
            predictKernel = &CoupledPrimarySolver::predictStates<maxStates>;
            predictKernelWide = &CoupledPrimarySolver::predictStatesWide<maxStates>;
            break;
    }
}

template <int N>
inline void CoupledPrimarySolver::predictBody() noexcept
{
    std::array<double, size_t (N)> sum;
    const auto& set = sets[activeSlot];

#pragma GCC unroll 9
    for (int r = 0; r < N; ++r)
        sum[size_t (r)] = set.b[size_t (r)] * previousCurrent;

#pragma GCC unroll 9
    for (int c = 0; c < N; ++c)
    {
        const double x = state[size_t (c)];
        const double* column = set.phiByColumns.data() + c * maxStates;

#pragma GCC unroll 9
        for (int r = 0; r < N; ++r)
            sum[size_t (r)] += column[r] * x;
    }

    double y = 0.0;

#pragma GCC unroll 9
    for (int r = 0; r < N; ++r)
    {
        predicted[size_t (r)] = sum[size_t (r)];
        y += outputRow[size_t (r)] * sum[size_t (r)];
    }

    predictedY = y;
}

template <int N>
void CoupledPrimarySolver::predictStates() noexcept
{
    predictBody<N>();
}

// Built for AVX2 with fused multiply-adds: four rows of the matrix at once.
template <int N>
void CoupledPrimarySolver::predictStatesWide() noexcept
{
    predictBody<N>();
}

template <int N>
void CoupledPrimarySolver::advanceStates (double u) noexcept
{
    // All rows formed before any is stored: the compiler cannot tell the state from the
    // coefficients, and would reload the active set for every row.
    const auto& b = sets[activeSlot].b;
    std::array<double, size_t (N)> next;

#pragma GCC unroll 9
    for (int r = 0; r < N; ++r)
        next[size_t (r)] = flushed (predicted[size_t (r)] + b[size_t (r)] * u);

#pragma GCC unroll 9
    for (int r = 0; r < N; ++r)
        state[size_t (r)] = next[size_t (r)];
}

inline void CoupledPrimarySolver::advanceStates (double u) noexcept
{
    switch (stateCount)
    {
        case 3: advanceStates<3> (u); break;
        case 6: advanceStates<6> (u); break;
        case 9: advanceStates<9> (u); break;
        default: advanceStates<maxStates> (u); break;
    }
}

void CoupledPrimarySolver::reset (double magnetizingAmps) noexcept
{
    state.fill (0.0);
    state[1] = magnetizingAmps;
    previousCurrent = state[1];
    v1 = v2 = v3 = 0.0;
    historyCount = 0;
    rememberedIndex = -1;
    tangent = {};
    trials = 0;
}

double CoupledPrimarySolver::searchFrom (const CoupledPowerTubes& tubes, double tau, double v) noexcept
{
    return searchBody (tubes, tau, v);
}

double CoupledPrimarySolver::searchFromWide (const CoupledPowerTubes& tubes, double tau, double v) noexcept
{
    return searchBody (tubes, tau, v);
}

inline double CoupledPrimarySolver::searchBody (const CoupledPowerTubes& tubes, double tau, double v) noexcept
{
    // Safeguarded Newton from the first trial at v: Newton steps inside a bracket, false position
    // (Illinois) when Newton leaves it or stalls.
    auto& current = trial;
    double bestResidual = std::abs (current.residual);
    double bestV = v;
    int evaluations = 1;
    bool accepted = false;
    bool converged = false;
    double lo = -1.0e30, hi = 1.0e30, residualLo = 0.0, residualHi = 0.0;
    int lastEnd = 0; // -1 lo, +1 hi
    double previousAbs = 1.0e30;

    for (;;)
    {
        const double r = current.residual;

        if (evaluations >= maxEvaluations)
            break;

        if (r > 0.0)
        {
            hi = v;
            residualHi = r;

            if (lastEnd == 1)
                residualLo *= 0.5;

            lastEnd = 1;
        }
        else
        {
            lo = v;
            residualLo = r;

            if (lastEnd == -1)
                residualHi *= 0.5;

            lastEnd = -1;
        }

        const double newton = v - r / std::max (current.slope, 0.05);
        const bool inside = newton > lo && newton < hi;
        double candidate = 0.0;

        if (lo > -1.0e29 && hi < 1.0e29)
        {
            if (inside && std::abs (r) <= 0.5 * previousAbs)
            {
                candidate = newton;
            }
            else
            {
                candidate = (lo * residualHi - hi * residualLo) / (residualHi - residualLo);

                if (! (candidate > lo && candidate < hi))
                    candidate = 0.5 * (lo + hi);
            }
        }
        else
        {
            candidate = inside ? newton : v - r;
        }

        previousAbs = std::abs (r);
        v = candidate;

        tubes.evaluateInline (v, current);
        ++evaluations;
        ++trials;

        if (std::abs (current.residual) < bestResidual)
        {
            bestResidual = std::abs (current.residual);
            bestV = v;
        }

        if (std::abs (current.residual) <= tau)
        {
            accepted = true;
            break;
        }

        if (std::abs (current.residual) < polishWindow * tau * std::max (current.slope, 1.0))
        {
            converged = true;
            break;
        }
    }

    // A stalled search falls back on its best point.
    if (! accepted && ! converged && bestV != v)
    {
        v = bestV;
        tubes.evaluate (v, current);
        ++trials;
    }

    return v;
}

const CoupledPowerTubes::Evaluation& CoupledPrimarySolver::solve (const CoupledPowerTubes& tubes, double tau,
                                                                  double& output) noexcept
{
    return solveBody<false> (tubes, tau, output);
}

const CoupledPowerTubes::Evaluation& CoupledPrimarySolver::solveWide (const CoupledPowerTubes& tubes, double tau,
                                                                      double& output) noexcept
{
    return solveBody<true> (tubes, tau, output);
}

template <bool Wide>
inline const CoupledPowerTubes::Evaluation& CoupledPrimarySolver::solveBody (const CoupledPowerTubes& tubes, double tau,
                                                                             double& output) noexcept
{
    // Start where the last substep's tangent meets this substep's network: the drive's move is
    // followed through the tubes' slope over their input, the network's through its prediction.
    // Without a tangent, extrapolated from the last solutions at this step size.
    double v = 0.0;
    const double b0 = sets[activeSlot].b0;
    const double denominator = 1.0 - b0 * (tangent.perInput * tubes.getInputPerVolt() + tangent.perVolt);

    if (tangent.valid && denominator > 0.05)
    {
        v = (predictedV
             + b0
                 * (tangent.current + tangent.perInput * (tubes.getInputAtZero() - tangent.input)
                    - tangent.perVolt * tangent.volts - predictedSaturation))
            / denominator;
    }
    else if (activeIndex == rememberedIndex && historyCount >= 2)
    {
        v = 3.0 * v1 - 3.0 * v2 + v3;
    }
    else
    {
        v = 2.0 * v1 - v2;
    }

    if (activeIndex != rememberedIndex)
    {
        rememberedIndex = activeIndex;
        historyCount = 0;
    }

    // Most substeps end on the first trial, accepted or within a Newton step: that trial is
    // inlined here, and only a search that goes on pays for the bracket's bookkeeping.
    auto& current = trial;
    tubes.evaluateInline (v, current);
    ++trials;

    if (! (std::abs (current.residual) <= tau)
        && ! (std::abs (current.residual) < polishWindow * tau * std::max (current.slope, 1.0)))
        v = Wide ? searchFromWide (tubes, tau, v) : searchFrom (tubes, tau, v);

    tangent = { true,
                v,
                current.input,
                0.5 * (current.plateAmps[0] - current.plateAmps[1]),
                current.currentPerInput,
                current.currentPerVolt };
    double y = current.outputVolts;
    const double polished = v - current.residual / std::max (current.slope, 1.0);

    if (std::abs (polished - v) < polishWindow * tau)
    {
        v = polished;
        y = predictedY + sets[activeSlot].cb * (v - predictedV) * sets[activeSlot].inverseB0;
    }

    if (! std::isfinite (y) || ! std::isfinite (v))
    {
        v = std::isfinite (v1) ? v1 : 0.0;
        tubes.evaluate (v, current);
        ++trials;
        y = current.outputVolts;
        tangent.valid = false;
    }

    // Advance the network.
    const double u = (v - predictedV) * sets[activeSlot].inverseB0;
    advanceStates (u);

    v3 = v2;
    v2 = v1;
    v1 = v;
    previousCurrent = u;
    historyCount = std::min (historyCount + 1, 2);

    output = y;
    return current;
}

} // namespace talvik::dsp::nonlinear
