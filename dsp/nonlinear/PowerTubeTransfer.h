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
    // The same inline, for the power stage's per-sample work, where a call cost it as much as the read: to the bit
    // as cathodeCurrentChange in any build, its products rounded apart from the sums that follow them.
    [[gnu::always_inline]] inline float cathodeCurrentChangeInline (float drive, float shift) const noexcept;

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
    // A product rounded on its own: a build with fused multiply-adds would fold it into the sum that follows,
    // rounding once, and no longer read the tables as the plain build reads them.
    [[gnu::always_inline]] static inline float roundedApart (float product) noexcept
    {
#if defined(__GNUC__) && defined(__x86_64__)
        asm ("" : "+x"(product));
#endif
        return product;
    }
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

inline PowerTubeTransfer::Position PowerTubeTransfer::positionFor (float drive, float shift) const noexcept
{
    Position position { 0, 0.0f, 0, 0.0f };

    // The negated comparisons send NaN to the first column and row.
    const float p = (drive + driveRange) / driveStep;
    if (! (p >= 0.0f))
        position.column = 0, position.columnFraction = 0.0f;
    else if (p > 1022.999f)
        position.column = driveSteps - 2, position.columnFraction = 0.99902344f;
    else
        position.column = int (p), position.columnFraction = p - float (position.column);

    const float q = shift / shiftStep;
    if (! (q >= 0.0f))
        position.row = 0, position.rowFraction = 0.0f;
    else if (q > 6.999f)
        position.row = shiftSteps - 2, position.rowFraction = 0.9990001f;
    else
        position.row = int (q), position.rowFraction = q - float (position.row);

    return position;
}

inline float PowerTubeTransfer::cathodeCurrentChangeInline (float drive, float shift) const noexcept
{
    const auto at = positionFor (drive, shift);
    const float* rowA = cathodeTable.data() + at.row * driveSteps;
    const float* rowB = rowA + driveSteps;
    const float a = rowA[at.column] + roundedApart ((rowB[at.column] - rowA[at.column]) * at.rowFraction);
    const float b = rowA[at.column + 1] + roundedApart ((rowB[at.column + 1] - rowA[at.column + 1]) * at.rowFraction);
    return a + roundedApart ((b - a) * at.columnFraction);
}

} // namespace talvik::dsp::nonlinear
