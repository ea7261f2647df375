#include "dsp/circuit/Avx2Clones.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace talvik::dsp::circuit
{

using laws::finite;
using laws::positiveFinite;

namespace
{
constexpr double vt = NonlinearCircuit::thermalVoltage;
constexpr double inf = std::numeric_limits<double>::infinity();
} // namespace

// Netlist, devices and their ports: what prepare makes of a topology before any matrix is built.

void NonlinearCircuit::prepare (double newSampleRate, Topology newTopology)
{
    prepare (newSampleRate, std::move (newTopology), {});
    reset();
}

void NonlinearCircuit::prepare (double newSampleRate, Topology newTopology, std::span<const float> controlValues)
{
    prepare (newSampleRate, std::move (newTopology), controlValues, std::make_shared<Scratch>());
}

void NonlinearCircuit::prepare (double newSampleRate, Topology newTopology, std::span<const float> controlValues,
                                std::shared_ptr<Scratch> sharedScratch)
{
    sampleRate = newSampleRate;
    topology = std::move (newTopology);
    valid = positiveFinite (sampleRate);

    // Too many nodes already: keep the count small so that the op-amps' extra nodes cannot overflow it.
    if (topology.nodes > maxNodes)
    {
        valid = false;
        topology.nodes = maxNodes + 1;
    }

    expandMacroModels();

    if (topology.nodes < 2 || topology.nodes > maxNodes)
        valid = false;
    topology.nodes = std::clamp (topology.nodes, 2, maxNodes);
    if (topology.probe >= topology.nodes)
        topology.probe = -1;

    if (! valuesAreSound())
        valid = false;

    nodeIndex.fill (-1);
    for (int n = 1; n < topology.nodes; ++n)
        nodeIndex[(size_t)n] = n - 1;
    nodeUnknowns = topology.nodes - 1;

    reactiveCount = sourceCount = inputCount = 0;
    for (int i = 0; i < (int)topology.elements.size(); ++i)
    {
        const ElementKind kind = topology.elements[(size_t)i].kind;

        if (kind == ElementKind::capacitor || kind == ElementKind::inductor)
        {
            if (reactiveCount == maxReactive)
                valid = false;
            else
                reactiveElements[(size_t)reactiveCount++] = i;
        }
        else if (kind == ElementKind::input || kind == ElementKind::supply || kind == ElementKind::unitSource)
        {
            if (kind == ElementKind::input)
            {
                if (inputCount == maxInputs)
                {
                    valid = false;
                    continue;
                }
                inputSources[(size_t)inputCount++] = sourceCount;
            }

            if (sourceCount == maxSources)
                valid = false;
            else
                sourceElements[(size_t)sourceCount++] = i;
        }
    }

    // Past the count of companions the damped and the halves' histories stay zero, as the history does, so that a
    // damped or a halved step hands its own over whole: the tabled sample reads four histories whatever the count,
    // times rows of zeros past it, where a NaN would leave it no tabled sample.
    dampedHistory = {};
    halvesHistory = {};
    buildPorts();
    wideRootProofs = portCount > maxOneRootPorts ? std::make_unique<WideRootProofs>() : nullptr;
    unknownCount = nodeUnknowns + sourceCount;
    solutionWidth = 4 + reactiveCount + portCount;
    scratch = sharedScratch != nullptr ? std::move (sharedScratch) : std::make_shared<Scratch>();
    if (scratch->network.size() < mnaSize() + solutionSize())
        scratch->network.resize (mnaSize() + solutionSize());
    // Every group holds at least one device, and the groups' square matrices together fit in one of all ports;
    // the groups' cores (their ports less those held off) as many again, and the pairs of transistors beside a held
    // one 16 values for each transistor at most.
    const auto squares = 2 * (size_t)portCount * (size_t)portCount + 16 * (size_t)deviceCount;
    {
        // A row of the products costs a pass per pair of outputs, or per four where the processor has the wide
        // kernels: the output and probe join the volts across where that adds no pass, as in a row's padding.
        const int outputs = outputReads();
        const int lanes = LinearProduct::hasWideKernels() ? 4 : 2;
        const auto passes = [lanes] (int width) { return (((width + 1) & ~1) + lanes - 1) / lanes; };
        outputBesideReactive = reactiveCount > 0 && passes (reactiveCount + outputs) == passes (reactiveCount)
            && ((reactiveCount + outputs + 1) & ~1) <= maxReactive;
    }
    for (auto& reduction : reductions)
    {
        reduction.portFromSources.resize ({ 4, reactiveCount, 0 }, portCount);
        reduction.portCoupling.assign ((size_t)portCount, {});
        reduction.reactiveFromSources.resize ({ 4, reactiveCount, portCount },
                                              reactiveCount + (outputBesideReactive ? outputReads() : 0));
        reduction.outputFromSources.resize ({ 4, reactiveCount, portCount }, 2);
        reduction.groupCoupling.assign (squares, 0.0);
        reduction.driveTerms.assign ((size_t)portCount * (size_t)portCount, {});
        reduction.mergedCouplings.assign ((size_t)portCount * (size_t)portCount * maxMergedPorts, 0.0);
        reduction.mergedPorts.assign ((size_t)portCount * (size_t)portCount, 0);
    }
    groupFactors.assign (squares, 0.0);
    groupPassiveRows.assign (squares, 0.0);
    groupStepColumns.assign (2 * squares, 0.0);
    groupPlacedCoupling.assign (squares * (size_t)companionCount, 0.0);
    for (auto& placement : placements)
        placement.key = noPlacement;
    const auto groups = 2 * (size_t)deviceCount;
    groupPorts.assign (groups, {});
    groupSolvers.assign (groups, {});
    controls.fill (0.5f);
    std::copy_n (controlValues.begin(), std::min (controlValues.size(), controls.size()), controls.begin());
    controlsRead.fill (false);
    for (const auto& e : topology.elements)
        if (e.control >= 0 && e.control < maxControls)
            controlsRead[(size_t)e.control] = true;
    prepareStartTables();
    prepareLinearStep();
    awaitingReset = true;
    forgetPathChecks();
}

void NonlinearCircuit::expandMacroModels()
{
    std::vector<Element> expanded;
    expanded.reserve (topology.elements.size() * 2);
    std::vector<int> newIndex (topology.elements.size(), -1);

    auto append = [&expanded] (ElementKind kind, int a, int b, int c, double value, double secondValue)
    {
        Element e;
        e.kind = kind;
        e.a = a;
        e.b = b;
        e.c = c;
        e.value = value;
        e.secondValue = secondValue;
        expanded.push_back (e);
        return &expanded.back();
    };

    for (size_t i = 0; i < topology.elements.size(); ++i)
    {
        const Element element = topology.elements[i];

        if (element.kind == ElementKind::opamp)
        {
            if (element.model < 0 || element.model >= (int)topology.opAmps.size())
            {
                valid = false;
                continue;
            }

            const OpAmpModel& model = topology.opAmps[(size_t)element.model];
            const int n = topology.nodes++;
            const bool hasPole = model.bandwidthHz > 0.0;
            // Unity-gain frequency 1 mS / (2 pi C) = bandwidthHz; the slew current gives dV/dt <= slewRate.
            const double capacitance = hasPole ? 0.001 / (2.0 * std::numbers::pi * model.bandwidthHz) : 0.0;
            const double maxCurrent = hasPole && model.slewRate > 0.0 ? model.slewRate * capacitance : 0.0;

            append (ElementKind::opampStage, n, element.a, element.b, 0.001, maxCurrent);
            append (ElementKind::resistor, n, 0, 0, model.gain / 0.001, 0.0);
            // The pole is stepped by the trapezoidal rule like every other capacitor: backward Euler would
            // lag and damp the closed-loop response (6 % low at 20 kHz for a gain of 10 from 1 MHz at 4 x
            // 44.1 kHz).
            if (hasPole)
                append (ElementKind::capacitor, n, 0, 0, capacitance, 0.0);
            append (ElementKind::unitSource, element.c, n, 0, 1.0, 0.0);
            if (model.limitToRails)
                append (ElementKind::railLimiter, n, 0, 0, model.railHigh, model.railLow);
            continue;
        }

        newIndex[i] = (int)expanded.size();
        expanded.push_back (element);

        if (element.kind == ElementKind::ota && element.model >= 0 && element.model < (int)topology.otas.size())
        {
            const OtaModel& model = topology.otas[(size_t)element.model];
            if (model.limitToRails)
                append (ElementKind::railLimiter, element.c, 0, 0, model.railHigh, model.railLow);
        }
    }

    for (auto& initial : topology.initialValues)
        initial.element = initial.element >= 0 && initial.element < (int)newIndex.size()
            ? newIndex[(size_t)initial.element]
            : -1;

    topology.elements = std::move (expanded);
}

bool NonlinearCircuit::valuesAreSound() const
{
    // Values that would divide by zero or take the logarithm of a non-positive number make the netlist
    // unusable: refuse them here instead of producing not-a-number samples later.
    for (const auto& e : topology.elements)
    {
        if (! finite (e.value) || ! finite (e.secondValue))
            return false;
        if (e.kind == ElementKind::inductor && ! (e.value > 0.0))
            return false;
    }

    for (const auto& m : topology.diodes)
        if (! positiveFinite (m.is) || ! positiveFinite (m.emission))
            return false;

    for (const auto& m : topology.transistors)
        if (! positiveFinite (m.is) || ! positiveFinite (m.emission) || ! positiveFinite (m.betaF)
            || ! positiveFinite (m.betaR) || ! finite (m.leakage))
            return false;

    for (const auto& m : topology.jfets)
        if (! finite (m.pinchOff) || m.pinchOff == 0.0 || ! finite (m.idss) || ! finite (m.lambda)
            || ! finite (m.gateSaturation))
            return false;

    for (const auto& m : topology.photocells)
    {
        if (! positiveFinite (m.onTime) || ! positiveFinite (m.offTime) || ! positiveFinite (m.darkOhms))
            return false;
        if (m.curve.size() >= 2)
            for (size_t i = 0; i < m.curve.size(); ++i)
            {
                const auto [current, ohms] = m.curve[i];
                if (! positiveFinite (current) || ! positiveFinite (ohms))
                    return false;
                if (i > 0 && ! (current > m.curve[i - 1].first))
                    return false;
            }
    }

    for (const auto& m : topology.otas)
    {
        if (! finite (m.railHigh) || ! finite (m.railLow) || ! finite (m.cellOhms) || ! finite (m.cellAmps))
            return false;
        if (! m.externalBias && (! positiveFinite (m.biasIs) || ! positiveFinite (m.biasEmission)))
            return false;
        if (m.externalBias && m.cellOhms > 0.0 && ! (m.cellAmps > 0.0))
            return false;
    }

    for (const auto& m : topology.opAmps)
        if (! finite (m.gain) || ! finite (m.railHigh) || ! finite (m.railLow) || ! finite (m.bandwidthHz)
            || ! finite (m.slewRate))
            return false;

    return true;
}

void NonlinearCircuit::buildPorts()
{
    portCount = deviceCount = externalBiasCount = photocellCount = 0;
    photocellStepSeconds = 0.0;
    devices.fill (Device {});
    ports.fill (Port {});

    const auto& elements = topology.elements;
    const size_t count = elements.size();

    // Anti-parallel pairs of diodes become one device on their shared port: an odd-symmetric one where the diodes
    // are equal. Two diodes on one port are one monotone law of its voltage, and as separate devices they made a
    // group of two ports for a port's worth of solution (an asymmetric clipper's op-amp and diodes, a three-port
    // Newton solve, where a stage beside one junction is answered from its start table). An unequal partner leaves a
    // diode that lights a photocell its own port, whose current is the lamp's.
    enum class Pairing
    {
        none,
        head,
        partner
    };
    std::vector<bool> lamp (count, false);
    for (const auto& model : topology.photocells)
        for (size_t i = 0, diodes = 0; i < count; ++i)
            if (elements[i].kind == ElementKind::diode && (int)diodes++ == model.source)
                lamp[i] = true;
    std::vector<Pairing> pairing (count, Pairing::none);
    std::vector<size_t> partnerOf (count, 0);
    for (size_t i = 0; i < count; ++i)
    {
        if (elements[i].kind != ElementKind::diode || pairing[i] != Pairing::none)
            continue;
        for (size_t j = i + 1; j < count; ++j)
        {
            const Element& e = elements[j];
            const bool equal = e.model == elements[i].model;
            if (e.kind == ElementKind::diode && pairing[j] == Pairing::none && e.a == elements[i].b
                && e.b == elements[i].a && (equal || ! (lamp[i] || lamp[j])))
            {
                pairing[i] = Pairing::head;
                pairing[j] = Pairing::partner;
                partnerOf[i] = j;
                break;
            }
        }
    }

    auto junction = [] (Device& dev, double is, double n)
    {
        dev.saturationCurrent = is;
        dev.inverseThermalVolts = 1.0 / (n * vt);
        dev.thermalVolts = n * vt;
        dev.criticalVolts = is > 0.0 ? n * vt * std::log (n * vt / (std::numbers::sqrt2 * is)) : inf;
    };
    auto noJunction = [] (Device& dev)
    {
        dev.thermalVolts = 1.0;
        dev.criticalVolts = inf;
    };

    std::vector<int> elementPort (count, -1);

    // Devices take their ports in element order, but for the op-amps' rail limiters, which take theirs after all
    // others: a limiter usually splits off as a group of its own, and numbered beside its stage it broke the row of a
    // phaser's fifteen-port group, which then missed the paths that take a group's ports two at a time (about 2 % of
    // its instructions).
    std::vector<size_t> order;
    order.reserve (count);
    for (size_t i = 0; i < count; ++i)
        if (elements[i].kind != ElementKind::railLimiter)
            order.push_back (i);
    for (size_t i = 0; i < count; ++i)
        if (elements[i].kind == ElementKind::railLimiter)
            order.push_back (i);

    for (const size_t i : order)
    {
        const Element& e = elements[i];
        if (pairing[i] == Pairing::partner)
            continue;

        auto modelOk = [&e] (size_t listSize) { return e.model >= 0 && e.model < (int)listSize; };

        DeviceType type;
        int width = 1;
        bool modelValid = true;
        switch (e.kind)
        {
            case ElementKind::diode:
                type = pairing[i] != Pairing::head            ? DeviceType::diode
                    : elements[partnerOf[i]].model == e.model ? DeviceType::diodePair
                                                              : DeviceType::unequalPair;
                modelValid = modelOk (topology.diodes.size());
                break;
            case ElementKind::bjt:
                type = DeviceType::bjt;
                width = 2;
                modelValid = modelOk (topology.transistors.size());
                break;
            case ElementKind::jfet:
                type = DeviceType::jfet;
                width = 2;
                modelValid = modelOk (topology.jfets.size());
                break;
            case ElementKind::opampStage:
                if (! (e.secondValue > 0.0))
                    continue; // a linear transconductance, stamped into the network
                type = DeviceType::opampStage;
                break;
            case ElementKind::railLimiter: type = DeviceType::railLimiter; break;
            case ElementKind::photoresistor:
                type = DeviceType::photocell;
                modelValid = modelOk (topology.photocells.size());
                break;
            case ElementKind::ota:
                type = DeviceType::ota;
                modelValid = modelOk (topology.otas.size());
                width = modelValid && topology.otas[(size_t)e.model].externalBias ? 2 : 3;
                break;
            default: continue;
        }

        if (! modelValid || portCount + width > maxPorts)
        {
            valid = false;
            return;
        }

        const int d = deviceCount++;
        Device& dev = devices[(size_t)d];
        dev.type = type;
        dev.width = width;
        dev.firstPort = portCount;
        auto setPort = [this] (int index, int plus, int minus, int into, int outOf)
        { ports[(size_t)index] = { plus, minus, into, outOf }; };
        const int p = portCount;

        switch (type)
        {
            case DeviceType::diode:
            case DeviceType::diodePair:
            case DeviceType::unequalPair:
            {
                const DiodeModel& m = topology.diodes[(size_t)e.model];
                setPort (p, e.a, e.b, e.b, e.a);
                junction (dev, m.is, m.emission);
                if (type == DeviceType::unequalPair)
                {
                    const int reverseModel = elements[partnerOf[i]].model;
                    if (reverseModel < 0 || reverseModel >= (int)topology.diodes.size())
                    {
                        valid = false;
                        return;
                    }
                    const DiodeModel& r = topology.diodes[(size_t)reverseModel];
                    Device reverse;
                    junction (reverse, r.is, r.emission);
                    dev.reverseSaturationCurrent = reverse.saturationCurrent;
                    dev.reverseInverseThermalVolts = reverse.inverseThermalVolts;
                    dev.reverseThermalVolts = reverse.thermalVolts;
                    dev.reverseCriticalVolts = reverse.criticalVolts;
                }
                break;
            }
            case DeviceType::bjt:
            {
                const TransistorModel& m = topology.transistors[(size_t)e.model];
                setPort (p, e.b, e.c, e.c, e.b);
                setPort (p + 1, e.b, e.a, e.a, e.b);
                dev.polarity = m.pnp ? -1.0 : 1.0;
                junction (dev, m.is, m.emission);
                dev.forwardFactor = 1.0 + 1.0 / m.betaF;
                dev.reverseFactor = 1.0 + 1.0 / m.betaR;
                dev.leakage = m.leakage;
                break;
            }
            case DeviceType::jfet:
            {
                const JfetModel& m = topology.jfets[(size_t)e.model];
                setPort (p, e.b, e.c, e.c, e.b);
                setPort (p + 1, e.a, e.c, e.c, e.a);
                dev.polarity = m.pChannel ? -1.0 : 1.0;
                junction (dev, m.gateSaturation, 1.0);
                dev.threshold = -std::abs (m.pinchOff);
                dev.beta = m.idss / (m.pinchOff * m.pinchOff);
                dev.lambda = m.lambda;
                break;
            }
            case DeviceType::opampStage:
                setPort (p, e.b, e.c, e.a, 0);
                noJunction (dev);
                dev.beta = e.value;
                dev.limit = e.secondValue;
                dev.stageScale = dev.beta / dev.limit;
                break;
            case DeviceType::railLimiter:
                setPort (p, e.a, 0, 0, e.a);
                noJunction (dev);
                dev.highRail = e.value;
                dev.limit = e.secondValue;
                laws::setRailClampHeldOffRange (dev);
                break;
            case DeviceType::photocell:
            {
                const PhotocellModel& m = topology.photocells[(size_t)e.model];
                setPort (p, e.a, e.b, e.b, e.a);
                noJunction (dev);
                dev.photocellModel = e.model;
                dev.conductance = 1.0 / m.darkOhms;
                break;
            }
            case DeviceType::ota:
            {
                const OtaModel& m = topology.otas[(size_t)e.model];
                setPort (p, e.a, e.b, 0, 0);
                junction (dev, m.biasIs, m.biasEmission);
                if (m.externalBias)
                {
                    setPort (p + 1, e.c, 0, e.c, 0);
                    dev.externalBias = true;
                    dev.linearGain = m.cellOhms > 0.0 ? 2.0 / (m.cellOhms * m.cellAmps) : 0.0;
                    externalBiasDevices[(size_t)externalBiasCount++] = d;
                }
                else
                {
                    setPort (p + 1, e.d, 0, 0, e.d);
                    setPort (p + 2, e.c, 0, e.c, 0);
                }
                break;
            }
        }

        for (int k = 0; k < width; ++k)
        {
            portFirst[(size_t)(p + k)] = p;
            portWidth[(size_t)(p + k)] = width;
            portDevice[(size_t)(p + k)] = d;
        }
        elementPort[i] = p;
        portCount += width;
    }
    for (int p = 0; p < portCount; ++p)
    {
        const Device& dev = devices[(size_t)portDevice[(size_t)p]];
        portTolerance[(size_t)p] = laws::stepTolerance (dev, p);
        portResidualTolerance[(size_t)p] = laws::residualTolerance (dev, p);
        portCutOffScale[(size_t)p] = laws::cutOffScale (dev);
        portLimitCritical[(size_t)p] = dev.criticalVolts;
        portLimitReach[(size_t)p] = 2.0 * dev.thermalVolts;
        portLimitReversible[(size_t)p] = dev.polarity < 0.0 || dev.type == DeviceType::diodePair ? ~std::uint64_t { 0 }
                                                                                                 : 0;
        portUnread[(size_t)p] = dev.type == DeviceType::ota && p == dev.firstPort + dev.width - 1;
    }

    diodeElementPorts.clear();
    for (size_t i = 0; i < count; ++i)
        if (elements[i].kind == ElementKind::diode)
            diodeElementPorts.push_back (pairing[i] == Pairing::none ? elementPort[i] : -1);

    // Each photocell is lit by the diode at position `source` among all diode elements, or from outside the
    // netlist where `source` is below 0.
    for (int d = 0; d < deviceCount; ++d)
    {
        Device& dev = devices[(size_t)d];
        if (dev.type != DeviceType::photocell)
            continue;
        outsideLight[(size_t)photocellCount] = 0.0;
        photocellDevices[(size_t)photocellCount++] = d;

        const int source = topology.photocells[(size_t)dev.photocellModel].source;
        if (source < 0)
            continue;
        if (source < (int)diodeElementPorts.size())
            dev.ledPort = diodeElementPorts[(size_t)source];

        if (dev.ledPort < 0)
        {
            valid = false;
            return;
        }
    }
    for (int k = 0; k < photocellCount; ++k)
    {
        const Device& dev = devices[(size_t)photocellDevices[(size_t)k]];
        photocellTwin[(size_t)k] = -1;
        for (int j = 0; j < k && photocellTwin[(size_t)k] < 0; ++j)
            if (const Device& other = devices[(size_t)photocellDevices[(size_t)j]];
                other.photocellModel == dev.photocellModel && other.ledPort == dev.ledPort)
                photocellTwin[(size_t)k] = j;
    }
    photocellsAllTwins = photocellCount > 1;
    for (int k = 1; k < photocellCount; ++k)
        photocellsAllTwins = photocellsAllTwins && photocellTwin[(size_t)k] == 0;
}

double NonlinearCircuit::lampTarget (int photocell) const noexcept
{
    const Device& dev = devices[(size_t)photocellDevices[(size_t)photocell]];
    return std::max (dev.ledPort >= 0 ? portCurrents[(size_t)dev.ledPort] : outsideLight[(size_t)photocell], 0.0);
}

PELLARO_AVX2_CLONES void NonlinearCircuit::updatePhotocells (double dt)
{
    if (dt > 0.0 && dt != photocellStepSeconds)
    {
        photocellStepSeconds = dt;
        for (int k = 0; k < photocellCount; ++k)
        {
            Device& dev = devices[(size_t)photocellDevices[(size_t)k]];
            const PhotocellModel& model = topology.photocells[(size_t)dev.photocellModel];
            dev.lightRise = 1.0 - std::exp (-dt / model.onTime);
            dev.lightFall = 1.0 - std::exp (-dt / model.offTime);
        }
    }
    // At a reset the curve itself; while playing, its follower, which evaluates it only where the light moved. The
    // playing loop apart, with lampTarget's reading inline: a call and two tests of the step a cell a sample cost an
    // optical pedal more than the light's own step.
    if (dt <= 0.0)
    {
        for (int k = 0; k < photocellCount; ++k)
        {
            Device& dev = devices[(size_t)photocellDevices[(size_t)k]];
            dev.lightState = lampTarget (k);
            photocellFollowers[(size_t)k].reset();
            dev.conductance = 1.0
                / laws::photocellOhms (topology.photocells[(size_t)dev.photocellModel], dev.lightState,
                                       dev.lightSegment);
        }
        return;
    }
    // Every cell a twin of the first, each holding the first's light and reading the first's lamp (its diode, or an
    // outside light of the same value): each would step to the first's light and take its conductance, as the loop
    // below finds cell by cell, so the first is stepped alone and the others take its two values. A vibe's four
    // cells of one lamp: 239 -> 199 instructions a sample here.
    if (photocellsAllTwins)
    {
        Device& first = devices[(size_t)photocellDevices[0]];
        const double held = first.lightState;
        const double reading = outsideLight[0];
        bool alike = true;
        for (int k = 1; k < photocellCount; ++k)
            alike = alike && devices[(size_t)photocellDevices[(size_t)k]].lightState == held
                && (first.ledPort >= 0 || outsideLight[(size_t)k] == reading);
        if (alike)
        {
            const double target = std::max (first.ledPort >= 0 ? portCurrents[(size_t)first.ledPort] : reading, 0.0);
            const double light = held + (target > held ? first.lightRise : first.lightFall) * (target - held);
            first.lightState = light;
            first.conductance = photocellFollowers[0].conductance (topology.photocells[(size_t)first.photocellModel],
                                                                   light, first.lightSegment);
            for (int k = 1; k < photocellCount; ++k)
            {
                Device& dev = devices[(size_t)photocellDevices[(size_t)k]];
                dev.lightState = light;
                dev.conductance = first.conductance;
            }
            return;
        }
    }
    // A cell whose twin reached the same light takes the twin's conductance: the curve and its follower give one
    // value for one light, whatever the follower's anchor (within its bound; to the bit where the two have always
    // seen the same light, as the cells of one lamp do). Its own follower stands still meanwhile and stays sound:
    // it checks its reach from its own anchor. A vibe's four cells of one lamp: 346 -> 240 instructions a sample here.
    for (int k = 0; k < photocellCount; ++k)
    {
        Device& dev = devices[(size_t)photocellDevices[(size_t)k]];
        const double target = std::max (dev.ledPort >= 0 ? portCurrents[(size_t)dev.ledPort] : outsideLight[(size_t)k],
                                        0.0);
        const double light = dev.lightState
            + (target > dev.lightState ? dev.lightRise : dev.lightFall) * (target - dev.lightState);
        dev.lightState = light;
        if (const int twin = photocellTwin[(size_t)k]; twin >= 0)
            if (const Device& other = devices[(size_t)photocellDevices[(size_t)twin]]; other.lightState == light)
            {
                dev.conductance = other.conductance;
                continue;
            }
        dev.conductance = photocellFollowers[(size_t)k].conductance (topology.photocells[(size_t)dev.photocellModel],
                                                                     light, dev.lightSegment);
    }
}

} // namespace talvik::dsp::circuit
