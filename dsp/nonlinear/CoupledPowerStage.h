#pragma once

#include "dsp/nonlinear/CoupledDesign.h"
#include "dsp/nonlinear/CoupledFeedbackPath.h"
#include "dsp/nonlinear/CoupledIdlePoint.h"
#include "dsp/nonlinear/CoupledLevel.h"
#include "dsp/nonlinear/CoupledOutputNetwork.h"
#include "dsp/nonlinear/CoupledPowerSupply.h"
#include "dsp/nonlinear/CoupledPowerTubes.h"
#include "dsp/nonlinear/CoupledPrimarySolver.h"
#include "dsp/nonlinear/CoupledTable.h"
#include "dsp/nonlinear/PushPullDesign.h"

#include <array>
#include <cstddef>
#include <span>

namespace talvik::dsp::nonlinear
{

// A push-pull tube power amplifier solved as one coupled circuit, sample by sample: phase
// inverter, coupling capacitors with grid conduction, the output tubes with their screens and
// cathode, the output transformer with its speakers, global negative feedback and a supply
// whose rectifier, reservoir and filter chain sag under load. Each substep solves the primary
// voltage with a safeguarded Newton search against the trapezoidal network; the supply,
// coupling capacitors, screens and cathode then advance explicitly.
// prepare allocates and belongs to the message thread; everything else runs on the audio
// thread without allocating, locking or waiting. One thread at a time.
class CoupledPowerStage
{
public:
    using Table = CoupledTable;
    using Evaluation = CoupledPowerTubes::Evaluation;

    struct Telemetry
    {
        double plateSupplyVolts = 0.0;
        double screenSupplyVolts = 0.0;
        double preampSupplyVolts = 0.0;
        std::array<double, 2> plateAmps {};
        std::array<double, 2> screenAmps {};
        std::array<double, 2> gridAmps {};
        std::array<double, 2> screenVolts {};
        std::array<double, 2> biasShiftVolts {};
        double cathodeVolts = 0.0;
        double primaryVolts = 0.0;
        double outputVolts = 0.0;
    };

    // False (and nothing rebuilt) without power tubes, for a single-ended stage or for a rate
    // that is not a positive finite number.
    bool prepare (double rate, const PushPullDesign& design, const CoupledDesign& coupled);
    void reset() noexcept;

    // Inline, straight into the kernel chosen at useKernels: a wrapper that tested the choice cost
    // a call, a frame and a return every sample. An unprepared stage plays silence by a kernel of its
    // own, so that the others need not test for it.
    float processSample (float x) noexcept { return sampleKernel (*this, x); }
    void process (std::span<float> samples) noexcept;

    // Which build of the per-sample work plays the stage: the widest this processor has (AVX2 with
    // fused multiply-adds), or that of plain x86-64 (SSE2). They agree to rounding; the choice is a
    // matter of speed, and for tests that check each. Message thread, before the stage plays.
    enum class Kernels
    {
        widest,
        baseline
    };
    static bool hasWideKernels() noexcept;
    void useKernels (Kernels kernels) noexcept;

    void setPresence (float value) noexcept;
    void setResonance (float value) noexcept;

    // How hard x drives the power grids, in units of the bias voltage with feedback taken off.
    float driveFor (float x) const noexcept;
    float getSagAmount() const noexcept;
    // Inline: the amp reads it every sample.
    float preampSupplyDrop() const noexcept { return prepared ? float (supply.getPreampDrop()) : 0.0f; }
    Telemetry getTelemetry() const noexcept;

    // Read-outs of the prepared operating point.
    double getBiasVolts() const noexcept { return idle.biasVolts; }
    double getNominalPlateVolts() const noexcept { return tubes.getModel().getNominalPlateVolts(); }
    double getInputGain() const noexcept { return double (tubes.getInverter().getInputGain()); }
    double getInverterGain() const noexcept { return tubes.getInverter().getGain(); }
    double getFeedbackGain() const noexcept { return level.feedbackGain; }
    double getLevelScale() const noexcept { return level.scale; }
    double getIdlePlateAmps (int side) const noexcept { return idle.plateAmps[std::size_t (side)]; }
    double getIdleScreenVolts (int side) const noexcept { return idle.screenVolts[std::size_t (side)]; }
    double getIdleScreenNodeVolts() const noexcept { return idle.screenNode; }
    int getLastSubstepCount() const noexcept { return activeSet > 0 ? 1 << activeSet : 1; }
    // The primary search's evaluations of the tubes since reset.
    long getPrimaryTrialCount() const noexcept { return primary.getTrialCount(); }
    const CoupledOutputNetwork& getOutputNetwork() const noexcept { return network; }
    const CoupledFeedbackPath& getFeedbackPath() const noexcept { return feedback; }
    const Table& getRectifierTable() const noexcept { return supply.getRectifierTable(); }

    void inverterDrives (double input, std::array<double, 2>& drives, std::array<double, 2>& slopes) const noexcept;

    // The stage's own tube model on its tables (the drive of a side is its grid voltage from the
    // cathode before grid current).
    void tubeCurve (int side, double drive, double screenVolts, bool withIntegral, double& value, double& slope,
                    double& integral, double& grid) const noexcept;
    double plateCurrent (int side, double factor, double plateVolts, double& dFactor, double& dPlate) const noexcept;

private:
    void updateFeedbackFilter() noexcept;
    void useSet (int k) noexcept;
    // useSet's work for a set that is not the active one, inlined into the sample's kernel, which
    // tests for that already: a call took its own test, a call and a return. The kernel's k lies
    // within the sets and differs from the solver's, which changes with the active set.
    [[gnu::always_inline]] inline void switchSet (int k) noexcept;
    // The supply's, the tubes' and the feedback's part of a change of set.
    [[gnu::always_inline]] inline void copySizeSet (int k) noexcept;
    // The per-sample work, built once for each kind of kernel and each state count of the output
    // network (CoupledPrimarySolver::getKernelStates): the network's advance then runs at its size,
    // where a switch on the count took a load, a compare and a jump in every substep. (The
    // prediction stays behind the solver's kernel: inlined at its size, it cost more than its call;
    // called straight at its size, a function of this file's that the compiler could see clobbers five
    // registers, it left every spill around the call in place and cost 1 to 2 instructions an input
    // sample more. Kernels built knowing the tubes play without anti-aliasing, as below High, tried and
    // dropped: the tests they leave out, three to five instructions a substep, went into the registers'
    // moves elsewhere (Standard hot, coupled: talvik-studio-clean-40 3,540 -> 3,533 instructions an
    // input sample, blackface-twin 3,497 -> 3,501, blackface-deluxe 3,513 -> 3,517), for twice the
    // kernels.)
    // WithFeedback: for tubes with global feedback (CoupledPowerTubes::hasFeedbackPath), as all but
    // the class-A designs', whose substep's first trial then takes no test of it; the wide build
    // only, which the designs play. FollowsScreens: for tubes that follow the screens' power
    // (CoupledPowerTubes::followsScreenPower), in both builds, which must take the same starts.
    template <bool Wide, int States, bool WithFeedback = false, bool FollowsScreens = false>
    [[gnu::always_inline]] inline float processSampleInline (float x) noexcept;
    using SampleKernel = float (*) (CoupledPowerStage&, float) noexcept;
    static SampleKernel kernelFor (Kernels kernels, int states, bool withFeedback, bool followsScreens) noexcept;
    void setPrepared (bool isPrepared) noexcept;
    static float processSilence (CoupledPowerStage&, float) noexcept { return 0.0f; }
    template <int States, bool WithFeedback, bool FollowsScreens>
    TALVIK_COUPLED_WIDE_TARGET static float processWide (CoupledPowerStage& stage, float x) noexcept;
    template <int States, bool FollowsScreens>
    static float processBaseline (CoupledPowerStage& stage, float x) noexcept;
    // Inlined into processSample's substep loop: a call costs as much as its bookkeeping.
    // The drive is formed after the network's prediction, whose call would otherwise have to keep it
    // across.
    template <bool Wide, int States, bool WithFeedback, bool FollowsScreens, typename DriveOf>
    [[gnu::always_inline]] inline double advance (const DriveOf& driveOf) noexcept;

    PushPullDesign design;
    CoupledDesign coupled;
    double rate = 48000.0;
    bool prepared = false;
    Kernels chosenKernels = Kernels::widest;
    SampleKernel sampleKernel = &CoupledPowerStage::processSilence;

    CoupledPowerTubes tubes;
    CoupledIdlePoint idle;
    CoupledPowerSupply supply;
    CoupledOutputNetwork network;
    CoupledFeedbackPath feedback;
    // What each substep size sets in the supply, the tubes and the feedback, side by side: a change
    // of size then finds all of it from one address, where four arrays took one each.
    struct SizeSet
    {
        CoupledPowerSupply::Rates supplyRates;
        CoupledPowerTubes::Step tubeStep;
        CoupledPowerTubes::FeedbackStep tubeFeedbackStep;
        CoupledFeedbackPath::Coefficients feedback;
    };
    std::array<SizeSet, CoupledOutputNetwork::setCount> sizeSets {};
    CoupledLevel level;
    float presence = 0.5f;
    float resonance = 0.5f;

    // Substeps: up to 2^maxExponent per sample, more while the drive or the primary voltage
    // moves faster than the thresholds per substep.
    int maxExponent = 0;
    double driveThreshold = 0.25, primaryThreshold = 1.0;
    double primaryTolerance = 0.0; // of the primary search's residual, in volts
    std::array<double, CoupledOutputNetwork::setCount> driveLimits {}, primaryLimits {}; // for 2^k substeps
    std::array<double, CoupledOutputNetwork::setCount> substepFractions {}; // 1 / 2^k, exactly
    int activeSet = -1;
    CoupledFeedbackPath::Coefficients activeFeedback;
    CoupledPrimarySolver primary;

    // Per-sample state.
    double previousDrive = 0.0, previousSubstepOutput = 0.0, carry = 0.0;
    double outputIn = 0.0, outputOut = 0.0;
    std::array<double, 2> previousSideDrives {};
};

} // namespace talvik::dsp::nonlinear
