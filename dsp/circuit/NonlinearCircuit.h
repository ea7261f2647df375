#pragma once

#include "dsp/circuit/ActiveBlockGather.h"
#include "dsp/circuit/BorderedChain.h"
#include "dsp/circuit/DiodePairLanes.h"
#include "dsp/circuit/JfetLanes.h"
#include "dsp/circuit/LinearProduct.h"
#include "dsp/circuit/OtaLanes.h"
#include "dsp/circuit/PhotocellFollower.h"
#include "dsp/circuit/PointSolveBudget.h"
#include "dsp/circuit/RootProofWalk.h"
#include "dsp/circuit/StageLanes.h"
#include "dsp/circuit/StartTable.h"
#include "dsp/circuit/SwitchStarts.h"
#include "dsp/circuit/SwitchTable.h"
#include "dsp/circuit/TransistorLanes.h"
#include "dsp/circuit/UnequalPairBands.h"
#include "dsp/circuit/WideFactorisation.h"
#include "dsp/circuit/WideResidual.h"
#include "dsp/circuit/WideSubstitution.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::circuit
{

// Device model records as a netlist gives them; the defaults are those a netlist gets for a missing field.
struct DiodeModel
{
    double is = 2.52e-9;
    double emission = 1.752;
};

struct TransistorModel
{
    bool pnp = false;
    double is = 1e-14;
    double betaF = 100.0;
    double betaR = 2.0;
    double emission = 1.0;
    double leakage = 0.0;
};

struct OpAmpModel
{
    double gain = 100000.0;
    bool limitToRails = false;
    double railHigh = 9.0;
    double railLow = 0.0;
    double bandwidthHz = 0.0;
    double slewRate = 0.0;
};

struct JfetModel
{
    bool pChannel = false;
    double pinchOff = -3.0;
    double idss = 0.005;
    double lambda = 0.0;
    double gateSaturation = 1e-14;
};

struct PhotocellModel
{
    int source = 0;
    double onTime = 0.0025;
    double offTime = 0.01;
    double darkOhms = 1e7;
    std::vector<std::pair<double, double>> curve; // (LED current in amperes, resistance in ohms)
};

// The segment of a photocell's curve (index of its lower point) that its light last fell on, and the segment's
// log-log slope: the light moves slowly, and the logarithms of a segment's end points cost a photocell most of
// its update. No segment yet: the index is out of range.
struct PhotocellSegment
{
    std::size_t index = (std::size_t)-1;
    double exponent = 0.0;
};

struct OtaModel
{
    double biasIs = 5.9e-16;
    double biasEmission = 1.0;
    bool limitToRails = false;
    double railHigh = 7.5;
    double railLow = 0.6;
    bool externalBias = false;
    double cellOhms = 0.0;
    double cellAmps = 1.4e-4;
};

/** Solves a stomp-box netlist sample by sample.

    The linear part is reduced once per control change to coefficient tables (modified nodal analysis with
    trapezoidal companion models), so that each sample only has to find the currents of the nonlinear
    device ports. Ports that influence each other are solved together as groups by damped Newton
    iterations with SPICE-style junction limiting; groups are solved upstream first.

    One thread at a time: build and reset wherever the owner builds it, then run processSample,
    setControls, setExternalBias, reset and restore on the audio thread. Nothing allocates after prepare,
    which sizes the tables to the circuit: a pedal family builds many circuits, and capacity for the largest
    netlist in each of them made building a family's engine cost mostly fresh memory.
*/
struct HeldPorts;

class NonlinearCircuit
{
public:
    using DiodeModel = circuit::DiodeModel;
    using TransistorModel = circuit::TransistorModel;
    using OpAmpModel = circuit::OpAmpModel;
    using JfetModel = circuit::JfetModel;
    using PhotocellModel = circuit::PhotocellModel;
    using OtaModel = circuit::OtaModel;

    static constexpr int maxNodes = 64;
    static constexpr int maxReactive = 16;
    static constexpr int maxSources = 12;
    static constexpr int maxInputs = 3;
    static constexpr int maxPorts = 32;
    static constexpr int maxDevices = 32;
    static constexpr int maxControls = 6;
    static constexpr int maxUnknowns = maxNodes - 1 + maxSources;
    static constexpr int maxColumns = 4 + maxReactive + maxPorts;

    static constexpr double thermalVoltage = 0.025852;

    enum class ElementKind
    {
        resistor,
        capacitor,
        inductor,
        pot,
        variableResistor,
        input,
        supply,
        diode,
        bjt,
        jfet,
        opamp,
        opampStage,
        unitSource,
        railLimiter,
        photoresistor,
        ota
    };

    enum class Taper
    {
        linear,
        audio,
        reverseAudio,
        toggle
    };

    enum class DeviceType
    {
        diode,
        diodePair,
        // Two anti-parallel diodes of unequal models: the junction fields are the forward diode's, the reverse ones
        // the other's.
        unequalPair,
        bjt,
        jfet,
        opampStage,
        railLimiter,
        photocell,
        ota
    };

    struct Element
    {
        ElementKind kind = ElementKind::resistor;
        int a = 0, b = 0, c = 0, d = 0;
        double value = 0.0;
        int control = -1;
        Taper taper = Taper::linear;
        int model = 0;
        double secondValue = 0.0;
    };

    struct InitialValue
    {
        int element = -1;
        double value = 0.0;
    };

    struct Topology
    {
        int nodes = 2;
        int output = 1;
        int probe = -1;
        std::vector<Element> elements;
        std::vector<DiodeModel> diodes;
        std::vector<TransistorModel> transistors;
        std::vector<OpAmpModel> opAmps;
        std::vector<JfetModel> jfets;
        std::vector<PhotocellModel> photocells;
        std::vector<OtaModel> otas;
        std::vector<InitialValue> initialValues;
    };

    struct Port
    {
        int voltagePlus = 0;
        int voltageMinus = 0;
        int currentInto = 0;
        int currentOutOf = 0;
    };

    struct Device
    {
        DeviceType type = DeviceType::diode;
        int width = 1;
        int firstPort = 0;
        double polarity = 1.0;
        double saturationCurrent = 0.0;
        double inverseThermalVolts = 0.0;
        double forwardFactor = 1.0;
        double reverseFactor = 1.0;
        double leakage = 0.0;
        double thermalVolts = 0.0;
        double criticalVolts = 0.0;
        double threshold = 0.0;
        double beta = 0.0;
        double lambda = 0.0;
        double limit = 0.0;
        double highRail = 0.0;
        // A rail clamp's volts that hold it off, from heldOffLow to heldOffHigh (laws::setRailClampHeldOffRange).
        double heldOffLow = 0.0, heldOffHigh = 0.0;
        // An op-amp stage's beta / limit, its tanh's argument per volt.
        double stageScale = 0.0;
        int photocellModel = -1;
        int ledPort = -1;
        double lightState = 0.0;
        double conductance = 0.0;
        // A photocell's share of the way to its LED's light per sample, rising and falling, at
        // photocellStepSeconds; and the segment of its curve last used.
        double lightRise = 0.0;
        double lightFall = 0.0;
        PhotocellSegment lightSegment;
        bool externalBias = false;
        double biasCurrent = 0.0;
        double linearGain = 0.0;
        // An unequal pair's reverse diode.
        double reverseSaturationCurrent = 0.0;
        double reverseInverseThermalVolts = 0.0;
        double reverseThermalVolts = 0.0;
        double reverseCriticalVolts = 0.0;
    };

    struct Snapshot
    {
        std::array<double, maxReactive> history {};
        std::array<double, maxPorts> portVolts {};
        std::array<double, maxPorts> portVoltsAtStart {};
        std::array<double, maxPorts> portVoltsBeforeStart {};
        std::array<double, maxPorts> portCurrents {};
        std::array<double, maxDevices> lightStates {};
        bool lastConverged = false;
        bool dampedNext = false, dampedAfterNext = false;
        std::array<double, maxPorts> portLoopGain {};
        std::array<double, maxReactive> previousAcross {}, acrossBefore {};
        std::array<double, 3> previousInputs {};
        double previousSupply = 1.0;
        // The one- and two-port solves' last solutions and slopes (see junctionVolts).
        std::array<double, maxPorts> junctionVolts {}, junctionCurrents {};
        std::array<std::array<double, 3>, maxPorts> junctionSlopes {};
    };

    struct GroupSolver
    {
        std::array<int, maxPorts> pivotRows {};
        // A group of columnsFrom ports or more: each active row's place in the residual once the pivots' swaps are
        // taken, so that its substitution reads the residual in the pivots' order.
        std::array<int, maxPorts> pivotedPlaces {};
        std::array<int, maxPorts> activePorts {};
        std::array<int, maxPorts> passivePorts {};
        int activeCount = 0;
        int passiveCount = 0;
        // The passive rows left where the active columns were built below the block (placeActiveColumns): row `row`'s
        // entry for active port s at s n + activeCount + row of the factors, instead of in the group's passive rows.
        bool passiveRowsInBlock = false;
        // A wide group's passive ports whose rows are zero at every active port, listed last, and the kernel that
        // solves on its factors (WideSubstitution), both found at its factorisation.
        int freeCount = 0;
        WideSubstitution::Kernel wideKernel = nullptr;
        // Its step's columns' kernel where it took the dense factors (WideSubstitution::buildColumns, the columns in
        // groupStepColumns); null where it solves by the substitution.
        WideSubstitution::ColumnsKernel columnsKernel = nullptr;
        // A wide group's block that fits a chain (a phaser's stages) takes those factors and their kernel instead
        // (BorderedChain); null where it took the dense ones.
        BorderedChain::Kernel chainKernel = nullptr;
        BorderedChain::Factors chain;
        // The places and passive rows its kernel reads, as they stood at the factorisation, which no solve on its
        // factors changes: written once there, where every solve (three or four a phaser's sample) wrote them again.
        WideSubstitution::Factors chainSolve;
        // The active ports' places (a bit each) that the last fit was tested for, and its lead: the active set
        // changes on few factorisations, and the test cost a phaser 160 instructions each. None after buildGroups.
        std::uint32_t chainPlaces = 0;
        int chainLead = 0;
        bool factored = false;
        // The group has photocells (buildTransistorLanes): a wide one keeps their conductances at each factorisation.
        bool cells = false;
        int chordHold = 0;
        // A wide group's drives as solveWideGroup last found them, in the split solve `drivesSolve`, and the outside
        // currents they were found at (in the order of the group's merged terms): solveSplitGroups's check takes
        // them while those currents have not moved, the same drives to the bit.
        std::array<double, maxPorts> keptDrives {};
        std::array<double, maxPorts> keptCurrents {};
        std::uint64_t drivesSolve = 0;
        // Whether its last solve, at those drives, succeeded: a solved group's ports keep the drives they were solved
        // at (portDrive).
        bool solvedAtKeptDrives = false;
        // Fallback chains left that try the start from zero first: that start won the group's last chain.
        int zeroStartFirst = 0;

        // What the kernels of a group of 3 to 6 ports read of each port (NonlinearCircuitSmallNewton.cpp): found
        // on the group's first solve, and again only when its ports or its place in the coupling tables change.
        struct SmallPort
        {
            int port = 0;
            int first = 0; // the device's first port
            int local = 0; // the port's place in its device
            int width = 1; // the device's ports
            int rows = 0; // the device's first coupling row, from the group's block
            int device = 0;
            bool junction = false; // its steps limited as a junction's (laws::limitsAsJunction)
            double tolerance = 0.0;
            double residualTolerance = 0.0;
        };
        std::array<SmallPort, 6> smallPorts {};
        int smallPortCount = 0;
        int smallPortOffset = -1;
        // A group of transistors' base-emitter block, inverted at its last Newton step, and its collectors' rows of
        // C G there, for its chord steps; kept for the companion rule they were found under (-1: none), and the
        // collectors that joined the block there (a bit each; where any did, the factors are collectorBlockFactors').
        std::array<double, 9> forwardActiveInverse {}, forwardActivePassive {};
        int forwardActiveRule = -1;
        int forwardActiveCollectors = 0;
        // Each of its ports' device's polarity, critical volts and twice its n Vt, by place (findCollectorBounds): the
        // forward-active solve tests its Newton steps against pnjlim's bounds several ports to an instruction.
        std::array<double, 6> limitPolarity {}, limitCritical {}, limitTwiceThermal {};
    };

    using PortArray = std::array<double, maxPorts>;
    using DerivativeRows = std::array<std::array<double, 3>, maxPorts>;

    NonlinearCircuit();
    // Its start tables hold the address of its point-solve budget.
    NonlinearCircuit (const NonlinearCircuit&) = delete;
    NonlinearCircuit& operator= (const NonlinearCircuit&) = delete;

    // Building (owner's thread).
    void prepare (double newSampleRate, Topology newTopology);
    // As prepare, at these control positions (0.5 for those not given) and without the operating point,
    // for an owner that sets its inputs and resets before the circuit plays: until that reset it plays
    // silence.
    void prepare (double newSampleRate, Topology newTopology, std::span<const float> controlValues);

    // What buildGroups, the proofs of one root and buildLinearStep work in, some 60 KB: a knob's turn rebuilds them on
    // the audio thread, whose stack would reach that deep there for the first time after a block at rest, and take a
    // page fault for every 4 KB of it (the four-pedal rig's drive, ten in its first turned block).
    struct GroupBuildWork
    {
        using Links = std::array<std::array<bool, maxDevices>, maxDevices>;
        Links depends, direct, whole, cut, strong;
        std::array<std::array<double, maxDevices>, maxDevices> linkGain;
        RootProofWalk::Minors minors;
        RootProofWalk walk;
        std::array<double, maxPorts * maxPorts> closedLoop;
    };
    // Working memory of the rebuilds (at prepare and reset, when a control changes and when a sample regroups): the
    // network solves' matrix and right-hand sides, and the groups' build work. No call leaves anything in it for a
    // later one, so circuits that one thread runs in turn, as a pedal's, may share one (a circuit alone makes its own);
    // each prepare grows it to fit.
    struct Scratch
    {
        std::vector<double> network;
        GroupBuildWork groupBuild;
    };
    void prepare (double newSampleRate, Topology newTopology, std::span<const float> controlValues,
                  std::shared_ptr<Scratch> sharedScratch);

    // Running (one thread at a time; the audio thread once built).
    void setControls (std::span<const float> values);
    // Inline: a compander's detector sets it every sample.
    void setExternalBias (int index, double amps)
    {
        if (index < 0 || index >= externalBiasCount)
            return;
        devices[(size_t)externalBiasDevices[(size_t)index]].biasCurrent = amps > 0.0 ? amps : 0.0;
    }
    // Every externally biased device at one current, where one detector biases them all (a compander's, every sample):
    // the clamp taken once and no index checked against the count.
    void setExternalBiases (double amps)
    {
        const double held = amps > 0.0 ? amps : 0.0;
        for (int k = 0; k < externalBiasCount; ++k)
            devices[(size_t)externalBiasDevices[(size_t)k]].biasCurrent = held;
    }
    void reset();
    void reset (std::span<const double> levels);
    // Inline, so that a netlist with no linear step pays one test for it where it is called.
    double processSample (std::span<const double> inputs)
    {
        if (linearStepReady)
            return processLinearFirst (inputs);
        if (tabledSamplePlan)
            return solveTabledSample (inputs);
        return routedSampleReady ? solveRoutedSample (inputs) : solveSample (inputs, false);
    }
    // As processSample, for a count of inputs known where it is called (a delay's circuits, each a linear step on most
    // samples): the step's entry inline there, without the call and the loop over the inputs processLinearFirst makes,
    // nor a call of its own (which cost a delay's four circuits some 12 instructions each a sample).
    template <std::size_t Count>
    [[gnu::always_inline]] double processSample (const std::array<double, Count>& inputs)
    {
        const std::span<const double> all (inputs.data(), Count);
        if (! linearStepReady)
            return tabledSamplePlan ? solveTabledSample (all) : solveSample (all, false);
        if (! linearStepChecked)
        {
            if (! linearStepOpen())
                return solveSample (all, true);
            linearStepChecked = true;
        }
        double x[4] = { 0.0, 0.0, 0.0, 1.0 };
        for (std::size_t i = 0; i < 3 && i < Count; ++i)
            x[i] = std::isfinite (inputs[i]) ? inputs[i] : 0.0;
        if (double y = 0.0; (this->*linearStepKernel) (x, x, 1.0, y))
            return y;
        return solveRefusedSample (all);
    }
    float processSample (float input);

    Snapshot snapshot() const;
    void restore (const Snapshot& state);

    // Bytes the start tables hold (every companion rule), which prepare allocates.
    size_t getStartTableBytes() const
    {
        size_t bytes = 0;
        for (const auto& table : startTables)
            bytes += table.memoryBytes();
        return bytes;
    }

    bool isValid() const { return valid; }
    int getUnconvergedSamples() const { return unconvergedSamples; }
    std::uint64_t getIterationCount() const { return iterationCount; }
    // Operating-point searches made so far (every reset of a valid circuit makes one).
    int getOperatingPointSearches() const { return operatingPointSearches; }
    bool startsFromPowerOn() const { return powerOnLength > 0; }
    double getProbe() const { return probeVolts; }
    double getOperatingPoint (int node) const;

    /** Recovery resets run on the thread of processSample; at most one per block (a block begins with
        setControls or reset), so a circuit that keeps failing costs one operating-point search per block. */
    int getRecoveryResets() const { return recoveryResets; }

    /** Samples whose first solution was refused (not converged, its residual over the whole circuit beyond
        tolerance, or a large move that the prediction from the last three samples did not foresee, as at an edge) and
       solved again from the previous sample's solution (a restart, continuation where that parts from the
       first solution). Counted since the last reset. */
    int getRetriedSamples() const { return retriedSamples; }
    // Samples taken by the damped rule after a junction turned on, since the last reset.
    int getDampedSamples() const { return dampedSamples; }
    // Samples taken again in two half steps at a switching edge, since the last reset.
    int getHalvedSamples() const { return halvedSamples; }

    /** Whether a large port group may be solved in parts where the links between them are too weak to
        matter (on by default); off, every group is solved whole, as a reference for tests and tools. */
    void setGroupSplitting (bool allowed);
    /** Whether the port solve takes each group's first solve by a route found with the groups (on by default);
        off, through solveGroup's tests on every sample, which take the same steps bit for bit: a reference for
        tests. */
    void setGroupRoutes (bool allowed)
    {
        groupRoutesAllowed = allowed;
        refreshRoutedSample();
    }
    // Port solves that took a fuzz's one transistor group by its route, since the circuit was prepared.
    std::uint64_t getForwardActiveRoutes() const { return forwardActiveRouteCount; }
    /** Whether a circuit of one transistor answered from its table takes its samples by the path that leaves out the
        tests the answer decides (on by default); off, every sample by the whole path, which gives the same answers bit
        for bit: a reference for tests. */
    void setTabledSamples (bool allowed)
    {
        tabledSamplesAllowed = allowed;
        findTabledSamplePlan();
    }
    // Samples taken so, since the circuit was prepared.
    std::uint64_t getTabledSamples() const { return tabledSampleCount; }
    /** Whether a circuit whose groups have routes of their own, some answered from their plans without Newton's steps
        (a drive's buffers, stages and clippers), takes its plain samples, and the groups of its halves and damped
        steps, through those answers without the tests that the plans settled (on by default); off, every sample by the
        whole path, which gives the same answers bit for bit: a reference for tests. */
    void setRoutedSamples (bool allowed)
    {
        routedSamplesAllowed = allowed;
        findRoutedSamplePlan();
    }
    /** Whether a damped sample leaves the trapezoidal rule's open-circuit volts, which its step does not read, to be
        found from their sources where a later solve asks for them (on by default); off, it finds them at once: a
        reference for tests. */
    void setOwedOpenVolts (bool allowed) { owedOpenVolts = allowed; }
    // Open-circuit volts found so, since the circuit was prepared.
    std::uint64_t getOwedOpenVoltsFound() const { return owedOpenVoltsFound; }
    // Samples taken whole so (every group answered by its plan, or a fuzz's one group by its forward-active answer; no
    // edge, no turn-on), since the circuit was prepared.
    std::uint64_t getRoutedSamples() const { return routedSampleCount; }
    // Whether the plain samples take that path now, a group without an answer of its own by its route within it.
    bool takesRoutedSamples() const { return routedSampleReady; }
    // Half steps and damped steps whose groups were all answered under their rule, since the circuit was prepared.
    std::uint64_t getAnsweredSteps() const { return answeredStepCount; }
    // Groups of a stage beside its diodes answered so where the stage left its near-linear range, since prepared.
    std::uint64_t getDepartingStageAnswers() const { return departingStageAnswerCount; }
    /** Whether groups of 3 to 6 ports are solved by kernels of their own (on by default); off, by the kernels
        of every size, which take the same steps bit for bit: a reference for tests. */
    void setSmallGroupKernels (bool allowed) { smallGroupKernels = allowed; }
    /** Whether the junctions' turn-on watch leaves out an unequal pair's law where its volts keep its loop gain known
        small (on by default); off, the law on every sample, which decides every sample alike: a reference for tests.
        From the next reset or change of the controls. */
    void setQuietJunctions (bool allowed) { quietJunctionsAllowed = allowed; }
    // Samples on which an unequal pair's watch left its law out, since the circuit was prepared.
    std::uint64_t getQuietJunctionChecks() const { return quietJunctionChecks; }
    // The wide groups' residual four rows to an instruction where the processor has AVX2 (WideResidual): the same
    // residual to the bit, so that tests compare the two.
    void setWideResidual (bool allowed) { wideResidual = allowed && WideResidual::available(); }
    bool usesWideResidual() const { return wideResidual; }
    // The wide groups' substitution on their held factors four rows to an instruction where the processor has AVX2
    // (WideSubstitution): the same answers to rounding; off, the scalar kernels', a reference for tests. Both read
    // the pivots' places a factorisation lists, so that held factors serve either.
    void setWideSubstitution (bool allowed) { wideSubstitution = allowed && WideSubstitution::available(); }
    // A wide group that took the dense factors solves on them from its step's columns (WideSubstitution::buildColumns,
    // with the AVX2 substitution): the same steps to rounding; off, the substitution's, a reference for tests.
    void setStepColumns (bool allowed) { stepColumns = allowed; }
    std::uint64_t getStepColumnsBuilt() const { return stepColumnsBuilt; }
    // A wide group's block that fits a chain factorised as one (BorderedChain): the same steps to rounding; off, every
    // block takes the dense factors, a reference for tests.
    void setChainFactors (bool allowed) { chainFactors = allowed; }
    std::uint64_t getChainFactorisations() const { return chainFactorisations; }
    /** Whether a Newton attempt of a group of ten ports or more goes on with chord steps on its last factors
        while they contract (on by default); off, every step of an attempt is taken on fresh factors: a reference
        for tests. */
    void setAttemptChordSteps (bool allowed) { attemptChordSteps = allowed; }
    /** Whether a group of 15 ports or more starts its chord passes from the sample's prediction moved along the held
        factors for the drive the prediction did not foresee (on by default); off, from the prediction alone, as
        every group does: a reference for tests. */
    void setLinearStarts (bool allowed) { linearStarts = allowed; }
    /** Whether the start of a group whose ports lie in a row takes its drives' misses and its move four ports to an
        instruction where the processor has AVX2 (on where it has): the same operations in the same order; off, two
        at a time, a reference for tests. */
    bool setWideLinearStart (bool allowed)
    {
        wideLinearStart = allowed && wideLinearStartAvailable;
        return wideLinearStart;
    }
    // Group solves that started so, since the circuit was prepared.
    std::uint64_t getLinearStarts() const { return linearStartCount; }
    /** Whether a group of 15 ports or more factorises without the JFET gates past their cut-off whose volts no other
        current of the group moves, stepping them as passive ports (on by default); off, with every port that carries
        a column: a reference for tests. */
    void setHeldFreeGates (bool allowed) { holdFreeGates = allowed; }
    // Gates left out of a factorisation so, since the circuit was prepared.
    std::uint64_t getHeldFreeGates() const { return heldGateCount; }
    /** Whether a refused sample that the restart does not confirm is followed across folds straight away (off by
        default), without first stepping its drive from the previous sample's: for a free-running oscillator,
        whose refused samples are its trigger's switching edges, where the stepping stalls at the fold and only the
        continuation passes it. Where the continuation fails, the stepping as usual. */
    void setFoldsFirst (bool first)
    {
        foldsFirst = first;
        refreshRoutedSample();
    }
    /** The drives a rail clamp's start tables cover, +-volts (16 by default, past any 9 V pedal's rails); set before
        prepare, which sizes the tables. A comparator that leans on a rail drives its clamp further, past the reach,
        where its owner may widen it for that circuit alone (memory grows with the reach). */
    void setClampTableReach (double volts) { clampTableReach = volts; }
    // Chord steps taken inside Newton attempts, since the circuit was prepared.
    std::uint64_t getAttemptChordSteps() const { return attemptChordStepCount; }
    /** Whether a wide group's chord pass judges a photocell's row, whose residual before its small step is over
        tolerance, where the step lands, and whether the group's factors are found again once a cell has drifted from
        the conductance they hold (on by default); off, every row before the step and the factors held while the
        passes contract: a reference for tests. */
    void setCellRowsAfterStep (bool allowed) { cellRowsAfterStep = allowed; }
    // Cell rows that passed where the step lands, over tolerance before it, since the circuit was prepared.
    std::uint64_t getCellRowsAfterStep() const { return cellRowAfterStepCount; }
    /** Whether a wide group of 15 ports with op-amp gain stages and no photocells (a phaser's chain) takes up to
        four chord passes, each after the first taking its step on as the sum of the steps still to come (on by
        default); off, three passes of plain steps, as every other group without photocells takes: a reference for
        tests. */
    void setChordExtrapolation (bool allowed) { chordExtrapolation = allowed; }
    // Chord steps taken on so, since the circuit was prepared.
    std::uint64_t getExtrapolatedSteps() const { return extrapolatedStepCount; }
    /** Whether a Newton attempt of a group of 10 to 14 ports holds the transistor junctions that it starts past
        their cut-off there, leaving their rows out until its end (on by default); off, every port takes every step:
        a reference for tests. */
    void setHoldCutOffJunctions (bool allowed) { holdCutOffJunctions = allowed; }
    /** Whether a Newton attempt of a group of 10 to 14 ports whose ports lie in a row builds its active columns
        straight into the block it factorises, from its couplings kept in the order of its active and passive ports
        (on by default, where the processor has AVX2); off, the columns are built in port order and moved into place:
        the same factors to the bit, a reference for tests. */
    void setPlacedColumns (bool allowed) { placedColumns = allowed; }
    /** Whether a Newton step of a group of transistors and diodes whose ports lie in a row is first found limited at
        no port, two ports to an instruction (on by default); off, each port's limit is taken one at a time: the same
        steps to the bit, a reference for tests. */
    void setJunctionStepCheck (bool allowed) { junctionStepCheck = allowed; }
    /** Whether a group of 15 ports or more judges a step by the current changes of the ports whose steps reach their
        tolerance alone, found first (on by default); off, port by port in order: the same verdicts and current
        changes, a reference for tests. */
    void setWideStepJudgement (bool allowed) { wideStepJudgement = allowed; }
    /** Whether a split's check takes a wide group's drives as its solve found them while the outside currents they
        read have not moved (on by default); off, found again: the same drives to the bit, a reference for tests. */
    void setKeptWideDrives (bool allowed) { keptWideDrives = allowed; }
    // Newton attempts that ended with junctions held so, since the circuit was prepared.
    std::uint64_t getHeldAttempts() const { return heldAttemptCount; }
    // Ends of attempts where a held junction had left its cut-off, and every port took the steps on from there.
    std::uint64_t getHeldRefusals() const { return heldRefusalCount; }
    // Factorisations whose active columns were built in place (setPlacedColumns), since the circuit was prepared.
    std::uint64_t getPlacedFactorisations() const { return placedFactorisationCount; }
    // Samples whose split groups did not settle and were solved whole, since the last reset.
    int getSplitRefusals() const { return splitRefusals; }
    // Sweeps over split groups after the first, since the last reset.
    int getSplitSweeps() const { return splitSweepCount; }

    // Read access for tests and tools.
    const Topology& getTopology() const { return topology; }
    int getDeviceCount() const { return deviceCount; }
    int getPortCount() const { return portCount; }
    int getGroupCount() const { return groupCount; }
    int getGroupSize (int group) const { return groupSize[(size_t)group]; }
    // A port's volts as the last sample's solve left them.
    double getPortVolts (int port) const { return portVolts[(size_t)port]; }
    const Device& getDevice (int index) const { return devices[(size_t)index]; }
    const Port& getPort (int index) const { return ports[(size_t)index]; }
    double getOutputFromInput (int input) const { return tables().outputFromSources.coefficient (input, 0); }

    // Device laws: currents and derivatives of one device at the given port voltages.
    double evaluate (int device, const PortArray& volts, PortArray& currents, DerivativeRows& derivatives) const;
    double evaluateJfet (const Device& device, const PortArray& volts, PortArray& currents,
                         DerivativeRows& derivatives) const;

private:
    struct GroupWork;

    // The tables a sample step reads, for one companion rule of the capacitors. Coefficient quadruples are
    // in the order in0, in1, in2, supply. The tables by companion or by port have a row for each of the
    // circuit's companions or ports: prepare sizes them. The products take their sources in blocks: in0,
    // in1, in2, supply; the companions' histories; (for the volts across) the port currents.
    // The most clamps a clamp run sums at once (clampRunGroup).
    static constexpr int clampRunLanes = 8;
    struct Reduction
    {
        LinearProduct portFromSources;
        std::vector<PortArray> portCoupling;
        LinearProduct reactiveFromSources;
        // The output's volts (column 0) and the probe's (column 1) from the same sources as reactiveFromSources: one
        // product, which skips the histories and ports that reach neither node.
        LinearProduct outputFromSources;
        // Each group's coupling matrix in turn; prepare sizes it for the circuit's ports.
        std::vector<double> groupCoupling;
        // The terms of each port's drive from the ports outside its group, in port order and without the
        // couplings that are exactly zero: port p's from driveTermStart[p] to driveTermStart[p + 1]. buildGroups
        // fills them, in storage that prepare sizes for every port reading every other.
        struct DriveTerm
        {
            double coupling = 0.0;
            int port = 0;
        };
        std::vector<DriveTerm> driveTerms;
        std::array<int, maxPorts + 1> driveTermStart {};
        // The same terms for all ports of each group of two to maxMergedPorts, merged in port order: each outside
        // port's current is read once for the group's drives (a zero coupling where a port does not read it adds an
        // exact zero). Group g's outside ports from mergedStart[g] to mergedStart[g + 1], and their couplings from
        // mergedCouplings[mergedCouplingStart[g]], one a port of the group for each in turn; buildGroups fills them, in
        // storage that prepare sizes for every port reading every other. (The port indices kept among the couplings, as
        // one stream, cost the drives of every record more.)
        std::vector<double> mergedCouplings;
        std::vector<int> mergedPorts;
        std::array<int, maxDevices + 1> mergedStart {};
        std::array<int, maxDevices> mergedCouplingStart {};
        // The clamp run's couplings to its wide group's ports, by port and then by lane (zero where a clamp's drive has
        // no term), and where each clamp's terms past those ports begin in driveTerms (findClampRun).
        std::array<double, (size_t)maxPorts * clampRunLanes> clampRunCouplings {};
        std::array<int, clampRunLanes> clampRunTails {};
        // Whether the run may be answered whole (answerClampRunHeldOff): its clamps' ports lie in a row, each clamp's
        // terms past the wide group's ports read only the run's own, and each clamp's group has one root under this
        // rule (findClampRun).
        bool clampRunWhole = false;
    };
    static constexpr int maxMergedPorts = 4;
    // Groups of this many ports or more (a phaser's or a vibe's chain) have merged terms too, read by wideDrives.
    static constexpr int wideDrivesFrom = 15;

    // Capacitors step by the trapezoidal rule. The sample in which a junction starts to conduct is taken
    // again in two trapezoidal halves on their own tables, and the second after a junction's loop gain rose
    // past 1 by the second-order backward difference formula (BDF2, L-stable) on its own, so that the stiff
    // mode the junction creates does not ring at Nyquist. Inductors stay trapezoidal in that sample.
    enum Companion
    {
        trapezoidal = 0,
        halfStep = 1,
        backwardDifference = 2
    };
    static constexpr int companionCount = 3;

    // Replaces op-amps by their macro model and adds the OTAs' rail limiters; prepare runs it once on its
    // own copy of the netlist.
    void expandMacroModels();

    float taperedSetting (const Element& element) const;
    bool valuesAreSound() const;
    void buildPorts();
    // Fills `into` for capacitors of companion conductance 2 C rate (0: direct current, capacitors open) and
    // inductors of 1 / (2 L inductorRate).
    bool updateMatrices (double rate, Reduction& into) { return updateMatrices (rate, rate, into); }
    bool updateMatrices (double rate, double inductorRate, Reduction& into);
    // The companion sets at the sample rate, and the port groups.
    bool updateCompanions();
    void buildGroups();
    // Whether port `to` reads the current of port `from` strongly enough to join their devices in a group.
    bool portReads (int to, int from) const;
    // The ports whose voltage no law of their device reads: an OTA's output, a current that its input and bias
    // alone steer (found with the ports). What such a port reads moves none of its device's currents, so it joins
    // no group to the devices it reads: the OTA is solved ahead of the stage it feeds. The volts of those that read
    // a group solved after their own (found with the groups) follow from the currents once every group is solved.
    std::array<bool, maxPorts> portUnread {};
    std::array<int, maxPorts> portsToSettle {};
    int portsToSettleCount = 0;
    void settleUnreadPorts (const PortArray& openVolts);
    // The devices that some control setting leaves where a start table serves them (prepare's thread).
    std::array<bool, maxDevices> findTabledDevices();
    // Sizes the start tables of the ports that a diode or a rail clamp has alone (prepare).
    void prepareStartTables();
    // The coupling a table is read with under a rule, the port's drive and volts in the table's terms at the operating
    // point just found, and whether a solve of a group with one root reads it (the tables worth filling ahead of the
    // signal).
    struct TableReading
    {
        double own = 0.0, restDrive = 0.0, restVolts = 0.0;
        bool read = false;
    };
    TableReading tableReading (const Device& device, size_t rule) const;
    // visit (device, reading, table) for each start table of each device, a table a companion rule.
    template <typename Visit>
    void forEachStartTable (Visit&& visit);
    bool groupReadsTable (int group, size_t port, size_t rule) const;
    // Each table's chain of points begins at its port's drive at rest (after the operating point's search).
    void anchorStartTables();
    void updatePhotocells (double dt);

    // The linear network into the MNA matrix and the first `columns` columns of its right-hand sides (supply,
    // inputs, then with more columns the companions' and ports' unit currents), and its solution in place.
    void stampNetwork (double rate, double inductorRate, int columns);
    bool eliminate (int columns);
    // Node voltages of the operating point from the network with every device as its tangent at the ports'
    // solution (NonlinearCircuitOperatingPoint.cpp).
    bool solveOperatingPointNodes (std::array<double, maxNodes>& nodes);
    // The search again with the photocells lit by their LEDs' operating-point currents, until the light holds.
    bool lightPhotocellsAtOperatingPoint (const PortArray& openVolts);

    // A fuzz's one transistor group by its route (solveForwardActiveRoute), tested before solvePortsByGroups' frame.
    bool solvePorts (const PortArray& openVolts, int maxIterations)
    {
        if (forwardActiveRoute && groupRoutesAllowed)
            return solveForwardActiveRoute (openVolts, maxIterations);
        return solvePortsByGroups (openVolts, maxIterations);
    }
    [[gnu::noinline]] bool solvePortsByGroups (const PortArray& openVolts, int maxIterations);
    // The groups of a split in order, then again until the links cut between them settle.
    bool solveSplitGroups (const PortArray& openVolts, int maxIterations);
    bool solveGroup (int group, const PortArray& openVolts, int maxIterations);
    // solveGroup past its core, from the drives in `work`: inline in solveGroup, and out of line as
    // solveGroupPastPlan for the routes below, whose held-core plan refused the sample.
    [[gnu::always_inline]] inline bool solveGroupPastCore (int group, GroupWork& work, int maxIterations);
    [[gnu::noinline]] bool solveGroupPastPlan (int group, GroupWork& work, int maxIterations);
    // The first solve each group takes, fixed while its groups stand (found with them): the port solve goes
    // straight to it from the group's drives, without solveGroup's tests of the group's size, devices and core,
    // which the drives, whose groups end there on nearly every sample, paid for each group and sample
    // (NonlinearCircuitGroupRoutes.cpp). `whole`: solveGroup.
    enum class GroupRoute : std::uint8_t
    {
        whole,
        heldCore, // its held-core plan, then the rest of solveGroup past the core
        singlePort, // one port and no core: the one-port solve, then Newton's steps
        loneClamp, // a rail clamp alone with no core: its answer between its rails, else as singlePort
        twoPortDevice, // one device of two ports and no core: its table's answer or its own solve, then Newton's
        portPair, // two one-port devices and no core: the pair's solve, then Newton's steps
        heldStagePair, // a held-core plan of a gain stage beside its diodes: solveHeldStagePair, then as heldCore
        heldLoneStage // a held-core plan of a gain stage alone beside its clamp: solveHeldLoneStage, then as heldCore
    };
    std::array<GroupRoute, maxDevices> groupRoutes {};
    // A split's wide group whose ports lie in a row, followed by rail clamps alone in their groups (a phaser's chain
    // and its op-amps' clamps) whose drives read its ports' currents first and then only ports after them: the clamps'
    // terms from the group's currents are summed for all of them at once after its solve, a lane a clamp, each lane's
    // terms in its own order (a zero coupling where a clamp has no term adds an exact zero, as in wideDrives). Each
    // clamp then adds its other terms and takes its route's answer. Found with the routes; group -1: none.
    int clampRunGroup = -1;
    int clampRunFirst = 0, clampRunCount = 0;
    alignas (32) std::array<double, clampRunLanes> clampRunDrives {};
    void findClampRun();
    // The run's drives from the wide group's currents, after its solve.
    void sumClampRunDrives (const PortArray& openVolts);
    // A clamp of the run by its route, from its lane's sum; past its answer between its rails, out of line.
    bool solveRunClamp (int group, int maxIterations);
    // The clamp of the run in `lane` alone, from its lane's sum and its terms past the wide group's ports.
    [[gnu::noinline]] bool solveRunClampAlone (int group, int lane, int maxIterations);
    // Every clamp of the run answered between its rails at once, where each lies there and the run carries no current:
    // each clamp's terms past the wide group's ports then read the run's zeros alone. False, with nothing answered,
    // where one does not.
    bool answerClampRunHeldOff();
    // The run answered so at its first clamp, until its last is reached.
    bool clampRunAnswered = false;
    // The run's clamps' ranges held off (railClampHeldOff), a lane a clamp.
    std::array<double, clampRunLanes> clampRunLow {}, clampRunHigh {};
    [[gnu::noinline]] bool solveLoneClampPast (int group, double drive, int maxIterations);
    // A rail clamp alone in its group by its route, from its drive.
    [[gnu::always_inline]] inline bool solveLoneClampAt (int group, double drive, int maxIterations);
    bool groupRoutesAllowed = true;
    // Whether any group has a route of its own: a fuzz's one or two whole groups keep solveGroup's loop, whose call
    // costs less than the routes' frame around it (round-fuzz 1.6 % more instructions).
    bool groupsRouted = false;
    void findGroupRoutes();
    bool solveGroupsByRoute (const PortArray& openVolts, int maxIterations);
    // A circuit whose one group is two or three transistors alone (a fuzz), with no core, no split and no port to
    // settle after it: the port solve goes straight to the group's forward-active solve from its drives, and on to its
    // chord and Newton steps where that refuses, the steps solveGroup takes for it, without the loop over the groups
    // and solveGroup's tests of the group's kind (found with the routes; the routes' switch holds for it too).
    bool forwardActiveRoute = false;
    std::uint64_t forwardActiveRouteCount = 0;
    // Whether the route's last solve ended on the forward-active answer, which refuses a port's volts or current that
    // is not finite: the routed sample then tests no port again.
    bool forwardActiveAnswered = false;
    [[gnu::noinline]] bool solveForwardActiveRoute (const PortArray& openVolts, int maxIterations);
    // The Newton attempt and fallbacks that end solveGroup, for a route whose first solve failed.
    [[gnu::noinline]] bool solveGroupByNewton (int group, GroupWork& work, int maxIterations);
    // A port's drive in its group: its open-circuit voltage and the currents of the ports outside the group, added
    // in port order. Each port's terms lie together with their couplings, those exactly zero left out (they add
    // nothing): read through the group's list of outside ports and the coupling rows, this sum was a tenth of a
    // drive's instructions.
    double outsideDrive (const PortArray& openVolts, int port) const
    {
        return outsideDriveUnder (tables(), openVolts, port);
    }
    // Under the tables of a rule its caller knows to be running, where it names the rule at compile time: the routed
    // answers' reads of their couplings then take no lookup of the running rule.
    double outsideDriveUnder (const Reduction& t, const PortArray& openVolts, int port) const
    {
        double drive = openVolts[(size_t)port];
        const int end = t.driveTermStart[(size_t)port + 1];
        for (int k = t.driveTermStart[(size_t)port]; k < end; ++k)
        {
            const auto& term = t.driveTerms[(size_t)k];
            drive += term.coupling * portCurrents[(size_t)term.port];
        }
        return drive;
    }
    // outsideDrive of each port of a group of wideDrivesFrom ports or more (NonlinearCircuitWideDrives.cpp), and the
    // outside currents read, in the order of its merged terms, where currentsRead is given.
    void wideDrives (const PortArray& openVolts, int group, double* drives, double* currentsRead = nullptr) const;
    // Whether the outside currents a wide group's drives read are those given (== for each: a zero of either sign
    // adds nothing to the drives).
    bool outsideCurrentsAre (int group, const double* currents) const;
    // solveGroup for such a group, where a split's parts are solved.
    bool solveWideGroup (int group, const PortArray& openVolts, int maxIterations);
    // outsideDrive of each of the N ports of a group, from the group's merged terms: the same sums in the same order
    // (a drive's groups of two and three read their outside currents once instead of once a port).
    template <size_t N>
    void outsideDrives (const PortArray& openVolts, int group, const std::array<int, maxPorts>& members,
                        double* drives) const
    {
        outsideDrivesUnder<N> (tables(), openVolts, group, members, drives);
    }
    // Under the tables of a rule that need not be running (a build reading the trapezoidal rule's drives).
    template <size_t N>
    void outsideDrivesUnder (const Reduction& t, const PortArray& openVolts, int group,
                             const std::array<int, maxPorts>& members, double* drives) const
    {
        static_assert (N >= 2 && N <= maxMergedPorts);
        std::array<double, N> sums;
        for (size_t j = 0; j < N; ++j)
            sums[j] = openVolts[(size_t)members[j]];
        const int end = t.mergedStart[(size_t)group + 1];
        const double* couplings = t.mergedCouplings.data() + t.mergedCouplingStart[(size_t)group];
        const int* outside = t.mergedPorts.data();
        // Two terms a turn: the loop's own steps cost more than a term's sums at N = 2 (green-drive 2,808 -> 2,786
        // instructions a solver sample; four a turn left it at 2,807, its rest taking back what the turns saved).
#pragma GCC unroll 2
        for (int k = t.mergedStart[(size_t)group]; k < end; ++k, couplings += N)
        {
            const double current = portCurrents[(size_t)outside[k]];
            for (size_t j = 0; j < N; ++j)
                sums[j] += couplings[j] * current;
        }
        for (size_t j = 0; j < N; ++j)
            drives[j] = sums[j];
    }
    // A group's fallbacks after its Newton attempt failed: line search, drive stepping, the zero start.
    [[gnu::noinline]] bool solveByFallbacks (int group, int maxIterations, GroupWork& work);
    void evaluateGroup (int group, DerivativeRows& derivatives);
    // evaluateGroup in line for the Newton attempt's and the chord passes' evaluations (NonlinearCircuitNewton.cpp).
    void evaluateGroupInLine (int group, DerivativeRows& derivatives);
    // The same for a group of wideFrom ports, and evaluateGroup's loop over the devices it lists.
    void evaluateWideGroupInLine (int group, DerivativeRows& derivatives);
    void evaluateJfetsStagesAndListed (int group, DerivativeRows& derivatives);
    // The laws of a group whose lanes are sets of known kinds, taken in one call (evaluateShapedGroup), or byKind.
    enum class GroupLaws
    {
        byKind,
        transistorsAndOtas,
        twoTransistorSets
    };
    // A group's sets of the kinds Laws names in one call, then the devices it lists.
    template <GroupLaws Laws>
    void evaluateShapedGroup (int group, DerivativeRows& derivatives);
    void evaluateListed (int group, DerivativeRows& derivatives);
    // The Newton attempt's and the chord passes' evaluation: the one call its laws' shape or its size chooses.
    template <int N, GroupLaws Laws>
    void evaluateGroupOf (int group, DerivativeRows& derivatives);
    bool groupIsFinite (int group) const;
    // Whether the group's port equations have a single solution whatever its drive, so that a converged
    // solution is the one the previous state leads to; found with the groups for every companion rule
    // (NonlinearCircuitOneRoot.cpp).
    bool hasOneRoot (int group) const { return groupOneRoot[(size_t)companion][(size_t)group]; }
    bool findsOneRoot (int group, const Reduction& reduction) const;
    enum class RootMinors
    {
        none,
        loneOta,
        found
    };
    // The matrix whose principal minors decide findsOneRoot, where the group's laws fit the proof. With
    // `externalOtaSlope` above 0 an OTA biased from outside enters as a law of its input's volts on its output's
    // current, of slope up to that; else any OTA ends the proof (RootMinors::loneOta).
    RootMinors oneRootMinors (int group, const Reduction& reduction, RootProofWalk::Minors& minors,
                              double externalOtaSlope = 0.0) const;
    // For a group of one OTA biased from outside beside laws the proof takes (a compander's gain cell with its op-amp),
    // the largest slope of the OTA under which the proof holds, its bias moving every sample; 0 where it holds for
    // none or the group has no such OTA. hasOneRootAtItsBias compares the OTA's steepest slope at its bias with it.
    double findExternalOtaReach (int group, const Reduction& reduction) const;
    // Inline: the departure check asks it of every group without one root whose port moved unforeseen.
    bool hasOneRootAtItsBias (int group) const
    {
        const double reach = groupExternalOtaReach[(size_t)companion][(size_t)group];
        if (! (reach > 0.0))
            return false;
        const Device& ota = devices[(size_t)groupExternalOta[(size_t)group]];
        const double steepest = ota.linearGain > 0.0 ? ota.linearGain * ota.biasCurrent
                                                     : ota.biasCurrent / (2.0 * thermalVoltage);
        return steepest >= 0.0 && steepest <= reach;
    }
    // Groups up to this many ports, and as many monotone laws (a transistor has two, three with leakage),
    // are checked for one root: 2^n principal minors by Schur complements, once per control change (a
    // two-stage fuzz's four transistors and two diode pairs make ten).
    static constexpr int maxOneRootPorts = 10;
    // A group wider than maxOneRootPorts is proven over the blocks after its groups are built, a slice of sets a
    // block, and keeps its departure check until then; a matrix proven before is known at once
    // (NonlinearCircuitWideRoots.cpp).
    struct WideRootProofs
    {
        static constexpr int maxWideGroups = maxPorts / (maxOneRootPorts + 1);
        struct Known
        {
            std::uint32_t ports = 0;
            RootProofWalk::Minors minors;
            bool proven = false;
        };
        RootProofWalk walk;
        std::array<std::array<Known, (size_t)maxWideGroups>, companionCount> known {};
        std::array<int, companionCount> knownCount {};
        // Rule and group of each proof to walk, the first one walking.
        std::array<std::pair<int, int>, (size_t)(companionCount * maxWideGroups)> pending {};
        int pendingCount = 0;
        bool walking = false;
    };
    std::unique_ptr<WideRootProofs> wideRootProofs;
    std::int64_t rootProofSetsPerBlock = RootProofWalk::unbounded;
    bool findsWideRoot (int group, int rule);
    void advanceWideRoots (std::int64_t sets);
    void listWatchedPorts (int rule);
    bool solveSmallGroup (int group, GroupWork& work);
    // solveSmallGroup from one Newton step off the pair's last solution where the group has one root, keeping the
    // solution it finds as the next start (NonlinearCircuitSmallStarts.cpp).
    bool solvePortPair (int group, GroupWork& work);
    // Its steps after the starts, `tabled` where a table set the start.
    bool finishPortPair (int group, GroupWork& work, bool tabled);
    // Which starts a pair takes, by its devices: found with the groups and cores (groupPairKind) rather than from the
    // devices' types on every solve.
    enum class PairKind : std::uint8_t
    {
        other,
        stageBesideJunction, // an op-amp's gain stage and a diode or diode pair
        stageOnClamp // a gain stage and its rail clamp
    };
    PairKind pairKindOf (int group) const;
    std::array<PairKind, 2 * maxDevices> groupPairKind {};
    // An op-amp's gain stage beside its feedback diodes: their start from the diodes' start table at the stage's
    // slope through zero, where that leaves the stage near-linear; from points of the diodes' own coupling, the
    // group's answer (`answered`).
    bool startStageBesideJunction (int group, const GroupWork& work, bool& answered);
    // What that start reads of the pair under one companion rule (a table of -1 where it does not serve the pair):
    // found on each solve of a group, and once with the plan of a held-off core.
    struct StageJunctionTerms
    {
        int s = 0, j = 1;
        size_t stagePort = 0, junctionPort = 0;
        int table = -1; // the junction's start table under the rule
        double csj = 0.0, den = 1.0, own = 0.0, cjsBeta = 0.0;
    };
    StageJunctionTerms stageJunctionTerms (int group, size_t rule) const;
    bool startStageBesideJunction (int group, const GroupWork& work, bool& answered, const StageJunctionTerms& terms);
    // Where the stage's tanh is linear to a share of x^2 / 3 under 1e-4 of its current: the reduced start is then off
    // by far less than the tolerance of the steps that follow.
    static constexpr double stageNearLinear = 0.017;
    // Such a pair where the stage leaves its near-linear range: the diodes answered from the same table at each of the
    // stage's departures from its slope through zero, that departure found by Newton's steps
    // (NonlinearCircuitSmallStarts.cpp). False where the table refuses or the steps do not settle, the state as it
    // came.
    [[gnu::noinline]] bool answerStageBesideJunction (int group, const GroupWork& work);
    // A pair's answer from a table, each port's volts, current and slope kept as the pair's Newton solve keeps its
    // solution, as the next sample's start.
    struct PortAnswer
    {
        double volts = 0.0, current = 0.0, slope = 0.0;
    };
    // A pair of an op-amp's gain stage and one other device: the stage's place s in the group's ports, the other's
    // place j = 1 - s, and their ports.
    struct StagePair
    {
        int s = 0, j = 1;
        size_t stagePort = 0, otherPort = 0;
    };
    StagePair stagePair (int group) const noexcept
    {
        const auto& gp = groupPorts[(size_t)group];
        const int s = devices[(size_t)portDevice[(size_t)gp[0]]].type == DeviceType::opampStage ? 0 : 1;
        return { s, 1 - s, (size_t)gp[(size_t)s], (size_t)gp[(size_t)(1 - s)] };
    }
    void keepPairAnswer (int group, const double* drives, size_t first, const PortAnswer& a, size_t second,
                         const PortAnswer& b) noexcept;
    // The pair's first Newton step from its start, ending the solve where that step does.
    bool settlesAtStart (int group, GroupWork& work);
    // A group of a diode clipper and JFETs that only their gates' leakage joins to it: the diodes' start from their
    // start table (NonlinearCircuitSmallStarts.cpp).
    void startJunctionAheadOfJfets (int group, const GroupWork& work);
    bool solveSinglePort (int group, GroupWork& work);
    // A rail clamp alone in its group, driven between its rails, both softplus knees past their cut-off at v = drive
    // (1.8 V inside each rail): its law is exactly zero there, current and slope, so v = drive, i = 0 solves
    // v = drive + c i exactly, with no remainder to bound, and it is the only root where the group has one (the law
    // rises, c <= 0). Its Newton steps would evaluate the law to land on the same point (an op-amp that swings well
    // within its supply spends most samples so: five such clamps were 6 % of a phaser's instructions). Whether it
    // answered so; the first thing solveSinglePort tries for a clamp.
    [[gnu::always_inline]] inline bool answerHeldOffClamp (int group, double drive);
    // A clamp held off carries no current: its port and junction sit at the drive, on the flat of the law.
    [[gnu::always_inline]] inline void storeHeldOffClamp (std::size_t port, double drive) noexcept;
    bool solveTwoPortDevice (int group, GroupWork& work);
    // Whether the two-port solve's step from the last solution, from (v0, v1) to (w0, w1), runs where the device's law
    // is a line or close to one, so that the step lands nearer the root however long it is.
    bool longStepStaysStraight (const Device& device, double v0, double v1, double w0, double w1) const;
    // A transistor alone in its group, with one root and held in forward-active: its answer from its table
    // (NonlinearCircuitJfetChannel.h). False where the table or the held-off collector refuses.
    [[gnu::noinline]] bool answerForwardActive (int group, GroupWork& work);
    bool forwardActiveAnswers (int group) const
    {
        return groupTabledTransistor[(size_t)companion][(size_t)group] && tableAnswers && coresEnabled
            && startTablesInUse;
    }
    // A group of one transistor with one root under this companion rule, whose base port has a table: found with
    // the groups, so that the check per solve is one load.
    bool isTabledTransistor (int group, size_t rule) const
    {
        const int first = groupDeviceStart[(size_t)group];
        if (groupDeviceStart[(size_t)group + 1] - first != 1)
            return false;
        const Device& device = devices[(size_t)groupDevices[(size_t)first]];
        return device.type == DeviceType::bjt && startTableIndex[(size_t)device.firstPort] >= 0
            && groupOneRoot[rule][(size_t)group];
    }
    std::array<std::array<bool, maxDevices>, companionCount> groupTabledTransistor {};
    // Such a group's terms of its answer under each companion rule, found with it: its base port, its table, and the
    // couplings and model values the answer combines, loaded together instead of through the group's device.
    struct TabledTransistorTerms
    {
        size_t base = 0;
        int table = -1;
        double pol = 1.0, g = 0.0, is = 0.0, bf = 0.0, br = 0.0, leakage = 0.0;
        double c1 = 0.0, c3 = 0.0, own = 0.0, saturationDrive = 0.0, leakageDrive = 0.0;
    };
    std::array<std::array<TabledTransistorTerms, companionCount>, maxDevices> tabledTransistorTerms {};
    // answerForwardActive where its table's segment is not yet solved for the drive: the lookup that may solve it.
    [[gnu::noinline]] bool answerForwardActiveSolving (int group, GroupWork& work);
    // The answer from the table's drop: both ports' volts and currents, kept as solveTwoPortDevice keeps them.
    // (NonlinearCircuitForwardActiveAnswer.h, inline in the answers and in the routed sample.)
    inline bool keepForwardActive (const TabledTransistorTerms& t, const double* drives, double drive, double drop);
    void findTabledTransistorTerms (int group, size_t rule);
    // A circuit whose one group is such a transistor, its two ports the circuit's, with nothing else to settle after
    // the solve (no photocells, no ports unread, no split): its samples take solveSample's steps with none of the
    // tests that the answer leaves decided, and hand the sample to solveSample where the answer does not come from
    // built points or crosses a knee (NonlinearCircuitTabledSample.cpp). Found with the group routes.
    bool tabledSamplePlan = false;
    bool tabledSampleShape = false; // the circuit is such, whether or not its path is allowed
    bool tabledSamplesAllowed = true;
    std::uint64_t tabledSampleCount = 0;
    void findTabledSamplePlan();
    double solveTabledSample (std::span<const double> inputs)
    {
        if constexpr (tabledSampleWideBuilt)
            if (tabledSampleWide)
                return solveTabledSampleOf<true> (inputs);
        return solveTabledSampleOf<false> (inputs);
    }
    // The path's body (NonlinearCircuitTabledSample.h), built for the library's SSE2 and, where GCC builds it for
    // x86-64, for AVX2 (NonlinearCircuitTabledSampleAvx2.cpp): the same operations in the same order, the same bits.
    template <bool wide>
    [[gnu::noinline]] double solveTabledSampleOf (std::span<const double> inputs);
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    static constexpr bool tabledSampleWideBuilt = true;
#else
    static constexpr bool tabledSampleWideBuilt = false;
#endif
    // The AVX2 build takes the linear products of its sources (the input, the supply at its full value, up to four
    // histories, the two port currents) from these rows, copied from the trapezoidal rule's products with the plan,
    // in straight code that keeps every sum in a register: the general kernels' calls, with the places and blocks
    // they read for each row, were a fifth of the path. A row of zeros where a product skips one adds exact zeros,
    // its values being finite. Where the rows do not fit (more than four histories, a second or third input that
    // reaches anything), the SSE2 build serves.
    struct TabledRows
    {
        static constexpr int histories = 4;
        static constexpr int sources = 2 + histories + 2;
        std::array<std::array<double, 2>, 2 + histories> open {};
        std::array<std::array<double, 4>, sources> across {};
        std::array<std::array<double, 2>, sources> output {};
    };
    TabledRows tabledRows;
    bool tabledSampleWide = false;
    bool findTabledRows();
    // Whether the state lets a sample take that path: no recovery, regrouping, rising supply or damped sample pending,
    // the last sample converged, the answers switched on and nothing watched.
    bool tabledSampleMayRun() const noexcept;
    // tabledSampleMayRun found true, and nothing that could make it false has run since: only the general path and
    // what the owner calls from outside change what it reads, and each of them clears this, so that a run of tabled
    // samples tests it once (a sixth of the path's own work where it ran every sample).
    bool tabledSampleChecked = false;
    // linearStepOpen found true, and nothing that could make it false has run since: its terms are among those of
    // tabledSampleMayRun, and whatever changes them forgets both checks, and a step taken leaves them as it found them
    // (a recovery it ends in forgets them too). A delay's run of linear steps then tests them once, where
    // each of its three circuits paid some 20 instructions a sample for them.
    bool linearStepChecked = false;
    // Whatever may change what either check reads forgets both.
    void forgetPathChecks() noexcept
    {
        tabledSampleChecked = false;
        linearStepChecked = false;
    }
    // A circuit of several groups with routes, some of which a plan answers without Newton's steps (a transistor from
    // its table, a gain stage near-linear beside its held clamp alone or with its diodes from their table, a diode
    // clipper from its table): its samples take solveSample's steps in its order, each such group's answer found before
    // anything of it is written and the group handed to its route where the answer refuses, the sample's end handed to
    // solveSample's where a knee is crossed, a port departs or a junction starts (NonlinearCircuitRoutedSample.cpp).
    // Found with the group routes.
    enum class RoutedAnswer : std::uint8_t
    {
        route, // the group's route, as solveGroupsByRoute takes it
        tabledTransistor,
        heldStagePair,
        heldLoneStage,
        tabledJunction // a diode or a pair alone, or a pair ahead of a JFET buffer (a group of three ports)
    };
    // By companion rule: the trapezoidal rule's for the routed samples, the others' for solveStepPortsOf.
    std::array<std::array<RoutedAnswer, maxDevices>, companionCount> routedAnswers {};
    // Samples that each group goes to its route straight away, after its answer refused (the route gives the same
    // answer either way): a distortion's stage plays on its rail or off its near-linear range for long stretches, where
    // the answer's tests only delay the route (two samples' rest: orange-distortion 2,705 -> 2,693 instructions a
    // solver sample, green-drive 3,121 -> 3,126; four: 2,690 and 3,142). Tried and dropped: the rest doubled with each
    // refusal in a row, up to 32 samples, for answers that never serve (brown-octave's transistor, never in
    // forward-active, costs it 0.7 % more instructions than the whole path; 0.24 % so), which left the drives' loud
    // samples on their routes for longer (green-drive 3,124, yellow-drive 2,204 -> 2,209).
    std::array<std::uint8_t, maxDevices> routedRest {};
    // The ports whose volts the routed samples' answers pass unchecked (a tabled transistor's collector, a JFET's gate
    // and channel behind its clamping diodes), in group order: what a sample answered whole checks for its health.
    std::array<int, 2 * maxDevices> routedPortsToCheck {};
    int routedPortsToCheckCount = 0;
    bool routedSamplePlan = false;
    bool routedSamplesAllowed = true;
    // The plan with the switches it reads that change only with the groups, the tables or a test's choice, found
    // wherever one of them changes: the routed sample then tests only what each sample may change (orange-distortion
    // 2,388 -> 2,369 instructions a solver sample, blues-drive 3,020 -> 3,002, green-drive 2,875 -> 2,866).
    bool routedSampleReady = false;
    // Whether every switch that the groups' answers need is on (the routed sample's and those of the halves' and damped
    // steps), found wherever one of them changes: a halved sample tested all five on each of its two steps, a damped
    // sample on its one.
    bool answerSwitchesOn = false;
    void refreshRoutedSample() noexcept
    {
        answerSwitchesOn = groupRoutesAllowed && smallGroupStarts && tableAnswers && coresEnabled && startTablesInUse;
        routedSampleReady = routedSamplePlan && answerSwitchesOn && ! foldsFirst && ! foreseenEdgesPay;
    }
    std::uint64_t routedSampleCount = 0;
    void findRoutedSamplePlan();
    // The routed sample compiled for AVX2 (NonlinearCircuitRoutedSampleAvx2.cpp) where GCC builds it for x86-64 and the
    // processor has it, else for the library's SSE2: the same operations, the same bits. Its three-operand forms spare
    // the register copies of SSE2's two-operand ones in the sample and its groups' answers.
    double solveRoutedSample (std::span<const double> inputs)
    {
        return inChosenBuild (routedSampleWide, [&] (auto wide) { return solveRoutedSampleOf<wide> (inputs); });
    }
    bool routedSampleWide = forwardActiveWideAvailable;
    template <bool wide>
    [[gnu::noinline]] double solveRoutedSampleOf (std::span<const double> inputs);
    // Each answer by the terms of the companion rule `rule`, the one whose tables the sample or step solves with (a
    // parameter of the template: read at run time, its indices cost the drives 1 to 2 % more instructions); `wide`, in
    // the build of the routed sample that calls it.
    template <size_t rule, bool wide = false>
    [[gnu::always_inline]] inline bool answerRoutedGroup (int group, const PortArray& openVolts);
    template <size_t rule, bool wide = false>
    bool answerRoutedTransistor (int group, const PortArray& openVolts);
    template <size_t rule, bool wide = false>
    bool answerRoutedStagePair (int group, const PortArray& openVolts);
    // Its answer where the stage leaves its near-linear range: solveHeldStagePair's there, answerStageBesideJunction's
    // steps from the core's drives, nothing written (counters included) where those or the held clamp refuse.
    [[gnu::noinline]] bool answerRoutedStageDeparting (int group, const double* drives, const double* coreDrives);
    std::uint64_t departingStageAnswerCount = 0;
    template <size_t rule, bool wide = false>
    bool answerRoutedLoneStage (int group, const PortArray& openVolts);
    // answerStageOnClamp where a lone stage's clamp conducts: for the groups that the route hands to it at once.
    std::array<std::array<bool, maxDevices>, companionCount> routedStageOnRail {};
    template <size_t rule, bool wide = false>
    bool answerRoutedStageOnRail (int group, const PortArray& openVolts);
    // For a step's group resting on its route: a lone stage whose clamp conducts, answered as its route would.
    template <size_t rule, bool wide = false>
    [[gnu::noinline]] bool answerRestingStageOnRail (int group, const PortArray& openVolts);
    template <size_t rule, bool wide = false>
    bool answerRoutedJunction (int group, const PortArray& openVolts);
    // solveGroup's answer for a diode clipper and the JFET buffer after it (answerJunctionThenJfet), from the same
    // drives; where it refuses, the state as it came (its steps uncounted) for the route to take.
    [[gnu::noinline]] bool answerRoutedJunctionThenJfet (int group, const PortArray& openVolts);
    // The port solve of a half step or a damped step (companion set to its rule): the groups by their answers under
    // that rule where its plan has any (stepAnswersPlan, found with the routed sample's), else solvePorts.
    std::array<bool, companionCount> stepAnswersPlan {};
    std::uint64_t answeredStepCount = 0;
    // In the build `wide` of the halves or the damped step that calls it, the routed sample's (routedSampleWide).
    template <bool wide>
    bool solveStepPortsOf (const PortArray& openVolts)
    {
        if (stepAnswersPlan[(size_t)companion] && answerSwitchesOn)
            return answerStepPortsOf<wide> (openVolts);
        return solvePorts (openVolts, 32);
    }
    template <bool wide>
    [[gnu::noinline]] bool answerStepPortsOf (const PortArray& openVolts);
    // Whether departureFromPrediction may find anything: a knee crossed (1), or a watched port moved unforeseen (2).
    template <bool wide>
    [[gnu::always_inline]] inline int mayDepart() const noexcept;
    // One group's solve by its route, as solveGroupsByRoute takes it: for a routed sample's group whose answer refused.
    [[gnu::noinline]] bool solveGroupByRoute (int group, const PortArray& openVolts, int maxIterations);
    // A routed sample's group whose answer refused or that has none: by its route, a transistor's or a JFET's alone
    // without the call. A half step's or a damped step's such group takes the call of its own.
    template <bool wide>
    [[gnu::always_inline]] inline bool solveRefusedGroup (int group, const PortArray& openVolts);
    [[gnu::noinline]] bool solveTwoPortDeviceGroup (int group, const PortArray& openVolts);
    [[gnu::always_inline]] inline bool solveByRoute (int group, const PortArray& openVolts, int maxIterations);
    // The route of a transistor or a JFET alone in its group (GroupRoute::twoPortDevice): its table's, lone JFET's or
    // switch's answer, else its two-port solve. Shared by solveByRoute and the routed sample, which takes it without
    // the call and the switch over routes.
    [[gnu::always_inline]] inline bool solveTwoPortDeviceByRoute (int group, const PortArray& openVolts,
                                                                  int maxIterations);
    // A group of two or three transistors alone: its Newton and chord steps on the block of its base-emitter ports
    // and the one or two collectors that conduct, the other collectors' steps following
    // (NonlinearCircuitForwardActive.h). False where three conduct or the steps do not settle, the state as it
    // came. Found with the groups.
    bool isForwardActiveGroup (int group) const;
    bool solveForwardActive (int group, GroupWork& work);
    // Such a group of three with one transistor held off, both its junctions past their cut-offs: its law is two
    // constant currents there, and the other two transistors take the group's solve as a group of their own
    // (NonlinearCircuitHeldTransistor.cpp).
    void buildHeldTransistors();
    // `planIndex`: the held transistor's plan, by its place in heldTransistorPlans.
    bool solveBesideHeldTransistor (int group, GroupWork& work, int planIndex);
    // Beside a held transistor where one is, else the group whole: out of solveForwardActive, whose own code then is
    // what the two-transistor groups' solve was without it (grown, it cost round-fuzz 3 % more instructions).
    [[gnu::noinline]] bool solveForwardActiveOfThree (int group, GroupWork& work);
    // The solve of a group of T transistors, compiled for AVX2 (NonlinearCircuitForwardActiveAvx2.cpp) where GCC builds
    // it for x86-64 and the processor has it, else for the library's SSE2: the same operations, the same bits.
    template <int T>
    bool solveForwardActiveOn (int group, GroupWork& work)
    {
        return inChosenBuild (forwardActiveWide,
                              [&] (auto wide) { return solveForwardActiveOf<T, wide> (group, work); });
    }
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__)
    static constexpr bool forwardActiveWideBuilt = true;
#else
    static constexpr bool forwardActiveWideBuilt = false;
#endif
    // solve (std::true_type {}), the AVX2 build, where GCC built one and `wideChosen` (the processor has it), else
    // solve (std::false_type {}), the library's SSE2 build.
    template <typename Solve>
    [[gnu::always_inline]] static auto inChosenBuild (bool wideChosen, Solve&& solve)
        -> decltype (solve (std::false_type {}))
    {
        if constexpr (forwardActiveWideBuilt)
            if (wideChosen)
                return solve (std::true_type {});
        return solve (std::false_type {});
    }
    static const bool forwardActiveWideAvailable;
    bool forwardActiveWide = forwardActiveWideAvailable;
    template <int T, bool Wide>
    bool solveForwardActiveOf (int group, GroupWork& work);
    template <int T, int M, bool Wide>
    [[gnu::always_inline]] bool solveForwardActiveWith (int group, GroupWork& work, bool restarted);
    template <int T, bool Wide>
    [[gnu::noinline]] bool solveForwardActiveQuiet (int group, GroupWork& work);
    template <int T, bool Wide>
    [[gnu::noinline]] bool solveForwardActiveConducting (int group, GroupWork& work, int collectors, bool restarted);
    template <int T, bool Wide>
    [[gnu::noinline]] bool solveForwardActivePair (int group, GroupWork& work, int collectors, bool restarted);
    std::array<bool, maxDevices> groupForwardActive {};
    // Each such group's collector ports: the volts (times the polarity) below which its slope is surely passive, for
    // each companion rule.
    // A forward-active group's junction limits by place (GroupSolver::limitPolarity and the rest), from its devices.
    void keepJunctionLimits (int group);
    void findCollectorBounds (int group);
    std::array<PortArray, companionCount> collectorQuietBelow {};
    // And its transistor's polarity, read with it on every sample (through the port's device, it cost round-fuzz and
    // mk-fuzz 7 instructions a solver sample more).
    PortArray collectorPolarity {};
    // And the largest couplings of its transistor's two ports to any port of the group, a bound on its column of C G
    // per unit of each slope.
    std::array<std::array<std::array<double, 2>, maxPorts>, companionCount> collectorColumnScale {};
    // The block of such a group's bases and the one or two collectors that conduct, inverted at its last Newton step,
    // and its other collectors' rows of C G at the block's columns, for its chord steps (collectorBlockFactors, by
    // group).
    struct CollectorBlockFactors
    {
        std::array<double, 25> inverse {};
        std::array<double, 8> passive {};
    };
    // A diode clipper and the JFET buffer after it, joined only by the gate's leakage (the channel's current does
    // not reach the diodes' port): while the gate junctions are off, the diodes from their table and then the JFET
    // alone (NonlinearCircuitJfetChannel.h). False where the table or the gate refuses.
    // A JFET whose gate junctions are held off and whose volts are linear in its channel current x (gate vg + cg x,
    // channel vs + cs x): the channel's one equation x = pol (I + offset), of one root while its slope 1 - dI/dx stays
    // at or above 1 (checked at each step), by Newton's steps to the groups' step tolerance
    // (NonlinearCircuitJfetChannel.h). False where a step is not finite, the slope falls or the steps do not settle.
    struct ChannelLine
    {
        double vg, vs, cg, cs, offset;
    };
    inline bool solveJfetChannel (const Device& jfet, size_t pg, size_t ps, const ChannelLine& line, double& x,
                                  double& gm, double& gds);
    template <int ports>
    inline void keepJfetAnswer (int group, const GroupWork& work, size_t pg, size_t ps, double gateVolts,
                                double gateCurrent, double channelVolts, double x, double gm, double gds);
    [[gnu::noinline]] bool answerJunctionThenJfet (int group, GroupWork& work);
    // Such a group with one root under this companion rule, whose diodes have a table: found with the groups.
    bool isJunctionThenJfet (int group, size_t rule) const;
    // Such a group's places of the diodes' port (a), the JFET's gate (g) and its channel (s) in the group, their ports,
    // and the couplings its answer reads under one companion rule (from one place to another: ga is the gate's current
    // on the diodes' volts), found with the groups: its answer looked the places up through each port's device and
    // indexed the group's couplings by them on every sample of opamp-distortion's clipper.
    struct JunctionJfetTerms
    {
        int a = 0, g = 1, s = 2;
        size_t pa = 0, pg = 0, ps = 0;
        double aa = 0.0, ga = 0.0, ag = 0.0, gg = 0.0, as = 0.0, gs = 0.0, sg = 0.0, ss = 0.0;
    };
    JunctionJfetTerms findJunctionJfetTerms (int group, size_t rule) const;
    std::array<std::array<JunctionJfetTerms, maxDevices>, companionCount> junctionJfetTerms {};
    // A JFET beside the photocell that loads its source, with one root: the cell's port in closed form, the gate's
    // junctions at their last currents, the channel's one equation by Newton's steps
    // (NonlinearCircuitJfetBesideCell.cpp). False where the steps do not settle or the gate's currents moved.
    [[gnu::noinline]] bool answerJfetBesideCell (int group, GroupWork& work);
    // Whether the group is such a JFET and cell under this companion rule, and where: the cell's, the gate's and the
    // channel's places among its ports and the sum of its couplings' magnitudes (found with the groups).
    struct JfetBesideCellTerms
    {
        int l = 0, g = 1, s = 2;
        double couplingSum = 0.0;
    };
    void findJfetBesideCell (int group, size_t rule);
    // A JFET alone in its group with one root (an input buffer's follower): the gate's junctions at their held
    // currents, the channel's one equation by Newton's steps, as beside a cell (NonlinearCircuitLoneJfet.cpp), where
    // the two-port solve evaluated both gate exponentials at every step. False where the steps do not settle or the
    // gate's law at the answer moved, the state as it came.
    bool answerLoneJfet (int group, GroupWork& work);
    bool isLoneJfet (int group, size_t rule) const;
    bool loneJfetAnswers (int group) const
    {
        return groupLoneJfet[(size_t)companion][(size_t)group] && loneJfetAnswersAllowed && startTablesInUse;
    }
    std::array<std::array<bool, maxDevices>, companionCount> groupLoneJfet {};
    bool loneJfetAnswersAllowed = true;

public:
    /** Whether a JFET alone in its group is answered with its gate's junctions held at -Is and its channel's one
        equation solved (on by default); off, by its two-port Newton steps: a reference for tests. */
    void setLoneJfetAnswers (bool allowed) { loneJfetAnswersAllowed = allowed; }

private:
    // A transistor alone in its group, with one root, whose base drive holds still between jumps (an octave divider's
    // switch, its base on the logic through a resistor): its answer from its SwitchTable under the trapezoidal rule
    // (NonlinearCircuitSwitchAnswer.cpp). False where the table refuses, the state as it came.
    bool answerSwitch (int group, GroupWork& work);
    // Its answer where the table's last slot does not hold the segment solved: the lookup that may key a slot or solve
    // points.
    [[gnu::noinline]] bool answerSwitchSolving (int group, GroupWork& work);
    // The table's solution kept as the ports' answer, where its currents and exponentials are finite.
    [[gnu::always_inline]] inline bool keepSwitchAnswer (int group, const GroupWork& work,
                                                         const SwitchTable::Solution& answer);
    bool switchAnswers (int group) const
    {
        return companion == trapezoidal && groupSwitchTable[(size_t)group] && switchTablesAllowed && startTablesInUse;
    }
    // The tables of the transistors without leakage that some control setting leaves alone (`tabled`) and whose base
    // reads no companion's history, so that its drive moves only where the inputs or the supply do (prepare).
    void prepareSwitchTables (const std::array<bool, maxDevices>& tabled);
    std::vector<SwitchTable> switchTables;
    std::array<int, maxDevices> switchTableIndex {}; // by device, -1 for none
    std::array<bool, maxDevices> groupSwitchTable {}; // found with the groups
    bool switchTablesAllowed = true;
    int switchAnswerCount = 0;

public:
    /** Whether a transistor alone in its group whose base drive holds still is answered from its table of the
        switch's solution at that drive (on by default); off, by its two-port Newton steps: a reference for tests. */
    void setSwitchTables (bool allowed) { switchTablesAllowed = allowed; }
    // Group solves answered so, since the last reset; the switch tables' points solved and lookups refused for the
    // block's budget (their own, as large as the start tables'), since the last reset.
    int getSwitchAnswers() const { return switchAnswerCount; }
    std::int64_t getSwitchPointSolves() const noexcept { return switchPointSolves.getSolved(); }
    std::int64_t getSwitchPointSolveRefusals() const noexcept { return switchPointSolves.getRefused(); }
    /** Solves, ahead of the signal, each switch table's points at the base drive these inputs (and the full supply)
        give its transistor from the operating point of the last reset, under the trapezoidal rule and the couplings
        of its controls: a logic level the owner knows, its lookups then solving no point. A second call with the
        logic's other levels fills the table's other slot. The owner's thread, after a reset it made. */
    void fillSwitchTables (std::span<const double> inputs);
    // Bytes the switch tables hold, which prepare allocates.
    size_t getSwitchTableBytes() const
    {
        size_t bytes = 0;
        for (const auto& table : switchTables)
            bytes += table.memoryBytes();
        return bytes;
    }

private:
    // An op-amp's gain stage beside its rail clamp, with one root: the clamp answered from its table at each stage
    // current, the stage's one equation by Newton's steps (NonlinearCircuitJfetChannel.h). False where the table
    // refuses or the steps do not settle, the state as it came.
    [[gnu::noinline]] bool answerStageOnClamp (int group, GroupWork& work);
    // What it reads of the pair under each companion rule, found with the groups and cores (a table of -1 where the
    // clamp has none): its stage's place s, the couplings (c[a * 2 + b], the volts of port b per ampere of port a) and
    // the clamp's own coupling's inverse.
    struct StageClampTerms
    {
        int s = 0, j = 1;
        size_t stagePort = 0, clampPort = 0;
        int table = -1;
        double css = 0.0, cjs = 0.0, csj = 0.0, own = 0.0, inverseOwn = 0.0;
    };
    std::array<std::array<StageClampTerms, companionCount>, 2 * maxDevices> stageClampTerms {};
    void findStageClampTerms (int group);
    // answerStageOnClamp's steps from the stage's last solution, the clamp read by `readClamp (drive, drop, slope)`:
    // the pair's answers where the steps settle within their budget, nothing written; the law's evaluations counted in
    // `evaluations` (NonlinearCircuitStageOnClamp.h).
    template <typename ReadClamp>
    [[gnu::always_inline]] inline bool stepStageOnClamp (const StageClampTerms& terms, const Device& stage,
                                                         double stageDrive, double clampDrive, ReadClamp&& readClamp,
                                                         std::uint64_t& evaluations, PortAnswer& stageAnswer,
                                                         PortAnswer& clampAnswer);
    // An OTA alone in its group, whose input and bias junction read neither the output's current nor (the input)
    // the bias current: a junction of one port and two ports that follow from it, with one root
    // (NonlinearCircuitLoneOta.h). False where its Newton steps do not settle. Compiled for AVX2
    // (NonlinearCircuitLoneOtaAvx2.cpp) where the forward-active solve is (forwardActiveWide), else for the library's
    // SSE2: the same operations in the same order, the same bits.
    bool isLoneOta (int group, const Reduction& reduction) const;
    bool solveLoneOta (int group, GroupWork& work)
    {
        return inChosenBuild (forwardActiveWide, [&] (auto wide) { return solveLoneOtaOf<wide> (group, work); });
    }
    template <bool wide>
    bool solveLoneOtaOf (int group, GroupWork& work);
    std::array<std::array<bool, maxDevices>, companionCount> groupLoneOta {};
    // A transistor whose collector meets a diode at a node that nothing else touches (a compressor's detector): only
    // the 1e-12 S floor holds the node, so both ports' rows read -1e12 Ohm, and Newton's tests judge residuals of
    // kilovolts that are picoamperes. Solved in the loop's volts (the diode's row less the collector's, where the
    // node's terms cancel) and the base's, the node's own current balance met within each step
    // (NonlinearCircuitSeriesNode.cpp). False where it does not settle, the state as it came.
    struct SeriesNodeTerms
    {
        int base = 0, collector = 1, diode = 2; // places in the group
        std::array<int, 3> ports {}; // the base's, the collector's and the diode's ports
        double sign = 1.0; // the collector's volts rise with the diode's (1) or fall (-1) as the node moves
        double nodeScale = 0.0; // amperes per volt of the collector's row, which makes it the node's balance
        // Rows by current (the base's, the collector's, the diode's): the base's volts, the loop's and the node's.
        std::array<double, 3> baseRow {}, loopRow {}, nodeRow {};
        // While the collector's junction is held off, the rows part: the base's row is its junction behind a
        // resistance, and with the transistor's currents known the node's balance is the diode's junction behind the
        // floor, each sigma x + e^x = beta in its junction's x = v / n Vt (answerHeldOffCollectorOf). Unused where the
        // diode's current reaches the base's row or either part does not rise with its x.
        bool partsWhenHeldOff = false;
        struct Junction
        {
            double sigma = 0.0; // beta per unit of e^x at the junction's root
            double betaPerVolt = 0.0, betaConstant = 0.0; // beta from the drive that sets it
            double tolerance = 0.0, criticalX = 0.0, voltsPerX = 0.0;
        };
        Junction baseJunction, nodeJunction;
        // The transistor's currents, affine in eF while eR = 0: io = io0 + ioE eF, ic = ic0 + icE eF.
        double io0 = 0.0, ioE = 0.0, ic0 = 0.0, icE = 0.0;
        double collectorX = 0.0; // the collector's x per volt
    };
    bool findSeriesNode (int group, size_t rule);
    // Compiled for AVX2 (NonlinearCircuitSeriesNodeAvx2.cpp) where the forward-active solve is (forwardActiveWide),
    // else for the library's SSE2: the same operations in the same order, the same bits.
    bool solveSeriesNode (int group, GroupWork& work)
    {
        return inChosenBuild (forwardActiveWide, [&] (auto wide) { return solveSeriesNodeOf<wide> (group, work); });
    }
    template <bool wide>
    bool solveSeriesNodeOf (int group, GroupWork& work);
    // The group's answer while its collector's junction stays held off: its base's junction and then its diode's, each
    // a one-port root in closed form up to Newton's steps on one exponential (NonlinearCircuitSeriesNode.h). False
    // where either does not settle or the collector's junction at the answer is not held off, the state as it came.
    template <bool wide>
    bool answerHeldOffCollectorOf (int group, GroupWork& work);
    void findHeldOffParts (SeriesNodeTerms& terms, const Device& transistor, const Device& diode) const;
    std::array<std::array<bool, maxDevices>, companionCount> groupSeriesNode {};
    std::array<std::array<SeriesNodeTerms, maxDevices>, companionCount> seriesNodeTerms {};
    bool seriesNodeSolves = true;
    int seriesNodeAnswers = 0, seriesNodeRefusals = 0, heldOffCollectorAnswers = 0;

public:
    /** Whether a transistor's collector meeting a diode at a node of their own is solved in the loop's volts with the
        node's balance met within each step (on by default); off, by every group's Newton steps: a reference. */
    void setSeriesNodeSolves (bool allowed) { seriesNodeSolves = allowed; }
    // Group solves so answered, and those that did not settle and went on to the Newton steps, since the last reset.
    int getSeriesNodeAnswers() const { return seriesNodeAnswers; }
    int getSeriesNodeRefusals() const { return seriesNodeRefusals; }
    // Of those answers, the ones given with the collector's junction held off, its base and diode solved apart.
    int getHeldOffCollectorAnswers() const { return heldOffCollectorAnswers; }

private:
    // Chord step and Newton attempt, dispatched to kernels for the group's size.
    bool chordStep (int group, GroupWork& work);
    bool newtonAttempt (int group, int budget, bool lineSearch, GroupWork& work);

    // Kernels of a group of N ports (N = 0: any size, read from the group); a fixed size lets the compiler
    // unroll the loops and fold the strides of the group's matrices. Every size up to 18 has its own
    // (a phaser's all-pass stages and their oscillator make one group of 15 to 18 ports).
    template <int N>
    void residual (int group, const GroupWork& work, double* r) const;
    template <int N, GroupLaws Laws = GroupLaws::byKind>
    bool chordStepOf (int group, GroupWork& work);
    template <int N, GroupLaws Laws = GroupLaws::byKind>
    bool newtonAttemptOf (int group, int budget, bool lineSearch, GroupWork& work);
    template <int N>
    void solveWithFactors (int group, const double* r, double* step) const;
    template <int N>
    bool stepIsSmall (int group, const double* step, GroupWork& work) const;
    template <int N>
    bool portStepIsSmall (int group, const double* step, GroupWork& work) const;
    template <int N>
    bool wideStepIsSmall (int group, const double* step, GroupWork& work) const;
    // A large group's transistor junctions past their cut-off, and the held ports' volts from their own equations at
    // the currents solved: false, with none held any longer, where one of them left its cut-off
    // (NonlinearCircuitHeldPorts.cpp; the search inline in NonlinearCircuitNewton.cpp, its one caller).
    template <int N>
    void findHeldPorts (int group, HeldPorts& held) const;
    template <int N>
    bool settleHeldPorts (int group, const GroupWork& work, HeldPorts& held);
    // The active columns of a Newton matrix of N ports in a row (chordFrom to wideFrom), built at the front of `a`
    // with its passive rows below the block in them, the solver's port lists set; false, with nothing of the solver's
    // set, where a held port has slopes or a column with slopes carries nothing (newtonAttemptOf's own loop decides
    // those).
    template <int N>
    bool placeActiveColumns (int group, const DerivativeRows& d, const HeldPorts& held, double* a);
    template <int N>
    bool residualIsSmall (int group, const double* r, const GroupWork& work) const;
    template <int N>
    bool residualJudgedSmall (int group, const double* r, const GroupWork& work) const;
    template <int N>
    bool residualRowsAreSmall (int group, const double* r, const GroupWork& work, std::uint32_t past) const;
    // One row of residualIsSmall's test, row k of a group of n ports whose couplings start at coupling.
    bool residualRowIsSmall (const double* coupling, int n, int k, int p, double residual, const GroupWork& work) const;
    // As residualIsSmall for a wide group with photocells, whose rows over tolerance before the small step are judged
    // where it lands; counted in cellRowAfterStepCount.
    template <int N>
    bool residualLandsSmall (int group, const double* r, const double* step, const GroupWork& work);
    // Whether one of a wide group's photocells has drifted from the conductance its factors hold (cellDrift).
    [[gnu::noinline]] bool cellsDrifted (int group) const;
    // Residual of a port, as a step it would take, within this many step tolerances (the group solves stop
    // on a step under one tolerance; the linearised current update and cross-group currents add a little).
    static constexpr double residualSlack = 10.0;
    // A step that stepIsSmall judged small, with the current changes it found.
    template <int N>
    void applyStep (int group, const double* step, const GroupWork& work);
    // A step judged not small: its volts alone, its current changes left unfound (stepIsSmall).
    template <int N>
    void applyVolts (int group, const double* step);
    // A wide group's chord passes start from the prediction moved one Newton step, on the factors held, for the drive
    // it did not foresee (NonlinearCircuitLinearStart.cpp), where that step is short.
    template <int N>
    void startAlongLastJacobian (int group, const GroupWork& work);
    // Groups of 3 to 6 ports: the same steps as newtonAttemptOf (without line search) and chordStepOf with
    // each port's lookups kept with the group (NonlinearCircuitSmallNewton.cpp).
    template <int N>
    bool smallNewtonAttempt (int group, int budget, GroupWork& work);
    template <int N>
    bool smallChordStep (int group, GroupWork& work);
    // The group's SmallPorts, found again if its size, ports or place in the coupling tables are not those kept.
    template <int N>
    const std::array<GroupSolver::SmallPort, 6>& smallPortsOf (int group);

    void resetState();
    // The capacitors' and inductors' history moved on by a sample's volts across under this companion rule; false
    // where it is no longer finite.
    bool advanceHistory (const std::array<double, maxReactive>& across, int rule) noexcept
    {
        return advanceHistoryFrom<false> (across.data(), nullptr, rule);
    }
    // A stage-beside-junction pair's answer from the diodes' table: the ports' volts, currents and slopes as
    // keepPairAnswer writes them (its drives left to the caller).
    [[gnu::always_inline]] void keepStagePairPorts (const StageJunctionTerms& terms, double junctionVolts0,
                                                    double current, double slope, double own, double stageVolts,
                                                    double stageCurrent, double stageBeta) noexcept
    {
        portCurrents[terms.junctionPort] = current;
        junctionVolts[terms.junctionPort] = junctionVolts0;
        junctionCurrents[terms.junctionPort] = current;
        junctionSlopes[terms.junctionPort][0] = (slope - 1.0) / (slope * own);
        portCurrents[terms.stagePort] = stageCurrent;
        junctionVolts[terms.stagePort] = stageVolts;
        junctionCurrents[terms.stagePort] = stageCurrent;
        junctionSlopes[terms.stagePort][0] = stageBeta;
        ++tableAnswerCount;
    }
    // A healthy sample's end, on every path that takes one: the probe's volts, the volts across into the history under
    // `rule`, the inputs and supply kept for the next sample's prediction. False where the history is no longer finite.
    // `acrossTaken`: the caller has put the volts across in the older of the last two already. `placedSources`: x is
    // sampleInputs and t the trapezoidal rule's tables (a routed sample's), so that the volts across are read from
    // their placed rows where the product has them, as the sample's open volts and output are, without each row's
    // block lookup: the same rows in the same order.
    template <bool acrossTaken = false, bool placedSources = false>
    [[gnu::always_inline]] bool keepHealthySample (const Reduction& t, const double* u, const double* x,
                                                   const double* outputs, double supplyScale, int rule) noexcept
    {
        if (topology.probe > 0)
            probeVolts = outputs[1];
        // A halved or damped sample left the history and the tables of its own rule.
        acrossNow = 1 - acrossNow;
        auto& across = previousAcross();
        if constexpr (placedSources)
        {
            if (! acrossTaken && ! outputBesideReactive)
            {
                if (t.reactiveFromSources.placed())
                    t.reactiveFromSources.applyAt (this, across.data());
                else
                    t.reactiveFromSources.apply ({ x, history.data(), portCurrents.data() }, across.data());
            }
        }
        else if (! acrossTaken && ! outputBesideReactive)
            t.reactiveFromSources.apply ({ x, history.data(), portCurrents.data() }, across.data());
        for (size_t i = 0; i < 3; ++i)
            previousInputs[i] = u[i];
        previousSupply = supplyScale;
        return advanceHistory (across, rule);
    }
    // The history moved on from the volts across at `source`; with `keepAcross`, those volts copied to `kept` in the
    // same pass (the linear step's product writes them elsewhere). False where the history overflows. `Reactive`, where
    // above zero, is the count of companions as the caller knows it, so that the passes are laid out without a loop.
    template <bool keepAcross, int Reactive = 0>
    bool advanceHistoryFrom (const double* source, double* kept, int rule) noexcept;
    // A state no longer finite: a fresh operating point, or, where this block has had its recovery, one at the next
    // block's start.
    void recoverFromFault();
    // processSample past its linear step: the port solve, after the linear step where `linearStepAllowed` and the
    // sample's set-up leave it open (processSample tried it already where it refused).
    [[gnu::noinline]] double solveSample (std::span<const double> inputs, bool linearStepAllowed);
    // solveSample past its port solve: whether the solution is accepted or taken again, and whether it departed from
    // its prediction; then from the junctions' turn-on check to the history moved on (inline in solveSample).
    [[gnu::always_inline]] inline bool judgeSolution (const PortArray& openVolts);
    // `placedInputs`: x is sampleInputs (a routed sample's), where the trapezoidal rule's products find it.
    // `wide`: in the AVX2 build of the routed sample's ends and the damped sample, whose halves it takes.
    template <bool placedInputs = false, bool wide = false>
    [[gnu::always_inline]] inline double finishSample (const double* u, const double* x, double supplyScale,
                                                       bool halved, bool departed);
    // Its end past the halves: the output, the health of the state, the history moved on.
    template <bool placedInputs = false>
    [[gnu::always_inline]] inline double endSample (const double* u, const double* x, double supplyScale);
    // For a routed sample (at the full supply): its end from its solution's judgement, and from the halves that a
    // junction starting asks for.
    // Each in the build `wide` of the routed sample that calls it (NonlinearCircuitSampleEnd.h).
    template <bool wide>
    [[gnu::noinline]] double finishSolvedSampleOf (const double* x, const PortArray& openVolts);
    template <bool wide>
    [[gnu::noinline]] double endHalvedSampleOf (const double* x);
    // A routed sample's end where every group converged without a fallback and its knees' pass found a departure.
    template <bool wide>
    [[gnu::noinline]] double finishDepartedSampleOf (const double* x, const PortArray& openVolts, bool kneeCrossed);
    // solveSample's damped sample, its whole step's start and the whole step with its judgement; in the routed sample's
    // build (routedSampleWide).
    double solveDampedSample (const double* u, const double* sources, double supplyScale)
    {
        return inChosenBuild (routedSampleWide,
                              [&] (auto wide) { return solveDampedSampleOf<wide> (u, sources, supplyScale); });
    }
    template <bool wide>
    [[gnu::noinline]] double solveDampedSampleOf (const double* u, const double* sources, double supplyScale);
    [[gnu::always_inline]] inline void startPorts();
    // A damped sample's start, which takes no prediction unless its step fails: the ports' starts moved on as
    // predictPorts moves them, the point before them into `olderVolts`; and moved back from there.
    [[gnu::always_inline]] inline void moveStartsOn (PortArray& olderVolts);
    [[gnu::always_inline]] inline void moveStartsBack (const PortArray& olderVolts);
    [[gnu::always_inline]] inline bool solveWholeStep (const PortArray& openVolts);
    [[gnu::noinline]] double processLinearFirst (std::span<const double> inputs);
    // Whether a sample may enter the linear step before the port solve's set-up: one the set-up would leave as it
    // came, with no recovery or regrouping pending and the supply up.
    bool linearStepOpen() const
    {
        return lastConverged && ! dampedNext && ! dampedAfterNext && companion == trapezoidal && valid
            && ! awaitingReset && ! recoveryPending && splitPause <= 0 && powerOnRemaining <= 0;
    }
    // The port solve of a sample whose linear step, entered first, refused it.
    [[gnu::noinline]] double solveRefusedSample (std::span<const double> inputs);

    // The quadratic prediction of every port from its last three solutions, at most 0.25 V away from the last one,
    // those solutions moved on by one (inline below: both the port solve and a routed sample take it once a sample).
    // `inLanes`: two ports at a time where SSE2 is at hand, the same values, std::clamp's choices by maxpd and minpd
    // (maxpd (low, p) is low where p < low and p otherwise, a NaN p included; minpd (high, that) is high where high < p
    // and never where p < low, high < low holding for no finite v, and a NaN v failing both); masks cost more.
    // `from`: the ports before it predicted already (predictPortsInFours).
    template <bool inLanes>
    [[gnu::always_inline]] inline void predictPorts (int from = 0) noexcept;
    // predictPorts<true>'s first ports four at a time, in the routed sample's AVX2 build
    // (NonlinearCircuitRoutedSample.h): the same operations in each lane. Returns the first port left to predictPorts.
    template <bool wide>
    [[gnu::always_inline]] inline int predictPortsInFours() noexcept;
    // The ports' open volts from the sample's sources x (which the callers also leave in sampleInputs) and the
    // history: under the trapezoidal rule at the product's placed rows, which read those members, else through x.
    void openPortVolts (const double* x, PortArray& openVolts) const noexcept
    {
        if (const LinearProduct& product = tables().portFromSources; companion == trapezoidal && product.placed())
            product.applyAt (this, openVolts.data());
        else
            product.apply ({ x, history.data(), nullptr }, openVolts.data());
    }
    // Entries past portCount are never read: per-sample copies of port arrays move only the ports in use. Up to twelve
    // ports (every pedal's but the phasers' and deep-vibe's) in moves of a size known here: std::copy_n of a count
    // known only at run time called memmove, whose call and dispatch on the size cost more than the moves (a halved
    // sample copies ten arrays).
    void copyPorts (const PortArray& from, PortArray& to) const
    {
        const double* f = from.data();
        double* t = to.data();
        switch (portCount)
        {
            case 1: copyPortsOf<1> (f, t); break;
            case 2: copyPortsOf<2> (f, t); break;
            case 3: copyPortsOf<3> (f, t); break;
            case 4: copyPortsOf<4> (f, t); break;
            case 5: copyPortsOf<5> (f, t); break;
            case 6: copyPortsOf<6> (f, t); break;
            case 7: copyPortsOf<7> (f, t); break;
            case 8: copyPortsOf<8> (f, t); break;
            case 9: copyPortsOf<9> (f, t); break;
            case 10: copyPortsOf<10> (f, t); break;
            case 11: copyPortsOf<11> (f, t); break;
            case 12: copyPortsOf<12> (f, t); break;
            default: std::copy_n (f, portCount, t); break;
        }
    }
    // memcpy of a constant size, which the compiler writes out as moves (std::copy_n's memmove of one it calls).
    template <int count>
    static void copyPortsOf (const double* from, double* to) noexcept
    {
        std::memcpy (to, from, count * sizeof (double));
    }
    // Every group's factors belong to another rule or an older sample from here on: no chord step may trust them.
    void forgetFactors()
    {
        for (int g = 0; g < groupCount; ++g)
            groupSolvers[(size_t)g].factored = false;
    }
    // A step by halves or by the damped rule given up: the ports back where it started, the trapezoidal rule again.
    void backToTrapezoidal (const PortArray& volts, const PortArray& currents)
    {
        copyPorts (volts, portVolts);
        copyPorts (currents, portCurrents);
        companion = trapezoidal;
        forgetFactors();
    }

    // Acceptance of a sample's solution (NonlinearCircuitAcceptance.cpp).
    bool residualIsWithinTolerance (const PortArray& openVolts) const;
    // Set by a group solve that stopped on a fallback path: only then is the whole circuit's residual
    // checked, since a Newton step on fresh factors that ends under the step tolerance leaves a residual of
    // the order of its square, and a chord step checks its group's residual itself.
    bool acceptedOnFallback = false;
    // What the move of a converged solution asks for: nothing, the halves of an edge within the sample (a
    // knee crossed, or an unforeseen move of a group with one root), or a second solve as well.
    enum class Departure
    {
        none,
        edge,
        retry
    };
    Departure departureFromPrediction() const;
    // departureFromPrediction's reading of the watched ports, from what the knees found. Inline in it, as it was.
    [[gnu::always_inline]] inline Departure watchedPortsDeparture (Departure departure) const;
    // departureFromPrediction's answer where a pass over the knees already found whether one was crossed.
    Departure departureAfterKnees (bool kneeCrossed) const;
    // judgeSolution past the departure found: the retry where the solution was not accepted or asks for one.
    [[gnu::always_inline]] inline bool judgeDeparture (const PortArray& openVolts, bool accepted, Departure departure);
    // Whether some port passes one of its knees between the two sets of volts.
    bool crossesKnee (const PortArray& before, const PortArray& after) const;
    bool portDeparts (int port) const;
    // A port that moves further than this in one sample (the predictor's own clamp) and misses the quadratic
    // prediction by more than predictionMiss has left the smooth path, as at an edge or onto another root.
    static constexpr double predictionReach = 0.25;
    static constexpr double predictionMiss = 0.05;
    // A port swinging a volt or more per sample on a clipped waveform (a common emitter's collector at
    // 0.5 V in) misses the quadratic by 5 to 10 % of its move and stays on its branch: solved again, none of
    // 1,007 such samples in half a second moved by ten step tolerances. A move missed by more than this share of
    // itself is still refused.
    static constexpr double relativeMiss = 0.1;
    // Inline (it is read only in NonlinearCircuitAcceptance.cpp): a call per port and sample cost more than its test.
    inline bool portMovedUnforeseen (int port) const;
    bool restartAgrees (const PortArray& openVolts, const PortArray& firstVolts);
    bool continueFromPrevious (const PortArray& openVolts);

    // The last fallback of a refused sample: each group from the previous sample's solution by
    // pseudo-arclength continuation in its drive, which passes the folds of a switching edge
    // (NonlinearCircuitArc.cpp).
    using ArcMatrix = std::array<std::array<double, maxPorts + 1>, maxPorts + 1>;
    bool solveAcrossFolds (const PortArray& openVolts);
    bool solveAlongArc (int group, const PortArray& openVolts);
    void arcResidual (int group, const PortArray& drive, double mu, const PortArray& direction, double* r,
                      ArcMatrix* jacobian);

    // Whether a diode is turning on in this sample's solution, so that the next sample is damped
    // (NonlinearCircuitDamping.cpp).
    template <bool wide>
    bool junctionTurnedOn();
    template <bool unequalPairs, bool wide>
    bool junctionTurnedOnOf();
    // Each port's knees: the voltages at which a junction's or a rail limiter's loop gain on its own port is 1,
    // found with the tables. A sample whose solution crosses one switches within it (departureFromPrediction).
    void findKnees();
    PortArray kneeHigh {}, kneeLow {}; // none: +inf and -inf
    // The move across a diode's knee within a sample that makes its crossing an edge (NonlinearCircuitDamping.cpp);
    // zero at the other ports, whose every crossing is one, and where gentle crossings are not allowed.
    PortArray kneeSpan {};
    bool gentleKneeCrossings = true;
    // The ports with a knee, and those of them with a span.
    std::array<int, maxPorts> kneedPorts {}, gentlePorts {};
    int kneedPortCount = 0, gentlePortCount = 0;
    // Whether a port crossed a knee by more than its span between the sample's start and its solution, where a knee
    // is known to have been crossed.
    bool sharpKneeCrossed() const noexcept;
    // The junctions that may start, found with the knees: the check after each sample visits only these, each with
    // the terms of its conductance and loop gain read together (the device's own fields lie apart in a large record,
    // and each was loaded and tested on every sample).
    struct JunctionWatch
    {
        size_t port = 0;
        DeviceType type = DeviceType::diode;
        double ownCoupling = 0.0; // the port's own trapezoidal coupling
        double saturationCurrent = 0.0;
        double fourSaturationSquared = 0.0; // 4 Is^2, as the pair's conductance takes it
        double inverseThermalVolts = 0.0;
        int device = 0;
        // An unequal pair's volts that decide its tests without its law (none: empty bands).
        UnequalPairBands bands;
    };
    std::array<JunctionWatch, maxDevices> junctionWatches {};
    bool quietJunctionsAllowed = true;
    std::uint64_t quietJunctionChecks = 0;
    int junctionDeviceCount = 0;
    bool unequalPairWatched = false;
    bool junctionStarting = false;
    bool dampedNext = false; // the next sample is taken by the backward difference formula
    bool dampedAfterNext = false; // the one after it is
    int dampedSamples = 0;
    int halvedSamples = 0;
    // This sample again as two trapezoidal half steps on the half-step tables (NonlinearCircuitDamping.cpp).
    // Where a half fails, the ports are left as they came. `fromPrediction`: they came at the sample's prediction
    // (solveForeseenEdge), not at its solved whole step; a parameter of the template, so that the other callers' code
    // stays as it was (as an argument, the drives took 0.02-0.04 % more instructions).
    // In the routed sample's build (routedSampleWide), whose step answers it calls straight (solveStepPortsOf).
    template <bool fromPrediction = false>
    bool solveInHalves (const double* u, double supplyScale)
    {
        return inChosenBuild (routedSampleWide,
                              [&] (auto wide) { return solveInHalvesOf<fromPrediction, wide> (u, supplyScale); });
    }
    template <bool fromPrediction, bool wide>
    bool solveInHalvesOf (const double* u, double supplyScale);
    // The ports whose first half starts at the whole step's solution instead of halfway: those of a two-port device
    // alone in its group, a transistor or a JFET (found with the groups). A mask of every bit at each such port, none
    // elsewhere, so that the pass that sets the halfway starts chooses the end in its lanes.
    std::array<std::int64_t, maxPorts> halvesFromEnd {};
    bool anyHalvesFromEnd = false;
    // This sample by the backward difference formula, on its own tables (NonlinearCircuitDamping.cpp), from the
    // previous solution where the ports and their start are. Where it fails, the ports are back at the start and the
    // tables are the trapezoidal ones again.
    bool solveDamped (const double* x)
    {
        return inChosenBuild (routedSampleWide, [&] (auto wide) { return solveDampedOf<wide> (x); });
    }
    template <bool wide>
    bool solveDampedOf (const double* x);
    // This sample in halves straight away, where its prediction already crosses a knee: the whole step would only
    // have shown the crossing (NonlinearCircuitForeseenEdges.cpp). Where it fails, or its solution leaves the
    // prediction onto another root, the ports, the history and the tables are as they came.
    bool solveForeseenEdge (const double* u, double supplyScale);
    // Whether the halves are taken straight from a crossing prediction: only where a group of several ports with a
    // knee and one root is solved by Newton (found with the groups and the knees).
    void findForeseenEdges();
    bool foreseenEdgesPay = false;
    // Where the halves came from the prediction, the second half's start from the solutions two samples back, one
    // back (`startVolts`) and at the first half's end (NonlinearCircuitForeseenEdges.cpp).
    void startSecondForeseenHalf (const PortArray& startVolts) noexcept;
    bool foreseenHalfStarts = true;

    double sampleRate = 48000.0;
    Topology topology;
    bool valid = false;
    bool awaitingReset = false;
    std::array<float, maxControls> controls {};
    // The controls an element of the netlist reads: a knob that none reads (one of a circuit parted from this one)
    // leaves the tables as they are.
    std::array<bool, maxControls> controlsRead {};

    std::array<int, maxNodes> nodeIndex {};
    int nodeUnknowns = 0;
    std::array<int, maxSources> sourceElements {};
    int sourceCount = 0;
    std::array<int, maxInputs> inputSources {};
    int inputCount = 0;
    std::array<int, maxReactive> reactiveElements {};
    int reactiveCount = 0;
    std::array<Port, maxPorts> ports {};
    int portCount = 0;
    std::array<Device, maxDevices> devices {};
    int deviceCount = 0;
    std::array<int, maxPorts> portFirst {}, portWidth {}, portDevice {};
    PortArray portTolerance {}; // laws::stepTolerance of each port
    PortArray portResidualTolerance {}; // laws::residualTolerance of each port
    std::array<int, maxDevices> photocellDevices {};
    // For each photocell, an earlier one of the same model lit by the same lamp (or both from outside), -1 for none:
    // where the two see the same light, their conductance is one (a vibe's four cells around one lamp).
    std::array<int, maxDevices> photocellTwin {};
    // Every cell after the first is its twin (a vibe's four cells of one lamp): updatePhotocells steps the first
    // alone while the others hold its light and read its lamp.
    bool photocellsAllTwins = false;
    int photocellCount = 0;
    double photocellStepSeconds = 0.0; // the step lightRise and lightFall were found for
    std::array<int, maxDevices> externalBiasDevices {};
    int externalBiasCount = 0;

    // The linear network's matrix, then its right-hand sides, row by row at the circuit's own widths
    // (unknowns and solution columns), in the scratch that prepare sizes, so that setControls does not.
    std::shared_ptr<Scratch> scratch;
    int unknownCount = 0;
    int solutionWidth = 0;
    size_t mnaSize() const { return (size_t)unknownCount * (size_t)unknownCount; }
    size_t solutionSize() const { return (size_t)unknownCount * (size_t)solutionWidth; }
    double* mnaRow (int row) { return scratch->network.data() + (size_t)row * (size_t)unknownCount; }
    double* solutionRow (int row) { return scratch->network.data() + mnaSize() + (size_t)row * (size_t)solutionWidth; }
    // A node's voltage in one solution column (ground and unknown nodes read 0).
    double solutionVolts (int node, int column) const;

    std::array<Reduction, companionCount> reductions {};
    int companion = trapezoidal;
    // Whether the output's volts (and the probe's, if any) are also columns of reactiveFromSources, after the volts
    // across: where they fit in the passes that product makes anyway (a row's padding, or the rest of a four-wide
    // vector), and processSample reads them there instead of running outputFromSources (a drive's third product).
    bool outputBesideReactive = false;
    int outputReads() const { return topology.probe > 0 ? 2 : 1; }
    const Reduction& tables() const { return reductions[(size_t)companion]; }
    // A sample's outputs from its sources; where the output is one of the volts across' columns, the volts across are
    // taken with it, over the older of the last two (the next sample's halves or damped step read them there).
    void takeOutputs (const Reduction& t, const double* x, double* outputs)
    {
        if (outputBesideReactive)
        {
            auto& nextAcross = acrossKept[(size_t)(1 - acrossNow)];
            t.reactiveFromSources.apply ({ x, history.data(), portCurrents.data() }, nextAcross.data());
            outputs[0] = nextAcross[(size_t)reactiveCount];
            outputs[1] = outputReads() > 1 ? nextAcross[(size_t)reactiveCount + 1] : 0.0;
        }
        else
            t.outputFromSources.apply ({ x, history.data(), portCurrents.data() }, outputs);
    }
    // takeOutputs for a sample whose inputs are sampleInputs: each product read from its placed rows where it has
    // them, without the blocks' lookups of each row (bit for bit: the same rows in the same order).
    void takeSampleOutputs (const Reduction& t, double* outputs)
    {
        const double* x = sampleInputs.data();
        if (outputBesideReactive)
        {
            auto& nextAcross = acrossKept[(size_t)(1 - acrossNow)];
            if (t.reactiveFromSources.placed())
                t.reactiveFromSources.applyAt (this, nextAcross.data());
            else
                t.reactiveFromSources.apply ({ x, history.data(), portCurrents.data() }, nextAcross.data());
            outputs[0] = nextAcross[(size_t)reactiveCount];
            outputs[1] = outputReads() > 1 ? nextAcross[(size_t)reactiveCount + 1] : 0.0;
        }
        else if (t.outputFromSources.placed())
            t.outputFromSources.applyAt (this, outputs);
        else
            t.outputFromSources.apply ({ x, history.data(), portCurrents.data() }, outputs);
    }

    std::array<int, maxDevices> groupDevices {};
    std::array<int, maxDevices + 1> groupDeviceStart {};
    // The transistors of each group (and core) of two or more, four to a TransistorLanes: group g's from
    // groupLaneStart[g] to groupLaneStart[g + 1], none where the processor has no lanes. Built with the groups
    // (buildTransistorLanes); a set holds two transistors at least, so half the devices' sets are enough.
    void buildTransistorLanes();
    std::array<TransistorLanes, maxDevices / 2> transistorLanes {};
    std::array<int, maxDevices + 1> groupLaneStart {};
    // The equal diode pairs of each group (and core) of two or more, four to a DiodePairLanes: group g's from
    // groupPairLaneStart[g] to groupPairLaneStart[g + 1] (built with the transistors' lanes, and as they are).
    std::array<DiodePairLanes, maxDevices / 2> diodePairLanes {};
    std::array<int, maxDevices + 1> groupPairLaneStart {};
    // The JFETs with gate junctions of each group (and core) of two or more such, four to a JfetLanes, built with the
    // transistors' lanes: group g's from groupJfetLaneStart[g] to groupJfetLaneStart[g + 1].
    std::array<JfetLanes, maxDevices / 2> jfetLanes {};
    std::array<int, maxDevices + 1> groupJfetLaneStart {};
    // The op-amp gain stages of each group (and core) of two or more, four to a StageLanes, likewise.
    std::array<StageLanes, maxDevices / 2> stageLanes {};
    std::array<int, maxDevices + 1> groupStageLaneStart {};
    // The OTAs biased from outside of each group (and core) of two or more such (laws::otaInLanes), likewise.
    std::array<OtaLanes, maxDevices / 2> otaLanes {};
    std::array<int, maxDevices + 1> groupOtaLaneStart {};
    // The devices whose laws a group evaluates one by one, those of its lanes left out: group g's from
    // groupLawStart[g] to groupLawStart[g + 1] in lawDevices (built with the lanes).
    std::array<int, maxDevices> lawDevices {};
    std::array<int, maxDevices + 1> groupLawStart {};
    // Where a group's photocells begin in lawDevices: they come last, up to groupLawStart[g + 1].
    std::array<int, maxDevices> groupCellStart {};
    // The one set of lanes that holds all of a group's (or core's) devices, where its devices are transistors in one
    // set and nothing else, or -1: found with the lanes, where the forward-active solve compared five pairs of starts
    // at each call (mk-fuzz and round-fuzz 9-10 instructions a solver sample).
    std::array<int, maxDevices + 1> groupSoleTransistorSet {};
    // A group (or core) with no lanes of any kind, all its laws listed (a lamp's oscillator and LED): evaluateGroup
    // goes to the list at once, where its five passes over empty runs of lanes cost an evaluation 15 instructions.
    // False where not found, which takes the passes as before.
    std::array<bool, maxDevices + 1> groupListedOnly {};
    // The one set of transistors' lanes and the one set of diode pairs' lanes that hold all of a group's devices, where
    // it has those and nothing else (a fuzz's stages with their clipping pairs), or -1: the Newton attempt and the
    // chord passes of a group of chordFrom to wideFrom ports take both laws in one call there (evaluateGroupInLine).
    std::array<int, maxDevices + 1> groupSoleTransistorAndPairSet {};
    // Whether a group's lanes are one set of JFETs and one of gain stages and no others (a phaser's chain, whose input
    // transistor and fifth stage are listed): the Newton attempt and the chord passes of a group of wideFrom ports take
    // both sets' laws in one call there (evaluateWideGroupInLine).
    std::array<bool, maxDevices + 1> groupJfetAndStageSets {};
    // The kernels chordStep and newtonAttempt take for a group: its size (0 past 18, read from the group), or a code
    // past 18 for a group whose size has kernels for the shape of its lanes (phase-stone's 18 ports: a set of
    // transistors and one of OTAs; a vibe's 16: two sets of transistors), which take its sets' laws in one call. Chosen
    // with the lanes, so that the groups of other shapes test nothing for it (tested at each evaluation of every group
    // of 15 ports or more, it cost phase-stone and deep-vibe 8 and 5 instructions a solver sample; codes below zero
    // cost the switch an instruction, phase-script 1 a solver sample).
    static constexpr int transistorsAndOtasKernel = 19, twoTransistorSetsKernel = 20;
    std::array<int, maxPorts> groupKernel {};
    // Whether a small step's current changes are gathered four places to an instruction (changesGathered): a vibe's 16
    // ports in a row, each device one or two wide, where the processor has AVX2. For each place, the places of its
    // device's first and second steps (its own again for a device one wide) and whether its second slope counts.
    std::array<bool, maxPorts> groupChangesGathered {};
    std::array<int, maxPorts> placeFirstStep {}, placeSecondStep {};
    std::array<std::int64_t, maxPorts> placeSecondSlope {};
    // For such a group's rows judged where the step lands (rowsWithinGathered), each place's coupling entries of its
    // device's first and second currents in its row, that device's slopes in the place's own volts and the place's own
    // slope, by their offsets from the group's block and first row of derivatives.
    std::array<int, maxPorts> placeFirstCoupling {}, placeSecondCoupling {};
    std::array<int, maxPorts> placeFirstSlope {}, placeSecondSlopeAt {}, placeOwnSlope {};
    int groupCount = 0;
    // Storage per group and for the groups' matrices is sized by prepare to the circuit's devices and ports.
    std::vector<std::array<int, maxPorts>> groupPorts;
    std::array<int, maxPorts> groupSize {};
    // Whether a group's ports follow one another from its first (a group of every device, pi-fuzz's or a phaser's):
    // its steps then add to the ports' volts and currents without an index each.
    std::array<bool, maxPorts> groupPortsInRow {};
    // A group in a row's devices by their first places, a bit each, in a mask by the device's ports less one
    // (buildGroups): placeActiveColumns reads the slopes of each device from these, where it looked up each port's
    // width.
    std::array<std::array<std::uint32_t, 3>, maxPorts> groupDeviceFirsts {};
    // Whether a group's ports lie in a row and no port outside it drives them under any companion rule: its drives are
    // then its ports' open volts. Found once with the drive terms, where testing them at each solve cost the phasers
    // more than the copy saved them.
    std::array<bool, maxPorts> groupDrivenAlone {};
    // Whether a group's ports lie in a row and each limits its Newton step as a junction (a transistor, a diode or a
    // pair, its polarity +1 or -1), so that ports::unlimitedSteps can find that none is limited; and each port's
    // critical volts and reach (two thermal volts) as laws::limitStep reads them, and whether its limit may take the
    // reversed sense (all ones: a reversed polarity, or a pair's).
    std::array<bool, maxPorts> groupJunctionSteps {};
    PortArray portLimitCritical {};
    PortArray portLimitReach {};
    std::array<std::uint64_t, maxPorts> portLimitReversible {};
    std::array<int, maxPorts> portGroup {};
    // Each group's ports' step tolerances by their places, a group's from groupPlaceStart on (the groups share out the
    // ports): read a pair to an instruction where a group's ports do not lie in a row (wideStepIsSmall).
    PortArray placeTolerance {};
    // Their residuals' tolerances by place alike: a wide group's ports past the slack are found two to an instruction
    // whether or not they lie in a row (residualIsSmall).
    PortArray placeResidualTolerance {};
    // Each port's device's laws::cutOffScale, for findHeldPorts.
    PortArray portCutOffScale {};
    std::array<int, maxPorts + 1> groupPlaceStart {};
    std::array<int, maxPorts> groupOffset {};
    std::vector<double> groupFactors;
    std::vector<double> groupPassiveRows;
    // A wide group's step's columns (WideSubstitution::buildColumns) at twice its offset: a group of n ports has room
    // for 2 n^2 values there, and n active ports' columns take (n + 1) times n rounded up to a quad, no more than 2 n^2
    // from 5 ports on.
    std::vector<double> groupStepColumns;
    std::vector<GroupSolver> groupSolvers;
    // Whether a port's current couples to any port of its group (of either companion rule); found with the
    // groups. An OTA's control input draws none, and its column of the group's couplings is zero.
    std::array<bool, maxPorts> portCouples {};
    std::array<std::array<bool, maxDevices>, companionCount> groupOneRoot {};
    // findExternalOtaReach's slope per group and rule, and the group's OTA biased from outside (-1: none).
    std::array<std::array<double, maxDevices>, companionCount> groupExternalOtaReach {};
    std::array<int, maxDevices> groupExternalOta {};
    std::array<std::array<bool, maxDevices>, companionCount> groupJunctionThenJfet {};
    std::array<std::array<bool, maxDevices>, companionCount> groupJfetBesideCell {};
    std::array<std::array<JfetBesideCellTerms, maxDevices>, companionCount> jfetBesideCellTerms {};
    // Whether the group is one diode and JFETs, the groups startJunctionAheadOfJfets serves: found with the groups,
    // so that the others (a fuzz's transistors) skip its scan of their devices on every solve.
    std::array<bool, maxDevices> groupDiodeAheadOfJfets {};
    // Whether a device of the group has a law that bends where findKnees marks no knee (an op-amp's stage, a JFET,
    // an OTA): found with the groups.
    std::array<bool, maxDevices> groupBendsWithoutKnee {};
    // The ports where a move the prediction did not foresee can matter to departureFromPrediction: their group has
    // more than one root, or several ports and a law that bends without a knee. Found with the groups, per rule: a
    // transistor answered from its table, one root and knees at both ports, skips the test on every sample.
    std::array<std::array<int, maxPorts>, companionCount> watchedPorts {};
    std::array<int, companionCount> watchedPortCount {};
    // Whether a watched port's group may lack one root under the rule, so that its unforeseen move asks for a retry.
    std::array<bool, companionCount> watchedMayRetry {};
    // The trapezoidal rule's watched ports as a move a port must pass before mayDepart looks at it: predictionReach
    // there, infinite at every other port and past the last, so that the knees' pass finds the moves beside them.
    PortArray watchedReach {};
    // From this many watched ports (a phaser's chain and gates) the knees' pass also finds whether any port moved
    // further than the predictor's reach, and the watched ports are read one by one only where one did. From one
    // watched port, opto-tremolo gained 36 instructions a solver sample and deep-vibe 7, but the drives paid 5 to 8
    // and the compressors 11 for the pass's added test at every port.
    static constexpr int watchedFarFrom = 8;
    // A split: links cut where a large group's parts barely influence each other. splitRefused keeps the
    // groups whole (for splitPause more samples) after a split that did not settle.
    bool smallGroupKernels = true;
    bool wideResidual = WideResidual::available();
    bool wideSubstitution = WideSubstitution::available();
    bool activeBlockGather = ActiveBlockGather::available();
    bool wideFactorisation = WideFactorisation::available();
    bool chainFactors = true;
    bool stepColumns = true;
    std::uint64_t stepColumnsBuilt = 0;
    std::uint64_t chainFactorisations = 0;
    bool attemptChordSteps = true;
    bool wideStepJudgement = true;
    bool keptWideDrives = true;
    bool foldsFirst = false;
    // Drives beyond +-16 V (past any 9 V pedal's rails) keep the start from the last solution (prepareStartTables).
    static constexpr double defaultTableReach = 16.0;
    double clampTableReach = defaultTableReach;
    // Set over a free-running oscillator's first solve of a sample: a group that fails its Newton attempt leaves
    // its fallbacks to the fold-following path (solveByFallbacks).
    bool fallbacksDeferred = false;
    // Set over the drive steps of continueFromPrevious, which the fold-following path backs: a group that fails its
    // Newton attempt there has no fallbacks at all.
    bool continuationStepping = false;
    std::uint64_t attemptChordStepCount = 0;
    bool cellRowsAfterStep = true;
    std::uint64_t cellRowAfterStepCount = 0;
    bool chordExtrapolation = true;
    std::uint64_t extrapolatedStepCount = 0;
    // Each photocell's conductance, by device, when its wide group's factors were last found.
    std::array<double, maxDevices> factoredConductance {};
    bool holdCutOffJunctions = true;
    bool placedColumns = true;
    std::uint64_t placedFactorisationCount = 0;
    // Each group's couplings under each rule with its places in the order of its last active ports, its other
    // passive ones and its held ones (placeActiveColumns), and the active and held places (a bit each, the held ones
    // 32 up) that order is for; noPlacement after buildGroups, which writes the couplings.
    static constexpr std::uint64_t noPlacement = ~std::uint64_t { 0 };
    std::vector<double> groupPlacedCoupling;
    struct Placement
    {
        std::uint64_t key = noPlacement;
        int active = 0;
        std::array<int, maxPorts> order {};
        // Each active column's first coupling row (from the group's block), its device's first port, the port's
        // place in its device and the device's ports.
        struct Column
        {
            int rows = 0, first = 0, local = 0, width = 1;
        };
        std::array<Column, maxPorts> columns {};
    };
    std::array<Placement, (size_t)maxPorts * companionCount> placements {};
    bool junctionStepCheck = true;
    std::uint64_t heldAttemptCount = 0;
    std::uint64_t heldRefusalCount = 0;
    bool linearStarts = true;
    static const bool wideLinearStartAvailable;
    // Whether changesGathered's kernel is built and the processor runs it.
    static const bool changesGatheredAvailable;
    bool wideLinearStart = wideLinearStartAvailable;
    std::uint64_t linearStartCount = 0;
    bool holdFreeGates = true;
    std::uint64_t heldGateCount = 0;
    // Each wide group's JFET gates, a bit by place, whose row of the coupling holds nothing but their own current's
    // (found with the groups; every companion rule leaves the same couplings exactly zero).
    std::array<std::uint32_t, maxDevices> groupFreeGates {};
    // For each place of a group, the places where its column of the Newton matrix can carry, and where its row can
    // (buildGroups): a wide group's chain, read at its factorisation (BorderedChain::leadOf).
    static constexpr double chainRoundOff = 1e-12;
    std::array<std::uint32_t, maxPorts> placeColumnRows {}, placeRowColumns {};
    // The drives a wide group's ports were solved at one and two samples before the last, and its first port's
    // last solution when they were moved on (a sample solved again moves them once).
    PortArray driveBefore {}, driveBeforeThat {};
    std::array<double, maxDevices> driveShiftedAt {};
    bool splitAllowed = true;
    // The port volts of the last operating point: links are weighed there, so a knob turned mid-note cuts the
    // links a reset would, not those that happen to be weak at the instant of the turn.
    PortArray linkWeighingVolts {};
    bool splitRefused = false;
    bool splitActive = false;
    int splitPause = 0;
    int splitRefusals = 0;
    int splitSweepCount = 0;
    // Split solves started, since the circuit was prepared: a wide group's kept drives serve the solve that found
    // them, at its open volts, alone.
    std::uint64_t splitSolves = 0;
    std::array<bool, maxDevices> groupReadsLater {};
    // Whether a group of a split is a whole group as well (no cut link joins it to another): its failure
    // is its own, and solving whole would meet it again, so it does not refuse the split.
    std::array<bool, maxDevices> groupWhole {};
    // Set by solveSplitGroups when a whole group failed while the split settled.
    bool wholeGroupFailed = false;

    // Running state.
    std::array<double, maxReactive> history {};
    // A routed sample's inputs and supply, and a halved sample's at each half with its history there, where the
    // products that read them find them by their distance from the circuit (LinearProduct::applyAt).
    std::array<double, 4> sampleInputs {};
    std::array<double, 4> halvesInputs {};
    std::array<double, maxReactive> halvesHistory {};
    // A damped step's history, which its products read from the step's open volts to the sample's end (the history
    // takes its values where the step holds), its inputs being a sample's.
    std::array<double, maxReactive> dampedHistory {};
    // Those members' places for a reduction's products (the trapezoidal rule's: a sample's inputs, the history, the
    // port currents; the half step's: its half's; the damped rule's: a sample's inputs and the damped history).
    bool findSourcePlaces (const Reduction& reduction, LinearProduct::BlockPlaces& places) const;
    // History update into the next (trapezoidal) sample, by the rule of this sample.
    std::array<std::array<double, maxReactive>, companionCount> historyGain {};
    std::array<std::array<double, maxReactive>, companionCount> historyDecay {};
    // Half steps: the gain and decay within them, and the state change from a full-step history
    // (toHalf times the previous sample's voltage across).
    std::array<double, maxReactive> halfGain {}, halfDecay {}, toHalf {};
    // The damped sample's history from the full-step one and the volts across of the last two samples:
    // keep * h + fromLast * v[n] + fromBefore * v[n - 1].
    std::array<double, maxReactive> backwardKeep {}, backwardFromLast {}, backwardFromBefore {};
    // The volts across at the end of the last two samples, in turn: the next sample writes over the older.
    std::array<std::array<double, maxReactive>, 2> acrossKept {};
    int acrossNow = 0;
    std::array<double, maxReactive>& previousAcross() { return acrossKept[(size_t)acrossNow]; }
    const std::array<double, maxReactive>& acrossBefore() const { return acrossKept[(size_t)(1 - acrossNow)]; }
    std::array<double, 3> previousInputs {};
    double previousSupply = 1.0;
    PortArray portVolts {};
    PortArray portVoltsAtStart {};
    PortArray portVoltsBeforeStart {};
    bool lastConverged = false;
    PortArray portCurrents {};
    PortArray portCurrentsAtStart {};
    PortArray portVoltsPredicted {};
    // The open-circuit port volts of this sample and the last, in turn: the next sample writes over the older.
    std::array<PortArray, 2> openVoltsKept {};
    int openVoltsNow = 0;
    // A damped sample's open-circuit volts under the trapezoidal rule are read only where its step fails or where the
    // sample after it is taken again from them (a retry's continuation): the damped sample keeps their sources instead
    // (owed), and previousOpenVolts finds them if asked; the next sample's end makes its own kept.
    enum class KeptOpenVolts : std::uint8_t
    {
        none,
        kept,
        owed
    };
    KeptOpenVolts previousOpen = KeptOpenVolts::none;
    bool owedOpenVolts = true;
    std::uint64_t owedOpenVoltsFound = 0;
    bool previousOpenKnown() const { return previousOpen != KeptOpenVolts::none; }
    std::array<std::array<double, 4>, 2> owedOpenInputs {};
    std::array<std::array<double, maxReactive>, 2> owedOpenHistory {};
    const PortArray& previousOpenVolts()
    {
        const auto before = (size_t)(1 - openVoltsNow);
        PortArray& kept = openVoltsKept[before];
        if (previousOpen == KeptOpenVolts::owed)
        {
            reductions[trapezoidal].portFromSources.apply (
                { owedOpenInputs[before].data(), owedOpenHistory[before].data(), nullptr }, kept.data());
            previousOpen = KeptOpenVolts::kept;
            ++owedOpenVoltsFound;
        }
        return kept;
    }
    int retriedSamples = 0;
    PortArray portDrive {};
    PortArray portLoopGain {};
    std::array<double, maxNodes> operatingPoint {};
    double probeVolts = 0.0;
    std::array<double, 3> dcInputs {};
    int unconvergedSamples = 0;
    std::uint64_t iterationCount = 0;
    int operatingPointSearches = 0;
    int powerOnRemaining = 0;
    int powerOnLength = 0;

    // The one- and two-port group solves (solveSinglePort, solveTwoPortDevice): each port's last solution,
    // its linearised current and its device's slopes there. A solve that starts where the state says the
    // last one ended starts instead one Newton step further, on the slopes it kept, for its new drive.
    PortArray junctionVolts {}, junctionCurrents {};
    DerivativeRows junctionSlopes {};
    // A lone transistor's solutions by its base drive, by its first port: its start where the drive jumps.
    std::array<SwitchStarts, maxPorts> switchStarts {};
    // Their starts where the port is a diode's or a rail clamp's alone: two tables a port, one per companion rule,
    // from startTableIndex[port] (-1 for the other ports). prepare sizes them.
    std::vector<StartTable> startTables;
    std::array<int, maxPorts> startTableIndex {};
    bool startTablesInUse = false;
    // The tables' point solves in this block: begun with the block (setControls, reset). The switch tables' apart: the
    // owner fills them at the logic levels it knows (fillSwitchTables), and a knob that moves a switch's couplings has
    // its points chained out again as the signal reaches them, beside the start tables' own.
    PointSolveBudget pointSolves, switchPointSolves;

    // Self-recovery budget: one recovery reset per block, further faults silence the block.
    bool recoveryAvailable = true;
    bool recoveryPending = false;
    int recoveryResets = 0;

    // A group's core: its ports less those held off, whose law is exactly a constant current with no slope (a rail
    // clamp between its rails, a diode past its cut-off). While they stay there the core is solved as a group of its
    // own, its drive carrying their constant currents, and their volts follow from the core's currents; a held-off
    // port found outside its flat range hands the sample to the whole group (NonlinearCircuitCores.cpp). Cores sit
    // after the groups in the group tables, which prepare sizes for both.
    void buildCores();
    bool solveCore (int group, GroupWork& work, int maxIterations);
    std::array<int, maxDevices> groupCore {}; // the core's group index, or -1
    std::array<int, maxDevices> coreHeldFirst {}; // the group's held-off ports in coreHeldPorts, from here
    std::array<int, maxDevices> coreHeldCount {};
    std::array<int, maxPorts> coreHeldPorts {};
    std::array<int, maxPorts> coreHeldPlace {}; // each held-off port's place in its group
    std::array<int, maxDevices> corePlaceFirst {}; // the group's core ports in corePlace, from here
    std::array<int, maxPorts> corePlace {}; // each core port's place in its group
    // Whether the group's core is an op-amp's gain stage alone (its clamps held off), with one root: while the
    // stage plays in the near-linear part of its tanh, the closed form of its port equation at the tanh's slope
    // through zero is off by far less than a step tolerance, and one evaluation of the law confirms it.
    std::array<bool, maxDevices> coreLoneStage {};
    // That solve, from the stage's port and device, its own coupling c and 1 - c beta under the present companion rule.
    bool solveStageNearLinear (size_t port, const Device& stage, double own, double denominator, double reach,
                               double drive);
    // A core of one or two one-port devices beside a single port held off (a drive's op-amps, each beside its rail
    // clamp, alone or with the diodes across its feedback): what its solve reads, found with the cores and laid out
    // together, so that solveCore takes it without its lookups through the group and core tables and its loops over
    // ports (they cost a drive's op-amps, which spend most samples here, more than the stage's law).
    struct HeldCorePlan
    {
        int core = 0;
        int size = 1; // the core's ports
        std::array<int, 2> corePorts {}, corePlaces {}; // in the core's order; places in the group's drives
        int heldPort = 0, heldPlace = 0, heldDevice = 0;
        int stageDevice = 0; // of a lone stage
        std::array<int, 3> groupPorts {};
        // Per companion rule: the couplings between the core and the held-off port, and a lone stage's own coupling c
        // and 1 - c beta.
        struct Couplings
        {
            std::array<double, 2> coreFromHeld {}, heldFromCore {};
            double heldOwn = 0.0, stageOwn = 0.0, stageDenominator = 1.0;
            double stageReach = 0.0; // laws::stageNearLinearReach of a lone stage, else infinite
        };
        std::array<Couplings, companionCount> couplings {};
        std::array<StageJunctionTerms, companionCount> pairTerms {}; // of a stage beside its diodes
    };
    void buildHeldCorePlans();
    std::array<HeldCorePlan, maxDevices> heldCorePlans {};
    std::array<bool, maxDevices> groupHeldCorePlan {};
    // solveCore for such a group, by its plan: false where the held-off port leaves its flat range or the core fails.
    bool solveHeldCorePlan (int group, const GroupWork& work);
    // The same for a core of a gain stage beside its diodes, their table's start written out in it
    // (NonlinearCircuitHeldStagePair.cpp).
    bool solveHeldStagePair (int group, const GroupWork& work);
    // The same for a gain stage alone beside its rail clamp.
    bool solveHeldLoneStage (int group, const GroupWork& work);
    // Their one-port core: the stage near-linear, else the general core's one-port solve from the state as it came.
    // (Defined where they are, in NonlinearCircuitCores.cpp, and inline there: a call cost green-drive 0.8 %.)
    [[gnu::always_inline]] inline bool solveOnePortCore (const HeldCorePlan& plan, double drive);
    // That one-port solve for the plan's stage (NonlinearCircuitNewton.cpp).
    bool solveLoneStagePort (const HeldCorePlan& plan, double drive);
    // A lone port's answer, kept as the one-port solve keeps its solutions: the port's own, and its start for the
    // next sample.
    void keepLonePortAnswer (size_t p, double volts, double current, double slope, double drive) noexcept
    {
        portVolts[p] = volts;
        portCurrents[p] = current;
        portDrive[p] = drive;
        junctionVolts[p] = volts;
        junctionCurrents[p] = current;
        junctionSlopes[p][0] = slope;
    }
    // Their answer kept: the held port's volts and current, the group's drives; the whole group's factors, if any,
    // belong to an older sample, so its chord step must not trust them.
    void keepHeldCoreAnswer (int group, const HeldCorePlan& plan, double heldVolts, double heldCurrent,
                             const double* groupDrives)
    {
        const auto held = (size_t)plan.heldPort;
        portVolts[held] = heldVolts;
        portCurrents[held] = heldCurrent;
        portDrive[(size_t)plan.groupPorts[0]] = groupDrives[0];
        portDrive[(size_t)plan.groupPorts[1]] = groupDrives[1];
        groupSolvers[(size_t)group].factored = false;
        ++coreSolves;
    }
    bool smallGroupStarts = true;
    bool lastSolutionStarts = true;
    bool foreseenEdges = true;
    bool tableAnswers = true;
    bool foreseenLastSteps = true;
    int tableAnswerCount = 0;
    bool railClampAnswers = true;
    int railClampAnswerCount = 0;
    bool coresEnabled = true;
    int coreSolves = 0; // samples' group solves that ended on a core, since the last reset
    int coreRefusals = 0; // cores tried whose held-off ports left their flat range, since the last reset
    bool heldTransistorSolvesEnabled = true;
    int heldTransistorSolves = 0; // solves that ended beside a held-off transistor, since the last reset
    int heldTransistorRefusals = 0; // and those whose held transistor left its cut-off

public:
    /** Whether a group whose clamps or diodes are held off is solved without them, and a JFET beside its photocell
        in the channel's one equation (on by default); off, every group is solved whole, as a reference for tests. */
    void setCoreSolves (bool allowed);
    int getCoreSolves() const { return coreSolves; }
    /** Whether a gain stage alone in its core is solved in closed form while near-linear, and a pair of one-port
        devices starts from a table or its last solution (on by default); off, they start from the sample's
        prediction as every group does: a reference for tests. */
    void setSmallGroupStarts (bool allowed)
    {
        smallGroupStarts = allowed;
        refreshRoutedSample();
    }
    /** Whether a two-port device with one root starts from the step off its last solution wherever the sample
        started, and however long that step is where its law is straight along it (on by default); off, it does so
        only from the sample's own start and for a step under 0.05 V, else from the sample's prediction: a reference
        for tests. */
    void setLastSolutionStarts (bool allowed) { lastSolutionStarts = allowed; }
    /** Whether a sample whose prediction crosses a knee is taken in halves without its whole step first (on by
        default); off, the whole step shows the crossing: a reference for tests. */
    void setForeseenEdges (bool allowed)
    {
        foreseenEdges = allowed;
        findForeseenEdges();
    }
    /** Whether the second half of a sample taken in halves straight from its prediction starts from the first half's
        end and the solutions before it (on by default); off, it starts at the prediction: a reference for tests. */
    void setForeseenHalfStarts (bool allowed) { foreseenHalfStarts = allowed; }
    /** Whether a knee crossed by a small move within a sample is taken whole (on by default); off, every knee crossed
        halves its sample: a reference for tests. */
    void setGentleKneeCrossings (bool allowed)
    {
        gentleKneeCrossings = allowed;
        if (valid)
            findKnees();
    }
    int getCoreRefusals() const { return coreRefusals; }
    /** Whether a forward-active group of three transistors, one of them held off past both its cut-offs, is solved on
        the other two with the held one's constant currents in their drives (on by default); off, the group is solved
        whole: a reference for tests. */
    void setHeldTransistorSolves (bool allowed);
    int getHeldTransistorSolves() const { return heldTransistorSolves; }
    int getHeldTransistorRefusals() const { return heldTransistorRefusals; }
    /** Whether a group with one root that its start table covers, a one-port device or a transistor held in
        forward-active, takes the table's solution as its answer without evaluating its law (on by default); off,
        the table only starts its Newton steps: a reference for tests. */
    void setTableAnswers (bool allowed)
    {
        tableAnswers = allowed;
        forgetPathChecks();
        refreshRoutedSample();
    }
    // Group solves answered from a table, since the last reset.
    int getTableAnswers() const { return tableAnswerCount; }
    /** Whether a rail clamp alone in its group, driven between its rails past both knees' cut-off, takes v = drive and
        no current as its answer without evaluating its law (on by default); off, it takes its Newton steps: a
        reference for tests. */
    void setRailClampAnswers (bool allowed) { railClampAnswers = allowed; }
    // Group solves answered so, since the last reset.
    int getRailClampAnswers() const { return railClampAnswerCount; }
    /** Whether a group of two or three transistors may end its Newton steps on the step that would follow the last,
        found from the laws' remainder over it without evaluating them again (on by default); off, they are evaluated
        once more: a reference for tests. */
    void setForeseenLastSteps (bool allowed) { foreseenLastSteps = allowed; }
    /** Whether a group of two or three transistors, and a collector with a diode at a node of their own, take the
        build of their solve compiled for AVX2 where there is one and the processor has it (on by default); off, the
        SSE2 build: a reference for tests, the two the same to the bit. Returns whether the AVX2 build serves. */
    bool setForwardActiveWide (bool allowed)
    {
        forwardActiveWide = allowed && forwardActiveWideAvailable;
        return forwardActiveWide;
    }
    /** As setForwardActiveWide, for the builds of the routed sample and of the halves' and damped steps' answers. */
    bool setRoutedSampleWide (bool allowed)
    {
        routedSampleWide = allowed && forwardActiveWideAvailable;
        return routedSampleWide;
    }
    /** Points the start tables may solve in one block (a block begins with setControls or reset); beyond them a
        lookup that meets a missing point is refused and the group takes its Newton solve. Unbounded by default, for a
        circuit run offline; an owner that plays it on the audio thread bounds it (PointSolveBudget). */
    void setPointSolvesPerBlock (int points) noexcept
    {
        pointSolves.setPerBlock (points);
        switchPointSolves.setPerBlock (points);
    }
    /** Sets of a wide group's one-root proof that one block may judge (a block begins with setControls); unbounded by
        default, for a circuit run offline, where the proof is found with the groups. Until its proof ends, a group
        keeps its departure check. */
    void setRootProofSetsPerBlock (std::int64_t sets) noexcept
    {
        rootProofSetsPerBlock = std::max<std::int64_t> (sets, 1);
    }
    /** Ends the proofs still walking (the message thread, after a reset it made). */
    void settleRootProofs();
    /** Solves, ahead of the signal, the points around the port's rest in every start table that a group with one root
        reads at the controls of the last reset, as its lookups would solve them: a model first played after its build
        solves few points and refuses no lookup. The owner's thread, after a reset it made; a reset with the same
        controls keeps them. */
    void fillStartTables();
    // Whether the group's equations are known to have one root under the running rule.
    bool groupHasOneRoot (int group) const { return hasOneRoot (group); }
    // Since the last reset: the start tables' points solved, and lookups refused for the block's budget.
    std::int64_t getPointSolves() const noexcept { return pointSolves.getSolved(); }
    std::int64_t getPointSolveRefusals() const noexcept { return pointSolves.getRefused(); }

public:
    /** Whether a netlist whose ports are all op-amps' gain stages and rail clamps, with at most one OTA biased from
        outside, steps as one linear product while every stage plays near-linearly and every clamp is held off (on by
        default), the OTA's current found on it; off, every sample is solved port by port: a reference for tests. */
    void setLinearSteps (bool allowed);
    // Samples stepped as one linear product, since the last reset.
    int getLinearSteps() const { return linearSteps; }
    // Samples left to the port solve before the product, a stage having ended the sample before it past its tanh's
    // corner or a clamp past its knee (linearStepInReach), since the last reset.
    int getRefusedLinearSteps() const { return refusedLinearSteps; }

private:
    // The linear step (NonlinearCircuitLinearStep.cpp). prepareLinearStep sizes it (prepare), buildLinearStep fills it
    // from the trapezoidal tables, and stepLinearly takes a sample by it, or refuses it with the state as it came.
    void prepareLinearStep();
    void buildLinearStep();
    bool stepLinearly (const double* x, const double* u, double supplyScale, double& y);
    // The step for a netlist of `Stages` stages (-1: any number) with or without the OTA, its loops over the stages
    // unrolled where the number is known, and over the outputs and ports where the companions' and ports' numbers are
    // (`Reactive` and `Ports`, 0: any); prepareLinearStep picks it.
    template <int Stages, bool Ota, int Reactive = 0, int Ports = 0>
    bool stepLinearlyAs (const double* x, const double* u, double supplyScale, double& y);
    // The same step built for processors with AVX2, the same operations in the same order: its three-operand
    // instructions and memory operands spare the plain build's register copies and loads, a sixth of a compander's
    // step. Both inline the one body, takeLinearStep.
    template <int Stages, bool Ota, int Reactive = 0, int Ports = 0>
#if defined(__x86_64__) || defined(__i386__)
    [[gnu::target ("avx2")]]
#endif
    bool stepLinearlyWideAs (const double* x, const double* u, double supplyScale, double& y);
    template <int Stages, bool Ota, int Reactive, int Ports>
    [[gnu::always_inline]] inline bool takeLinearStep (const double* x, const double* u, double supplyScale, double& y);
    using LinearStepKernel = bool (NonlinearCircuit::*) (const double*, const double*, double, double&);
    // The same step after a refusal, until one is taken: it first asks linearStepInReach, which a taken step's stages
    // pass by their own answer, so that the steps in a run pay nothing for it.
    template <int Stages, bool Ota, int Reactive = 0, int Ports = 0, bool Wide = false>
    bool stepLinearlyAfterRefusal (const double* x, const double* u, double supplyScale, double& y);
    struct LinearStepKernels
    {
        LinearStepKernel plain, afterRefusal;
    };
    // The plain build's kernels, then the wide build's.
    template <int Stages, bool Ota, int Reactive = 0, int Ports = 0>
    static constexpr std::array<LinearStepKernels, 2> kernelsOf()
    {
        return { LinearStepKernels { &NonlinearCircuit::stepLinearlyAs<Stages, Ota, Reactive, Ports>,
                                     &NonlinearCircuit::stepLinearlyAfterRefusal<Stages, Ota, Reactive, Ports, false> },
                 LinearStepKernels {
                     &NonlinearCircuit::stepLinearlyWideAs<Stages, Ota, Reactive, Ports>,
                     &NonlinearCircuit::stepLinearlyAfterRefusal<Stages, Ota, Reactive, Ports, true> } };
    }
    std::array<LinearStepKernels, 2> linearStepBuilds {};
    bool wideLinearSteps = true;
    // Where the processor has AVX2 and the wide build is allowed: the wide build's kernels, else the plain build's.
    void chooseLinearStepBuild();
    // The one a sample takes: the plain step after a taken one, else the one after a refusal.
    LinearStepKernel linearStepKernel = nullptr;
    LinearStepKernel linearStepKernelPlain = nullptr, linearStepKernelAfterRefusal = nullptr;

public:
    /** Whether the linear step runs its build for AVX2 where the processor has it (on by default); off, the plain build
        for x86-64: a reference for tests, bit for bit the same answers. */
    void setWideLinearSteps (bool allowed)
    {
        wideLinearSteps = allowed;
        chooseLinearStepBuild();
    }

private:
    bool linearNetlist = false; // every device an op-amp's gain stage or a rail clamp
    // The ports' drives and the groups' factors that linear steps leave to the next port solve (settleLinearSteps): a
    // run of linear steps sets them once, after its last step, instead of at every step.
    void settleLinearSteps();
    bool linearStepsOwe = false;
    bool linearStepsAllowed = true;
    bool linearStepBuilt = false;
    bool linearStepReady = false;
    int linearSteps = 0;
    int refusedLinearSteps = 0;
    // Whether no stage ended the last sample past its reach, the volts where its tanh's argument is 1 (one per stage,
    // set with the step's tables): a stage there is railed or slewing, and the product is left out. Nor a clamp past
    // one of its knees, where its held-off volts lie within them (linearClampAbove and linearClampBelow, one per clamp,
    // infinite where they do not): the step's answer would hold it off, across that knee, which the step refuses.
    template <int Stages>
    bool linearStepInReach();
    std::array<double, maxPorts> linearStageReach {}, linearClampAbove {}, linearClampBelow {};
    // The volts across the companions, the output, the probe, the ports' open-circuit volts and their volts with every
    // stage at its slope through zero and every clamp held off, from the inputs and histories.
    LinearProduct linearStep;
    // For each stage, what a unit of its current adds to the volts across, the output, the probe and the ports' volts.
    std::vector<double> linearCorrection;
    std::array<int, maxPorts> linearStages {}, linearClamps {};
    int linearStageCount = 0, linearClampCount = 0;
    int linearPaddedWidth = 0;
    // An OTA biased from outside beside the stages (a compander's gain cell), its output current the step's one
    // unknown: its device (-1: none), what a unit of that current adds to every output with the stages at their slopes
    // (closed) and with them held (open), the closed loop from it to its input's volts and the largest loop its group
    // may have with the stages anywhere between flat and their slopes (NonlinearCircuitLinearStep.cpp).
    bool solveLinearOta (double drive, double& volts, double& current, double& slope);
    int linearOta = -1;
    std::vector<double> linearOtaClosed, linearOtaOpen;
    double linearOtaLoop = 0.0, linearOtaWorstLoop = 0.0;
    // A compander's step (its one stage beside the OTA) whose answer departs from the ports' prediction: that answer
    // stands for the sample's whole step, which is taken again in halves, as the port solve would take it after
    // reaching the same answer (NonlinearCircuit.cpp). False, with nothing written, where the answer is not finite.
    [[gnu::cold, gnu::noinline]] bool halveDepartedLinearStep (const double* u, double supplyScale, const double* volts,
                                                               double stageCurrent, double stageSlope,
                                                               double otaCurrent, double& y);

private:
    // Each photocell's conductance between evaluations of its curve, in the order of photocellDevices.
    std::array<PhotocellFollower, maxDevices> photocellFollowers {};

public:
    /** A photocell whose model's `source` is below 0 is lit from outside the netlist: its lamp belongs to another
        circuit, one that shares no node with this one but ground and ideal supplies, so that it can be solved at
        a rate of its own. Such a cell is dark until lit; the light takes effect as an LED current would, through
        the cell's rise and fall. `photocell` counts the netlist's photocells in element order (any thread that
        runs the circuit). Inline: an optical pedal's engine sets each cell's light every sample. */
    void setOutsideLight (int photocell, double amps) noexcept
    {
        if (photocell >= 0 && photocell < photocellCount)
            outsideLight[(size_t)photocell] = amps;
    }
    /** Every cell's outside light, in setOutsideLight's order: for an engine that lights all its cells every sample,
        without a test of the index for each (a vibe's four cells: 20 instructions a sample fewer). */
    std::span<double> outsideLights() noexcept { return { outsideLight.data(), (size_t)photocellCount }; }
    int getPhotocellCount() const { return photocellCount; }
    /** The current of the diode element at this position among the netlist's diode elements (a photocell's
        `source` counts them so): what that diode shines on a cell lit from outside; 0 where the position names no
        single diode. Inline: an optical pedal's engine reads it for each cell on every lamp sample. */
    double getLampCurrent (int source) const noexcept
    {
        if (source < 0 || source >= (int)diodeElementPorts.size() || diodeElementPorts[(size_t)source] < 0)
            return 0.0;
        return portCurrents[(size_t)diodeElementPorts[(size_t)source]];
    }

private:
    // Each diode element's port in element order, -1 for a diode in a pair; buildPorts fills it.
    std::vector<int> diodeElementPorts;
    // The light of the cells lit from outside, in the order of photocellDevices.
    std::array<double, maxDevices> outsideLight {};
    double lampTarget (int photocell) const noexcept;

    // Last, and apart from the groups' solvers: grown by them, the solvers moved the larger groups' kernels' code
    // (pi-fuzz 0.1 % more instructions).
    std::array<CollectorBlockFactors, maxDevices> collectorBlockFactors {};

    // For each transistor of a forward-active group of three: the other two as a group of their own (after the groups
    // and their cores), and what moves between the two while it is held off.
    struct HeldTransistorPlan
    {
        int pair = -1;
        int heldPlace = 0; // the held transistor's base-emitter place in the group; its base-collector place follows
        size_t heldPort = 0; // and port
        // Its device's polarity times its 1 / n Vt, read where it is tested on every sample: the polarity is 1 or -1,
        // so that volts times this is the exponent laws::junctionCutOff forms as (polarity volts) / n Vt, to the bit.
        double signedInverseThermalVolts = 0.0;
        std::array<int, 4> pairPlaces {};
        std::array<size_t, 4> pairPorts {};
        std::array<double, 2> heldCurrents {}; // its law's constant currents past both cut-offs
        struct Couplings
        {
            std::array<double, 4> pairDriveShift {}; // the held currents' share of the pair's drives
            std::array<double, 8> heldFromPair {}; // the held ports' couplings to the pair's currents, by held port
            std::array<double, 2> heldOwnVolts {}; // the held currents' share of the held ports' own volts
        };
        std::array<Couplings, companionCount> couplings {};
    };
    std::array<HeldTransistorPlan, 6> heldTransistorPlans {};
    // Each group's first of its three plans, -1 where it has none; and the index past the last pair's.
    std::array<int, maxDevices> groupHeldTransistorPlans {};
    int heldTransistorGroupsEnd = 0;
};

// Inline here: the port solve and the linear step both call it once a sample.
template <bool keepAcross, int Reactive>
inline bool NonlinearCircuit::advanceHistoryFrom (const double* source, double* kept, int rule) noexcept
{
    const int r = Reactive > 0 ? Reactive : reactiveCount;
    const auto& gain = historyGain[(size_t)rule];
    const auto& decay = historyDecay[(size_t)rule];
    // Without a branch per companion; two at a time where the processor can, each lane with the scalar
    // operations. The history is finite where each h - h is zero (see processSample's spread).
    double historySpread = 0.0;
    int k = 0;
#if defined(__SSE2__)
    {
        __m128d spreadLanes = _mm_setzero_pd();
        for (; k + 2 <= r; k += 2)
        {
            const auto q = (size_t)k;
            const __m128d a = _mm_loadu_pd (source + k);
            if constexpr (keepAcross)
                _mm_storeu_pd (kept + k, a);
            const __m128d h = _mm_add_pd (_mm_mul_pd (_mm_loadu_pd (&decay[q]), _mm_loadu_pd (&history[q])),
                                          _mm_mul_pd (_mm_loadu_pd (&gain[q]), a));
            _mm_storeu_pd (&history[q], h);
            spreadLanes = _mm_add_pd (spreadLanes, _mm_sub_pd (h, h));
        }
        historySpread = _mm_cvtsd_f64 (_mm_add_sd (spreadLanes, _mm_unpackhi_pd (spreadLanes, spreadLanes)));
    }
#endif
    for (; k < r; ++k)
    {
        const auto q = (size_t)k;
        if constexpr (keepAcross)
            kept[k] = source[k];
        history[q] = decay[q] * history[q] + gain[q] * source[k];
        historySpread += history[q] - history[q];
    }
    return historySpread == 0.0;
}

template <bool inLanes>
inline void NonlinearCircuit::predictPorts (int from) noexcept
{
    int p = from;
#if defined(__SSE2__)
    // Two ports at a time: the same operations, and std::clamp's choices by maxpd and minpd (predictPortsInFours).
    if constexpr (inLanes)
    {
        const __m128d three = _mm_set1_pd (3.0), reach = _mm_set1_pd (0.25);
        for (; p + 2 <= portCount; p += 2)
        {
            const auto q = (size_t)p;
            const __m128d v = _mm_loadu_pd (&portVolts[q]);
            const __m128d v1 = _mm_loadu_pd (&portVoltsAtStart[q]);
            const __m128d v2 = _mm_loadu_pd (&portVoltsBeforeStart[q]);
            _mm_storeu_pd (&portVoltsBeforeStart[q], v1);
            _mm_storeu_pd (&portVoltsAtStart[q], v);
            const __m128d predicted = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (three, v), _mm_mul_pd (three, v1)), v2);
            _mm_storeu_pd (&portVoltsPredicted[q], predicted);
            const __m128d low = _mm_sub_pd (v, reach), high = _mm_add_pd (v, reach);
            _mm_storeu_pd (&portVolts[q], _mm_min_pd (high, _mm_max_pd (low, predicted)));
            _mm_storeu_pd (&portCurrentsAtStart[q], _mm_loadu_pd (&portCurrents[q]));
        }
    }
#endif
    for (; p < portCount; ++p)
    {
        const size_t q = (size_t)p;
        const double v = portVolts[q];
        const double v1 = portVoltsAtStart[q];
        const double v2 = portVoltsBeforeStart[q];
        portVoltsBeforeStart[q] = v1;
        portVoltsAtStart[q] = v;
        portVoltsPredicted[q] = 3.0 * v - 3.0 * v1 + v2;
        portVolts[q] = std::clamp (portVoltsPredicted[q], v - 0.25, v + 0.25);
        portCurrentsAtStart[q] = portCurrents[q];
    }
}

} // namespace talvik::dsp::circuit
