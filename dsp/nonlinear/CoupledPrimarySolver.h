#pragma once

#include "dsp/nonlinear/CoupledOutputNetwork.h"
#include "dsp/nonlinear/CoupledPowerTubes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// The coupled stage's per-sample work is built a second time for processors with AVX2 and fused
// multiply-add (see CoupledPowerStage::Kernels); the library as a whole targets plain x86-64 (SSE2).
#if defined(__x86_64__) || defined(__i386__)
    #define TALVIK_COUPLED_WIDE_TARGET [[gnu::target ("avx2,fma")]]
#else
    #define TALVIK_COUPLED_WIDE_TARGET
#endif

namespace talvik::dsp::nonlinear
{

// The primary voltage of the coupled stage, one substep at a time: the trapezoidal output
// network is predicted without the substep's input current, the primary voltage at which the
// tubes' current agrees with the network is found by a safeguarded Newton search started from
// the extrapolated history, and the network advances with the current found. Audio thread,
// no allocation.
class CoupledPrimarySolver
{
public:
    // Takes every coefficient set of the network (message thread); useSet then only picks one,
    // so that a sample whose substep count changes costs no copy.
    void setNetwork (const CoupledOutputNetwork& network) noexcept;
    void useSet (int index) noexcept
    {
        activeSlot = std::size_t (std::clamp (index, 0, setCount - 1));
        activeIndex = index;
    }
    void reset (double magnetizingAmps) noexcept;

    // The network's prediction and the core's saturation current, written into the substep.
    // Inline: it runs once a substep, and a call costs more than its copies. Wide: the prediction
    // built for AVX2 with fused multiply-adds (see CoupledPowerStage::Kernels).
    template <bool Wide = false>
    inline void predict (const CoupledOutputNetwork& network, CoupledPowerTubes::Substep& substep) noexcept;

    // Finds the primary voltage against the tubes (begun with this substep's prediction),
    // advances the network and returns the tubes' evaluation there with the output voltage
    // (held until the next solve).
    const CoupledPowerTubes::Evaluation& solve (const CoupledPowerTubes& tubes, double tolerance,
                                                double& output) noexcept;
    // The same built for processors with AVX2 and fused multiply-add: only the caller built for
    // them (the stage's wide kernels) calls it.
    TALVIK_COUPLED_WIDE_TARGET const CoupledPowerTubes::Evaluation& solveWide (const CoupledPowerTubes& tubes,
                                                                               double tolerance,
                                                                               double& output) noexcept;

    double getStepSeconds() const noexcept { return sets[activeSlot].h; }
    double getPrimaryVolts() const noexcept { return v1; }
    double getPrimaryChange() const noexcept { return std::abs (v1 - v2); }
    // The tubes' evaluations since reset: the search's trials and its fallbacks.
    long getTrialCount() const noexcept { return trials; }

private:
    static constexpr int maxStates = CoupledOutputNetwork::maxStates;
    static constexpr int setCount = CoupledOutputNetwork::setCount;
    using Kernel = void (CoupledPrimarySolver::*)() noexcept;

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
    // every row at once, in the same order of sums as by rows.
    template <int N>
    [[gnu::always_inline]] inline void predictBody() noexcept;
    template <int N>
    void predictStates() noexcept;
    template <int N>
    TALVIK_COUPLED_WIDE_TARGET void predictStatesWide() noexcept;
    template <int N>
    void advanceStates (double u) noexcept;
    // Inlined into the search: a call costs as much as the advance of a small network.
    [[gnu::always_inline]] inline void advanceStates (double u) noexcept;
    // The search after a first trial at v that neither was accepted nor lay within a Newton step;
    // out of line, so that the common substep carries none of it. Returns the final trial's v.
    [[gnu::noinline]] double searchFrom (const CoupledPowerTubes& tubes, double tau, double v) noexcept;
    [[gnu::noinline]] TALVIK_COUPLED_WIDE_TARGET double searchFromWide (const CoupledPowerTubes& tubes, double tau,
                                                                        double v) noexcept;
    [[gnu::always_inline]] inline double searchBody (const CoupledPowerTubes& tubes, double tau, double v) noexcept;
    template <bool Wide>
    [[gnu::always_inline]] inline const CoupledPowerTubes::Evaluation& solveBody (const CoupledPowerTubes& tubes,
                                                                                  double tau, double& output) noexcept;

    int stateCount = 3;
    Kernel predictKernel = &CoupledPrimarySolver::predictStates<3>;
    Kernel predictKernelWide = &CoupledPrimarySolver::predictStatesWide<3>;
    std::array<double, maxStates> outputRow {};
    std::array<ColumnSet, setCount> sets {};
    std::size_t activeSlot = 0;
    int activeIndex = -1;

    std::array<double, CoupledOutputNetwork::maxStates> state {}, predicted {};
    double predictedV = 0.0, predictedY = 0.0, predictedSaturation = 0.0;
    double previousCurrent = 0.0;
    double v1 = 0.0, v2 = 0.0, v3 = 0.0;
    int historyCount = 0;
    int rememberedIndex = -1;
    long trials = 0;

    // The tubes' current linearised at the last substep's final trial, over the inverter's
    // input and over the primary at a fixed input.
    struct Tangent
    {
        bool valid = false;
        double volts = 0.0, input = 0.0, current = 0.0, perInput = 0.0, perVolt = 0.0;
    };
    Tangent tangent;
    // The trials' evaluation, kept between substeps so that a search does not clear it first.
    CoupledPowerTubes::Evaluation trial;
};

template <bool Wide>
inline void CoupledPrimarySolver::predict (const CoupledOutputNetwork& network,
                                           CoupledPowerTubes::Substep& substep) noexcept
{
    // Prediction of the network without this substep's input.
    (this->*(Wide ? predictKernelWide : predictKernel))();
    predictedV = predicted[0];
    substep.predictedV = predictedV;
    substep.predictedY = predictedY;
    substep.b0 = sets[activeSlot].b0;
    substep.inverseB0 = sets[activeSlot].inverseB0;
    substep.cb = sets[activeSlot].cb;

    // Core saturation draws a steeply rising magnetizing current near the flux limit.
    substep.saturation = 0.0;
    predictedSaturation = 0.0;

    if (network.fluxLimit > 0.0)
    {
        const double im = state[1];
        const double ratio = std::min (std::abs (network.magnetizingHenries * im) / network.fluxLimit, 2.5);
        substep.saturation = im * ratio * ratio * ratio * ratio;
        predictedSaturation = substep.saturation;
    }
}

} // namespace talvik::dsp::nonlinear
