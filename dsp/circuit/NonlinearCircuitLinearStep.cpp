#include "dsp/circuit/BlockLu.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::circuit
{

// A netlist whose only ports are op-amps' gain stages and their rail clamps (a delay's send, post and mixer
// amplifiers) is linear for a sample in which every stage plays in the near-linear part of its tanh and every clamp
// is held off between its rails: the clamps carry exactly no current, and each stage's current is its slope through
// zero times its volts, short of the tanh's remainder. The whole sample is then one product of the inputs and
// histories, built with the tables. The port equations confirm it: the Newton step from that answer is the one each
// stage's near-linear solve takes (solveStageNearLinear), under the same 3e-5 V, and it is taken, its change of the
// stages' currents carried to every output by the open-loop tables' own columns; so the answer is the port solve's.
// A clamp found outside its flat range, a knee crossed or a move the prediction did not foresee hand the sample back
// to the port solve, from the state it came with. The group solves cost these netlists about 1,700 instructions a
// sample around four law evaluations; the product about a tenth of that.
// A compander's send and post add an OTA biased from outside to their op-amps: its current is then the sample's one
// unknown, an equation of one variable on the closed loop through the stages (solveLinearOta), and the confirming
// Newton step takes the stages and the OTA's input together. Their port solves cost about 2,300 instructions a sample
// each, a group of three ports with chord steps; this step 1,300 to 1,600 with the detector around it.

namespace
{
// The Newton step under which a stage's near-linear answer stands, as in solveStageNearLinear.
constexpr double stageStepLimit = 3e-5;
// Four of the product's outputs as one vector of the compiler's, taken lane by lane with the scalar operations: two
// SSE2 registers in the plain build, one AVX register in the wide one, where the carries over the outputs then take
// fewer instructions (a compander's send's and post's steps 21 fewer each). Loaded and stored by copies, at any
// alignment: a reference to the vector type would let a compiler assume the vector's own alignment (clang moved
// through an 8-byte aligned stack array with aligned moves).
using Lanes = double __attribute__ ((vector_size (32)));
// Four outputs' sums += each column times its scale, added in their order. The vectors stay inside: passed or returned
// by value they would change the calling convention without AVX.
[[gnu::always_inline]] inline Lanes& lanesIn (Lanes& lanes, const double* at) noexcept
{
    std::memcpy (&lanes, at, sizeof lanes);
    return lanes;
}
[[gnu::always_inline]] inline void carryLanes (double* sums, const double* first, const Lanes& scale0) noexcept
{
    Lanes s, a;
    lanesIn (s, sums);
    s = s + lanesIn (a, first) * scale0;
    std::memcpy (sums, &s, sizeof s);
}
[[gnu::always_inline]] inline void carryLanes (double* sums, const double* first, const Lanes& scale0,
                                               const double* second, const Lanes& scale1) noexcept
{
    Lanes s, a, b;
    lanesIn (s, sums);
    s = s + lanesIn (a, first) * scale0 + lanesIn (b, second) * scale1;
    std::memcpy (sums, &s, sizeof s);
}
[[gnu::always_inline]] inline void carryLanes (double* sums, const double* first, const Lanes& scale0,
                                               const double* second, const Lanes& scale1, const double* third,
                                               const Lanes& scale2) noexcept
{
    Lanes s, a, b, c;
    lanesIn (s, sums);
    s = s + lanesIn (a, first) * scale0 + lanesIn (b, second) * scale1 + lanesIn (c, third) * scale2;
    std::memcpy (sums, &s, sizeof s);
}
// Four lanes' verdicts of a comparison of Lanes: all bits set where it holds.
using LaneMask = decltype (Lanes {} < Lanes {});
// The product's outputs at most: the volts across, the output and the probe, the ports' open-circuit volts and their
// volts, in whole groups of four.
constexpr int linearWidth = (NonlinearCircuit::maxReactive + 2 + 2 * NonlinearCircuit::maxPorts + 3) / 4 * 4;

} // namespace

void NonlinearCircuit::setLinearSteps (bool allowed)
{
    linearStepsAllowed = allowed;
    linearStepReady = linearStepBuilt && linearStepsAllowed;
}

void NonlinearCircuit::prepareLinearStep()
{
    linearStageCount = linearClampCount = 0;
    linearOta = -1;
    linearNetlist = true;
    for (int d = 0; d < deviceCount; ++d)
    {
        const Device& device = devices[(size_t)d];
        if (device.type == DeviceType::opampStage)
            linearStages[(size_t)linearStageCount++] = device.firstPort;
        else if (device.type == DeviceType::railLimiter)
            linearClamps[(size_t)linearClampCount++] = device.firstPort;
        else if (device.type == DeviceType::ota && device.externalBias && device.width == 2 && linearOta < 0)
            linearOta = d;
        else
            linearNetlist = false;
    }
    linearNetlist = linearNetlist && photocellCount == 0 && externalBiasCount == (linearOta >= 0 ? 1 : 0);
    linearStepBuilt = linearStepReady = false;
    // A delay's amplifiers have one op-amp, some with the compander's OTA beside it.
    const bool ota = linearOta >= 0;
    // The delays' own shapes (a compander's send of six companions and post of four, each with four ports; a mixer of
    // six and two ports; the chorus's send of five and the flanger's of three, each with two ports) and the octave
    // divider's (its voice's mixer of four and its detector of two, each with two ports) with their outputs' and
    // ports' loops unrolled.
    const bool one = linearStageCount == 1 && linearClampCount == portCount - 1 - (ota ? 2 : 0);
    const int r = reactiveCount;
    linearStepBuilds = one && ota && r == 6 && portCount == 4 ? kernelsOf<1, true, 6, 4>()
        : one && ota && r == 4 && portCount == 4              ? kernelsOf<1, true, 4, 4>()
        : one && ! ota && r == 6 && portCount == 2            ? kernelsOf<1, false, 6, 2>()
        : one && ! ota && r == 5 && portCount == 2            ? kernelsOf<1, false, 5, 2>()
        : one && ! ota && r == 3 && portCount == 2            ? kernelsOf<1, false, 3, 2>()
        : one && ! ota && r == 4 && portCount == 2            ? kernelsOf<1, false, 4, 2>()
        : one && ! ota && r == 2 && portCount == 2            ? kernelsOf<1, false, 2, 2>()
        : linearStageCount == 1 && ! ota                      ? kernelsOf<1, false>()
        : linearStageCount == 1 && ota                        ? kernelsOf<1, true>()
        : linearStageCount == 2 && ! ota                      ? kernelsOf<2, false>()
        : ota                                                 ? kernelsOf<-1, true>()
                                                              : kernelsOf<-1, false>();
    linearStepKernel = nullptr;
    chooseLinearStepBuild();
    if (! linearNetlist)
    {
        linearOta = -1;
        linearStep = LinearProduct();
        linearCorrection.clear();
        linearOtaClosed.clear();
        linearOtaOpen.clear();
        return;
    }
    // Whole groups of four, so that the correction's and the check's loops need no remainder; the product writes the
    // padding's zeros itself.
    linearPaddedWidth = (r + 2 + 2 * portCount + 3) / 4 * 4;
    linearStep.resize ({ 4, r, 0 }, linearPaddedWidth);
    linearCorrection.assign ((size_t)linearStageCount * (size_t)linearPaddedWidth, 0.0);
    linearOtaClosed.assign (linearOta >= 0 ? (size_t)linearPaddedWidth : 0, 0.0);
    linearOtaOpen.assign (linearOtaClosed.size(), 0.0);
}

void NonlinearCircuit::chooseLinearStepBuild()
{
    const auto& build = linearStepBuilds[wideLinearSteps && LinearProduct::hasWideKernels() ? 1 : 0];
    // A step taken last goes on with the chosen build's plain kernel, anything else (none yet, a refusal) with its
    // kernel after a refusal.
    const bool afterTaken = linearStepKernel != nullptr && linearStepKernel == linearStepKernelPlain;
    linearStepKernelPlain = build.plain;
    linearStepKernelAfterRefusal = build.afterRefusal;
    linearStepKernel = afterTaken ? build.plain : build.afterRefusal;
}

void NonlinearCircuit::buildLinearStep()
{
    // Runs with the tables (setControls may run it on the audio thread): nothing here allocates.
    linearStepBuilt = linearStepReady = false;
    if (! linearNetlist)
        return;
    // Only where every group has one root with its clamps held off (its core's, where it has one): with positive
    // feedback (a trigger's comparator) the linear answer is the root between the branches, not the one the previous
    // state leads to.
    // The OTA's group is checked below, with the OTA's bias at each sample.
    const int otaGroup = linearOta >= 0 ? portGroup[(size_t)devices[(size_t)linearOta].firstPort] : -1;
    for (int g = 0; g < groupCount; ++g)
    {
        const int core = groupCore[(size_t)g];
        if (g != otaGroup && ! groupOneRoot[trapezoidal][(size_t)(core >= 0 ? core : g)])
            return;
    }
    const Reduction& t = reductions[trapezoidal];
    const auto& coupling = t.portCoupling;
    const int r = reactiveCount, portTotal = portCount, stages = linearStageCount, sources = 4 + r;
    const int currentSource = 4 + r; // the first port current among the open-loop tables' sources

    // The stages' volts v = o + C i with i = beta v: (1 - C beta) v = o, solved for every source's column of o.
    auto& closedLoop = scratch->groupBuild.closedLoop;
    closedLoop = {};
    std::array<int, maxPorts> pivotRows {};
    for (int a = 0; a < stages; ++a)
        for (int b = 0; b < stages; ++b)
        {
            const auto pa = (size_t)linearStages[(size_t)a], pb = (size_t)linearStages[(size_t)b];
            closedLoop[(size_t)(a * stages + b)] = (a == b ? 1.0 : 0.0)
                - coupling[pa][pb] * devices[(size_t)portDevice[pb]].beta;
        }
    if (stages > 0 && ! lu::factorise<0, 0> (closedLoop.data(), stages, stages, pivotRows.data()))
        return;

    // The OTA's output current is one more source, after the inputs and histories: its open-circuit volts at the ports
    // are the coupling's column.
    const int otaOut = linearOta >= 0 ? devices[(size_t)linearOta].firstPort + 1 : -1;
    for (int s = 0; s < sources + (otaOut >= 0 ? 1 : 0); ++s)
    {
        const bool ota = s == sources;
        const auto openAt = [&] (int port)
        { return ota ? coupling[(size_t)port][(size_t)otaOut] : t.portFromSources.coefficient (s, port); };
        const int source = ota ? currentSource + otaOut : s;
        // Each stage's current for a unit of this source.
        std::array<double, maxPorts> current {};
        for (int a = 0; a < stages; ++a)
            current[(size_t)a] = openAt (linearStages[(size_t)a]);
        if (stages > 0)
            lu::substitute<0, 0> (closedLoop.data(), stages, stages, pivotRows.data(), current.data());
        for (int a = 0; a < stages; ++a)
            current[(size_t)a] *= devices[(size_t)portDevice[(size_t)linearStages[(size_t)a]]].beta;

        const auto closed = [&] (const LinearProduct& table, int output)
        {
            double sum = table.coefficient (source, output);
            for (int a = 0; a < stages; ++a)
                sum += table.coefficient (currentSource + linearStages[(size_t)a], output) * current[(size_t)a];
            return sum;
        };
        // The OTA's response goes to a column of its own, with no open-circuit volts: its current is not a source of
        // the product but what the step solves for.
        const auto entry = [&] (int output) -> double&
        { return ota ? linearOtaClosed[(size_t)output] : linearStep.coefficient (s, output); };
        for (int j = 0; j < r; ++j)
            entry (j) = closed (t.reactiveFromSources, j);
        entry (r) = closed (t.outputFromSources, 0);
        entry (r + 1) = closed (t.outputFromSources, 1);
        for (int p = 0; p < portTotal; ++p)
        {
            const double open = openAt (p);
            double volts = open;
            for (int a = 0; a < stages; ++a)
                volts += coupling[(size_t)p][(size_t)linearStages[(size_t)a]] * current[(size_t)a];
            if (! ota)
                entry (r + 2 + p) = open;
            entry (r + 2 + portTotal + p) = volts;
        }
    }
    linearStep.index();

    if (linearOta >= 0)
    {
        // The OTA's input volts are v = a + k i(v), a the product's with no OTA current and k the closed loop from the
        // current to them. Its group's equations in the input's volts and its stage's (one at most), with the
        // stage's slope g anywhere in [0, beta] and the OTA's f' in [0, f'max], have the Jacobian
        // [[1 - c_ss g, -c_so f'], [-c_is g, 1 - c_io f']]: its principal minors stay positive (one root, by Gale and
        // Nikaido) where c_ss beta < 1 and f'max max (c_io, k_group) < 1, k_group = c_io + c_is c_so beta / (1 - c_ss
        // beta) being the corner g = beta. The last holds for a bias the sample checks, with k beside it, on which
        // the solve of v relies.
        const int otaIn = otaOut - 1;
        const auto column = [&] (std::vector<double>& into, int port)
        {
            for (int j = 0; j < r; ++j)
                into[(size_t)j] = t.reactiveFromSources.coefficient (currentSource + port, j);
            into[(size_t)r] = t.outputFromSources.coefficient (currentSource + port, 0);
            into[(size_t)r + 1] = t.outputFromSources.coefficient (currentSource + port, 1);
            for (int p = 0; p < portTotal; ++p)
                into[(size_t)(r + 2 + portTotal + p)] = coupling[(size_t)p][(size_t)port];
        };
        column (linearOtaOpen, otaOut);
        linearOtaLoop = linearOtaClosed[(size_t)(r + 2 + portTotal + otaIn)];
        const double own = coupling[(size_t)otaIn][(size_t)otaOut];
        double group = own;
        int groupStages = 0;
        for (int a = 0; a < stages; ++a)
        {
            const auto q = (size_t)linearStages[(size_t)a];
            if (portGroup[q] != otaGroup)
                continue;
            const double beta = devices[(size_t)portDevice[q]].beta;
            if (++groupStages > 1 || ! (coupling[q][q] * beta < 1.0))
                return;
            group += coupling[(size_t)otaIn][q] * beta * coupling[q][(size_t)otaOut] / (1.0 - coupling[q][q] * beta);
        }
        linearOtaWorstLoop = std::max ({ own, group, linearOtaLoop });
        if (! laws::finite (linearOtaWorstLoop))
            return;
    }

    for (int a = 0; a < stages; ++a)
    {
        const int q = linearStages[(size_t)a];
        const Device& stage = devices[(size_t)portDevice[(size_t)q]];
        linearStageReach[(size_t)a] = stage.limit / stage.beta;
        double* column = linearCorrection.data() + (size_t)(a * linearPaddedWidth);
        for (int j = 0; j < r; ++j)
            column[j] = t.reactiveFromSources.coefficient (currentSource + q, j);
        column[r] = t.outputFromSources.coefficient (currentSource + q, 0);
        column[r + 1] = t.outputFromSources.coefficient (currentSource + q, 1);
        for (int p = 0; p < portTotal; ++p)
            column[r + 2 + portTotal + p] = coupling[(size_t)p][(size_t)q];
    }
    // The knees are found with the tables, before the step is built.
    constexpr double none = std::numeric_limits<double>::infinity();
    for (int k = 0; k < linearClampCount; ++k)
    {
        const auto p = (size_t)linearClamps[(size_t)k];
        const Device& clamp = devices[(size_t)portDevice[p]];
        linearClampAbove[(size_t)k] = clamp.heldOffHigh <= kneeHigh[p] ? kneeHigh[p] : none;
        linearClampBelow[(size_t)k] = clamp.heldOffLow >= kneeLow[p] ? kneeLow[p] : -none;
    }
    linearStepBuilt = true;
    linearStepReady = linearStepsAllowed;
}

void NonlinearCircuit::settleLinearSteps()
{
    // The last linear step's drives, from its open-circuit volts (the older of the two kept, the next sample writing
    // over the other) and the currents it left, as a port solve keeps them; and no group's factors hold for its
    // answer.
    const PortArray& openVolts = previousOpenVolts();
    for (int p = 0; p < portCount; ++p)
        portDrive[(size_t)p] = outsideDrive (openVolts, p);
    forgetFactors();
    linearStepsOwe = false;
}

// Inline in the steps: a call a sample cost more than its set-up.
[[gnu::always_inline]] inline bool NonlinearCircuit::solveLinearOta (double drive, double& volts, double& current,
                                                                     double& slope)
{
    const Device& device = devices[(size_t)linearOta];
    const double k = linearOtaLoop;
    const double steepest = device.linearGain > 0.0 ? device.linearGain * device.biasCurrent
                                                    : device.biasCurrent * (1.0 / (2.0 * thermalVoltage));
    if (! (linearOtaWorstLoop * steepest < 1.0))
        return false;
    const auto input = (size_t)device.firstPort;
    if (device.linearGain > 0.0)
    {
        ++iterationCount;
        slope = steepest;
        volts = drive / (1.0 - k * slope);
        current = slope * volts;
        return laws::finite (volts);
    }
    // h(v) = v - drive - k i(v) rises (1 - k i' > 0 above), and |i| <= bias puts its root within k bias of the drive:
    // Newton's steps from the quadratic prediction of the last three solutions (most samples then settle in one step,
    // against 1.5 from the last solution), a bisection of that bracket wherever a step would leave it (a steep cell,
    // whose flat tails would throw a plain Newton step across the root and back). The last step's current is
    // linearised, so that v = drive + k i holds exactly, as solveLoneOta keeps its bias junction's.
    const double reach = std::abs (k) * device.biasCurrent;
    double low = drive - reach, high = drive + reach;
    const double predicted = 3.0 * portVolts[input] - 3.0 * portVoltsAtStart[input] + portVoltsBeforeStart[input];
    double v = std::clamp (predicted, low, high);
    for (int iteration = 0; iteration < 16; ++iteration)
    {
        ++iterationCount;
        double i = 0.0, g = 0.0;
        laws::externalOtaOutputByProducts (device, v, i, g);
        const double h = v - drive - k * i;
        (h < 0.0 ? low : high) = v;
        const double delta = -h / (1.0 - k * g);
        if (std::abs (delta) < portTolerance[input])
        {
            volts = v + delta;
            current = i + g * delta;
            slope = g;
            return true;
        }
        const double next = v + delta;
        v = next > low && next < high ? next : 0.5 * (low + high);
    }
    return false;
}

template <int Stages>
[[gnu::always_inline]] inline bool NonlinearCircuit::linearStepInReach()
{
    // A stage whose last answer lay past its tanh's corner (x = beta v / limit beyond 1, its current a quarter short of
    // the line) is railed or slewing: the step's answer from its slope then misses the law by far more than the 3e-5 V
    // its Newton step may take, and the product, its stage's law and that step were spent for nothing. An octave
    // divider's detector leans on a rail most of the time: of its 25,600 samples at Standard, 24,000 steps were refused
    // so, 19,600 of them from a stage past the corner; no step taken, at Standard or High, came from a stage past half
    // the corner.
    // A clamp that ended the last sample past a knee would be refused after the product as well: its answer is held
    // off, so within its knees, and the step takes no sample across a knee. An octave divider's detector sits so on a
    // rail with its stage inside the corner on 3,700 of its 25,600 samples at Standard, which spent the product, the
    // stage's law and the step before that refusal (brown-octave 4,575 -> 4,541 instructions a solver sample).
    const int stages = Stages >= 0 ? Stages : linearStageCount;
    for (int a = 0; a < stages; ++a)
        if (! (std::abs (portVolts[(size_t)linearStages[(size_t)a]]) <= linearStageReach[(size_t)a]))
        {
            ++refusedLinearSteps;
            return false;
        }
    for (int k = 0; k < linearClampCount; ++k)
    {
        const double volts = portVolts[(size_t)linearClamps[(size_t)k]];
        if (volts > linearClampAbove[(size_t)k] || volts < linearClampBelow[(size_t)k])
        {
            ++refusedLinearSteps;
            return false;
        }
    }
    return true;
}

bool NonlinearCircuit::stepLinearly (const double* x, const double* u, double supplyScale, double& y)
{
    if ((this->*linearStepKernel) (x, u, supplyScale, y))
        return true;
    linearStepKernel = linearStepKernelAfterRefusal;
    return false;
}

template <int Stages, bool Ota, int Reactive, int Ports, bool Wide>
bool NonlinearCircuit::stepLinearlyAfterRefusal (const double* x, const double* u, double supplyScale, double& y)
{
    if (! linearStepInReach<Stages>())
        return false;
    if (! (Wide ? stepLinearlyWideAs<Stages, Ota, Reactive, Ports> (x, u, supplyScale, y)
                : stepLinearlyAs<Stages, Ota, Reactive, Ports> (x, u, supplyScale, y)))
        return false;
    // Its stages near zero again, as a linear step leaves them: the next step needs no look at them.
    linearStepKernel = linearStepKernelPlain;
    return true;
}

template <int Stages, bool Ota, int Reactive, int Ports>
bool NonlinearCircuit::stepLinearlyAs (const double* x, const double* u, double supplyScale, double& y)
{
    return takeLinearStep<Stages, Ota, Reactive, Ports> (x, u, supplyScale, y);
}

template <int Stages, bool Ota, int Reactive, int Ports>
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target ("avx2")]]
#endif
bool NonlinearCircuit::stepLinearlyWideAs (const double* x, const double* u, double supplyScale, double& y)
{
    return takeLinearStep<Stages, Ota, Reactive, Ports> (x, u, supplyScale, y);
}

template <int Stages, bool Ota, int Reactive, int Ports>
[[gnu::always_inline]] inline bool NonlinearCircuit::takeLinearStep (const double* x, const double* u,
                                                                     double supplyScale, double& y)
{
    const int r = Reactive > 0 ? Reactive : reactiveCount, stages = Stages >= 0 ? Stages : linearStageCount;
    const int portTotal = Ports > 0 ? Ports : portCount;
    const int width = Reactive > 0 && Ports > 0 ? (Reactive + 2 + 2 * Ports + 3) / 4 * 4 : linearPaddedWidth;
    const auto& coupling = tables().portCoupling;
    std::array<double, linearWidth> out;
    linearStep.apply ({ x, history.data(), nullptr }, out.data());
    const double* open = out.data() + r + 2;
    double* volts = out.data() + r + 2 + portTotal;

    // Adds column times change to every output, four at a time (the width is whole fours, the padding zero).
    const auto carry = [&] (const double* column, double change)
    {
        const Lanes scale = Lanes {} + change;
        for (int j = 0; j < width; j += 4)
            carryLanes (out.data() + j, column + j, scale);
    };

    // The OTA's current, the step's one nonlinear unknown, carried to every output with the stages at their slopes.
    constexpr bool ota = Ota;
    // With one stage beside the OTA, the OTA's carry waits for the stage's and joins its pass over the outputs: only
    // the stage's volts are read before it, and they are taken with the same sum the carry would leave there.
    constexpr bool otaCarriedLate = Ota && Stages == 1;
    const auto otaIn = ota ? (size_t)devices[(size_t)linearOta].firstPort : 0, otaOut = otaIn + 1;
    double otaCurrent = 0.0, otaSlope = 0.0;
    if (ota)
    {
        double otaVolts = 0.0;
        if (! solveLinearOta (volts[otaIn], otaVolts, otaCurrent, otaSlope))
            return false;
        if constexpr (! otaCarriedLate)
            carry (linearOtaClosed.data(), otaCurrent);
    }

    // The Newton step from the linear answer, over the stages and the OTA's input. There v - o - C i(v) = C (l - i(v)),
    // l being the currents the answer holds (beta v for a stage, the linearised one for the OTA; the clamps carry
    // none), and the Jacobian is 1 - C g at the laws' slopes g.
    const int n = stages + (ota ? 1 : 0);
    std::array<double, maxPorts> current, slope, step, held;
    std::array<size_t, maxPorts> readAt, drawnAt;
    for (int a = 0; a < stages; ++a)
    {
        const auto p = (size_t)linearStages[(size_t)a];
        const Device& device = devices[(size_t)portDevice[p]];
        const double stageVolts = otaCarriedLate
            ? volts[p] + linearOtaClosed[(size_t)(r + 2 + portTotal) + p] * otaCurrent
            : volts[p];
        laws::opAmpStageNearZeroByProduct (device, stageVolts, current[(size_t)a], slope[(size_t)a]);
        held[(size_t)a] = device.beta * stageVolts;
        readAt[(size_t)a] = drawnAt[(size_t)a] = p;
    }
    iterationCount += (std::uint64_t)n;
    if (ota)
    {
        const auto a = (size_t)stages;
        // The OTA's law holds at its answer but for the square of the last step (under 1e-5 V): off by at most
        // max |i''| / 2 1e-10 = 0.77 bias / (2 Vt)^2 1e-10, 3e-8 of the bias, so its residual is taken as none, and the
        // step's slope as its slope there, off by i'' 1e-5 (1.5e-4 of the steepest), which only scales a step that is
        // itself under 1e-5 V.
        current[a] = held[a] = otaCurrent;
        slope[a] = otaSlope;
        readAt[a] = otaIn;
        drawnAt[a] = otaOut;
    }
    if (n == 1)
    {
        const double c = coupling[readAt[0]][drawnAt[0]];
        step[0] = -c * (held[0] - current[0]) / (1.0 - c * slope[0]);
    }
    else if (n == 2)
    {
        // A stage and the OTA: the two equations by Cramer's rule, as pairNewtonStep takes a pair.
        double residual[2], j[2][2];
        for (int a = 0; a < 2; ++a)
        {
            const auto& row = coupling[readAt[(size_t)a]];
            const double c0 = row[drawnAt[0]], c1 = row[drawnAt[1]];
            residual[a] = c0 * (held[0] - current[0]) + c1 * (held[1] - current[1]);
            j[a][0] = (a == 0 ? 1.0 : 0.0) - c0 * slope[0];
            j[a][1] = (a == 1 ? 1.0 : 0.0) - c1 * slope[1];
        }
        const double det = j[0][0] * j[1][1] - j[0][1] * j[1][0];
        if (! (std::abs (det) > 0.0))
            return false;
        step[0] = -(residual[0] * j[1][1] - residual[1] * j[0][1]) / det;
        step[1] = -(residual[1] * j[0][0] - residual[0] * j[1][0]) / det;
    }
    else if (n > 2)
    {
        std::array<double, maxPorts * maxPorts> jacobian;
        std::array<int, maxPorts> pivotRows;
        for (int a = 0; a < n; ++a)
        {
            const auto& row = coupling[readAt[(size_t)a]];
            double residual = 0.0;
            for (int b = 0; b < n; ++b)
            {
                const double c = row[drawnAt[(size_t)b]];
                residual += c * (held[(size_t)b] - current[(size_t)b]);
                jacobian[(size_t)(a * n + b)] = (a == b ? 1.0 : 0.0) - c * slope[(size_t)b];
            }
            step[(size_t)a] = -residual;
        }
        if (! lu::factorise<0, 0> (jacobian.data(), n, n, pivotRows.data()))
            return false;
        lu::substitute<0, 0> (jacobian.data(), n, n, pivotRows.data(), step.data());
    }

    // The step taken: each current moves to i(v) + g step, and that change reaches every output through its open-loop
    // column (laid out as the product's outputs, zero for the open-circuit volts and the padding). A stage's step
    // must stay under its near-linear limit, the OTA's under its port's step tolerance.
    std::array<double, maxPorts> change;
    std::array<const double*, maxPorts> columns;
    for (int a = 0; a < n; ++a)
    {
        const auto q = (size_t)a;
        const double limit = a < stages ? stageStepLimit : portTolerance[otaIn];
        if (! (std::abs (step[q]) < limit))
            return false;
        const double moved = current[q] + slope[q] * step[q];
        change[q] = moved - held[q];
        current[q] = moved;
        columns[q] = a < stages ? linearCorrection.data() + (size_t)(a * width) : linearOtaOpen.data();
    }
    // Two changes (a stage and the OTA, or two stages) in one pass over the outputs, each output adding them in the
    // unknowns' order (so bit for bit the two carries), with one load and store of it where each carry had its own.
    if (otaCarriedLate)
    {
        // The OTA's current first, then the two changes, as the carries in turn would add them.
        const Lanes scaleOta = Lanes {} + otaCurrent, scale0 = Lanes {} + change[0], scale1 = Lanes {} + change[1];
        const double *closed = linearOtaClosed.data(), *first = columns[0], *second = columns[1];
        for (int j = 0; j < width; j += 4)
        {
            carryLanes (out.data() + j, closed + j, scaleOta, first + j, scale0, second + j, scale1);
        }
    }
    else if (n == 2)
    {
        const Lanes scale0 = Lanes {} + change[0], scale1 = Lanes {} + change[1];
        const double *first = columns[0], *second = columns[1];
        for (int j = 0; j < width; j += 4)
        {
            carryLanes (out.data() + j, first + j, scale0, second + j, scale1);
        }
    }
    else
    {
        if (otaCarriedLate)
            carry (linearOtaClosed.data(), otaCurrent);
        for (int a = 0; a < n; ++a)
            carry (columns[(size_t)a], change[(size_t)a]);
    }

    // A kernel of known ports has one port for each stage and clamp and two for the OTA (prepareLinearStep chooses it
    // only so).
    const int clamps = Stages >= 0 && Ports > 0 ? Ports - Stages - (Ota ? 2 : 0) : linearClampCount;
    for (int k = 0; k < clamps; ++k)
    {
        const auto p = (size_t)linearClamps[(size_t)k];
        if (! laws::railClampHeldOff (devices[(size_t)portDevice[p]], volts[p]))
            return false;
    }
    // As departureFromPrediction judges a port solve's answer: a knee crossed or a move the quadratic prediction did
    // not foresee is an edge that the port solve takes in halves (or again). x - x is zero for every finite x.
    y = out[(size_t)r];
    double spread = y - y;
    // Each port's prediction, kept for the history update where a taken step leaves it as a port solve does.
    std::array<double, maxPorts> predictedAt;
    const auto departs = [&] (size_t q)
    {
        const double v = volts[q], last = portVolts[q];
        spread += v - v;
        const double moved = std::abs (v - last);
        const double predicted = 3.0 * last - 3.0 * portVoltsAtStart[q] + portVoltsBeforeStart[q];
        predictedAt[q] = predicted;
        return (last > kneeHigh[q]) != (v > kneeHigh[q]) || (last < kneeLow[q]) != (v < kneeLow[q])
            || (moved > predictionReach && ! (std::abs (v - predicted) <= predictionMiss + relativeMiss * moved));
    };
    int checked = 0;
    // Four ports at a time in the compiler's vectors, each lane with the scalar operations in their order (so the same
    // predictions and verdicts), their departures gathered into one mask: one AVX register each in the wide build,
    // where a compander's send's and post's four ports are one pass. The rest two at a time and alone. Skipped where
    // there are fewer than four (the shapes of two ports would otherwise add the empty pass's lanes).
    if (portTotal >= 4)
    {
        const Lanes three = Lanes {} + 3.0, reach = Lanes {} + predictionReach, miss = Lanes {} + predictionMiss,
                    relative = Lanes {} + relativeMiss;
        const LaneMask magnitude = LaneMask {} + 0x7fffffffffffffffLL;
        LaneMask departed {};
        for (; checked + 4 <= portTotal; checked += 4)
        {
            const auto q = (size_t)checked;
            Lanes v, last, high, low, atStart, beforeStart;
            lanesIn (v, volts + checked);
            lanesIn (last, &portVolts[q]);
            lanesIn (high, &kneeHigh[q]);
            lanesIn (low, &kneeLow[q]);
            // |x| with its sign bit cleared, as std::abs takes it.
            const Lanes moved = (Lanes)((LaneMask)(v - last) & magnitude);
            const Lanes predicted = three * last - three * lanesIn (atStart, &portVoltsAtStart[q])
                + lanesIn (beforeStart, &portVoltsBeforeStart[q]);
            std::memcpy (&predictedAt[q], &predicted, sizeof predicted);
            const LaneMask missed = (moved > reach)
                & ~((Lanes)((LaneMask)(v - predicted) & magnitude) <= miss + relative * moved);
            const LaneMask knee = ((last > high) ^ (v > high)) | ((last < low) ^ (v < low));
            // A volt that is not finite departs here, as the spread would refuse it below (v - v is zero for every
            // finite v).
            departed = departed | knee | missed | ~((v - v) == 0.0);
        }
        if ((departed[0] | departed[1] | departed[2] | departed[3]) != 0)
        {
            if constexpr (Ota && Stages == 1)
                return halveDepartedLinearStep (u, supplyScale, volts, current[0], slope[0], current[1], y);
            return false;
        }
    }
#if defined(__SSE2__)
    {
        // Two ports at a time, each lane with the scalar operations in their order (so the same predictions and
        // verdicts), their departures gathered into one mask.
        const __m128d three = _mm_set1_pd (3.0), reach = _mm_set1_pd (predictionReach),
                      miss = _mm_set1_pd (predictionMiss), relative = _mm_set1_pd (relativeMiss),
                      sign = _mm_set1_pd (-0.0);
        __m128d spreadLanes = _mm_setzero_pd(), departed = _mm_setzero_pd();
        for (; checked + 2 <= portTotal; checked += 2)
        {
            const auto q = (size_t)checked;
            const __m128d v = _mm_loadu_pd (volts + checked), last = _mm_loadu_pd (&portVolts[q]);
            const __m128d high = _mm_loadu_pd (&kneeHigh[q]), low = _mm_loadu_pd (&kneeLow[q]);
            spreadLanes = _mm_add_pd (spreadLanes, _mm_sub_pd (v, v));
            const __m128d moved = _mm_andnot_pd (sign, _mm_sub_pd (v, last));
            const __m128d predicted = _mm_add_pd (
                _mm_sub_pd (_mm_mul_pd (three, last), _mm_mul_pd (three, _mm_loadu_pd (&portVoltsAtStart[q]))),
                _mm_loadu_pd (&portVoltsBeforeStart[q]));
            _mm_storeu_pd (&predictedAt[q], predicted);
            const __m128d missed = _mm_andnot_pd (_mm_cmple_pd (_mm_andnot_pd (sign, _mm_sub_pd (v, predicted)),
                                                                _mm_add_pd (miss, _mm_mul_pd (relative, moved))),
                                                  _mm_cmpgt_pd (moved, reach));
            const __m128d knee = _mm_or_pd (_mm_xor_pd (_mm_cmpgt_pd (last, high), _mm_cmpgt_pd (v, high)),
                                            _mm_xor_pd (_mm_cmplt_pd (last, low), _mm_cmplt_pd (v, low)));
            departed = _mm_or_pd (departed, _mm_or_pd (knee, missed));
        }
        if (_mm_movemask_pd (departed) != 0)
            return false;
        spread += _mm_cvtsd_f64 (_mm_add_sd (spreadLanes, _mm_unpackhi_pd (spreadLanes, spreadLanes)));
    }
#endif
    for (; checked < portTotal; ++checked)
        if (departs ((size_t)checked))
            return false;
    if (! (spread == 0.0))
        return false;

    // Taken: the state a port solve leaves, its prediction moved on, the stages' solutions kept as their next start.
    PortArray& openVolts = openVoltsKept[(size_t)openVoltsNow];
    // Four ports at a time, then two where the processor can: as plain copies the compiler made a library call of each
    // array's (seven calls a sample, costing more than the loop). Four at a time are one AVX register each in the wide
    // build (a compander's send's and post's steps 8 to 11 instructions fewer).
    int moved = 0;
    for (; moved + 4 <= portTotal; moved += 4)
    {
        const auto k = (size_t)moved;
        constexpr size_t four = 4 * sizeof (double);
        std::memcpy (&portVoltsPredicted[k], &predictedAt[k], four);
        std::memcpy (&portVoltsBeforeStart[k], &portVoltsAtStart[k], four);
        std::memcpy (&portVoltsAtStart[k], &portVolts[k], four);
        std::memcpy (&portCurrentsAtStart[k], &portCurrents[k], four);
        std::memcpy (&portVolts[k], volts + moved, four);
        std::memset (&portCurrents[k], 0, four);
        std::memcpy (&openVolts[k], open + moved, four);
    }
#if defined(__SSE2__)
    for (; moved + 2 <= portTotal; moved += 2)
    {
        const auto k = (size_t)moved;
        const __m128d last = _mm_loadu_pd (&portVolts[k]);
        _mm_storeu_pd (&portVoltsPredicted[k], _mm_loadu_pd (&predictedAt[k]));
        _mm_storeu_pd (&portVoltsBeforeStart[k], _mm_loadu_pd (&portVoltsAtStart[k]));
        _mm_storeu_pd (&portVoltsAtStart[k], last);
        _mm_storeu_pd (&portCurrentsAtStart[k], _mm_loadu_pd (&portCurrents[k]));
        _mm_storeu_pd (&portVolts[k], _mm_loadu_pd (volts + moved));
        _mm_storeu_pd (&portCurrents[k], _mm_setzero_pd());
        _mm_storeu_pd (&openVolts[k], _mm_loadu_pd (open + moved));
    }
#endif
    for (; moved < portTotal; ++moved)
    {
        const auto k = (size_t)moved;
        portVoltsPredicted[k] = predictedAt[k];
        portVoltsBeforeStart[k] = portVoltsAtStart[k];
        portVoltsAtStart[k] = portVolts[k];
        portCurrentsAtStart[k] = portCurrents[k];
        portVolts[k] = volts[moved];
        portCurrents[k] = 0.0;
        openVolts[k] = open[moved];
    }
    for (int a = 0; a < stages; ++a)
    {
        const auto p = (size_t)linearStages[(size_t)a];
        portCurrents[p] = current[(size_t)a];
        junctionVolts[p] = portVolts[p];
        junctionCurrents[p] = current[(size_t)a];
        junctionSlopes[p][0] = slope[(size_t)a];
    }
    if (ota)
        portCurrents[otaOut] = current[(size_t)stages];
    linearStepsOwe = true;
    lastConverged = true;
    junctionStarting = false;
    dampedNext = dampedAfterNext = false;
    openVoltsNow = 1 - openVoltsNow;
    previousOpen = KeptOpenVolts::kept;
    ++linearSteps;

    if (topology.probe > 0)
        probeVolts = out[(size_t)r + 1];
    acrossNow = 1 - acrossNow;
    // The volts across kept and the history moved on in one pass over the product's first outputs (a plain copy loop
    // had become a library call).
    const bool finite = advanceHistoryFrom<true, Reactive> (out.data(), previousAcross().data(), trapezoidal);
    for (int i = 0; i < 3; ++i)
        previousInputs[(size_t)i] = u[i];
    previousSupply = supplyScale;
    if (finite)
        return true;
    // Finite volts across that overflow the history: the port solve's recovery, from a fresh operating point.
    y = 0.0;
    recoverFromFault();
    return true;
}

} // namespace talvik::dsp::circuit
