#pragma once

#include "dsp/nonlinear/CoupledDesign.h"
#include "dsp/nonlinear/PushPullDesign.h"

#include <array>
#include <cstddef>

namespace talvik::dsp::nonlinear
{

// The linear output side of the coupled power stage: output transformer (winding capacitance,
// core loss, magnetizing and leakage inductance, winding resistance) with up to two speakers on
// its secondary, all referred to the primary. Written as a state-space network driven by the
// current into the primary and discretised with the trapezoidal rule for each substep size.
// Built on the message thread; the coefficient sets are read-only afterwards.
class CoupledOutputNetwork
{
public:
    static constexpr int maxStates = 9;
    static constexpr int setCount = 7; // substeps of 1 / (rate 2^k), k = 0 .. 6

    // One discretisation: x' = phi x + b (uPrevious + u), y = c . x'.
    struct Set
    {
        double h = 0.0;
        std::array<double, maxStates * maxStates> phi {};
        std::array<double, maxStates> b {};
        double b0 = 0.0;
        double cb = 0.0;
    };

    // One speaker referred to the primary: Re in series with Le || R2, then the motional
    // parallel resonance Rm || Lc || Cm.
    struct LoadElements
    {
        double re = 0.0, le = 0.0, r2 = 0.0, rm = 0.0, lc = 0.0, cm = 0.0;
    };

    void build (double rate, const PushPullDesign& design, const CoupledDesign& coupled, double nominalPlateVolts);

    int getStateCount() const noexcept { return stateCount; }
    const Set& getSet (int k) const noexcept { return sets[std::size_t (k)]; }
    double getStateMatrix (int row, int column) const noexcept { return a[std::size_t (row * maxStates + column)]; }
    double getOutputRow (int column) const noexcept { return c[std::size_t (column)]; }

    double coreLossOhms = 0.0;
    double windingOhms = 0.0;
    double reflectedOhms = 0.0;
    double magnetizingHenries = 0.0;
    double windingFarads = 0.0;
    double leakageHenries = 0.0;
    double fluxLimit = 0.0; // volt-seconds; 0 = no saturation
    // fluxLimit > 0, and outputB > 0 below, kept as flags at build: a test of a flag takes two
    // instructions where a test of a double against zero takes four, in every substep and sample.
    bool saturates = false;
    bool rollsOff = false;
    double turnsFactor = 0.0; // n2: load impedances are multiplied by it
    int loadCount = 0;
    std::array<LoadElements, 2> loads {};

    // The transformer's upper roll-off as a one-pole on the stage output; b = 0 means none.
    double outputB = 0.0;
    double outputA = 0.0;

private:
    void derivatives (const double* x, double u, double* dx, double& y) const noexcept;

    int stateCount = 3;
    std::array<double, maxStates * maxStates> a {};
    std::array<double, maxStates> c {};
    std::array<Set, setCount> sets {};
};

} // namespace talvik::dsp::nonlinear
