#pragma once

#include "dsp/nonlinear/CoupledOutputNetwork.h"
#include "dsp/nonlinear/CoupledPowerTubes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

// The coupled stage's per-sample work is built a second time for processors with AVX2 and fused
// multiply-add (see CoupledPowerStage::Kernels); the library as a whole targets plain x86-64 (SSE2).
// GCC realigns the stack on every entry of a function that calls out and holds a 256-bit value
// anywhere (about a dozen instructions a sample in the stage's kernel and the search), so the wide
// build keeps to 128-bit vectors. Clang realigns only for a spill, and takes no vector width in the
// attribute. The prediction, a leaf that spills nothing, takes four rows of its matrix to a 256-bit
// vector, in vectors written out (TALVIK_COUPLED_PREDICT_TARGET): GCC's own at that width broadcast
// each state twice and took more instructions than at 128 bits.
#if defined(__x86_64__) || defined(__i386__)
    #if defined(__clang__)
        #define TALVIK_COUPLED_WIDE_TARGET [[gnu::target ("avx2,fma")]]
    #else
        #define TALVIK_COUPLED_WIDE_TARGET [[gnu::target ("avx2,fma,prefer-vector-width=128")]]
    #endif
#else
    #define TALVIK_COUPLED_WIDE_TARGET
#endif

#if defined(__x86_64__) || defined(__i386__)
    #define TALVIK_COUPLED_QUAD_PREDICTION 1
    #define TALVIK_COUPLED_PREDICT_TARGET [[gnu::target ("avx2,fma")]]
#else
    #define TALVIK_COUPLED_QUAD_PREDICTION 0
    #define TALVIK_COUPLED_PREDICT_TARGET TALVIK_COUPLED_WIDE_TARGET
#endif

namespace talvik::dsp::nonlinear
{

// std::max (slope, 1.0) by maxsd, whose rule gives the same value for every slope: 1 where 1 is
// greater, the slope otherwise, a NaN included. GCC formed std::max's by a compare and a branch
// around the product or the quotient it fed, on every first trial of the primary search.
[[gnu::always_inline]] inline double slopeAtLeastOne (double slope) noexcept
{
#if defined(__SSE2__)
    return _mm_cvtsd_f64 (_mm_max_sd (_mm_set_sd (1.0), _mm_set_sd (slope)));
#else
    return std::max (slope, 1.0);
#endif
}

// The primary voltage of the coupled stage, one substep at a time: the trapezoidal output
// network is predicted without the substep's input current, the primary voltage at which the
// tubes' current agrees with the network is found by a safeguarded Newton search started from
// the extrapolated history, and the network advances with the current found. Audio thread,
// no allocation.
class CoupledPrimarySolver
{
public:
    // Takes every coefficient set of the network (message thread); useSet then only picks one,
    // so that a sample whose substep count changes costs no copy. A new step size starts the
    // history of solutions at that size anew (here, where the size changes, rather than tested
    // in every substep).
    void setNetwork (const CoupledOutputNetwork& network) noexcept;
    void useSet (int index) noexcept
    {
        activeSlot = std::size_t (std::clamp (index, 0, setCount - 1));
        activeB0 = sets[activeSlot].b0;
        activeInverseB0 = sets[activeSlot].inverseB0;
        activeCb = sets[activeSlot].cb;

        if (index != activeIndex)
            historyStart = solves;

        activeIndex = index;
    }
    // useSet for an index within the sets that differs from the active one, as the stage's kernel
    // knows its own to: the same copies, without the clamp and the test.
    void switchSet (int index) noexcept
    {
        activeSlot = std::size_t (index);
        activeB0 = sets[activeSlot].b0;
        activeInverseB0 = sets[activeSlot].inverseB0;
        activeCb = sets[activeSlot].cb;
        historyStart = solves;
        activeIndex = index;
    }
    // The search's tolerance of the residual, in volts (message thread, at prepare).
    void setTolerance (double volts) noexcept
    {
        tolerance = volts;
        polishBound = polishWindow * volts;
    }
    // idlePlateAmps: what getLastEvaluation reads as the plate currents until the first solve.
    void reset (double magnetizingAmps, const std::array<double, 2>& idlePlateAmps) noexcept;

    // The network's prediction and the core's saturation current, written into the substep.
    // Inline: it runs once a substep, and a call costs more than its copies. Wide: the prediction
    // built for AVX2 with fused multiply-adds (see CoupledPowerStage::Kernels).
    template <bool Wide = false>
    inline void predict (const CoupledOutputNetwork& network, CoupledPowerTubes::Substep& substep) noexcept;

    // Finds the primary voltage against the tubes (begun with this substep's prediction) to the
    // tolerance set,
    // advances the network and returns the tubes' evaluation there with the output voltage
    // (held until the next solve). Inline: it runs once a substep, and a call's register saves
    // and restores cost more than a fifth of a substep that ends on its first trial. Wide: built
    // into the caller built for AVX2 with fused multiply-adds (see CoupledPowerStage::Kernels).
    // States: the network's state count where the caller is built for it (getKernelStates), whose
    // advance then takes no switch; 0 for any count. WithFeedback: for tubes with feedback, as
    // CoupledPowerTubes::evaluateInline takes it. FollowsScreens: for tubes that follow the screens'
    // power (CoupledPowerTubes::followsScreenPower), begun with it: the start moves the tangent's
    // current by the screens' change.
    template <bool Wide = false, int States = 0, bool WithFeedback = false, bool FollowsScreens = false>
    [[gnu::always_inline]] inline const CoupledPowerTubes::Evaluation& solve (const CoupledPowerTubes& tubes,
                                                                              double& output) noexcept;

    // The state count that the prediction and the advance are built for: the network's, or the
    // largest where it has no build of its own (the states it lacks stay zero).
    int getKernelStates() const noexcept { return kernelStates; }

    double getStepSeconds() const noexcept { return sets[activeSlot].h; }
    double getPrimaryVolts() const noexcept { return v1; }
    double getPrimaryChange() const noexcept { return std::abs (v1 - v2); }
    // The tubes' evaluations since reset: the search's trials and its fallbacks.
    long getTrialCount() const noexcept { return solves + extraTrials; }
    // The last solve's evaluation, as solve returned it, until the next solve: read for telemetry here
    // rather than copied out after every substep.
    const CoupledPowerTubes::Evaluation& getLastEvaluation() const noexcept { return trial; }
    // The network's output at the last solution, formed again as a substep whose search ends within
    // a Newton step forms it (nearly every substep; a search that stalls formed it to its rounding):
    // for telemetry, where a store every substep would serve a read in some blocks.
    double getLastOutput() const noexcept { return predictedY + activeCb * (v1 - predicted[0]) * activeInverseB0; }

private:
    static constexpr int maxStates = CoupledOutputNetwork::maxStates;
    static constexpr double flushBelow = 1.0e-25;
    // A trial whose Newton step is under this many tolerances (2 % of B+) ends the search with that
    // step taken. The step's own error is about its square times the curvature, which on the hot sine
    // of the designs measured stayed under 3e-4 per volt: under 0.03 V for a step of 9 V at 450 V of
    // B+, far under what the substep rule leaves against 64 substeps a sample.
    static constexpr double polishWindow = 1000.0;
    static double flushed (double x) noexcept { return std::abs (x) < flushBelow ? 0.0 : x; }
    // The advance's vectors (GCC's vector extension; a compare of lanes gives a mask of 64-bit integers).
    using TwoLanes = double __attribute__ ((vector_size (16)));
    using TwoMasks = long long __attribute__ ((vector_size (16)));
    static constexpr int setCount = CoupledOutputNetwork::setCount;
    // A plain function rather than a member pointer: its call needs no test of a virtual bit nor an
    // adjustment of this.
    using Kernel = void (*) (CoupledPrimarySolver&) noexcept;

    // One substep size's discretisation, its matrix kept by columns (unused rows and columns
    // zero).
    struct ColumnSet
    {
        double h = 0.0, b0 = 1.0, inverseB0 = 1.0, cb = 0.0;
        std::array<double, maxStates> b {};
        std::array<double, maxStates * maxStates> phiByColumns {};
    };

    // The network's prediction and its advance for a fixed state count, unrolled by the
    // compiler; the active set's matrix is kept by columns so that each column scales into
    // every row at once, in the same order of sums as by rows. The advance left pending until the next
    // prediction, which would take it in four rows a vector and read its states from its registers,
    // tried and dropped: every bit the same (the set at rest after a reset, of zero rises, leaves the
    // states as they are), and the search's kernel took 26 instructions a substep fewer, but the
    // prediction 20 to 28 more, and the kernel's registers fell otherwise (Standard hot, coupled:
    // talvik-studio-clean-40 3,540 -> 3,542 instructions an input sample, 3,559 with the states
    // broadcast from the advance's registers; blackface-twin 3,497 -> 3,500).
    template <int N>
    [[gnu::always_inline]] inline void predictBody() noexcept;
    // Whether the network's output may take state r: the leakage current and each speaker's voice-coil
    // current and motional voltage (CoupledOutputNetwork's order). The others' entries of the output row
    // are exactly zero, as the network builds it.
    static constexpr bool drivesOutput (int r) noexcept { return r == 2 || (r >= 3 && (r - 3) % 3 != 2); }
    template <int N>
    static void predictStates (CoupledPrimarySolver& solver) noexcept;
    template <int N>
    TALVIK_COUPLED_PREDICT_TARGET static void predictStatesWide (CoupledPrimarySolver& solver) noexcept;
    template <int N>
    [[gnu::always_inline]] inline void advanceStates (double u) noexcept;
    // Inlined into the search: a call costs as much as the advance of a small network.
    [[gnu::always_inline]] inline void advanceStates (double u) noexcept;
    // The search after a first trial at v that neither was accepted nor lay within a Newton step;
    // out of line, so that the common substep carries none of it. Returns the final trial's v.
    [[gnu::noinline]] double searchFrom (const CoupledPowerTubes& tubes, double tau, double v) noexcept;
    [[gnu::noinline]] TALVIK_COUPLED_WIDE_TARGET double searchFromWide (const CoupledPowerTubes& tubes, double tau,
                                                                        double v) noexcept;
    [[gnu::always_inline]] inline double searchBody (const CoupledPowerTubes& tubes, double tau, double v) noexcept;

    // The tolerance and the Newton step that ends the search (polishWindow tolerances, the product
    // each substep formed): read from here in every substep, where the tolerance passed in was held
    // in a register across the sample's substeps, spilled and reloaded, and multiplied.
    double tolerance = 0.0, polishBound = 0.0;
    int stateCount = 3, kernelStates = 3;
    Kernel predictKernel = &CoupledPrimarySolver::predictStates<3>;
    Kernel predictKernelWide = &CoupledPrimarySolver::predictStatesWide<3>;
    std::array<double, maxStates> outputRow {};
    std::array<ColumnSet, setCount> sets {};
    std::size_t activeSlot = 0;
    int activeIndex = -1;
    // The active set's gains, copied when the set changes: the search reads them in every substep,
    // where each read from the set took its offset's multiply as well.
    double activeB0 = 1.0, activeInverseB0 = 1.0, activeCb = 0.0;

    std::array<double, CoupledOutputNetwork::maxStates> state {}, predicted {};
    // The predicted primary voltage is the prediction's first state, read there, and the core's
    // current the tubes' (CoupledPowerTubes::getSaturation): copies of their own cost two stores in
    // every substep.
    double predictedY = 0.0;
    double previousCurrent = 0.0;
    double v1 = 0.0, v2 = 0.0, v3 = 0.0;
    // The substeps solved since reset, and their count when the step size last changed: the
    // solutions at this size since are the difference (a counter that stopped at two cost a test
    // every substep).
    long solves = 0, historyStart = 0;
    // The trials beyond each solve's first, which solves counts already.
    long extraTrials = 0;

    // The tubes' current linearised at the last substep's final trial, over the inverter's
    // input and over the primary at a fixed input. Without one (after reset or a non-finite
    // solve) its slope over the primary is NaN, which fails the start's test of its denominator
    // as it is: a flag beside it cost a test and a store every substep.
    struct Tangent
    {
        double volts = 0.0, input = 0.0, current = 0.0, perInput = 0.0;
        double perVolt = std::numeric_limits<double>::quiet_NaN();
    };
    Tangent tangent;
    // The tangent's current per scale of each side's factor (CoupledPowerTubes::getCurrentPerScale),
    // for tubes that follow the screens: apart from the tangent, whose copy every substep takes.
    std::array<double, 2> tangentPerScale {};
    // The trials' evaluation, kept between substeps so that a search does not clear it first.
    CoupledPowerTubes::Evaluation trial;
};

template <bool Wide>
inline void CoupledPrimarySolver::predict (const CoupledOutputNetwork& network,
                                           CoupledPowerTubes::Substep& substep) noexcept
{
    // Prediction of the network without this substep's input.
    (Wide ? predictKernelWide : predictKernel) (*this);
    substep.predictedV = predicted[0];
    substep.predictedY = predictedY;

    // Core saturation draws a steeply rising magnetizing current near the flux limit. Formed first
    // and stored once: a zero stored before it cost a store every substep.
    double saturation = 0.0;

    if (network.saturates)
    {
        const double im = state[1];
        const double ratio = std::min (std::abs (network.magnetizingHenries * im) / network.fluxLimit, 2.5);
        saturation = im * ratio * ratio * ratio * ratio;
    }

    substep.saturation = saturation;
}

template <int N>
inline void CoupledPrimarySolver::advanceStates (double u) noexcept
{
    // Two rows (then one) to a vector: a row under flushBelow is cleared by a mask of
    // its bits rather than by a compare and blend of its own, the same values to the bit (a NaN
    // fails the compare and stays). Its magnitude, the sign bit cleared, is compared once: a compare
    // with each bound took two compares and their and. All rows formed before any is stored: the
    // compiler cannot tell the state from the coefficients, and would reload the active set for
    // every row.
    const auto& b = sets[activeSlot].b;
    std::array<double, size_t (N)> next {};
    int r = 0;

    const auto rows = [&]<typename Lanes, typename Bits>() noexcept
    {
        static_assert (sizeof (Lanes) == sizeof (Bits));
        Lanes x, rise;
        std::memcpy (&x, predicted.data() + r, sizeof (x));
        std::memcpy (&rise, b.data() + r, sizeof (rise));
        x += rise * u;
        const Bits bits = __builtin_bit_cast (Bits, x);
        const Bits small = __builtin_bit_cast (Lanes, bits & std::numeric_limits<long long>::max()) < flushBelow;
        const Bits kept = bits & ~small;
        std::memcpy (next.data() + r, &kept, sizeof (kept));
        r += int (sizeof (Lanes) / sizeof (double));
    };

#pragma GCC unroll 2
    for (int chunk = 0; chunk < N / 2; ++chunk)
        rows.template operator()<TwoLanes, TwoMasks>();

    if constexpr (N % 2 == 1)
        next[size_t (N - 1)] = flushed (predicted[size_t (N - 1)] + b[size_t (N - 1)] * u);

#pragma GCC unroll 9
    for (int k = 0; k < N; ++k)
        state[size_t (k)] = next[size_t (k)];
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

template <bool Wide, int States, bool WithFeedback, bool FollowsScreens>
inline const CoupledPowerTubes::Evaluation& CoupledPrimarySolver::solve (const CoupledPowerTubes& tubes,
                                                                         double& output) noexcept
{
    // Start where the last substep's tangent meets this substep's network: the drive's move is
    // followed through the tubes' slope over their input, the network's through its prediction.
    // Without a tangent, extrapolated from the last solutions at this step size.
    // On the bench's hot sine at Standard a first trial lies beyond its Newton window in 13 % of
    // talvik-studio-clean-40's substeps (all but 931 of them in samples of one substep, whose step is
    // two to four times the others', and so is its error through b0), 19 % of blackface-twin's and
    // 16 % of blackface-deluxe's (four in five in samples of four). The tangent's reach is what sends
    // them on, not the state it leaves out: played with the tubes' coupling, cathode, B+ and screens
    // of the tangent's substep, the start still misses 85 % of them on talvik-studio-clean-40 and
    // nearly all on the blackface designs. Of the misses, 39 % and three in four cross an edge the
    // tangent cannot see (a side into cut-off or grid current, or out of it). Tried and dropped: the
    // tangent's slope over the input bent by its change since the tangent before (17,579 -> 19,014
    // misses on talvik-studio-clean-40, 1 to 2 % fewer on the blackface designs); the last solutions
    // extrapolated in place of the tangent (about twice its misses, or more, linear or quadratic);
    // the search's first step taken here in line (55, 46 and 50 more instructions an input sample on
    // the three).
    double v = 0.0;
    const double b0 = activeB0;
    const double predictedV = predicted[0];
    const double denominator = 1.0 - b0 * (tangent.perInput * tubes.getInputPerVolt() + tangent.perVolt);

    if (denominator > 0.05)
    {
        double tangentCurrent = tangent.current;

        if constexpr (FollowsScreens)
        {
            // The screens scaled each side's factor at every drive since the tangent was taken.
            const auto& scaled = tubes.getPowerScaled();
            tangentCurrent += 0.5 * (tangentPerScale[0] * scaled[0] - tangentPerScale[1] * scaled[1]);
        }

        v = (predictedV
             + b0
                 * (tangentCurrent + tangent.perInput * (tubes.getInputAtZero() - tangent.input)
                    - tangent.perVolt * tangent.volts - tubes.getSaturation()))
            / denominator;
    }
    else if (solves - historyStart >= 2)
    {
        v = 3.0 * v1 - 3.0 * v2 + v3;
    }
    else
    {
        v = 2.0 * v1 - v2;
    }

    // Most substeps end on the first trial, accepted or within a Newton step: that trial is
    // inlined here, and only a search that goes on pays for the bracket's bookkeeping.
    auto& current = trial;
    tubes.evaluateInline<true, WithFeedback, FollowsScreens> (v, current);

    // The window first: nearly every first trial lies within it, and the tolerance, which a trial
    // within it needs no test of, is then left alone (the two tests have no effects, so their order
    // changes no outcome, a NaN's included).
    if (! (std::abs (current.residual) < polishBound * slopeAtLeastOne (current.slope))
        && ! (std::abs (current.residual) <= tolerance))
        v = Wide ? searchFromWide (tubes, tolerance, v) : searchFrom (tubes, tolerance, v);

    tangent = { v, current.input, 0.5 * (current.plateAmps[0] - current.plateAmps[1]), current.currentPerInput,
                current.currentPerVolt };

    if constexpr (FollowsScreens)
        tangentPerScale = tubes.getCurrentPerScale();
    // The output at the last trial's v, formed here once where every trial formed it: only a search
    // that stalls short of a Newton step keeps it.
    const auto outputAt = [this, predictedV] (double at) noexcept
    { return predictedY + activeCb * ((at - predictedV) * activeInverseB0); };
    double y = 0.0;
    const double polished = v - current.residual / slopeAtLeastOne (current.slope);

    if (std::abs (polished - v) < polishBound)
    {
        v = polished;
        y = predictedY + activeCb * (v - predictedV) * activeInverseB0;
    }
    else
    {
        y = outputAt (v);
    }

    // One test for both: a product with zero is zero for a finite value and NaN for any other.
    if (const double probe = y * 0.0 + v * 0.0; probe != probe)
    {
        v = std::isfinite (v1) ? v1 : 0.0;
        tubes.evaluate (v, current);
        ++extraTrials;
        y = outputAt (v);
        tangent = {};
    }

    // Advance the network.
    const double u = (v - predictedV) * activeInverseB0;
    if constexpr (States > 0)
        advanceStates<States> (u);
    else
        advanceStates (u);

    v3 = v2;
    v2 = v1;
    v1 = v;
    previousCurrent = u;
    ++solves;

    output = y;
    return current;
}

} // namespace talvik::dsp::nonlinear
