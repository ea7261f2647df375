#pragma once

#include "dsp/dynamics/EnvelopeFollower.h"
#include "dsp/filters/CookbookShelf.h"
#include "dsp/filters/OnePole.h"
#include "dsp/nonlinear/PhaseInverter.h"
#include "dsp/nonlinear/PowerTubeTransfer.h"
#include "dsp/nonlinear/PushPullDesign.h"

#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace talvik::dsp::nonlinear
{

// The classic push-pull power amplifier at the oversampled rate: driver gain, presence and
// resonance shelves, one of four drive paths chosen by the design (plain saturation, the same
// with feedback solved per sample, the power-tube transfer with feedback, or closed-loop
// tables of inverter, tubes and feedback), supply sag and the output transformer's band.
// prepare runs on the message thread; reset, setPresence, setResonance and processSample on
// the audio thread, free of allocation and locks.
class PushPullStage
{
public:
    static constexpr int closedLoopRows = 8;
    static constexpr int closedLoopPoints = 8192;

    PushPullStage();

    void prepare (double rate, const PushPullDesign& design);
    void reset() noexcept;

    void setPresence (float knob) noexcept;
    void setResonance (float knob) noexcept;

    float processSample (float x) noexcept;
    // Two consecutive samples, earlier first, as two calls of processSample give them: the stage run at twice the
    // rate enters its build once for both, where each call saved and restored its registers.
    std::pair<float, float> processTwoSamples (float earlier, float later) noexcept;
    void process (std::span<float> samples) noexcept;

    // Which build of the per-sample work plays the stage: the widest this processor has (AVX2 with fused
    // multiply-adds), or that of plain x86-64 (SSE2). They agree to rounding; the choice is a matter of speed,
    // and for tests that check each. Message thread, before the stage plays.
    enum class Kernels
    {
        widest,
        baseline
    };
    static bool hasFusedKernels() noexcept;
    void useKernels (Kernels kernels) noexcept;

    // The magnitude of an input sample relative to the output tubes' clipping level.
    float driveFor (float input) const noexcept;
    float getSagAmount() const noexcept { return sagAmount * sagFollower.getCurrentValue(); }
    float getBiasShift() const noexcept { return biasShift; }
    const PowerTubeTransfer& getTransfer() const noexcept { return transfer; }

    float crossover (float x) const noexcept;
    float saturateWithFeedback (float x, float sagFactor) noexcept;
    float tubeOutput (float x, float sagFactor) noexcept;
    float closedLoopOutput (float x, float sagFactor) noexcept;
    float invert (float x, float& slope) const noexcept;
    void updateBiasShift (float drive) noexcept;
    void buildClosedLoop();
    float closedValue (const std::span<const float>& table, int row, double x) const noexcept;
    double closedAntiderivative (int row, double x) const noexcept;
    double closedSecondAntiderivative (int row, double x) const noexcept;

private:
    // The bodies of processSample and closedLoopOutput, which processSample builds for plain x86-64 and, where
    // the processor has them, for AVX2 with fused multiply-adds; inlined there, so that the closed-loop path
    // takes the wider build too.
    [[gnu::always_inline]] inline float processSampleInline (float x) noexcept;
    // processSampleInline built for AVX2 with fused multiply-adds and for plain x86-64. Out of line, so that
    // processSample only chooses and jumps: with a build inlined into it, it saved and restored six registers
    // and its frame on every sample whichever build played.
    [[gnu::noinline]] float processSampleFused (float x) noexcept;
    [[gnu::noinline]] float processSampleBaseline (float x) noexcept;
    [[gnu::always_inline]] inline std::pair<float, float> processTwoInline (float earlier, float later) noexcept;
    [[gnu::noinline]] std::pair<float, float> processTwoFused (float earlier, float later) noexcept;
    [[gnu::noinline]] std::pair<float, float> processTwoBaseline (float earlier, float later) noexcept;
    [[gnu::always_inline]] inline float closedLoopOutputInline (float x, float sagFactor) noexcept;
    // Both rows' second antiderivatives and the tubes' drive at table position p, inside the tables.
    struct ClosedPoint
    {
        double lowerIntegral;
        double upperIntegral;
        double drive;
    };
    [[gnu::always_inline]] inline ClosedPoint closedInside (double p, int row, double fraction) const noexcept;
    // What the read at the drive z leaves for the next sample's divided differences, on either path.
    void keepClosedRead (double z, double lowerIntegral, double upperIntegral, double lowerSlope,
                         double upperSlope) noexcept
    {
        earlierClosedInput = previousClosedInput;
        previousClosedInput = z;
        previousLowerIntegral = lowerIntegral;
        previousUpperIntegral = upperIntegral;
        previousLowerSlope = lowerSlope;
        previousUpperSlope = upperSlope;
    }
    // The closed-loop read at the drive z (table position p, rows row and row + 1 mixed by fraction) on any
    // sample, for those that change rows, lie outside the tables or too close to the last two inputs to divide
    // by their steps: the output before the sag and the tubes' drive, which the caller hands to the bias. Built
    // for both kernels as processSample is, out of line so that the common path keeps its registers.
    struct ClosedRead
    {
        float output;
        float drive;
    };
    [[gnu::always_inline]] inline ClosedRead closedLoopGeneralInline (double z, double p, int row,
                                                                      double fraction) noexcept;
    [[gnu::noinline]] ClosedRead closedLoopGeneralFused (double z, double p, int row, double fraction) noexcept;
    [[gnu::noinline]] ClosedRead closedLoopGeneralBaseline (double z, double p, int row, double fraction) noexcept;
    [[gnu::always_inline]] inline void updateBiasShiftInline (float drive) noexcept;

    bool fused = false; // the per-sample work runs its AVX2 build with fused multiply-adds
    PushPullDesign design;
    double rate = 48000.0;

    float driveScale = 20.0f;
    float fullSwing = 40.0f;
    float crossoverVolts = 1.0f;
    float sagAmount = 0.25f;
    float feedback = 0.0f;
    float feedbackState = 0.0f;

    PowerTubeTransfer transfer;
    PhaseInverter inverter;

    bool inverterModelled = false;
    bool powerTubesModelled = false;
    bool cathodeBias = false;
    float inverterGain = 1.0f;
    float biasVolts = 1.0f;
    float cathodeScale = 0.0f;

    // The closed-loop tables, which never change once built: every copy of the stage reads the ones it was copied
    // with. An amp engine's back end is a copy of the builder's, and each copy wrote its own 1.5 MB of them,
    // held twice more while two engines crossfade.
    struct ClosedLoopTables
    {
        std::vector<float> output;
        std::vector<float> drive;
        std::vector<double> integral;
        std::vector<double> secondIntegral;
    };
    std::shared_ptr<const ClosedLoopTables> closedTables;
    std::span<const float> closedOutput;
    std::span<const float> closedDrive;
    std::span<const double> closedIntegral;
    std::span<const double> closedSecondIntegral;
    double closedHalfRange = 1.0;
    double closedStep = 2.0 / double (closedLoopPoints - 1);
    double closedInverseStep = double (closedLoopPoints - 1) / 2.0;
    float closedShiftStep = 1.0f;
    // Below this step between inputs the antialiased output is taken from the limits the
    // divided differences tend to.
    double closedTolerance = 1.0e-4;
    double previousClosedInput = 0.0;
    double earlierClosedInput = 0.0;
    // What the two rows read last gave, kept for the next sample while it reads the same rows
    // (-1: none kept): the second antiderivatives at previousClosedInput and their divided
    // differences over the step from earlierClosedInput.
    int previousClosedRow = -1;
    double previousLowerIntegral = 0.0;
    double previousUpperIntegral = 0.0;
    double previousLowerSlope = 0.0;
    double previousUpperSlope = 0.0;

    float biasShift = 0.0f;
    dynamics::EnvelopeFollower biasFollower;
    filters::OnePole cathodeLowPass;

    filters::CookbookShelf presence;
    filters::CookbookShelf resonance;

    filters::OnePole transformerHighPass;
    filters::OnePole transformerLowPass;

    dynamics::EnvelopeFollower sagFollower;
};

} // namespace talvik::dsp::nonlinear
