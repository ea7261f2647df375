#pragma once

#include "dsp/nonlinear/PentodeParameters.h"
#include "dsp/nonlinear/PowerStageDesign.h"
#include "dsp/nonlinear/TubeDeviation.h"

#include <vector>

namespace talvik::dsp::nonlinear
{

// The output tubes of a power stage solved against the output transformer's load line,
// tabulated over (grid drive, bias shift). Drive is side A's signal grid voltage (side B gets
// its negative), shift an extra negative bias. Values are normalised to the signal current
// that drives side A's grid up to 0 V.
// build runs on the message thread; the reads are allocation-free and run on the audio thread.
class PowerTubeTransfer
{
public:
    static constexpr int driveSteps = 1024;
    static constexpr int shiftSteps = 8;

    // Koren's pentode laws (N. Koren, "Improved VT models for SPICE simulations", 1996).
    static double plateCurrent (double g1Volts, double plateVolts, double screenVolts, const PentodeParameters& tube,
                                const TubeDeviation& deviation) noexcept;
    static double screenCurrent (double g1Volts, double screenVolts, const PentodeParameters& tube,
                                 const TubeDeviation& deviation) noexcept;

    void build (const PowerStageDesign& design);

    // Signal current (A) into the primary at one point; cathodeCurrent receives the total
    // cathode current of all tubes.
    double solveOutputCurrent (double drive, double shift, double& cathodeCurrent) const;

    float lookup (float drive, float shift, float& slope) const noexcept;
    float cathodeCurrentChange (float drive, float shift) const noexcept;

    double getIdleCurrentPerTube() const noexcept { return idleCurrentPerTube; }
    double getIdleCurrentTotal() const noexcept { return idleTotal; }
    double getReferenceCurrent() const noexcept { return referenceCurrent; }
    double getBiasVolts() const noexcept { return design.biasVolts; }
    float getDriveRange() const noexcept { return driveRange; }
    float getMaxShift() const noexcept { return maxShift; }

private:
    struct Position
    {
        int column;
        float columnFraction;
        int row;
        float rowFraction;
    };

    // Inline in the reads: called, it passed its answer back through memory, and the cathode-biased power stage
    // reads the cathode table on every sample.
    [[gnu::always_inline]] inline Position positionFor (float drive, float shift) const noexcept;
    const TubeDeviation& deviationFor (int tube) const noexcept;
    double clampGrid (double volts) const noexcept;

    PowerStageDesign design;
    std::vector<float> driveTable = std::vector<float> (shiftSteps * driveSteps, 0.0f);
    std::vector<float> cathodeTable = std::vector<float> (shiftSteps * driveSteps, 0.0f);
    float driveRange = 4.0f;
    float driveStep = 8.0f / float (driveSteps - 1);
    float maxShift = 0.6f;
    float shiftStep = 0.6f / float (shiftSteps - 1);
    double idleCurrentPerTube = 0.0;
    double referenceCurrent = 1.0e-6;
    double idlePlateSum = 0.0;
    double idleTotal = 0.0;
};

} // namespace talvik::dsp::nonlinear
