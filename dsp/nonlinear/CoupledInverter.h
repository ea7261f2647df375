#pragma once

#include "dsp/nonlinear/CoupledDesign.h"
#include "dsp/nonlinear/CoupledInterleavedTable.h"
#include "dsp/nonlinear/CoupledLanes.h"
#include "dsp/nonlinear/CoupledSegmentTable.h"
#include "dsp/nonlinear/PushPullDesign.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace talvik::dsp::nonlinear
{

// What drives the power grids of the coupled stage: the long-tailed-pair phase inverter as a
// table of each side's swing over the input (an exact split without one), and the circuit from
// its plates to the grids, the source resistance seen by the grid and the coupling capacitor
// that grid current charges. build allocates (message thread); drives runs on the audio thread.
class CoupledInverter
{
public:
    void build (const PushPullDesign& design, const CoupledDesign& coupled);

    // Inline: every trial of the primary search with feedback reads both sides.
    void drives (double input, std::array<double, 2>& drives, std::array<double, 2>& slopes) const noexcept
    {
        if (modelled)
        {
            tables.read (input, drives, slopes);
        }
        else
        {
            drives = { input, -input };
            slopes = { 1.0, -1.0 };
        }
    }

    // The same with each side's drive and slope in its lane.
    void drives (double input, CoupledLanes& drives, CoupledLanes& slopes) const noexcept
    {
        if (modelled)
        {
            tables.readColumns (input, drives, slopes);
        }
        else
        {
            drives = CoupledLanes { input, -input };
            slopes = CoupledLanes { 1.0, -1.0 };
        }
    }

    bool isModelled() const noexcept { return modelled; }
    float getInputGain() const noexcept { return inputGain; }
    double getGain() const noexcept { return gain; }
    double getSourceOhms (int side) const noexcept { return sourceOhms[std::size_t (side)]; }
    double getCouplingDecay (int side) const noexcept { return couplingDecay[std::size_t (side)]; }
    const std::array<double, 2>& getCouplingDecays() const noexcept { return couplingDecay; }
    double getInverseCoupling() const noexcept { return inverseCoupling; }

private:
    void buildPair (const PushPullDesign& design, std::array<double, 2>& outputOhms);

    bool modelled = false;
    CoupledSegmentTable<2> tables; // side A, side B
    float inputGain = 1.0f;
    double gain = 1.0;
    std::array<double, 2> sourceOhms {}, couplingDecay {};
    double inverseCoupling = 0.0;
};

} // namespace talvik::dsp::nonlinear
