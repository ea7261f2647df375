#include "dsp/nonlinear/PushPullStage.h"

#include "dsp/nonlinear/IllinoisSearch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// The per-sample work is built a second time for processors with AVX2 and fused multiply-add, as the
// triode stage's is: the closed-loop path is a chain of table reads, products and sums, and a fused
// multiply-add takes one rounding and a shorter wait where a product and a sum took two (tweed-59 at
// Standard: 14 % fewer instructions in the power stage). The library as a whole targets plain x86-64 (SSE2),
// and everything else must run on any such machine. GCC keeps that build to 128-bit vectors: with the four
// doubles the closed-loop path keeps for the next sample stored as one 256-bit value, it realigned the stack
// on every entry and moved its spills with it. Clang realigns only for a spill, and takes no vector width
// in the attribute.
#if defined(__x86_64__) || defined(__i386__)
    #define TALVIK_PUSH_PULL_FUSED 1
    #if defined(__clang__)
        #define TALVIK_PUSH_PULL_FUSED_TARGET __attribute__ ((target ("avx2,fma")))
    #else
        #define TALVIK_PUSH_PULL_FUSED_TARGET __attribute__ ((target ("avx2,fma,prefer-vector-width=128")))
    #endif
#else
    #define TALVIK_PUSH_PULL_FUSED 0
#endif

namespace talvik::dsp::nonlinear
{

namespace
{
// Inputs are held to this many volts before the drive scale: far beyond any real signal, yet
// small enough that every expression downstream stays finite.
constexpr float inputLimitVolts = 1.0e5f;

// Sag never takes the supply below this share of its idle value; the saturating curves and
// the tube drive divide by it.
constexpr float minimumSagFactor = 0.05f;
} // namespace

// The closed-loop tables (about 1 MB) are sized only when a modelled inverter needs them;
// they are read only on that path.
PushPullStage::PushPullStage() : fused (hasFusedKernels()) { prepare (48000.0, PushPullDesign {}); }

void PushPullStage::prepare (double newRate, const PushPullDesign& newDesign)
{
    design = newDesign;
    rate = newRate > 0.0 ? newRate : 48000.0;

    driveScale = float (design.driverGain);
    fullSwing = float (std::max (design.fullSwingVolts, 1.0e-3));
    crossoverVolts = float (design.crossoverVolts);
    sagAmount = float (design.sagAmount);
    feedback = float (std::pow (10.0, std::max (design.feedbackDb, 0.0) / 20.0) - 1.0);

    inverterModelled = false;
    powerTubesModelled = design.hasPowerTubes;
    cathodeBias = false;
    inverterGain = 1.0f;
    biasVolts = 1.0f;
    cathodeScale = 0.0f;

    biasFollower.prepare (rate);
    cathodeLowPass.prepare (rate);
    cathodeLowPass.setMode (filters::OnePole::lowPass);

    if (powerTubesModelled)
    {
        transfer.build (design.power);
        cathodeBias = design.power.biasMode == 1;
        biasVolts = float (transfer.getBiasVolts());
        cathodeScale = float (transfer.getReferenceCurrent() * transfer.getBiasVolts()
                              / std::max (transfer.getIdleCurrentTotal(), 1.0e-6));

        biasFollower.setAttackMs (2.0);
        biasFollower.setReleaseMs (design.shiftReleaseMs);
        cathodeLowPass.setCutoff (std::max (1.0 / (6.28318530717958 * design.cathodeBiasMs * 0.001), 1.0));

        if (design.hasPhaseInverter)
        {
            inverter.build (design.inverter, design.inverterTube, 1.0);
            inverterGain = float (std::max (inverter.getSmallSignalGain(), 0.001));
            driveScale = float (design.driverGain) / inverterGain;
            inverterModelled = true;
            buildClosedLoop();
        }
    }

    transformerHighPass.prepare (rate);
    transformerHighPass.setMode (filters::OnePole::highPass);
    transformerHighPass.setCutoff (design.transformerLowHz);
    transformerLowPass.prepare (rate);
    transformerLowPass.setMode (filters::OnePole::lowPass);
    transformerLowPass.setCutoff (design.transformerHighHz);

    sagFollower.prepare (rate);
    sagFollower.setAttackMs (design.sagAttackMs);
    sagFollower.setReleaseMs (design.sagReleaseMs);

    setPresence (0.5f);
    setResonance (0.5f);
    reset();
}

void PushPullStage::reset() noexcept
{
    presence.reset();
    resonance.reset();
    transformerHighPass.reset();
    transformerLowPass.reset();
    cathodeLowPass.reset();
    biasFollower.reset();
    sagFollower.reset();
    feedbackState = 0.0f;
    biasShift = 0.0f;
    previousClosedInput = 0.0;
    earlierClosedInput = 0.0;
    previousClosedRow = -1;
}

void PushPullStage::setPresence (float knob) noexcept
{
    const float k = knob >= 0.0f ? std::min (knob, 1.0f) : 0.0f;
    presence.setShelf (true, design.presenceHz, rate, double (k) * design.presenceMaxDb);
}

void PushPullStage::setResonance (float knob) noexcept
{
    const float k = knob >= 0.0f ? std::min (knob, 1.0f) : 0.0f;
    resonance.setShelf (false, design.resonanceHz, rate, double (k) * design.resonanceMaxDb);
}

float PushPullStage::crossover (float x) const noexcept
{
    if (crossoverVolts <= 0.0f)
        return x;

    return x - crossoverVolts * std::tanh (x / crossoverVolts);
}

float PushPullStage::saturateWithFeedback (float x, float sagFactor) noexcept
{
    const float swing = fullSwing * sagFactor;
    float y = feedbackState;

    for (int step = 0; step < 2; ++step)
    {
        const float u = x - feedback * y * swing;
        const float o = std::tanh (crossover (u) / swing);
        float slope = 1.0f - o * o;

        if (crossoverVolts > 0.0f)
        {
            const float t = std::tanh (u / crossoverVolts);
            slope *= t * t;
        }

        y -= (y - o) / (1.0f + feedback * slope);
    }

    feedbackState = std::clamp (y, -1.0f, 1.0f);
    return feedbackState * sagFactor;
}

float PushPullStage::invert (float x, float& slope) const noexcept
{
    if (inverterModelled)
        return inverter.lookup (x, slope);

    slope = 1.0f;
    return x;
}

float PushPullStage::tubeOutput (float x, float sagFactor) noexcept
{
    const float c = feedback * biasVolts / inverterGain;
    float y = feedbackState;
    float drive = 0.0f;
    float inverterSlope = 0.0f;
    float tubeSlope = 0.0f;

    if (feedback > 0.0f)
    {
        for (int step = 0; step < 2; ++step)
        {
            const float v = invert (x - c * y, inverterSlope);
            const float t = transfer.lookup (v / sagFactor, biasShift, tubeSlope);
            y -= (y - sagFactor * t) / (1.0f + c * tubeSlope * inverterSlope);
        }

        drive = invert (x - c * y, inverterSlope) / sagFactor;
    }
    else
    {
        drive = invert (x, inverterSlope) / sagFactor;
        y = sagFactor * transfer.lookup (drive, biasShift, tubeSlope);
    }

    feedbackState = y;
    updateBiasShift (drive);
    return y;
}

void PushPullStage::updateBiasShift (float drive) noexcept { updateBiasShiftInline (drive); }

void PushPullStage::updateBiasShiftInline (float drive) noexcept
{
    const float maxShift = transfer.getMaxShift();

    // Most designs hold their bias fixed; laid out first, their path no longer pays in the build's registers for
    // the cathode read inlined beside it.
    if (! cathodeBias) [[likely]]
    {
        // Grid conduction charges the coupling capacitors: the grids sit more negative after
        // hard drive and recover with the grid-leak time constant.
        const float e = biasFollower.processSample (std::max (std::abs (drive) - biasVolts, 0.0f) * 0.5f);
        biasShift = std::min (e, maxShift);
        return;
    }

    const float change = transfer.cathodeCurrentChangeInline (drive, biasShift) * cathodeScale;
    const float smoothed = cathodeLowPass.processSample (change);
    biasShift = std::clamp (smoothed, 0.0f, maxShift);
}

void PushPullStage::buildClosedLoop()
{
    const double b = double (feedback) * double (biasVolts) / double (inverterGain);
    const double gainFloor = 0.001 * double (inverterGain);

    double span = 0.5;
    for (int i = 0; i < 60; ++i)
    {
        float up = 0.0f, down = 0.0f;
        inverter.lookup (float (span), up);
        inverter.lookup (float (-span), down);

        if (double (up) < gainFloor && double (down) < gainFloor)
            break;

        span *= 1.2;
    }

    closedHalfRange = 1.5 * span + 4.0 * b;
    closedStep = 2.0 * closedHalfRange / double (closedLoopPoints - 1);
    closedInverseStep = 1.0 / closedStep;
    previousClosedRow = -1;
    // Outputs stay within +-4, so the second antiderivatives, taken from the middle, stay under
    // 2 range^2 across the table, and the rounding in their differences under 4.4e-16 range^2.
    // Divided by a step and then by a span of at least 1e-5 range each, it leaves under 4e-5 in
    // the output. The limits taken below it err in proportion to the step: at 1e-4 range, quiet
    // signals near their peaks (clean presets at High) switched between the two with errors
    // about 70 dB down.
    closedTolerance = 1.0e-5 * closedHalfRange;
    closedShiftStep = transfer.getMaxShift() / float (closedLoopRows - 1);

    // Built anew, never in place: copies made before read the tables they were made with.
    auto tables = std::make_shared<ClosedLoopTables>();
    constexpr auto size = std::size_t (closedLoopRows * closedLoopPoints);
    tables->output.assign (size, 0.0f);
    tables->drive.assign (size, 0.0f);
    tables->integral.assign (size, 0.0);
    tables->secondIntegral.assign (size, 0.0);

    for (int row = 0; row < closedLoopRows; ++row)
    {
        const float shift = float (row) * closedShiftStep;
        const std::size_t base = std::size_t (row * closedLoopPoints);

        for (int i = 0; i < closedLoopPoints; ++i)
        {
            const float input = float (double (i) * closedStep - closedHalfRange);
            const auto tubeDrive = [&] (double m)
            {
                float slope = 0.0f;
                return inverter.lookup (float (double (input) - b * m), slope);
            };
            const auto residual = [&] (double m)
            {
                float slope = 0.0f;
                return double (transfer.lookup (tubeDrive (m), shift, slope)) - m;
            };

            double m = 0.0;
            const double atLow = residual (-4.0);
            const double atHigh = residual (4.0);

            if (atLow <= 0.0)
                m = -4.0;
            else if (atHigh > 0.0)
                m = 4.0;
            else
                m = illinoisSearch (residual, -4.0, 4.0, atLow, atHigh, 1.0e-7);

            tables->output[base + std::size_t (i)] = float (m);
            tables->drive[base + std::size_t (i)] = tubeDrive (m);
        }

        // The antiderivatives of the table read as straight chords, taken from the middle of the
        // row: there they are smallest, and so is the rounding left in their differences.
        double* first = tables->integral.data() + base;
        double* second = tables->secondIntegral.data() + base;
        const float* out = tables->output.data() + base;
        for (int i = 1; i < closedLoopPoints; ++i)
            first[i] = first[i - 1] + 0.5 * closedStep * (double (out[i - 1]) + double (out[i]));
        const double firstAtMiddle = first[closedLoopPoints / 2];
        for (int i = 0; i < closedLoopPoints; ++i)
            first[i] -= firstAtMiddle;
        for (int i = 1; i < closedLoopPoints; ++i)
            second[i] = second[i - 1]
                + closedStep * (first[i - 1] + closedStep * (double (out[i - 1]) / 3.0 + double (out[i]) / 6.0));
        const double secondAtMiddle = second[closedLoopPoints / 2];
        for (int i = 0; i < closedLoopPoints; ++i)
            second[i] -= secondAtMiddle;
    }

    closedOutput = tables->output;
    closedDrive = tables->drive;
    closedIntegral = tables->integral;
    closedSecondIntegral = tables->secondIntegral;
    closedTables = std::move (tables);
}

float PushPullStage::closedValue (const std::span<const float>& table, int row, double x) const noexcept
{
    const double p = (x + closedHalfRange) * closedInverseStep;
    const float* values = table.data() + row * closedLoopPoints;

    if (! (p >= 0.0))
        return values[0];

    int i = closedLoopPoints - 2;
    double fraction = 0.999999;

    if (p <= 8190.999999)
    {
        i = int (p);
        fraction = p - double (i);
    }

    return float (double (values[i]) + (double (values[i + 1]) - double (values[i])) * fraction);
}

double PushPullStage::closedAntiderivative (int row, double x) const noexcept
{
    const double p = (x + closedHalfRange) * closedInverseStep;
    const float* values = closedOutput.data() + row * closedLoopPoints;
    const double* first = closedIntegral.data() + row * closedLoopPoints;
    constexpr int last = closedLoopPoints - 1;

    if (! (p > 0.0))
        return first[0] + double (values[0]) * (x + closedHalfRange);

    if (p >= double (last))
        return first[last] + double (values[last]) * (x - closedHalfRange);

    const int i = int (p);
    const double fraction = p - double (i);
    const double d = fraction * closedStep;
    // d² / 2 · (next − this) / step, with d / step being the fraction itself.
    return first[i] + d * double (values[i]) + 0.5 * d * fraction * (double (values[i + 1]) - double (values[i]));
}

double PushPullStage::closedSecondAntiderivative (int row, double x) const noexcept
{
    const double p = (x + closedHalfRange) * closedInverseStep;
    const float* values = closedOutput.data() + row * closedLoopPoints;
    const double* first = closedIntegral.data() + row * closedLoopPoints;
    const double* second = closedSecondIntegral.data() + row * closedLoopPoints;
    constexpr int last = closedLoopPoints - 1;

    if (! (p > 0.0))
    {
        const double d = x + closedHalfRange;
        return second[0] + d * (first[0] + 0.5 * d * double (values[0]));
    }

    if (p >= double (last))
    {
        const double d = x - closedHalfRange;
        return second[last] + d * (first[last] + 0.5 * d * double (values[last]));
    }

    const int i = int (p);
    const double fraction = p - double (i);
    const double d = fraction * closedStep;
    // The integral of the chord's antiderivative: d² / 2 · this + d³ / 6 · (next − this) / step.
    return second[i]
        + d * (first[i] + d * (double (values[i]) * (0.5 - fraction / 6.0) + double (values[i + 1]) * fraction / 6.0));
}

// Second-order antiderivative antialiasing of the closed-loop table (Bilbao, Esqueda, Parker,
// Valimaki, "Antiderivative antialiasing for memoryless nonlinearities", IEEE SPL 2017):
// y = 2 / (x0 - x2) * ((F2 (x0) - F2 (x1)) / (x0 - x1) - (F2 (x1) - F2 (x2)) / (x1 - x2)), the
// table averaged under a triangle over the last three inputs, with the limits of each divided
// difference where its step is too short to divide by. At a 2x rate the first-order mean (a
// box over the last two inputs) left a hard-driven class A stage's folded products 35 dB under
// its harmonics; the triangle's deeper stop band gains 3 to 4 dB there and up to 7 elsewhere,
// for half a sample more delay and a slightly earlier treble roll-off (-1 dB at 9 kHz at 2x).
float PushPullStage::closedLoopOutput (float x, float sagFactor) noexcept
{
    return closedLoopOutputInline (x, sagFactor);
}

// Inside the tables (nearly every sample): one position serves both rows' antiderivatives and drives, read as
// closedSecondAntiderivative and closedValue read them.
PushPullStage::ClosedPoint PushPullStage::closedInside (double p, int row, double fraction) const noexcept
{
    const int i = int (p);
    const double within = p - double (i);
    const double d = within * closedStep;
    const double thisShare = 0.5 - within / 6.0;
    const double nextShare = within / 6.0;
    const auto at = std::size_t (row * closedLoopPoints + i);
    const auto next = at + std::size_t (closedLoopPoints);
    const float* out = closedOutput.data();
    const double* first = closedIntegral.data();
    const double* second = closedSecondIntegral.data();
    const float* drives = closedDrive.data();
    const double lowerIntegral = second[at]
        + d * (first[at] + d * (double (out[at]) * thisShare + double (out[at + 1]) * nextShare));
    const double upperIntegral = second[next]
        + d * (first[next] + d * (double (out[next]) * thisShare + double (out[next + 1]) * nextShare));
    const double lowerDrive = double (
        float (double (drives[at]) + (double (drives[at + 1]) - double (drives[at])) * within));
    const double upperDrive = double (
        float (double (drives[next]) + (double (drives[next + 1]) - double (drives[next])) * within));
    return { lowerIntegral, upperIntegral, lowerDrive + fraction * (upperDrive - lowerDrive) };
}

float PushPullStage::closedLoopOutputInline (float x, float sagFactor) noexcept
{
    int row = 0;
    double fraction = 0.0;
    const float q = biasShift / closedShiftStep;

    if (! (q >= 0.0f))
        row = 0, fraction = 0.0;
    else if (q > 6.999f)
        row = closedLoopRows - 2, fraction = 0.9990001;
    else
        row = int (q), fraction = double (q) - double (row);

    // The sag's reciprocal is ready before the drive arrives (it follows the last sample's output), so the
    // drive waits for a product rather than a division.
    const double z = double (x) * (1.0 / double (sagFactor));
    const double p = (z + closedHalfRange) * closedInverseStep;
    const double step = z - previousClosedInput;
    const double span = z - earlierClosedInput;

    // Nearly every sample reads inside the tables, on the rows the last one read, and moves far enough from the
    // last two inputs to divide by its steps: those take the general path's operations on that path, in the same
    // order, and nothing else. The rest jump to the general path, out of line, so that its limits and re-reads no
    // longer hold registers and spills in every sample's work (british-rocker hot at Standard, classic: 2,405 ->
    // 2,363 instructions an input sample). A quiet class A stage, a quarter of whose samples barely move, pays
    // the jump on each of those (class-a-30 chord: 2,675 -> 2,715).
    if (! (p > 0.0 && p <= 8190.999999 && row == previousClosedRow && std::abs (step) > closedTolerance
           && std::abs (span) > closedTolerance)) [[unlikely]]
    {
#if TALVIK_PUSH_PULL_FUSED
        const ClosedRead read = fused ? closedLoopGeneralFused (z, p, row, fraction)
                                      : closedLoopGeneralBaseline (z, p, row, fraction);
#else
        const ClosedRead read = closedLoopGeneralBaseline (z, p, row, fraction);
#endif
        updateBiasShiftInline (read.drive);
        return read.output * sagFactor;
    }

    const auto [lowerIntegral, upperIntegral, drive] = closedInside (p, row, fraction);

    const double inverseStep = 1.0 / step;
    const double twiceInverseSpan = 2.0 / span;
    const double lowerSlope = (lowerIntegral - previousLowerIntegral) * inverseStep;
    const double upperSlope = (upperIntegral - previousUpperIntegral) * inverseStep;
    const double lower = lowerSlope - previousLowerSlope;
    const double upper = upperSlope - previousUpperSlope;
    const double o = (lower + fraction * (upper - lower)) * twiceInverseSpan;

    keepClosedRead (z, lowerIntegral, upperIntegral, lowerSlope, upperSlope);
    updateBiasShiftInline (float (drive));

    return float (o) * sagFactor;
}

PushPullStage::ClosedRead PushPullStage::closedLoopGeneralInline (double z, double p, int row, double fraction) noexcept
{
    double lowerIntegral = 0.0, upperIntegral = 0.0, drive = 0.0;

    if (p > 0.0 && p <= 8190.999999)
    {
        const ClosedPoint inside = closedInside (p, row, fraction);
        lowerIntegral = inside.lowerIntegral;
        upperIntegral = inside.upperIntegral;
        drive = inside.drive;
    }
    else
    {
        lowerIntegral = closedSecondAntiderivative (row, z);
        upperIntegral = closedSecondAntiderivative (row + 1, z);
        const double lowerDrive = double (closedValue (closedDrive, row, z));
        drive = lowerDrive + fraction * (double (closedValue (closedDrive, row + 1, z)) - lowerDrive);
    }

    // The divided difference of F2 over the step from `from` to `to`, or its limit F1 at the middle.
    const auto slopeOver = [this] (int r, double to, double from, double atTo, double atFrom) noexcept
    {
        const double step = to - from;
        return std::abs (step) > closedTolerance ? (atTo - atFrom) / step : closedAntiderivative (r, 0.5 * (to + from));
    };

    // The bias shift moves the row seldom: the last sample's reads serve again.
    if (row != previousClosedRow)
    {
        previousLowerIntegral = closedSecondAntiderivative (row, previousClosedInput);
        previousUpperIntegral = closedSecondAntiderivative (row + 1, previousClosedInput);
        previousLowerSlope = slopeOver (row, previousClosedInput, earlierClosedInput, previousLowerIntegral,
                                        closedSecondAntiderivative (row, earlierClosedInput));
        previousUpperSlope = slopeOver (row + 1, previousClosedInput, earlierClosedInput, previousUpperIntegral,
                                        closedSecondAntiderivative (row + 1, earlierClosedInput));
    }

    double lowerSlope = 0.0, upperSlope = 0.0;
    const double step = z - previousClosedInput;
    const double span = z - earlierClosedInput;
    // Both reciprocals are taken side by side as soon as the input is known: the span's no longer waits for
    // the slopes, which waited for the step's, so the output waits for one division instead of two.
    const double inverseStep = 1.0 / step;
    const double twiceInverseSpan = 2.0 / span;
    if (std::abs (step) > closedTolerance)
    {
        lowerSlope = (lowerIntegral - previousLowerIntegral) * inverseStep;
        upperSlope = (upperIntegral - previousUpperIntegral) * inverseStep;
    }
    else
    {
        lowerSlope = closedAntiderivative (row, z - 0.5 * step);
        upperSlope = closedAntiderivative (row + 1, z - 0.5 * step);
    }

    double o = 0.0;
    if (std::abs (span) > closedTolerance)
    {
        const double lower = lowerSlope - previousLowerSlope;
        const double upper = upperSlope - previousUpperSlope;
        o = (lower + fraction * (upper - lower)) * twiceInverseSpan;
    }
    else
    {
        // Back where it was two samples ago: the limit as the span closes, with the centre c
        // and its distance g from the middle input, 2 / g * (F1 (c) + (F2 (x1) - F2 (c)) / g).
        const double centre = z - 0.5 * span;
        const double gap = centre - previousClosedInput;
        double lower = 0.0, upper = 0.0;
        if (std::abs (gap) > closedTolerance)
        {
            const auto limit = [&] (int r, double atMiddle)
            {
                return 2.0 / gap
                    * (closedAntiderivative (r, centre) + (atMiddle - closedSecondAntiderivative (r, centre)) / gap);
            };
            lower = limit (row, previousLowerIntegral);
            upper = limit (row + 1, previousUpperIntegral);
        }
        else
        {
            const double middle = 0.5 * (centre + previousClosedInput);
            lower = double (closedValue (closedOutput, row, middle));
            upper = double (closedValue (closedOutput, row + 1, middle));
        }
        o = lower + fraction * (upper - lower);
    }

    keepClosedRead (z, lowerIntegral, upperIntegral, lowerSlope, upperSlope);
    previousClosedRow = row;
    return { float (o), float (drive) };
}

#if TALVIK_PUSH_PULL_FUSED
TALVIK_PUSH_PULL_FUSED_TARGET PushPullStage::ClosedRead PushPullStage::closedLoopGeneralFused (double z, double p,
                                                                                               int row,
                                                                                               double fraction) noexcept
{
    return closedLoopGeneralInline (z, p, row, fraction);
}
#else
PushPullStage::ClosedRead PushPullStage::closedLoopGeneralFused (double z, double p, int row, double fraction) noexcept
{
    return closedLoopGeneralInline (z, p, row, fraction);
}
#endif

PushPullStage::ClosedRead PushPullStage::closedLoopGeneralBaseline (double z, double p, int row,
                                                                    double fraction) noexcept
{
    return closedLoopGeneralInline (z, p, row, fraction);
}

float PushPullStage::processSample (float x) noexcept
{
#if TALVIK_PUSH_PULL_FUSED
    if (fused)
        return processSampleFused (x);
#endif
    return processSampleBaseline (x);
}

#if TALVIK_PUSH_PULL_FUSED
TALVIK_PUSH_PULL_FUSED_TARGET float PushPullStage::processSampleFused (float x) noexcept
{
    return processSampleInline (x);
}
#else
float PushPullStage::processSampleFused (float x) noexcept { return processSampleInline (x); }
#endif

float PushPullStage::processSampleBaseline (float x) noexcept { return processSampleInline (x); }

std::pair<float, float> PushPullStage::processTwoSamples (float earlier, float later) noexcept
{
#if TALVIK_PUSH_PULL_FUSED
    if (fused)
        return processTwoFused (earlier, later);
#endif
    return processTwoBaseline (earlier, later);
}

#if TALVIK_PUSH_PULL_FUSED
TALVIK_PUSH_PULL_FUSED_TARGET std::pair<float, float> PushPullStage::processTwoFused (float earlier,
                                                                                      float later) noexcept
{
    return processTwoInline (earlier, later);
}
#else
std::pair<float, float> PushPullStage::processTwoFused (float earlier, float later) noexcept
{
    return processTwoInline (earlier, later);
}
#endif

std::pair<float, float> PushPullStage::processTwoBaseline (float earlier, float later) noexcept
{
    return processTwoInline (earlier, later);
}

std::pair<float, float> PushPullStage::processTwoInline (float earlier, float later) noexcept
{
    const float first = processSampleInline (earlier);
    return { first, processSampleInline (later) };
}

bool PushPullStage::hasFusedKernels() noexcept
{
#if TALVIK_PUSH_PULL_FUSED
    // libgcc's check: the processor has both and the system saves the 256-bit registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
#else
    return false;
#endif
}

void PushPullStage::useKernels (Kernels kernels) noexcept { fused = kernels == Kernels::widest && hasFusedKernels(); }

float PushPullStage::processSampleInline (float x) noexcept
{
    // NaN becomes silence and infinities the largest allowed swing before any table read. One test of the
    // magnitude, which NaN fails as well, lets every input within the limit through as it is; the test for NaN
    // and the two bounds took their instructions on every sample.
    if (! (std::abs (x) <= inputLimitVolts)) [[unlikely]]
        x = x == x ? std::copysign (inputLimitVolts, x) : 0.0f;

    x *= driveScale;
    x = presence.process (x);
    x = resonance.process (x);

    const float sagFactor = std::max (1.0f - sagAmount * sagFollower.getCurrentValue(), minimumSagFactor);
    float y = 0.0f;

    if (inverterModelled)
        y = closedLoopOutputInline (x, sagFactor);
    else if (powerTubesModelled)
        y = tubeOutput (x, sagFactor);
    else if (feedback > 0.0f)
        y = saturateWithFeedback (x, sagFactor);
    else
        y = sagFactor * std::tanh (crossover (x) / (fullSwing * sagFactor));

    sagFollower.processSample (std::abs (y));

    // prepare made them a high- and a low-pass.
    y = transformerHighPass.processHighPass (y);
    return transformerLowPass.processLowPass (y);
}

void PushPullStage::process (std::span<float> samples) noexcept
{
    for (auto& sample : samples)
        sample = processSample (sample);
}

float PushPullStage::driveFor (float input) const noexcept
{
    if (! (input == input))
        return 0.0f;
    input = std::clamp (input, -inputLimitVolts, inputLimitVolts);

    if (inverterModelled)
    {
        float slope = 0.0f;
        return std::abs (invert (input * driveScale, slope)) / ((1.0f + feedback) * biasVolts);
    }

    return std::abs (input) * driveScale / ((1.0f + feedback) * (powerTubesModelled ? biasVolts : fullSwing));
}

} // namespace talvik::dsp::nonlinear
