#include "dsp/nonlinear/CoupledPowerStage.h"

#include "dsp/nonlinear/SanitizeCoupledDesign.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvik::dsp::nonlinear
{

// The per-sample work is built a second time for processors with AVX2 and fused multiply-add: its
// three-operand instructions need fewer register copies, and a product and its sum take one
// instruction and one rounding (talvik-studio-clean-40 hot at Standard: 18 % fewer instructions in
// the stage, 13 % in the amp). Both builds solve the same equations to the same tolerance and
// differ only in rounding. The library as a whole targets plain x86-64 (SSE2).
#if defined(__x86_64__) || defined(__i386__)
    #define TALVIK_COUPLED_WIDE_KERNELS 1
#else
    #define TALVIK_COUPLED_WIDE_KERNELS 0
#endif

namespace
{
constexpr double flushBelow = 1.0e-25;
constexpr int maxTubesPerSide = 16; // bounds the table work of a malformed record

// Chosen against a zero. Cleared by a mask of its bits instead, as the feedback's states are (one
// instruction fewer in itself), the sample took 8 more instructions an input sample on
// talvik-studio-clean-40 hot at Standard: the kernel's registers fell otherwise.
double flushed (double x) noexcept { return std::abs (x) < flushBelow ? 0.0 : x; }
} // namespace

bool CoupledPowerStage::prepare (double newRate, const PushPullDesign& newDesign, const CoupledDesign& newCoupled)
{
    design = newDesign;
    coupled = newCoupled;
    rate = newRate;

    if (! design.hasPowerTubes || design.power.topology != 0 || ! (rate > 0.0) || ! std::isfinite (rate))
    {
        setPrepared (false);
        return false;
    }

    sanitizeCoupledDesign (design, coupled);

    const auto& power = design.power;
    const double nominalPlate = std::max (power.plateVolts, 50.0);
    double nominalScreen = 30.0;

    if (! (power.screenVolts < 30.0))
        nominalScreen = std::min (power.screenVolts, power.plateVolts < 50.0 ? 60.0 : 1.2 * power.plateVolts);

    auto tube = power.tube;

    if (coupled.tubeKG1 > 0.0)
        tube.kG1 = coupled.tubeKG1;

    if (coupled.tubeKG2 > 0.0)
        tube.kG2 = coupled.tubeKG2;

    tubes.build (design, coupled, tube, std::clamp (power.tubesPerSide, 1, maxTubesPerSide), nominalPlate,
                 nominalScreen);
    idle = CoupledIdlePoint::solve (design, coupled, tubes.getModel());
    tubes.setIdle (idle);
    supply.build (coupled.supply, nominalPlate, idle);

    // A quarter of the bias voltage for the drive and of B+ for the primary: a substep may move
    // the grids by a quarter of their way from rest to grid current.
    driveThreshold = 0.25 * idle.biasVolts;
    primaryThreshold = 0.25 * nominalPlate;
    primaryTolerance = 2.0e-5 * tubes.getModel().getNominalPlateVolts();
    maxExponent = std::clamp (coupled.maxSubstepExponent, 0, 6);

    // 2^k times the thresholds, exactly: a power of two scales a double without rounding.
    for (int k = 0; k < CoupledOutputNetwork::setCount; ++k)
    {
        driveLimits[size_t (k)] = double (1 << k) * driveThreshold;
        primaryLimits[size_t (k)] = double (1 << k) * primaryThreshold;
        substepFractions[size_t (k)] = 1.0 / double (1 << k);
    }

    network.build (rate, design, coupled, nominalPlate);
    primary.setNetwork (network);
    primary.setTolerance (primaryTolerance);

    for (int k = 0; k < CoupledOutputNetwork::setCount; ++k)
    {
        const auto& set = network.getSet (k);
        sizeSets[size_t (k)].supplyRates = supply.ratesFor (set.h);
        sizeSets[size_t (k)].tubeStep = tubes.stepFor (set.h, set.b0, set.cb);
    }

    activeSet = -1;
    useSet (0);

    level = CoupledLevel::calibrate (design, coupled, tubes.getModel(), idle, tubes.getInverter().getGain());
    tubes.setFeedback (level.feedbackGain, level.scale);

    setPrepared (true);
    setPresence (presence);
    setResonance (resonance);
    reset();
    return true;
}

//==============================================================================
void CoupledPowerStage::setPresence (float value) noexcept
{
    presence = value > 0.0f ? std::min (value, 1.0f) : 0.0f;
    updateFeedbackFilter();
}

void CoupledPowerStage::setResonance (float value) noexcept
{
    resonance = value > 0.0f ? std::min (value, 1.0f) : 0.0f;
    updateFeedbackFilter();
}

void CoupledPowerStage::updateFeedbackFilter() noexcept
{
    if (! prepared)
        return;

    feedback.setDesign (rate, design);
    feedback.update (presence, resonance);

    for (int k = 0; k < CoupledOutputNetwork::setCount; ++k)
    {
        const auto& set = network.getSet (k);
        auto& sizeSet = sizeSets[size_t (k)];
        sizeSet.feedback = feedback.coefficientsFor (set.h);
        sizeSet.tubeFeedbackStep = tubes.feedbackStepFor (sizeSet.feedback.d, set.cb, 1.0 / set.b0);
    }

    const int k = std::max (activeSet, 0);
    activeSet = -1;
    useSet (k);
}

void CoupledPowerStage::useSet (int k) noexcept
{
    if (k != activeSet)
    {
        primary.useSet (k);
        copySizeSet (k);
    }
}

inline void CoupledPowerStage::switchSet (int k) noexcept
{
    primary.switchSet (k);
    copySizeSet (k);
}

inline void CoupledPowerStage::copySizeSet (int k) noexcept
{
    const auto& sizeSet = sizeSets[size_t (k)];
    supply.setRates (sizeSet.supplyRates);
    tubes.setStep (sizeSet.tubeStep);
    tubes.setFeedbackStep (sizeSet.tubeFeedbackStep);
    activeFeedback = sizeSet.feedback;
    activeSet = k;
}

void CoupledPowerStage::reset() noexcept
{
    if (! prepared)
        return;

    activeSet = -1;
    useSet (0);

    primary.reset (0.5 * (idle.plateAmps[0] - idle.plateAmps[1]), idle.plateAmps);
    supply.reset();
    tubes.reset();
    feedback.reset();
    previousDrive = previousSubstepOutput = carry = 0.0;
    outputIn = outputOut = 0.0;
    previousSideDrives = { 0.0, 0.0 };
}

// Read from the state the last sample left, which nothing changes until the next one.
CoupledPowerStage::Telemetry CoupledPowerStage::getTelemetry() const noexcept
{
    if (! prepared)
        return {};

    Telemetry telemetry;
    telemetry.plateSupplyVolts = supply.getPlateVolts();
    telemetry.screenSupplyVolts = supply.getScreenVolts();
    telemetry.preampSupplyVolts = supply.getPreampVolts();
    telemetry.plateAmps = primary.getLastEvaluation().plateAmps;
    tubes.lastCurrents (primary.getTrialCount() > 0 ? &primary.getLastEvaluation() : nullptr, telemetry.screenAmps,
                        telemetry.gridAmps);
    telemetry.screenVolts = tubes.getScreenVolts();
    telemetry.biasShiftVolts = tubes.getCouplingShift();
    telemetry.cathodeVolts = tubes.getCathodeVolts();
    telemetry.primaryVolts = primary.getPrimaryVolts();
    telemetry.outputVolts = primary.getLastOutput();
    return telemetry;
}

//==============================================================================
void CoupledPowerStage::inverterDrives (double input, std::array<double, 2>& drives,
                                        std::array<double, 2>& slopes) const noexcept
{
    tubes.getInverter().drives (input, drives, slopes);
}

void CoupledPowerStage::tubeCurve (int side, double drive, double vg2, bool withIntegral, double& value, double& slope,
                                   double& integral, double& grid) const noexcept
{
    tubes.getModel().curve (side, drive, vg2, withIntegral, value, slope, integral, grid);
}

double CoupledPowerStage::plateCurrent (int side, double factor, double plateVolts, double& dFactor,
                                        double& dPlate) const noexcept
{
    return tubes.getModel().plateCurrent (side, factor, plateVolts, dFactor, dPlate);
}

template <bool Wide, int States, bool WithFeedback, bool FollowsScreens, typename DriveOf>
inline double CoupledPowerStage::advance (const DriveOf& driveOf) noexcept
{
    CoupledPowerTubes::Substep step;
    primary.predict<Wide> (network, step);
    step.known = feedback.knownPart (activeFeedback);
    step.drive = driveOf();
    step.plateSupply = supply.getPlateVolts();
    tubes.begin<FollowsScreens, WithFeedback> (step);

    double y = 0.0;
    const auto& solved = primary.solve<Wide, States, WithFeedback, FollowsScreens> (tubes, y);

    const double scaled = y * level.scale;
    feedback.push (activeFeedback, scaled);

    // Screens, coupling capacitors, cathode and supply, explicitly from the values before
    // this substep.
    double plateSum = 0.0, screenSum = 0.0;
    tubes.finish (solved, supply.getScreenVolts(), plateSum, screenSum);
    supply.advance (plateSum, screenSum);
    return scaled;
}

//==============================================================================
bool CoupledPowerStage::hasWideKernels() noexcept
{
#if TALVIK_COUPLED_WIDE_KERNELS
    // libgcc's check: the processor has AVX2 and FMA, and the system saves the 256-bit registers.
    return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
#else
    return false;
#endif
}

void CoupledPowerStage::useKernels (Kernels kernels) noexcept
{
    chosenKernels = kernels;
    setPrepared (prepared);
}

void CoupledPowerStage::setPrepared (bool isPrepared) noexcept
{
    prepared = isPrepared;
    sampleKernel = prepared
        ? kernelFor (chosenKernels, primary.getKernelStates(), tubes.hasFeedbackPath(), tubes.followsScreenPower())
        : &CoupledPowerStage::processSilence;
}

CoupledPowerStage::SampleKernel CoupledPowerStage::kernelFor (Kernels kernels, int states, bool withFeedback,
                                                              bool followsScreens) noexcept
{
    constexpr int most = CoupledOutputNetwork::maxStates;
#if TALVIK_COUPLED_WIDE_KERNELS
    if (kernels == Kernels::widest && hasWideKernels() && withFeedback && followsScreens)
        return states == 3 ? &CoupledPowerStage::processWide<3, true, true>
            : states == 6  ? &CoupledPowerStage::processWide<6, true, true>
                           : &CoupledPowerStage::processWide<most, true, true>;
    if (kernels == Kernels::widest && hasWideKernels() && withFeedback)
        return states == 3 ? &CoupledPowerStage::processWide<3, true, false>
            : states == 6  ? &CoupledPowerStage::processWide<6, true, false>
                           : &CoupledPowerStage::processWide<most, true, false>;
    if (kernels == Kernels::widest && hasWideKernels() && followsScreens)
        return states == 3 ? &CoupledPowerStage::processWide<3, false, true>
            : states == 6  ? &CoupledPowerStage::processWide<6, false, true>
                           : &CoupledPowerStage::processWide<most, false, true>;
    if (kernels == Kernels::widest && hasWideKernels())
        return states == 3 ? &CoupledPowerStage::processWide<3, false, false>
            : states == 6  ? &CoupledPowerStage::processWide<6, false, false>
                           : &CoupledPowerStage::processWide<most, false, false>;
#else
    (void)withFeedback;
#endif
    if (followsScreens)
        return states == 3 ? &CoupledPowerStage::processBaseline<3, true>
            : states == 6  ? &CoupledPowerStage::processBaseline<6, true>
                           : &CoupledPowerStage::processBaseline<most, true>;
    return states == 3 ? &CoupledPowerStage::processBaseline<3, false>
        : states == 6  ? &CoupledPowerStage::processBaseline<6, false>
                       : &CoupledPowerStage::processBaseline<most, false>;
}

template <int States, bool WithFeedback, bool FollowsScreens>
float CoupledPowerStage::processWide (CoupledPowerStage& stage, float x) noexcept
{
#if TALVIK_COUPLED_WIDE_KERNELS
    return stage.processSampleInline<true, States, WithFeedback, FollowsScreens> (x);
#else
    return stage.processSampleInline<false, States, false, FollowsScreens> (x);
#endif
}

template <int States, bool FollowsScreens>
float CoupledPowerStage::processBaseline (CoupledPowerStage& stage, float x) noexcept
{
    return stage.processSampleInline<false, States, false, FollowsScreens> (x);
}

template <bool Wide, int States, bool WithFeedback, bool FollowsScreens>
inline float CoupledPowerStage::processSampleInline (float x) noexcept
{
    // Outside input is bounded here: a non-finite sample counts as silence, and no real
    // signal comes near the clamp. One test for the common sample: a non-finite x gives a
    // non-finite product, which fails the bound.
    float a = x * tubes.getInverter().getInputGain();

    if (! (std::abs (a) <= 1.0e6f))
        a = std::isfinite (a) ? std::copysign (1.0e6f, a) : 0.0f;
    const double d = double (feedback.resonanceShelf.process (feedback.presenceShelf.process (a)));

    int k = coupled.everySubstep ? maxExponent : 0;

    if (maxExponent > 0 && ! coupled.everySubstep)
    {
        // Both sides in their lanes: the table's two columns read as one.
        CoupledLanes drives, slopes, previous;
        tubes.getInverter().drives (d, drives, slopes);
        std::memcpy (&previous, previousSideDrives.data(), sizeof (previous));
        const CoupledLanes moved = drives - previous;
        const double change = std::max (std::abs (moved[0]), std::abs (moved[1]));
        std::memcpy (previousSideDrives.data(), &drives, sizeof (drives));
        const double primaryChange = primary.getPrimaryChange();
        k = maxExponent;

        for (int i = 0; i < maxExponent; ++i)
        {
            if (change <= driveLimits[size_t (i)] && primaryChange <= primaryLimits[size_t (i)])
            {
                k = i;
                break;
            }
        }
    }

    // Most samples keep the last sample's set: checked here rather than in a call.
    if (k != activeSet)
        switchSet (k);

    double early = 0.0, late = 0.0;
    double out = 0.0;

    const auto substep = [&] [[gnu::always_inline]] (int j, double perSubstep) noexcept
    {
        const double y = advance<Wide, States, WithFeedback, FollowsScreens> (
            [&] { return previousDrive + (d - previousDrive) * double (j) * perSubstep; });
        const double z = 0.5 * (y + previousSubstepOutput);
        previousSubstepOutput = y;
        const double weight = (double (j) - 0.5) * perSubstep;
        early += (1.0 - weight) * z;
        late += weight * z;
    };

    if (k == 0)
    {
        // One substep, as most samples take: the loop's with j and the fraction known as 1, whose
        // products with 1 are exact and fold away, and no sums or fraction kept across the
        // prediction's call.
        substep (1, 1.0);
        out = early + carry;
        carry = late;
    }
    else
    {
        const int n = 1 << k;
        // n is a power of two: multiplying by its inverse is exactly dividing by it.
        const double perSubstep = substepFractions[size_t (k)];

        for (int j = 1; j <= n; ++j)
            substep (j, perSubstep);

        out = early * perSubstep + carry;
        carry = late * perSubstep;
    }
    previousDrive = d;

    double result = out;

    if (network.rollsOff)
    {
        result = network.outputB * (out + outputIn) + network.outputA * outputOut;
        outputIn = out;
        outputOut = flushed (result);
    }

    // Last line of defence: a state that still went non-finite restarts from idle instead of
    // poisoning every following sample.
    // One test for the three: a product with zero is zero for a finite value and NaN for any other,
    // so the sum is finite exactly where it equals itself, which takes one compare where a test of
    // finiteness took a mask and a bound besides.
    if (const double probe = result * 0.0 + supply.getPlateVolts() * 0.0 + supply.getScreenVolts() * 0.0;
        probe != probe)
    {
        reset();
        return 0.0f;
    }

    return float (result);
}

void CoupledPowerStage::process (std::span<float> samples) noexcept
{
    for (auto& sample : samples)
        sample = processSample (sample);
}

float CoupledPowerStage::driveFor (float x) const noexcept
{
    if (! prepared || ! std::isfinite (x))
        return 0.0f;

    std::array<double, 2> drives {}, slopes {};
    tubes.getInverter().drives (double (x) * double (tubes.getInverter().getInputGain()), drives, slopes);
    const double g = std::pow (10.0, std::max (design.feedbackDb, 0.0) / 20.0);
    return float (std::abs (drives[0] - drives[1]) / 2.0 / (g * idle.biasVolts));
}

float CoupledPowerStage::getSagAmount() const noexcept { return prepared ? float (supply.getSag()) : 0.0f; }

} // namespace talvik::dsp::nonlinear
