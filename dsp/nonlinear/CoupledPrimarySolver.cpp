#include "dsp/nonlinear/CoupledPrimarySolver.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::nonlinear
{

namespace
{
constexpr int maxEvaluations = 14;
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
    kernelStates = stateCount == 3 || stateCount == 6 ? stateCount : maxStates;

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

        // The output is the transformer's secondary: it takes nothing of the primary voltage, the
        // magnetizing current or a speaker's motional current, whose entries of the row are exactly
        // zero. Their products would add a zero to the sum, so leaving them out keeps every bit.
        if (drivesOutput (r))
            y += outputRow[size_t (r)] * sum[size_t (r)];
    }

    predictedY = y;
}

template <int N>
void CoupledPrimarySolver::predictStates (CoupledPrimarySolver& solver) noexcept
{
    solver.predictBody<N>();
}

// Built for AVX2 with fused multiply-adds: four rows of the matrix at once, then two, then one, each
// lane by predictBody's expressions in its order, which GCC fuses alike (the first column's product
// and b's as one multiply-add, then one a column), so every lane to the bit as there. Each state is broadcast once into
// four lanes, whose lower two serve the pair of rows as they are; GCC's own vectors of four broadcast a state again for
// the pair.
template <int N>
void CoupledPrimarySolver::predictStatesWide (CoupledPrimarySolver& solver) noexcept
{
#if TALVIK_COUPLED_QUAD_PREDICTION
    using Four = double __attribute__ ((vector_size (32)));
    constexpr int quads = N / 4;
    constexpr bool pair = N % 4 >= 2;
    constexpr bool single = N % 2 == 1;
    constexpr int pairRow = 4 * quads;
    const auto& set = solver.sets[solver.activeSlot];
    const double current = solver.previousCurrent;
    // Unaligned loads: a column starts every nine doubles. By the intrinsics, not through a vector type under-aligned
    // by an attribute: clang drops that attribute from such a type and loads as if aligned to 32 bytes.
    #define TALVIK_FOUR(from) Four (_mm256_loadu_pd (from))
    #define TALVIK_TWO(from) TwoLanes (_mm_loadu_pd (from))

    std::array<Four, size_t (quads)> quadSums;
    TwoLanes pairSum {};
    double singleSum = 0.0;

    #pragma GCC unroll 2
    for (int q = 0; q < quads; ++q)
        quadSums[size_t (q)] = TALVIK_FOUR (set.b.data() + 4 * q) * current;

    if constexpr (pair)
        pairSum = TALVIK_TWO (set.b.data() + pairRow) * current;

    if constexpr (single)
        singleSum = set.b[size_t (N - 1)] * current;

    #pragma GCC unroll 9
    for (int c = 0; c < N; ++c)
    {
        const double x = solver.state[size_t (c)];
        const Four broadcast = { x, x, x, x };
        const double* column = set.phiByColumns.data() + c * maxStates;

    #pragma GCC unroll 2
        for (int q = 0; q < quads; ++q)
            quadSums[size_t (q)] += TALVIK_FOUR (column + 4 * q) * broadcast;

        if constexpr (pair)
            pairSum += TALVIK_TWO (column + pairRow) * __builtin_shufflevector (broadcast, broadcast, 0, 1);

        if constexpr (single)
            singleSum += column[N - 1] * x;
    }

    std::array<double, size_t (N)> sum;
    if constexpr (quads > 0)
        std::memcpy (sum.data(), quadSums.data(), sizeof (double) * size_t (4 * quads));

    if constexpr (pair)
        std::memcpy (sum.data() + pairRow, &pairSum, sizeof (pairSum));

    if constexpr (single)
        sum[size_t (N - 1)] = singleSum;

    double y = 0.0;

    #pragma GCC unroll 9
    for (int r = 0; r < N; ++r)
    {
        solver.predicted[size_t (r)] = sum[size_t (r)];

        if (drivesOutput (r))
            y += solver.outputRow[size_t (r)] * sum[size_t (r)];
    }

    solver.predictedY = y;
    #undef TALVIK_FOUR
    #undef TALVIK_TWO
#else
    solver.predictBody<N>();
#endif
}

void CoupledPrimarySolver::reset (double magnetizingAmps, const std::array<double, 2>& idlePlateAmps) noexcept
{
    state.fill (0.0);
    state[1] = magnetizingAmps;
    previousCurrent = state[1];
    v1 = v2 = v3 = 0.0;
    solves = historyStart = 0;
    tangent = {};
    extraTrials = 0;
    trial.plateAmps = idlePlateAmps;
    predicted.fill (0.0);
    predictedY = 0.0;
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

    // The first step, apart from the loop: with one trial the bracket has one end and no earlier
    // residual, so the step is the loop's first to the bit, and the searches that end on it (seven
    // in ten to nineteen in twenty on the bench's hot signal) skip the bracket's bookkeeping.
    const double firstResidual = current.residual;
    const double firstV = v;
    double lo = -1.0e30, hi = 1.0e30, residualLo = 0.0, residualHi = 0.0;
    int lastEnd = 0; // -1 lo, +1 hi

    if (firstResidual > 0.0)
    {
        hi = firstV;
        residualHi = firstResidual;
        lastEnd = 1;
    }
    else
    {
        lo = firstV;
        residualLo = firstResidual;
        lastEnd = -1;
    }

    {
        const double newton = firstV - firstResidual / std::max (current.slope, 0.05);
        v = newton > lo && newton < hi ? newton : firstV - firstResidual;
    }

    tubes.evaluateInline (v, current);
    ++extraTrials;

    // Within a Newton step or accepted: either returns this trial, as the loop would.
    if (std::abs (current.residual) <= tau
        || std::abs (current.residual) < polishWindow * tau * std::max (current.slope, 1.0))
        return v;

    double bestResidual = std::abs (firstResidual);
    double bestV = firstV;

    if (std::abs (current.residual) < bestResidual)
    {
        bestResidual = std::abs (current.residual);
        bestV = v;
    }

    int evaluations = 2;
    bool accepted = false;
    bool converged = false;
    double previousAbs = std::abs (firstResidual);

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
        ++extraTrials;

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
        ++extraTrials;
    }

    return v;
}

} // namespace talvik::dsp::nonlinear
