#pragma once

#include "dsp/nonlinear/CoupledOutputNetwork.h"
#include "dsp/nonlinear/CoupledPowerTubes.h"

#include <array>
#include <cmath>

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
    void setNetwork (const CoupledOutputNetwork& network) noexcept;
    void useSet (const CoupledOutputNetwork::Set& set, int index) noexcept;
    void reset (double magnetizingAmps) noexcept;

    // The network's prediction and the core's saturation current, written into the substep.
    void predict (const CoupledOutputNetwork& network, CoupledPowerTubes::Substep& substep) noexcept;

    // Finds the primary voltage against the tubes (begun with this substep's prediction),
    // advances the network and returns the tubes' evaluation there with the output voltage.
    CoupledPowerTubes::Evaluation solve (const CoupledPowerTubes& tubes, double tolerance, double& output) noexcept;

    double getStepSeconds() const noexcept { return active.h; }
    double getPrimaryVolts() const noexcept { return v1; }
    double getPrimaryChange() const noexcept { return std::abs (v1 - v2); }

private:
    static constexpr int maxStates = CoupledOutputNetwork::maxStates;
    using Kernel = void (CoupledPrimarySolver::*)() noexcept;

    // The network's prediction and its advance for a fixed state count, unrolled by the
    // compiler; the active set's matrix is kept by columns so that each column scales into
    // every row at once, in the same order of sums as by rows.
    template <int N>
    void predictStates() noexcept;
    template <int N>
    void advanceStates (double u) noexcept;
    void advanceStates (double u) noexcept;

    int stateCount = 3;
    Kernel predictKernel = &CoupledPrimarySolver::predictStates<3>;
    std::array<double, maxStates> outputRow {};
    CoupledOutputNetwork::Set active;
    std::array<double, maxStates * maxStates> phiByColumns {};
    int activeIndex = -1;

    std::array<double, CoupledOutputNetwork::maxStates> state {}, predicted {};
    double predictedV = 0.0, predictedY = 0.0;
    double previousCurrent = 0.0;
    double v1 = 0.0, v2 = 0.0, v3 = 0.0;
    int historyCount = 0;
    int rememberedIndex = -1;
};

} // namespace talvik::dsp::nonlinear
