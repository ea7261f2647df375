#pragma once

#include "dsp/filters/CookbookShelf.h"
#include "dsp/filters/OnePole.h"
#include "dsp/filters/TwoStepResampler.h"
#include "dsp/nonlinear/LongTailedPairDesign.h"
#include "dsp/nonlinear/LongTailedPairOperatingPoint.h"
#include "dsp/nonlinear/TriodeParameters.h"
#include "dsp/nonlinear/TriodeStageDesign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace talvik::dsp::nonlinear
{

// One common-cathode preamp stage (a triode, or a pentode wired as a voltage amplifier) at
// the oversampled rate. The grid network (source, coupling capacitor, grid leak, stopper,
// Miller capacitance, grid current) is solved per sample; the tube on its plate load is a
// static grid-to-plate table. Both nonlinear reads, the grid clamp that grid current makes of the
// node and the table, use first-order antiderivative anti-aliasing (Parker, Zavalishin and
// Le Bivic, "Reducing the aliasing of nonlinear waveshaping using continuous-time convolution",
// DAFx 2016): half a sample of latency each, one sample for the stage. A design with two
// substeps runs all of this at twice the rate between half-band filters, 4.5 samples later, and
// takes the grid clamp's mean over both steps, a quarter of a sample more.
// prepare runs on the message thread; reset, setSourceOhms and processSample on the audio
// thread, free of allocation and locks.
class GridDiodeTable;
class GridClampTable;
class UnbypassedStartTable;

class TriodeStage
{
public:
    static constexpr int plateTableSize = 1024;
    static constexpr int shapedTableSize = 4096;

    TriodeStage();

    void prepare (double rate, const TriodeStageDesign& design, const TriodeParameters& tube);
    void reset() noexcept;

    // One grid-signal sample in; the change of the plate voltage from its reference out
    // (it falls when the grid rises).
    float processSample (float gridInputVolts) noexcept;
    void process (std::span<float> samples) noexcept;

    // processSample in four parts, called in this order, for a caller that plays several stages on
    // one sample: the first step's grid solve, its plate and cathode, the second step's grid solve
    // and its plate, which returns what processSample would (a one-step stage takes its one step in
    // the first two). Played part by part across the stages, the others' parts give the processor
    // independent work beside each stage's chain of table reads and divisions.
    void beginSample (float gridInputVolts) noexcept;
    void finishFirstStep() noexcept;
    void beginSecondStep() noexcept;
    float finishSample() noexcept;

    // One sample through each of several stages that do not feed each other, in place: samples[k] into
    // stages[k], its output back in samples[k]. Played in the parts above, each part of every stage
    // before the next part of any, with the parts inlined: called one by one, each part saved and
    // restored the registers it used. Each part runs from the last stage to the first: a chain that
    // plays its stages on successive samples makes the later stages' inputs first, and the earlier
    // ones, made last, are waited for last (same-run pairs, four and five stages: 2 to 7 % faster than
    // from the first stage up).
    // Inline, so that a pass reaches the build that plays it in one call: through an out-of-line wrapper it
    // took two, each saving and restoring registers, on every pass of every sample.
    static void processEach (std::span<TriodeStage> stages, std::span<float> samples) noexcept
    {
        const std::size_t count = std::min (stages.size(), samples.size());
        if (count > 0 && stages.front().fused)
            processEachFused (stages.data(), samples.data(), count);
        else
            processEachBaseline (stages.data(), samples.data(), count);
    }

    // Whether the first stage takes one step a sample and every later one two, as a preamp's chain is built
    // (a first grid too small for grid current, the later ones driven into it). Any thread.
    static bool leadsWithOneStep (std::span<const TriodeStage> stages) noexcept;
    // Whether no stage's plate has a cathode shelf or a plate bypass. Any thread.
    static bool hasPlainPlates (std::span<const TriodeStage> stages) noexcept;
    // processEach for stages that lead with one step, as leadsWithOneStep tells (and for any run of them that
    // starts at the first). Three to five of them, where they play their AVX2 build, play one of their own in
    // which each part of each stage is laid out in turn and knows its steps: the loops' counting and the parts'
    // tests of the stage's steps cost about 20 instructions a stage-sample (california-mark ch2 chord at
    // Standard, five stages: 4,540 -> 4,333 instructions an input sample, bit for bit). Where hasPlainPlates
    // tells so (nearly every chain), the build tests no stage's plate for a shelf or a bypass: two tests a step
    // (the same row: 4,333 -> 4,263). Others play as processEach.
    static void processEachLeadingWithOneStep (std::span<TriodeStage> stages, std::span<float> samples,
                                               bool plainPlates) noexcept
    {
        const std::size_t count = std::min (stages.size(), samples.size());
        if (const auto build = leadingWithOneStepBuild (stages.first (count), plainPlates))
            build (stages.data(), samples.data());
        else
            processEach (stages, samples);
    }

    // The build processEachLeadingWithOneStep plays for these stages (all of them, one sample each, in place), or
    // null where it plays processEach. The builds solve the first stage's grid as a chain's first grid is built (no
    // coupling capacitor in front of it, a cathode apart from it): its steps test neither, some twenty instructions
    // an input sample; a chain whose first grid is not such plays processEach. A caller that plays many passes over
    // the same stages takes it once and calls it straight: chosen on every pass, the choice cost some ten
    // instructions a pass. Out of line: inline, with the choice among the plain plates' builds in it, it moved the
    // registers of the renderer's passes played sample by sample (every two-stage row at Standard, classic and coupled:
    // 3 instructions an input sample more). Any thread.
    using PassBuild = void (*) (TriodeStage*, float*) noexcept;
    static PassBuild leadingWithOneStepBuild (std::span<const TriodeStage> stages, bool plainPlates) noexcept;

    // Which build of the per-sample work plays the stage: the widest this processor has (AVX2 with fused
    // multiply-adds), or that of plain x86-64 (SSE2). They agree to rounding and the Newton tolerance; the
    // choice is a matter of speed, and for tests that check each. processEach plays every stage with the
    // first stage's choice. Message thread, before the stage plays.
    enum class Kernels
    {
        widest,
        baseline
    };
    static bool hasFusedKernels() noexcept;
    void useKernels (Kernels kernels) noexcept;

    // A source's resistance, and a table of the grid node's answer built on the message thread for a source the
    // stage may be set to (a gain pot's wiper at rest, which the per-block source follows): the node reads it
    // while its resistance is the one the table was built for, its own table while that one is, and solves by
    // Newton otherwise; where the cathode follows the grid, the same for the start of its solve. The caller
    // keeps the tables alive until it next sets the source.
    void setSourceOhms (double ohms, const GridClampTable* restingTable = nullptr,
                        const UnbypassedStartTable* restingStart = nullptr) noexcept;
    // The grid node's resistance with a source of this resistance, as setSourceOhms takes it, to the bit: a table
    // for a resting source is built for it. Any thread (it reads only what prepare set).
    double nodeOhmsFor (double ohms) const noexcept;
    // Where the cathode follows the grid, the start of its solve for a node of this resistance (null
    // elsewhere, or if the solve does not settle). Message thread: it builds.
    std::shared_ptr<const UnbypassedStartTable> buildStartTable (double nodeOhms) const;
    // Whether the stage's grid is as a chain's first is built: no coupling capacitor in front of it, and a cathode
    // apart from it. Any thread.
    bool isFirstGrid() const noexcept { return ! hasCoupling && ! cathodeFollowsGrid; }
    // Whether the grid node is answered from a table when one matches: not where the cathode follows the grid,
    // which is solved with it.
    bool readsClampTables() const noexcept { return ! cathodeFollowsGrid; }
    // Whether the node is read from a table at the present source, or, where the cathode follows the grid,
    // its solve starts from one.
    bool answersGridFromTable() const noexcept { return clampRead != nullptr || startRead != nullptr; }

    double getOutputOhms() const noexcept { return plateResistor; }
    double getQuiescentPlateVolts() const noexcept { return quiescentPlateVolts; }
    double getQuiescentScreenVolts() const noexcept { return quiescentScreenVolts; }
    double getQuiescentCathodeVolts() const noexcept { return quiescentCathodeVolts; }
    double getCutoffGridVolts() const noexcept { return cutoffGridVolts; }
    float getLastGridVolts() const noexcept { return float (gridVolts); }
    double getMillerHz() const noexcept;
    double getSmallSignalGain() const noexcept { return smallSignalGainValue; }
    int getSubsteps() const noexcept { return substeps; }

    // What a grid swing can do to the stage, for choosing its substeps at build: the grid voltage at
    // which grid current sets in at idle, the steepest slope of the grid-to-plate transfer and the
    // span between its lowest and highest plate voltage.
    double getGridCurrentOnsetVolts() const noexcept { return quiescentCathodeVolts + gridCurrentOnsetVolts; }
    double getLargestGain() const noexcept { return largestGainValue; }
    double getOutputSpanVolts() const noexcept { return outputSpanVolts; }

    // Koren's triode law (N. Koren, "Improved VT models for SPICE simulations", 1996).
    static double plateCurrent (double gridCathodeVolts, double plateCathodeVolts,
                                const TriodeParameters& tube) noexcept;
    // A soft-knee 3/2-power grid diode starting about half a volt below the cathode.
    static double gridCurrent (double gridCathodeVolts, double& slope) noexcept;

    static double solvePlateVolts (double gridVolts, double cathodeVolts, const TriodeStageDesign& design,
                                   const TriodeParameters& tube, double screenVolts);
    static double solveCathodeVolts (double gridVolts, const TriodeStageDesign& design, const TriodeParameters& tube,
                                     double screenVolts);
    static double solveScreenVolts (const TriodeStageDesign& design, const TriodeParameters& tube);
    static double smallSignalGain (const TriodeStageDesign& design, const TriodeParameters& tube, bool cathodeHeld,
                                   double screenVolts);

    static LongTailedPairOperatingPoint longTailedPair (const LongTailedPairDesign& design,
                                                        const TriodeParameters& tube);

    void buildTable (const TriodeStageDesign& design, const TriodeParameters& tube);
    void buildShapedTable();

    float plateVoltsFor (float gridVolts) const noexcept;
    float shapedValue (double x) const noexcept;
    // Inline: the stage's every step reads it.
    double shapedAntiderivative (double x) const noexcept
    {
        const double p = (x - shapedStart) * shapedInverseStep;

        // The position is positive exactly where the drive lies above the table's start (the difference of two
        // doubles is positive exactly where the first is larger, and far from the smallest double, a product
        // with the positive inverse step keeps it so): tested on the drive, the test needs no zero formed and
        // waits for no product.
        if (! (x > shapedStart))
            return double (shaped.front().value) * (x - shapedStart);

        // The cell is taken before the test of the table's end, which then compares it with the last cell in one
        // integer comparison, where a comparison of the position first loaded its bound as a double. A position
        // at or past the end has a cell at or past the last; a position stays far inside the 64-bit range (the
        // stage's inputs are held to 1e5 V).
        const auto i = std::int64_t (p);
        if (i >= std::int64_t (shapedTableSize - 1))
        {
            const double end = shapedStart + double (shapedTableSize - 1) * shapedStep;
            return shaped.back().integral + double (shaped.back().value) * (x - end);
        }

        // The cell's own fraction, as p less the cell taken as a double gives it to the bit (the position is
        // positive): one rounding instruction where that took a conversion and the clearing of its register.
        const double fraction = p - std::trunc (p);
        const auto& point = shaped[std::size_t (i)];
        // d v + d² / 2 · (vn − vi) / step over d = fraction · step, with the step taken into the point.
        return point.integral + fraction * (point.stepValue + fraction * point.stepHalfRise);
    }

private:
    // The grid diode's soft knee lies half a volt below the cathode: there it passes about 8 uA, a
    // volt below 1 nA.
    static constexpr double gridCurrentOnsetVolts = -0.5;

    // What a build knows of a stage's grid: nothing (it reads the cathode's kind), that it is a chain's first (no
    // coupling capacitor in front of it, a cathode apart from it), or that its cathode follows it or stands apart.
    enum class Grid
    {
        any,
        first,
        followed,
        apart
    };
    // A later stage k's grid in a build told the set of later stages whose cathode follows the grid (a bit a stage;
    // below zero, none told).
    template <int followers>
    static constexpr Grid laterGrid (std::size_t k) noexcept
    {
        return followers < 0 ? Grid::any : ((followers >> k) & 1) != 0 ? Grid::followed : Grid::apart;
    }
    // A step in two parts: the grid node's solve, then the tube it drives and the cathode. Inlined
    // into the parts of a sample: out of line, each call saved and restored every register it uses.
    // Told the grid is a chain's first, it neither tests the cathode's kind nor carries the capacitor's voltage,
    // which stays exactly zero; told the cathode's kind, it tests it not, and where the cathode follows the grid
    // the plate takes the step's current as the sign that the solve holds the cathode, where the solve kept a flag
    // of it for the plate to load and test (every later step of a chain of three to five stages).
    template <Grid grid = Grid::any>
    [[gnu::always_inline]] inline void solveGrid (double gridInputVolts) noexcept;
    // The parts' bodies, which the public parts and processEach share; given the stage's steps a sample (1 or 2),
    // they take them as known rather than read them, told the plate has neither a cathode shelf nor a plate
    // bypass, they test for neither, and told the grid is a chain's first, they solve it as such.
    template <int knownSteps = 0, Grid grid = Grid::any>
    [[gnu::always_inline]] inline void beginSampleInline (float gridInputVolts) noexcept;
    template <int knownSteps = 0, bool plainPlate = false, Grid grid = Grid::any>
    [[gnu::always_inline]] inline void finishFirstStepInline() noexcept;
    template <int knownSteps = 0, Grid grid = Grid::any>
    [[gnu::always_inline]] inline void beginSecondStepInline() noexcept;
    template <int knownSteps = 0, bool plainPlate = false, Grid grid = Grid::any>
    [[gnu::always_inline]] inline float finishSampleInline() noexcept;
    template <int knownSteps = 0, bool plainPlate = false, Grid grid = Grid::any>
    [[gnu::always_inline]] inline float drivePlate() noexcept;
    // The bodies of processSample and processEach, which each builds for plain x86-64 and, where the
    // processor has them, for AVX2 with fused multiply-adds.
    [[gnu::always_inline]] inline float processSampleInline (float gridInputVolts) noexcept;
    [[gnu::always_inline]] static inline void processEachInline (TriodeStage* stage, float* sample,
                                                                 std::size_t count) noexcept;
    // processEachInline built for AVX2 with fused multiply-adds (where this build and the processor have them;
    // else the plain build), and for plain x86-64.
    static void processEachFused (TriodeStage* stage, float* sample, std::size_t count) noexcept;
    // processEachLeadingWithOneStep's builds for three, four and five stages, each part of each stage laid out in
    // turn, AVX2 with fused multiply-adds (where this build and the processor have them; else the plain build).
    // One function for all three gave the smaller chains the registers of five (american-650 at Standard, three
    // stages: 2,839 instructions an input sample, against 2,762 with a function each).
    static void processEachLedFused3 (TriodeStage* stage, float* sample) noexcept;
    static void processEachLedFused4 (TriodeStage* stage, float* sample) noexcept;
    static void processEachLedFused5 (TriodeStage* stage, float* sample) noexcept;
    // The builds for plain plates know as well which later stages' cathodes follow their grids (followers, a bit a
    // stage): a build for each set, which plainLeadingBuild chooses, where every later step tested the cathode's kind
    // and a stage whose cathode follows kept a flag of the held cathode for its plate (at Standard, classic, an input
    // sample: british-rocker hot 2,312 -> 2,265, british-800 hot 2,369 -> 2,328, california-mark ch2 chord 3,729 ->
    // 3,660; bit for bit). Twenty-eight builds of 8 to 21 KB where there were three.
    template <std::size_t count, int followers>
    static void processEachLedPlainFused (TriodeStage* stage, float* sample) noexcept;
    static PassBuild plainLeadingBuild (std::span<const TriodeStage> stages) noexcept;
    template <std::size_t count, bool plainPlates, int followers = -1>
    [[gnu::always_inline]] static inline void processEachLedInline (TriodeStage* stage, float* sample) noexcept;
    static void processEachBaseline (TriodeStage* stage, float* sample, std::size_t count) noexcept;
    // The unbypassed node's solution at this drive by Newton from (vg, p), settled to rounding, for the start
    // table; false if it does not settle.
    bool settleWithCathode (double drive, double conductance, double& vg, double& p) const noexcept;
    // The grid solve of a stage whose cathode follows the grid, inlined as the rest of a step is: out of
    // line, every call spilled the parts' registers and passed its four results through memory.
    [[gnu::always_inline]] inline void solveWithCathode (double drive, double linearRoot, double& vg, double& ig,
                                                         double& igSlope, double& igIntegral) noexcept;
    // The grid node's answer where a solve gives it: the grid, its current, the current's slope and antiderivative.
    struct GridAnswer
    {
        double grid = 0.0;
        double amps = 0.0;
        double slope = 0.0;
        double integral = 0.0;
    };
    // The Newton solve of a node read from no table, and the joint solve where the cathode follows the grid and the
    // step from the start table does not stand: out of line, in the build of the caller's kernels. Inlined, the steps
    // that take neither (nearly all of them) kept their values in memory around the solves' registers.
    [[gnu::always_inline]] inline GridAnswer solveNodeByNewton (double drive, double linearRoot) noexcept;
    [[gnu::always_inline]] inline GridAnswer solveNodeByNewtonInline (double drive, double linearRoot) noexcept;
    [[gnu::noinline]] GridAnswer solveNodeByNewtonFused (double drive, double linearRoot) noexcept;
    [[gnu::noinline]] GridAnswer solveNodeByNewtonBaseline (double drive, double linearRoot) noexcept;
    [[gnu::always_inline]] inline GridAnswer solveJointly (double drive, double linearRoot) noexcept;
    [[gnu::always_inline]] inline GridAnswer solveJointlyInline (double drive, double linearRoot) noexcept;
    [[gnu::noinline]] GridAnswer solveJointlyFused (double drive, double linearRoot) noexcept;
    [[gnu::noinline]] GridAnswer solveJointlyBaseline (double drive, double linearRoot) noexcept;
    // The shaped transfer and its slope (per volt) at x, as shapedValue interpolates it, in double.
    double shapedPoint (double x, double& slope) const noexcept
    {
        const double p = (x - shapedStart) * shapedInverseStep;

        slope = 0.0;
        // The start, the cell and its fraction are taken as in shapedAntiderivative.
        if (! (x > shapedStart))
            return double (shaped.front().value);

        const auto i = std::int64_t (p);
        if (i >= std::int64_t (shapedTableSize - 1))
            return double (shaped.back().value);

        const auto& point = shaped[std::size_t (i)];
        const double rise = 2.0 * point.halfRise;
        slope = rise * shapedInverseStep;
        return point.value + rise * (p - std::trunc (p));
    }

    const GridDiodeTable* gridDiodeTable = nullptr; // the grid law the per-sample solve reads
    // The grid node's answer for the source it was prepared with, where the cathode does not follow the
    // grid; a source that moves (a gain pot's wiper) leaves it unused, and the node is solved by Newton.
    std::shared_ptr<const GridClampTable> clampTable;
    // The table the node reads, built for its present conductance (clampTable's, or one offered for a resting
    // source), or null: the Newton solve.
    const GridClampTable* clampRead = nullptr;
    // Its span of the node's open-circuit grid to cathode, held here so that the step tests it without
    // reaching through the pointer; with no table the end lies below every drive and the node is solved.
    double clampReadStart = 0.0;
    double clampReadEnd = -std::numeric_limits<double>::infinity();
    // Where the cathode follows the grid, the start of its solve for the source it was prepared with, and the
    // one read while the node's conductance is that one's (else null: the last step's tangent).
    std::shared_ptr<const UnbypassedStartTable> startTable;
    const UnbypassedStartTable* startRead = nullptr;
    // Its span of linear roots, held here as the clamp table's is; with no table the end lies below every root.
    double startReadStart = 0.0;
    double startReadEnd = -std::numeric_limits<double>::infinity();
    bool fused = false; // the per-sample work runs its AVX2 build with fused multiply-adds
    double rate = 48000.0;
    double sourceOhms = 1.0;
    double gridLeakOhms = 1.0e6;
    double gridStopperOhms = 0.0;

    bool hasCoupling = false;
    double couplingFarads = 0.0;
    double couplingConductance = 0.0;
    double couplingVolts = 0.0; // the coupling capacitor's trapezoidal history, in volts
    double couplingFromInput = 0.0;
    double couplingFromGrid = 0.0;
    double couplingOhms = 0.0;
    double seriesOhms = 1.0;
    double seriesConductance = 1.0;
    double dividerRatio = 1.0;
    double theveninOhms = 1.0;
    double sourceConductance = 1.0;
    double nodeConductance = 1.0;
    double nodeOhms = 1.0;

    double millerFarads = 0.0;
    double millerConductance = 0.0;
    double millerHistory = 0.0;
    double millerHistoryGain = 0.0; // twice the conductance: the history's step takes one product
    // The last sample's grid to cathode, grid current and its slope, and cathode; while the diode conducted, the
    // grid clamp's input and antiderivative there (see drivePlate).
    double previousGridCathode = 0.0;
    double previousGridAmps = 0.0;
    double previousGridSlope = 0.0;
    double previousClampInput = 0.0;
    double previousClampIntegral = 0.0;
    double previousCathodeVolts = 0.0;
    double gridVolts = 0.0;

    double quiescentCathodeVolts = 0.0;
    double cathodeVolts = 0.0;
    bool dynamicCathode = false;
    bool cathodeFollowsGrid = false; // unbypassed: the cathode is solved with the grid
    // Where it follows the grid, set by a step's grid solve while the diode conducts: the plate then leaves the
    // cathode the solve gave it. Never set elsewhere, so that the plate tests one flag, not the kind and the current.
    // A build told the kind neither sets nor reads it (the plate of such a stage tests the current itself): each
    // step's solve and plate are played by one build.
    bool cathodeHeldBySolve = false;
    double cathodeFactor = 0.0;
    double cathodeResistor = 1500.0;
    double cathodeKeep = 1.0;
    double cathodeChargeOhms = 0.0;
    double cathodePlatePull = 0.0;
    // What the tube's drive takes of the cathode: half the sum of its last two values and nothing else, or
    // (a dynamic cathode) nothing of them and the quiescent cathode.
    double cathodeMeanShare = 0.5;
    double cathodeReference = 0.0;
    double plateResistor = 100000.0;
    double plateConductance = 1.0e-5;
    double supplyVolts = 300.0;

    double quiescentPlateVolts = 0.0;
    double quiescentScreenVolts = 0.0;
    double cutoffGridVolts = 0.0;
    double smallSignalGainValue = 0.0;
    double largestGainValue = 0.0;
    double outputSpanVolts = 0.0;

    std::vector<float> plateTable;
    float plateStart = 0.0f;
    float plateStep = 1.0f;
    float referencePlateVolts = 0.0f;
    double plateHeadroomVolts = 0.0; // the supply less the reference plate voltage

    // The shaped transfer at each grid point (a float's value, held as a double), half its rise to the next
    // point and its antiderivative from the table's start: one read serves a step. The rise is the difference
    // of the two float values taken in double, as the reads took it, and halved exactly: stored rather than
    // formed at each read, it saves two conversions, a difference and a halving a step, to the bit.
    // The antiderivative's read takes the value and the half rise times the step from the point, formed at
    // prepare: two products fewer a step. Each is rounded once, and the read's sum rounds twice where it
    // rounded three times, so it stays within a few ulps of the antiderivative's value, as it was; the
    // quotient over the drive's run (at least 1e-5 V) moves by those ulps over the run, the rounding it
    // already carries (some 1e-12 V^2 / 1e-5 V = 1e-7 V at a few thousand V^2, the Newton solve's own
    // tolerance).
    struct ShapedPoint
    {
        double integral = 0.0;
        double stepValue = 0.0;
        double stepHalfRise = 0.0;
        double value = 0.0;
        double halfRise = 0.0;
    };
    std::vector<ShapedPoint> shaped;
    double shapedStart = 0.0;
    double shapedStep = 1.0;
    double shapedInverseStep = 1.0;
    double largestPlateCathodeVolts = 0.0; // what the largest plate current lifts the cathode resistor by
    double plateKink = 0.0; // the largest change of the shaped transfer's slope from one cell to the next
    // Where the cathode follows the grid, the largest grid move and diode step of the single Newton step from the
    // start table that stands without the joint solve (0 where none does).
    double settledGridStep = 0.0;
    double settledDiodeStep = 0.0;

    double previousStepDrive = 0.0; // a two-step stage's last step's drive of the tube
    double previousInput = 0.0;
    double previousIntegral = 0.0;

    float followerLimit = 0.0f;
    float followerKnee = 1.0f;

    bool shelfOn = false;
    filters::CookbookShelf cathodeShelf;

    bool plateBypassOn = false;
    filters::OnePole plateLowPass;

    int substeps = 1;
    filters::TwoStepResampler resampler;
    double laterStepInput = 0.0; // between beginSample and finishSample: the second step's input
    // and the first step's output, as the plate gives it: a one-step stage hands it on unconverted
    float firstStepOutput = 0.0f;
    // A step's solved grid current and, where it conducts, the grid clamp's input and antiderivative, from its
    // grid solve to its plate (its slope goes straight to previousGridSlope, which only the next solve reads).
    double stepAmps = 0.0;
    double stepClampInput = 0.0;
    double stepClampIntegral = 0.0;
    // The clamp's input and antiderivative at a solved point, in closed form (see drivePlate).
    [[gnu::always_inline]] inline void closeClamp (double vg, double ig, double igIntegral) noexcept;
};

} // namespace talvik::dsp::nonlinear
