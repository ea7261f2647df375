#pragma once

#include "dsp/nonlinear/LongTailedPairDesign.h"
#include "dsp/nonlinear/TriodeParameters.h"

#include <vector>

namespace talvik::dsp::nonlinear
{

// Large-signal long-tailed-pair phase inverter: a table from the differential grid input to
// half the difference of the two plate swings, each side on its AC load line through its idle
// point, the positive grid clamped softly (grid conduction into the driving source).
// build runs on the message thread; lookup is allocation-free for the audio thread.
class PhaseInverter
{
public:
    static constexpr int tableSize = 1024;

    PhaseInverter();

    void build (const LongTailedPairDesign& design, const TriodeParameters& tube, double gridKneeVolts);

    float lookup (float inputVolts, float& slope) const noexcept;

    double sideCurrent (double gridVolts, double cathodeVolts, double idlePlateVolts, double idleCurrent,
                        double loadOhms) const;
    double solve (double inputVolts) const;

    double getSmallSignalGain() const noexcept { return smallSignalGain; }
    double getMaxSwingVolts() const noexcept { return maxSwingVolts; }

private:
    double sharedTailOhms() const noexcept { return design.cathodeResistorOhms + design.tailResistorOhms; }
    double otherPlateOhms() const noexcept;

    LongTailedPairDesign design;
    TriodeParameters tube;
    double gridKnee = 1.0;
    double gridBias = 0.0;
    double idleCurrentA = 0.0;
    double idleCurrentB = 0.0;
    double idlePlateA = 0.0;
    double idlePlateB = 0.0;
    double loadA = 0.0;
    double loadB = 0.0;
    float halfRange = 1.0f;
    float step = 2.0f / float (tableSize - 1);
    std::vector<float> table;
    double smallSignalGain = 0.0;
    double maxSwingVolts = 0.0;
};

} // namespace talvik::dsp::nonlinear
