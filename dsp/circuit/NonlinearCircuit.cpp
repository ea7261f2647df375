#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace talvik::dsp::circuit
{

namespace
{
constexpr double vt = NonlinearCircuit::thermalVoltage;
constexpr double otaInputScale = 2.0 * NonlinearCircuit::thermalVoltage;
constexpr double e40 = 2.3538526683702e17;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Exponential continued as a straight line above 40, so that large junction steps stay finite.
inline double limitedExp (double x) noexcept { return x < 40.0 ? std::exp (x) : (x - 39.0) * e40; }

inline bool finite (double x) noexcept { return std::isfinite (x); }

inline bool positiveFinite (double x) noexcept { return std::isfinite (x) && x > 0.0; }

// pnjlim (SPICE 3f5 devsup.c): limits a junction voltage step so that Newton does not overshoot the
// exponential; works on u = sigma * v.
double junctionLimit (double v, double proposed, double sigma, double thermal, double critical) noexcept
{
    const double u = sigma * v;
    double un = sigma * proposed;

    if (un > critical && std::abs (un - u) > 2.0 * thermal)
    {
        if (u > 0.0)
        {
            const double a = 1.0 + (un - u) / thermal;
            un = a > 0.0 ? u + thermal * std::log (a) : critical;
        }
        else
        {
            un = thermal * std::log (un / thermal);
        }
    }

    return sigma * (un - u);
}
} // namespace

// Working values of one group solve. Left uninitialised on purpose (they live on the audio thread's stack
// once per group and sample): every entry is written before it is read.
struct NonlinearCircuit::GroupWork
{
    PortArray drive;
    PortArray target;
    PortArray bestVolts;
    double bestNorm = inf;
    bool bestSet = false;
    PortArray stepByPort;
    DerivativeRows derivatives;
};

NonlinearCircuit::NonlinearCircuit()
{
    nodeIndex.fill (-1);
    portDrive.fill (nan);
}

//==============================================================================
// Netlist, devices and device laws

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
            if (hasPole)
                append (ElementKind::capacitor, n, 0, 0, capacitance, 0.0)->backwardEuler = true;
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

double NonlinearCircuit::evaluate (int deviceIndex, const PortArray& volts, PortArray& currents,
                                   DerivativeRows& d) const
{
    const Device& dev = devices[(size_t)deviceIndex];
    const size_t p = (size_t)dev.firstPort;

    switch (dev.type)
    {
        case DeviceType::diode:
        {
            const double x = volts[p] * dev.inverseThermalVolts;
            if (x < -36.0)
            {
                currents[p] = -dev.saturationCurrent;
                d[p][0] = 0.0;
            }
            else
            {
                const double e = limitedExp (x);
                currents[p] = dev.saturationCurrent * (e - 1.0);
                d[p][0] = dev.saturationCurrent * e * dev.inverseThermalVolts;
            }
            break;
        }

        case DeviceType::diodePair:
        {
            const double x = volts[p] * dev.inverseThermalVolts;
            const double ep = limitedExp (x);
            const double en = std::abs (x) < 39.0 ? 1.0 / ep : limitedExp (-x);
            currents[p] = dev.saturationCurrent * (ep - en);
            d[p][0] = dev.saturationCurrent * (ep + en) * dev.inverseThermalVolts;
            break;
        }

        case DeviceType::bjt:
        {
            const double pol = dev.polarity;
            const double is = dev.saturationCurrent;
            const double g = dev.inverseThermalVolts;
            const double xe = pol * volts[p] * g;
            const double xc = pol * volts[p + 1] * g;
            const double eF = xe < -36.0 ? 0.0 : limitedExp (xe);
            const bool collectorOff = xc < -36.0;
            const double eR = collectorOff ? 0.0 : limitedExp (xc);
            const double t = collectorOff ? -1.0 : std::tanh (0.5 * xc);

            currents[p] = pol * (is * (eF - 1.0) * dev.forwardFactor - is * (eR - 1.0));
            currents[p + 1] = pol * (is * (eR - 1.0) * dev.reverseFactor - is * (eF - 1.0) + dev.leakage * t);
            d[p][0] = is * eF * dev.forwardFactor * g;
            d[p][1] = -is * eR * g;
            d[p + 1][0] = -is * eF * g;
            d[p + 1][1] = is * eR * dev.reverseFactor * g
                + (collectorOff ? 0.0 : dev.leakage * (1.0 - t * t) * 0.5 * g);
            break;
        }

        case DeviceType::jfet: return evaluateJfet (dev, volts, currents, d);

        case DeviceType::opampStage:
        {
            const double x = dev.beta * volts[p] / dev.limit;
            if (x > 19.0)
            {
                currents[p] = dev.limit;
                d[p][0] = 0.0;
            }
            else if (x < -19.0)
            {
                currents[p] = -dev.limit;
                d[p][0] = 0.0;
            }
            else
            {
                const double t = std::tanh (x);
                currents[p] = dev.limit * t;
                d[p][0] = dev.beta * (1.0 - t * t);
            }
            break;
        }

        case DeviceType::railLimiter:
        {
            // Softplus clamp: 0.1 S beyond each rail with a 0.05 V knee.
            auto soft = [] (double y, double& current, double& slope)
            {
                if (y < -36.0)
                {
                    current = 0.0;
                    slope = 0.0;
                }
                else if (y > 36.0)
                {
                    current = 0.005 * y;
                    slope = 0.1;
                }
                else
                {
                    const double e = std::exp (y);
                    current = 0.005 * std::log1p (e);
                    slope = 0.1 * e / (e + 1.0);
                }
            };
            double ch, gh, cl, gl;
            soft ((volts[p] - dev.highRail) / 0.05, ch, gh);
            soft ((dev.limit - volts[p]) / 0.05, cl, gl);
            currents[p] = ch - cl;
            d[p][0] = gh + gl;
            break;
        }

        case DeviceType::photocell:
            currents[p] = dev.conductance * volts[p];
            d[p][0] = dev.conductance;
            break;

        case DeviceType::ota:
        {
            currents[p] = 0.0;
            d[p] = { 0.0, 0.0, 0.0 };

            if (dev.externalBias)
            {
                d[p + 1] = { 0.0, 0.0, 0.0 };
                if (dev.linearGain > 0.0)
                {
                    const double gm = dev.linearGain * dev.biasCurrent;
                    currents[p + 1] = gm * volts[p];
                    d[p + 1][0] = gm;
                }
                else
                {
                    const double x = volts[p] / otaInputScale;
                    const bool saturated = std::abs (x) > 19.0;
                    const double t = saturated ? (x > 0.0 ? 1.0 : -1.0) : std::tanh (x);
                    currents[p + 1] = dev.biasCurrent * t;
                    d[p + 1][0] = saturated ? 0.0 : dev.biasCurrent * (1.0 - t * t) / otaInputScale;
                }
                break;
            }

            const double eb = limitedExp (volts[p + 1] * dev.inverseThermalVolts);
            const double iabc = dev.saturationCurrent * (eb - 1.0);
            const double iplus = std::max (iabc, 0.0);
            const double x = volts[p] / otaInputScale;
            const bool saturated = std::abs (x) > 19.0;
            const double t = saturated ? (x > 0.0 ? 1.0 : -1.0) : std::tanh (x);
            const double dt = saturated ? 0.0 : (1.0 - t * t) / otaInputScale;

            currents[p + 1] = iabc;
            currents[p + 2] = iplus * t;
            d[p + 1] = { 0.0, dev.saturationCurrent * eb * dev.inverseThermalVolts, 0.0 };
            d[p + 2] = { iplus * dt, iabc > 0.0 ? dev.saturationCurrent * eb * t * dev.inverseThermalVolts : 0.0, 0.0 };
            break;
        }
    }

    return 0.0;
}

double NonlinearCircuit::evaluateJfet (const Device& dev, const PortArray& volts, PortArray& currents,
                                       DerivativeRows& d) const
{
    // Shichman-Hodges square law with channel-length modulation, symmetric in drain and source.
    const size_t p = (size_t)dev.firstPort;
    const double pol = dev.polarity;
    const double vgs = pol * volts[p];
    const double vds = pol * volts[p + 1];
    const double beta = dev.beta;
    const double lambda = dev.lambda;
    const double vp = dev.threshold;
    double id = 0.0, gm = 0.0, gds = 0.0;

    if (vds >= 0.0)
    {
        const double ov = vgs - vp;
        if (ov > 0.0)
        {
            const double s = 1.0 + lambda * vds;
            if (vds < ov)
            {
                const double u = 2.0 * ov * vds - vds * vds;
                id = beta * u * s;
                gm = 2.0 * beta * vds * s;
                gds = beta * (2.0 * (ov - vds) * s + lambda * u);
            }
            else
            {
                id = beta * ov * ov * s;
                gm = 2.0 * beta * ov * s;
                gds = lambda * beta * ov * ov;
            }
        }
    }
    else
    {
        const double ov = vgs - vds - vp;
        const double s = 1.0 - lambda * vds;
        if (ov > 0.0)
        {
            if (-vds < ov)
            {
                const double u = -2.0 * ov * vds - vds * vds;
                id = -beta * u * s;
                gm = 2.0 * beta * vds * s;
                gds = beta * (2.0 * ov * s + lambda * u);
            }
            else
            {
                id = -beta * ov * ov * s;
                gm = -2.0 * beta * ov * s;
                gds = beta * (2.0 * ov * s + lambda * ov * ov);
            }
        }
    }

    const double is = dev.saturationCurrent;
    if (is > 0.0)
    {
        const double egs = limitedExp (vgs / vt);
        const double egd = limitedExp ((vgs - vds) / vt);
        const double igs = is * (egs - 1.0);
        const double igd = is * (egd - 1.0);
        const double ggs = is * egs / vt;
        const double ggd = is * egd / vt;
        currents[p] = pol * (igs + igd);
        currents[p + 1] = pol * (id - igd);
        d[p] = { ggs + ggd, -ggd, 0.0 };
        d[p + 1] = { gm - ggd, gds + ggd, 0.0 };
    }
    else
    {
        currents[p] = 0.0;
        currents[p + 1] = pol * id;
        d[p] = { 0.0, 0.0, 0.0 };
        d[p + 1] = { gm, gds, 0.0 };
    }

    return 0.0;
}

double NonlinearCircuit::photocellOhms (const PhotocellModel& model, double light) const
{
    const auto& curve = model.curve;
    if (curve.size() < 2 || ! (light > 0.0))
        return model.darkOhms;

    if (light >= curve.back().first)
        return curve.back().second;

    size_t j = curve.size() - 2;
    for (size_t i = 0; i + 1 < curve.size(); ++i)
        if (light <= curve[i + 1].first)
        {
            j = i;
            break;
        }

    // A straight line in log-log coordinates through the two points of the segment.
    const auto [x0, y0] = curve[j];
    const auto [x1, y1] = curve[j + 1];
    const double exponent = std::log (y1 / y0) / std::log (x1 / x0);
    return std::min (y0 * std::pow (light / x0, exponent), model.darkOhms);
}

void NonlinearCircuit::updatePhotocells (double dt)
{
    for (int i = 0; i < deviceCount; ++i)
    {
        Device& dev = devices[(size_t)i];
        if (dev.type != DeviceType::photocell)
            continue;

        const double target = std::max (portCurrents[(size_t)dev.ledPort], 0.0);
        const PhotocellModel& model = topology.photocells[(size_t)dev.photocellModel];

        if (dt <= 0.0)
        {
            dev.lightState = target;
        }
        else
        {
            const double tau = target > dev.lightState ? model.onTime : model.offTime;
            dev.lightState += (1.0 - std::exp (-dt / tau)) * (target - dev.lightState);
        }

        dev.conductance = 1.0 / photocellOhms (model, dev.lightState);
    }
}

//==============================================================================
// Assembly

void NonlinearCircuit::prepare (double newSampleRate, Topology newTopology)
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

    buildPorts();
    controls.fill (0.5f);
    reset();
}

void NonlinearCircuit::buildPorts()
{
    portCount = deviceCount = externalBiasCount = 0;
    devices.fill (Device {});
    ports.fill (Port {});

    const auto& elements = topology.elements;
    const size_t count = elements.size();

    // Anti-parallel pairs of equal diodes become one odd-symmetric device.
    enum class Pairing
    {
        none,
        head,
        partner
    };
    std::vector<Pairing> pairing (count, Pairing::none);
    for (size_t i = 0; i < count; ++i)
    {
        if (elements[i].kind != ElementKind::diode || pairing[i] != Pairing::none)
            continue;
        for (size_t j = i + 1; j < count; ++j)
        {
            const Element& e = elements[j];
            if (e.kind == ElementKind::diode && pairing[j] == Pairing::none && e.model == elements[i].model
                && e.a == elements[i].b && e.b == elements[i].a)
            {
                pairing[i] = Pairing::head;
                pairing[j] = Pairing::partner;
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

    for (size_t i = 0; i < count; ++i)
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
                type = pairing[i] == Pairing::head ? DeviceType::diodePair : DeviceType::diode;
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
            {
                const DiodeModel& m = topology.diodes[(size_t)e.model];
                setPort (p, e.a, e.b, e.b, e.a);
                junction (dev, m.is, m.emission);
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
                break;
            case DeviceType::railLimiter:
                setPort (p, e.a, 0, 0, e.a);
                noJunction (dev);
                dev.highRail = e.value;
                dev.limit = e.secondValue;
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

    // Each photocell is lit by the diode at position `source` among all diode elements.
    for (int d = 0; d < deviceCount; ++d)
    {
        Device& dev = devices[(size_t)d];
        if (dev.type != DeviceType::photocell)
            continue;

        const int source = topology.photocells[(size_t)dev.photocellModel].source;
        int seen = 0;
        for (size_t i = 0; i < count; ++i)
        {
            if (elements[i].kind != ElementKind::diode)
                continue;
            if (seen++ == source)
            {
                if (pairing[i] == Pairing::none)
                    dev.ledPort = elementPort[i];
                break;
            }
        }

        if (dev.ledPort < 0)
        {
            valid = false;
            return;
        }
    }
}

float NonlinearCircuit::taperedSetting (const Element& element) const
{
    float x = element.control >= 0 && element.control < maxControls ? controls[(size_t)element.control] : 0.5f;
    // A control position that is not a number sits in the middle rather than poisoning the matrices.
    if (! std::isfinite (x))
        x = std::isnan (x) ? 0.5f : (x > 0.0f ? 1.0f : 0.0f);

    const float clamped = std::clamp (x, 0.0f, 1.0f);
    switch (element.taper)
    {
        case Taper::audio: return (std::pow (81.0f, clamped) - 1.0f) / 80.0f;
        case Taper::reverseAudio: return 1.0f - (std::pow (81.0f, 1.0f - clamped) - 1.0f) / 80.0f;
        case Taper::toggle: return x < 0.5f ? 0.0f : 1.0f;
        case Taper::linear: break;
    }
    return clamped;
}

bool NonlinearCircuit::updateMatrices (double c)
{
    const int n = nodeUnknowns + sourceCount;
    const int r = reactiveCount;
    const int w = 4 + r + portCount;
    auto& g = mna;
    auto& b = solution;

    for (int i = 0; i < n; ++i)
    {
        std::fill_n (g[(size_t)i].begin(), n, 0.0);
        std::fill_n (b[(size_t)i].begin(), w, 0.0);
    }
    for (int i = 0; i < nodeUnknowns; ++i)
        g[(size_t)i][(size_t)i] += 1e-12;

    auto index = [this] (int node) { return node >= 0 && node < topology.nodes ? nodeIndex[(size_t)node] : -1; };
    auto conductance = [&] (int x, int y, double value)
    {
        const int ix = index (x), iy = index (y);
        if (ix >= 0)
            g[(size_t)ix][(size_t)ix] += value;
        if (iy >= 0)
            g[(size_t)iy][(size_t)iy] += value;
        if (ix >= 0 && iy >= 0)
        {
            g[(size_t)ix][(size_t)iy] -= value;
            g[(size_t)iy][(size_t)ix] -= value;
        }
    };
    auto resistor = [&] (int x, int y, double ohms) { conductance (x, y, ohms < 1.0 ? 1.0 : 1.0 / ohms); };

    for (const auto& e : topology.elements)
    {
        switch (e.kind)
        {
            case ElementKind::resistor: resistor (e.a, e.b, e.value); break;
            case ElementKind::variableResistor: resistor (e.a, e.b, taperedSetting (e) * e.value); break;
            case ElementKind::pot:
            {
                const double t = taperedSetting (e);
                resistor (e.a, e.c, (1.0 - t) * e.value);
                resistor (e.c, e.b, t * e.value);
                break;
            }
            case ElementKind::capacitor:
                if (c > 0.0)
                    conductance (e.a, e.b, e.backwardEuler ? 0.5 * c * e.value : c * e.value);
                break;
            case ElementKind::inductor: conductance (e.a, e.b, c > 0.0 ? 1.0 / (c * e.value) : 1.0); break;
            case ElementKind::opampStage:
                if (! (e.secondValue > 0.0))
                {
                    const int ia = index (e.a), ib = index (e.b), ic = index (e.c);
                    if (ia >= 0 && ib >= 0)
                        g[(size_t)ia][(size_t)ib] -= e.value;
                    if (ia >= 0 && ic >= 0)
                        g[(size_t)ia][(size_t)ic] += e.value;
                }
                break;
            default: break;
        }
    }

    int inputNumber = 0;
    for (int k = 0; k < sourceCount; ++k)
    {
        const Element& e = topology.elements[(size_t)sourceElements[(size_t)k]];
        const size_t s = (size_t)(nodeUnknowns + k);
        const int ia = index (e.a), ib = index (e.b);
        if (ia >= 0)
        {
            g[(size_t)ia][s] += 1.0;
            g[s][(size_t)ia] += 1.0;
        }
        if (ib >= 0)
        {
            if (e.kind == ElementKind::unitSource)
            {
                g[s][(size_t)ib] -= e.value;
            }
            else
            {
                g[(size_t)ib][s] -= 1.0;
                g[s][(size_t)ib] -= 1.0;
            }
        }
        if (e.kind == ElementKind::supply)
            b[s][0] = e.value;
        else if (e.kind == ElementKind::input)
            b[s][(size_t)(1 + inputNumber++)] = 1.0;
    }

    auto inject = [&] (int node, size_t column, double amount)
    {
        const int i = index (node);
        if (i >= 0)
            b[(size_t)i][column] += amount;
    };
    for (int k = 0; k < r; ++k)
    {
        const Element& e = topology.elements[(size_t)reactiveElements[(size_t)k]];
        const double sign = e.kind == ElementKind::capacitor ? 1.0 : -1.0;
        inject (e.a, (size_t)(4 + k), sign);
        inject (e.b, (size_t)(4 + k), -sign);
    }
    for (int q = 0; q < portCount; ++q)
    {
        inject (ports[(size_t)q].currentInto, (size_t)(4 + r + q), 1.0);
        inject (ports[(size_t)q].currentOutOf, (size_t)(4 + r + q), -1.0);
    }

    // Gaussian elimination with partial pivoting; rows with a zero factor are skipped (MNA is sparse).
    for (int j = 0; j < n; ++j)
    {
        int pivot = j;
        double largest = std::abs (g[(size_t)j][(size_t)j]);
        for (int row = j + 1; row < n; ++row)
            if (std::abs (g[(size_t)row][(size_t)j]) > largest)
            {
                largest = std::abs (g[(size_t)row][(size_t)j]);
                pivot = row;
            }
        if (! (largest >= 1e-300))
            return false;
        if (pivot != j)
        {
            std::swap (g[(size_t)j], g[(size_t)pivot]);
            std::swap (b[(size_t)j], b[(size_t)pivot]);
        }
        for (int row = j + 1; row < n; ++row)
        {
            const double f = g[(size_t)row][(size_t)j] / g[(size_t)j][(size_t)j];
            if (f == 0.0)
                continue;
            for (int col = j; col < n; ++col)
                g[(size_t)row][(size_t)col] -= f * g[(size_t)j][(size_t)col];
            for (int col = 0; col < w; ++col)
                b[(size_t)row][(size_t)col] -= f * b[(size_t)j][(size_t)col];
        }
    }

    for (int row = n - 1; row >= 0; --row)
        for (int col = 0; col < w; ++col)
        {
            double sum = b[(size_t)row][(size_t)col];
            for (int k = row + 1; k < n; ++k)
                sum -= g[(size_t)row][(size_t)k] * b[(size_t)k][(size_t)col];
            b[(size_t)row][(size_t)col] = sum / g[(size_t)row][(size_t)row];
        }

    for (int row = 0; row < n; ++row)
        for (int col = 0; col < w; ++col)
            if (std::abs (b[(size_t)row][(size_t)col]) < 1e-150)
                b[(size_t)row][(size_t)col] = 0.0;

    auto volts = [&] (int node, int column)
    {
        const int i = index (node);
        return i >= 0 ? b[(size_t)i][(size_t)column] : 0.0;
    };
    auto across = [&] (int plus, int minus, int column) { return volts (plus, column) - volts (minus, column); };
    // Columns of the solution: 0 supply, 1..3 inputs; the tables keep in0, in1, in2, supply.
    constexpr int inputColumn[4] = { 1, 2, 3, 0 };

    for (int p = 0; p < portCount; ++p)
    {
        const Port& port = ports[(size_t)p];
        for (int i = 0; i < 4; ++i)
            portFromInputs[(size_t)i][(size_t)p] = across (port.voltagePlus, port.voltageMinus, inputColumn[i]);
        for (int k = 0; k < r; ++k)
            portFromReactive[(size_t)k][(size_t)p] = across (port.voltagePlus, port.voltageMinus, 4 + k);
        for (int q = 0; q < portCount; ++q)
            portCoupling[(size_t)p][(size_t)q] = across (port.voltagePlus, port.voltageMinus, 4 + r + q);
    }

    for (int k = 0; k < r; ++k)
    {
        const Element& e = topology.elements[(size_t)reactiveElements[(size_t)k]];
        for (int i = 0; i < 4; ++i)
            reactiveFromInputs[(size_t)i][(size_t)k] = across (e.a, e.b, inputColumn[i]);
        for (int j = 0; j < r; ++j)
            reactiveFromReactive[(size_t)j][(size_t)k] = across (e.a, e.b, 4 + j);
        for (int q = 0; q < portCount; ++q)
            reactiveFromPorts[(size_t)q][(size_t)k] = across (e.a, e.b, 4 + r + q);
    }

    auto readNode = [&] (int node, std::array<double, 4>& fromInputs, std::array<double, maxReactive>& fromReactive,
                         PortArray& fromPorts)
    {
        fromInputs.fill (0.0);
        fromReactive.fill (0.0);
        fromPorts.fill (0.0);
        if (node < 1 || node >= topology.nodes)
            return;
        for (int i = 0; i < 4; ++i)
            fromInputs[(size_t)i] = volts (node, inputColumn[i]);
        for (int k = 0; k < r; ++k)
            fromReactive[(size_t)k] = volts (node, 4 + k);
        for (int q = 0; q < portCount; ++q)
            fromPorts[(size_t)q] = volts (node, 4 + r + q);
    };
    readNode (topology.output, outputFromInputs, outputFromReactive, outputFromPorts);
    readNode (topology.probe, probeFromInputs, probeFromReactive, probeFromPorts);

    for (int node = 0; node < topology.nodes; ++node)
    {
        nodeFromSupply[(size_t)node] = volts (node, 0);
        for (int i = 0; i < 3; ++i)
            nodeFromInputs[(size_t)node][(size_t)i] = volts (node, 1 + i);
        for (int q = 0; q < portCount; ++q)
            nodeFromPorts[(size_t)node][(size_t)q] = volts (node, 4 + r + q);
    }

    buildGroups();
    return true;
}

void NonlinearCircuit::buildGroups()
{
    const int count = deviceCount;
    std::array<std::array<bool, maxDevices>, maxDevices> depends {};

    auto carriesCurrent = [this] (int port)
    {
        const Device& dev = devices[(size_t)portDevice[(size_t)port]];
        if (port != dev.firstPort)
            return true;
        if (dev.type == DeviceType::ota)
            return false;
        if (dev.type == DeviceType::jfet)
            return dev.saturationCurrent > 0.0;
        return true;
    };

    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j)
        {
            if (i == j)
            {
                depends[(size_t)i][(size_t)j] = true;
                continue;
            }
            const Device& di = devices[(size_t)i];
            const Device& dj = devices[(size_t)j];
            bool linked = false;
            for (int p = di.firstPort; p < di.firstPort + di.width && ! linked; ++p)
                for (int q = dj.firstPort; q < dj.firstPort + dj.width && ! linked; ++q)
                    linked = carriesCurrent (q) && std::abs (portCoupling[(size_t)p][(size_t)q]) > 1e-6;
            depends[(size_t)i][(size_t)j] = linked;
        }

    for (int k = 0; k < count; ++k) // Warshall
        for (int i = 0; i < count; ++i)
            if (depends[(size_t)i][(size_t)k])
                for (int j = 0; j < count; ++j)
                    if (depends[(size_t)k][(size_t)j])
                        depends[(size_t)i][(size_t)j] = true;

    std::array<int, maxDevices> key {};
    std::array<int, maxDevices> order {};
    for (int i = 0; i < count; ++i)
    {
        order[(size_t)i] = i;
        key[(size_t)i] = (int)std::count (depends[(size_t)i].begin(), depends[(size_t)i].begin() + count, true);
    }
    // A stable insertion sort: std::stable_sort may allocate, and this runs on the audio thread when a
    // knob changes.
    for (int i = 1; i < count; ++i)
    {
        const int device = order[(size_t)i];
        int j = i;
        for (; j > 0 && key[(size_t)order[(size_t)j - 1]] > key[(size_t)device]; --j)
            order[(size_t)j] = order[(size_t)j - 1];
        order[(size_t)j] = device;
    }

    std::array<bool, maxDevices> placed {};
    int placedCount = 0;
    groupCount = 0;
    for (int s = 0; s < count; ++s)
    {
        const int head = order[(size_t)s];
        if (placed[(size_t)head])
            continue;
        groupDeviceStart[(size_t)groupCount] = placedCount;
        for (int t = s; t < count; ++t)
        {
            const int other = order[(size_t)t];
            if (! placed[(size_t)other] && depends[(size_t)other][(size_t)head] && depends[(size_t)head][(size_t)other])
            {
                placed[(size_t)other] = true;
                groupDevices[(size_t)placedCount++] = other;
            }
        }
        ++groupCount;
    }
    groupDeviceStart[(size_t)groupCount] = placedCount;

    int offset = 0;
    for (int gi = 0; gi < groupCount; ++gi)
    {
        const size_t g = (size_t)gi;
        int n = 0;
        for (int k = groupDeviceStart[g]; k < groupDeviceStart[g + 1]; ++k)
        {
            const Device& dev = devices[(size_t)groupDevices[(size_t)k]];
            for (int p = dev.firstPort; p < dev.firstPort + dev.width; ++p)
            {
                groupPorts[g][(size_t)n++] = p;
                portGroup[(size_t)p] = gi;
            }
        }
        groupSize[g] = n;
        groupOffset[g] = offset;
        for (int s = 0; s < n; ++s)
            for (int m = 0; m < n; ++m)
                groupCoupling[(size_t)(offset + s * n + m)] =
                    portCoupling[(size_t)groupPorts[g][(size_t)m]][(size_t)groupPorts[g][(size_t)s]];
        offset += n * n;
    }

    for (auto& solver : groupSolvers)
        solver.factored = false;
}

void NonlinearCircuit::setControls (std::span<const float> values)
{
    // The caller turns its knobs once per block, so this is where a block begins.
    recoveryAvailable = true;

    bool changed = false;
    const size_t count = std::min (values.size(), (size_t)maxControls);
    for (size_t i = 0; i < count; ++i)
        if (! (values[i] == controls[i]))
        {
            controls[i] = values[i];
            changed = true;
        }

    if (changed && valid)
    {
        valid = updateMatrices (2.0 * sampleRate);
        lastConverged = false;
    }
}

void NonlinearCircuit::setExternalBias (int index, double amps)
{
    if (index < 0 || index >= externalBiasCount)
        return;
    devices[(size_t)externalBiasDevices[(size_t)index]].biasCurrent = amps > 0.0 ? amps : 0.0;
}

//==============================================================================
// Port solver

void NonlinearCircuit::evaluateGroup (int group, DerivativeRows& derivatives)
{
    for (int k = groupDeviceStart[(size_t)group]; k < groupDeviceStart[(size_t)group + 1]; ++k)
        evaluate (groupDevices[(size_t)k], portVolts, portCurrents, derivatives);
}

void NonlinearCircuit::residual (int group, const GroupWork& work, double* r) const
{
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    const double* coupling = groupCoupling.data() + groupOffset[(size_t)group];

    for (int k = 0; k < n; ++k)
    {
        double sum = portVolts[(size_t)gp[(size_t)k]] - work.drive[(size_t)k];
        for (int j = 0; j < n; ++j)
            sum -= coupling[j * n + k] * portCurrents[(size_t)gp[(size_t)j]];
        r[k] = sum;
    }
}

bool NonlinearCircuit::groupIsFinite (int group) const
{
    for (int k = 0; k < groupSize[(size_t)group]; ++k)
    {
        const size_t p = (size_t)groupPorts[(size_t)group][(size_t)k];
        if (! finite (portVolts[p]) || ! finite (portCurrents[p]))
            return false;
    }
    return true;
}

double NonlinearCircuit::stepTolerance (int port) const
{
    const Device& dev = devices[(size_t)portDevice[(size_t)port]];
    if (dev.type == DeviceType::opampStage)
        return 1e-3;
    if (dev.type == DeviceType::jfet && port != dev.firstPort)
        return 1e-3;
    return 1e-5;
}

double NonlinearCircuit::limitStep (int port, double v, double step) const
{
    const Device& dev = devices[(size_t)portDevice[(size_t)port]];
    const double proposed = v + step;

    switch (dev.type)
    {
        case DeviceType::opampStage:
        {
            const double limit = 3.0 * dev.limit / dev.beta;
            if (std::abs (proposed) > limit)
            {
                if (v * proposed < 0.0)
                    return -v;
                if (std::abs (v) < limit)
                    return std::copysign (limit, proposed) - v;
            }
            return step;
        }

        case DeviceType::jfet:
        {
            if (port == dev.firstPort)
                return junctionLimit (v, proposed, dev.polarity, dev.thermalVolts, dev.criticalVolts);

            const double limit = 3.0 * std::abs (v) + 2.0;
            double limited = proposed;
            if (proposed < -limit)
                limited = v > 0.0 ? -0.5 : -limit;
            else if (proposed > limit)
                limited = v < 0.0 ? 0.5 : limit;
            else if (v * proposed < 0.0 && std::abs (proposed) > 0.5)
                limited = std::copysign (0.5, proposed);
            return limited - v;
        }

        case DeviceType::ota:
            if (! dev.externalBias && port == dev.firstPort + 1)
                return junctionLimit (v, proposed, dev.polarity, dev.thermalVolts, dev.criticalVolts);
            return step;

        case DeviceType::diodePair:
            return junctionLimit (v, proposed, proposed < 0.0 ? -1.0 : dev.polarity, dev.thermalVolts,
                                  dev.criticalVolts);

        case DeviceType::diode:
        case DeviceType::bjt:
        case DeviceType::railLimiter:
        case DeviceType::photocell: break;
    }

    return junctionLimit (v, proposed, dev.polarity, dev.thermalVolts, dev.criticalVolts);
}

void NonlinearCircuit::solveWithFactors (int group, const double* r, double* step) const
{
    const GroupSolver& solver = groupSolvers[(size_t)group];
    const int n = groupSize[(size_t)group];
    const int c = solver.activeCount;
    const double* a = groupFactors.data() + groupOffset[(size_t)group];
    const double* passiveRows = groupPassiveRows.data() + groupOffset[(size_t)group];

    std::array<double, maxPorts> y {};
    for (int s = 0; s < c; ++s)
        y[(size_t)s] = r[solver.activePorts[(size_t)s]];
    for (int s = 0; s < c; ++s)
        if (solver.pivotRows[(size_t)s] != s)
            std::swap (y[(size_t)s], y[(size_t)solver.pivotRows[(size_t)s]]);
    for (int t = 0; t < c - 1; ++t)
        for (int s = t + 1; s < c; ++s)
            y[(size_t)s] -= a[s * n + t] * y[(size_t)t];
    for (int s = c - 1; s >= 0; --s)
    {
        double sum = y[(size_t)s];
        for (int t = s + 1; t < c; ++t)
            sum -= a[s * n + t] * y[(size_t)t];
        y[(size_t)s] = sum * a[s * n + s];
    }

    for (int row = 0; row < solver.passiveCount; ++row)
    {
        double sum = -r[solver.passivePorts[(size_t)row]];
        for (int s = 0; s < c; ++s)
            sum += passiveRows[row * n + s] * y[(size_t)s];
        step[solver.passivePorts[(size_t)row]] = sum;
    }
    for (int s = 0; s < c; ++s)
        step[solver.activePorts[(size_t)s]] = y[(size_t)s];
}

bool NonlinearCircuit::stepIsSmall (int group, const double* step, GroupWork& work) const
{
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];

    for (int k = 0; k < n; ++k)
        work.stepByPort[(size_t)gp[(size_t)k]] = step[k];

    bool small = true;
    for (int k = 0; k < n; ++k)
    {
        const int p = gp[(size_t)k];
        const double magnitude = std::abs (step[k]);
        // A step that is not a number is a failed step, never a small one.
        if (! finite (magnitude))
            return false;
        if (magnitude < stepTolerance (p))
            continue;

        const int f = portFirst[(size_t)p];
        double change = 0.0;
        for (int m = 0; m < portWidth[(size_t)p]; ++m)
            change += work.derivatives[(size_t)p][(size_t)m] * work.stepByPort[(size_t)(f + m)];
        if (! finite (change))
            return false;
        if (magnitude > 0.05 || std::abs (change) >= 1e-9)
            small = false;
    }
    return small;
}

void NonlinearCircuit::applyStep (int group, const double* step, const GroupWork& work)
{
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    for (int k = 0; k < n; ++k)
    {
        const int p = gp[(size_t)k];
        const int f = portFirst[(size_t)p];
        portVolts[(size_t)p] += step[k];
        double change = 0.0;
        for (int m = 0; m < portWidth[(size_t)p]; ++m)
            change += work.derivatives[(size_t)p][(size_t)m] * work.stepByPort[(size_t)(f + m)];
        portCurrents[(size_t)p] += change;
    }
}

bool NonlinearCircuit::newtonAttempt (int group, int budget, bool lineSearch, GroupWork& work)
{
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    const int offset = groupOffset[(size_t)group];
    const double* coupling = groupCoupling.data() + offset;
    GroupSolver& solver = groupSolvers[(size_t)group];

    std::array<double, maxPorts> r;
    std::array<double, maxPorts> step;
    std::array<std::array<double, maxPorts>, maxPorts> columns; // columns[k][i]: column k of C*G - 1

    for (int iteration = 0; iteration < budget; ++iteration)
    {
        ++iterationCount;
        evaluateGroup (group, work.derivatives);
        residual (group, work, r.data());

        bool converged = true;
        for (int k = 0; k < n; ++k)
            if (! (std::abs (r[(size_t)k]) < 1e-7))
                converged = false;
        if (converged)
            return groupIsFinite (group);

        double norm = 0.0;
        for (int k = 0; k < n; ++k)
            norm += r[(size_t)k] * r[(size_t)k];
        if (norm < work.bestNorm)
        {
            work.bestNorm = norm;
            work.bestSet = true;
            for (int k = 0; k < n; ++k)
                work.bestVolts[(size_t)k] = portVolts[(size_t)gp[(size_t)k]];
        }

        solver.activeCount = solver.passiveCount = 0;
        for (int k = 0; k < n; ++k)
        {
            const int p = gp[(size_t)k];
            const int f = portFirst[(size_t)p];
            const int l = p - f;
            const int w = portWidth[(size_t)p];
            const int k0 = k - l;
            double largest = 0.0;
            auto& x = columns[(size_t)k];
            for (int i = 0; i < n; ++i)
            {
                double sum = 0.0;
                for (int m = 0; m < w; ++m)
                    sum += coupling[(k0 + m) * n + i] * work.derivatives[(size_t)(f + m)][(size_t)l];
                x[(size_t)i] = sum;
                largest = std::max (largest, std::abs (sum));
            }
            if (largest < 1e-6)
                solver.passivePorts[(size_t)solver.passiveCount++] = k;
            else
                solver.activePorts[(size_t)solver.activeCount++] = k;
        }

        const int c = solver.activeCount;
        double* a = groupFactors.data() + offset;
        double* passiveRows = groupPassiveRows.data() + offset;
        for (int s = 0; s < c; ++s)
            columns[(size_t)solver.activePorts[(size_t)s]][(size_t)solver.activePorts[(size_t)s]] -= 1.0;
        for (int row = 0; row < c; ++row)
            for (int s = 0; s < c; ++s)
                a[row * n + s] =
                    columns[(size_t)solver.activePorts[(size_t)s]][(size_t)solver.activePorts[(size_t)row]];
        for (int row = 0; row < solver.passiveCount; ++row)
            for (int s = 0; s < c; ++s)
                passiveRows[row * n + s] =
                    columns[(size_t)solver.activePorts[(size_t)s]][(size_t)solver.passivePorts[(size_t)row]];

        for (int j = 0; j < c; ++j)
        {
            int pivot = j;
            double largest = std::abs (a[j * n + j]);
            for (int row = j + 1; row < c; ++row)
                if (std::abs (a[row * n + j]) > largest)
                {
                    largest = std::abs (a[row * n + j]);
                    pivot = row;
                }
            if (! (largest >= 1e-300))
            {
                solver.factored = false;
                return false;
            }
            solver.pivotRows[(size_t)j] = pivot;
            if (pivot != j)
                for (int t = 0; t < c; ++t)
                    std::swap (a[j * n + t], a[pivot * n + t]);
            const double reciprocal = 1.0 / a[j * n + j];
            a[j * n + j] = reciprocal;
            for (int row = j + 1; row < c; ++row)
            {
                const double multiplier = a[row * n + j] * reciprocal;
                a[row * n + j] = multiplier;
                if (multiplier != 0.0)
                    for (int t = j + 1; t < c; ++t)
                        a[row * n + t] -= multiplier * a[j * n + t];
            }
        }
        solver.factored = true;

        solveWithFactors (group, r.data(), step.data());

        for (int k = 0; k < n; ++k)
        {
            const int p = gp[(size_t)k];
            step[(size_t)k] = limitStep (p, portVolts[(size_t)p], step[(size_t)k]);
            work.stepByPort[(size_t)p] = step[(size_t)k];
            if (! finite (step[(size_t)k]))
                return false;
        }

        if (lineSearch)
        {
            std::array<double, maxPorts> saved;
            for (int k = 0; k < n; ++k)
                saved[(size_t)k] = portVolts[(size_t)gp[(size_t)k]];

            double lambda = 1.0;
            for (int trial = 0;; ++trial)
            {
                for (int k = 0; k < n; ++k)
                    portVolts[(size_t)gp[(size_t)k]] = saved[(size_t)k] + lambda * step[(size_t)k];
                evaluateGroup (group, work.derivatives);
                std::array<double, maxPorts> trialResidual;
                residual (group, work, trialResidual.data());
                double trialNorm = 0.0;
                for (int k = 0; k < n; ++k)
                    trialNorm += trialResidual[(size_t)k] * trialResidual[(size_t)k];
                if (trialNorm < norm || trial == 6)
                    break;
                lambda *= 0.5;
            }

            if (lambda != 1.0)
                continue;
            if (stepIsSmall (group, step.data(), work))
                return groupIsFinite (group);
            continue;
        }

        const bool small = stepIsSmall (group, step.data(), work);
        applyStep (group, step.data(), work);
        if (small)
            return groupIsFinite (group);
    }

    return false;
}

bool NonlinearCircuit::solveSmallGroup (int group, GroupWork& work)
{
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    const double* coupling = groupCoupling.data() + groupOffset[(size_t)group];

    std::array<double, 2> savedVolts {}, savedCurrents {};
    for (int k = 0; k < n; ++k)
    {
        savedVolts[(size_t)k] = portVolts[(size_t)gp[(size_t)k]];
        savedCurrents[(size_t)k] = portCurrents[(size_t)gp[(size_t)k]];
    }

    for (int iteration = 0; iteration < 4; ++iteration)
    {
        ++iterationCount;
        evaluateGroup (group, work.derivatives);
        double r[2] = {};
        residual (group, work, r);

        double jac[2][2] = { { 1.0, 0.0 }, { 0.0, 1.0 } };
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
            {
                const int p = gp[(size_t)j];
                const int first = j - (p - portFirst[(size_t)p]);
                for (int m = 0; m < portWidth[(size_t)p]; ++m)
                {
                    const int i = first + m;
                    if (i >= 0 && i < n)
                        jac[k][i] -= coupling[j * n + k] * work.derivatives[(size_t)p][(size_t)m];
                }
            }

        double delta[2] = {};
        if (n == 1)
        {
            delta[0] = -r[0] / jac[0][0];
        }
        else
        {
            const double det = jac[0][0] * jac[1][1] - jac[0][1] * jac[1][0];
            delta[0] = -(r[0] * jac[1][1] - r[1] * jac[0][1]) / det;
            delta[1] = -(r[1] * jac[0][0] - r[0] * jac[1][0]) / det;
        }

        bool abandon = false;
        for (int k = 0; k < n; ++k)
            if (! finite (delta[k]) || std::abs (delta[k]) > 0.05)
                abandon = true;
        if (abandon)
            break;

        for (int j = 0; j < n; ++j)
        {
            const int p = gp[(size_t)j];
            const int first = j - (p - portFirst[(size_t)p]);
            double change = 0.0;
            for (int m = 0; m < portWidth[(size_t)p]; ++m)
            {
                const int i = first + m;
                if (i >= 0 && i < n)
                    change += work.derivatives[(size_t)p][(size_t)m] * delta[i];
            }
            portCurrents[(size_t)p] += change;
        }
        for (int k = 0; k < n; ++k)
            portVolts[(size_t)gp[(size_t)k]] += delta[k];

        bool small = true;
        for (int k = 0; k < n; ++k)
            if (! (std::abs (delta[k]) < 3e-5))
                small = false;
        if (small && groupIsFinite (group))
        {
            for (int k = 0; k < n; ++k)
                portDrive[(size_t)gp[(size_t)k]] = work.drive[(size_t)k];
            return true;
        }
    }

    for (int k = 0; k < n; ++k)
    {
        portVolts[(size_t)gp[(size_t)k]] = savedVolts[(size_t)k];
        portCurrents[(size_t)gp[(size_t)k]] = savedCurrents[(size_t)k];
    }
    groupSolvers[(size_t)group].factored = false;
    return false;
}

bool NonlinearCircuit::chordStep (int group, GroupWork& work)
{
    GroupSolver& solver = groupSolvers[(size_t)group];
    if (solver.chordHold > 0)
    {
        --solver.chordHold;
        return false;
    }
    if (! solver.factored)
        return false;

    ++iterationCount;
    evaluateGroup (group, work.derivatives);
    std::array<double, maxPorts> r, step;
    residual (group, work, r.data());
    solveWithFactors (group, r.data(), step.data());

    if (stepIsSmall (group, step.data(), work))
    {
        applyStep (group, step.data(), work);
        if (groupIsFinite (group))
        {
            for (int k = 0; k < groupSize[(size_t)group]; ++k)
                portDrive[(size_t)groupPorts[(size_t)group][(size_t)k]] = work.drive[(size_t)k];
            return true;
        }
    }

    solver.chordHold = 8;
    return false;
}

bool NonlinearCircuit::solveGroup (int group, const PortArray& openVolts, int maxIterations)
{
    const int n = groupSize[(size_t)group];
    const auto& gp = groupPorts[(size_t)group];
    if (n == 0)
    {
        ++iterationCount;
        return true;
    }

    GroupWork work;
    for (int k = 0; k < n; ++k)
    {
        const size_t p = (size_t)gp[(size_t)k];
        double drive = openVolts[p];
        for (int j = 0; j < portCount; ++j)
            if (portGroup[(size_t)j] != group)
                drive += portCoupling[p][(size_t)j] * portCurrents[(size_t)j];
        work.drive[(size_t)k] = drive;
    }

    auto converged = [&]
    {
        for (int k = 0; k < n; ++k)
            portDrive[(size_t)gp[(size_t)k]] = work.drive[(size_t)k];
        return true;
    };
    auto setVolts = [&] (auto valueOf)
    {
        for (int k = 0; k < n; ++k)
            portVolts[(size_t)gp[(size_t)k]] = valueOf (k);
    };

    if (n <= 2)
    {
        if (solveSmallGroup (group, work))
            return true;
    }
    else if (chordStep (group, work))
    {
        return true;
    }

    work.bestNorm = inf;
    if (newtonAttempt (group, maxIterations, false, work))
        return converged();

    setVolts ([&] (int k) { return portVoltsAtStart[(size_t)gp[(size_t)k]]; });
    if (newtonAttempt (group, 96, true, work))
        return converged();

    bool driveKnown = true;
    for (int k = 0; k < n; ++k)
        driveKnown = driveKnown && finite (portDrive[(size_t)gp[(size_t)k]]);
    if (driveKnown)
    {
        work.target = work.drive;
        setVolts ([&] (int k) { return portVoltsAtStart[(size_t)gp[(size_t)k]]; });
        bool allConverged = true;
        for (int s = 1; s <= 8 && allConverged; ++s)
        {
            for (int k = 0; k < n; ++k)
            {
                const double start = portDrive[(size_t)gp[(size_t)k]];
                work.drive[(size_t)k] = std::fma (s * 0.125, work.target[(size_t)k] - start, start);
            }
            allConverged = newtonAttempt (group, maxIterations, true, work);
        }
        work.drive = work.target;
        if (allConverged)
            return converged();
    }

    setVolts ([] (int) { return 0.0; });
    if (newtonAttempt (group, 96, true, work))
        return converged();

    // Nothing converged: leave the best iterate met (or, if none had a finite residual, the start point).
    if (work.bestSet)
        setVolts ([&] (int k) { return work.bestVolts[(size_t)k]; });
    else
        setVolts (
            [&] (int k)
            {
                const double v = portVoltsAtStart[(size_t)gp[(size_t)k]];
                return finite (v) ? v : 0.0;
            });
    evaluateGroup (group, work.derivatives);
    return false;
}

bool NonlinearCircuit::solvePorts (const PortArray& openVolts, int maxIterations)
{
    bool all = true;
    for (int g = 0; g < groupCount; ++g)
        all = solveGroup (g, openVolts, maxIterations) && all;
    return all;
}

//==============================================================================
// Sample step, operating point and state

double NonlinearCircuit::getOperatingPoint (int node) const
{
    return node > 0 && node < topology.nodes ? operatingPoint[(size_t)node] : 0.0;
}

void NonlinearCircuit::reset (std::span<const double> levels)
{
    for (size_t i = 0; i < dcInputs.size(); ++i)
        dcInputs[i] = i < levels.size() && finite (levels[i]) ? levels[i] : 0.0;
    reset();
}

void NonlinearCircuit::reset()
{
    recoveryAvailable = true;
    recoveryPending = false;
    recoveryResets = 0;
    resetState();
}

void NonlinearCircuit::resetState()
{
    portDrive.fill (nan);
    history.fill (0.0);
    portVolts.fill (0.0);
    portCurrents.fill (0.0);
    operatingPoint.fill (0.0);
    unconvergedSamples = 0;
    iterationCount = 0;

    if (! valid)
        return;
    if (! updateMatrices (0.0))
    {
        valid = false;
        return;
    }

    bool found = false;
    if (topology.initialValues.empty())
    {
        // Source stepping: ramp supply and DC inputs up in 20 steps, each starting from the last.
        bool stepConverged = false;
        PortArray openVolts {};
        for (int j = 1; j <= 20; ++j)
        {
            const double weight = j / 20.0;
            for (int p = 0; p < portCount; ++p)
            {
                double v = portFromInputs[3][(size_t)p];
                for (int i = 0; i < 3; ++i)
                    v += dcInputs[(size_t)i] * portFromInputs[(size_t)i][(size_t)p];
                openVolts[(size_t)p] = weight * v;
            }
            stepConverged = solvePorts (openVolts, 200);
        }
        found = stepConverged;
        for (int p = 0; p < portCount; ++p)
            found = found && finite (portVolts[(size_t)p]);
    }

    if (found)
    {
        powerOnRemaining = powerOnLength = 0;
        portVoltsAtStart = portVoltsBeforeStart = portVolts;
        lastConverged = false;
        updatePhotocells (0.0);
        for (int node = 0; node < topology.nodes; ++node)
        {
            double v = nodeFromSupply[(size_t)node];
            for (int i = 0; i < 3; ++i)
                v += dcInputs[(size_t)i] * nodeFromInputs[(size_t)node][(size_t)i];
            for (int p = 0; p < portCount; ++p)
                v += nodeFromPorts[(size_t)node][(size_t)p] * portCurrents[(size_t)p];
            operatingPoint[(size_t)node] = v;
        }
    }
    else
    {
        powerOnRemaining = powerOnLength = std::max (1, (int)(sampleRate * 0.01));
        portVolts.fill (0.0);
        portCurrents.fill (0.0);
        portVoltsAtStart.fill (0.0);
        portVoltsBeforeStart.fill (0.0);
        lastConverged = false;
        updatePhotocells (0.0);
    }

    probeVolts = getOperatingPoint (topology.probe);

    const double c = 2.0 * sampleRate;
    if (! updateMatrices (c))
    {
        valid = false;
        return;
    }

    for (int k = 0; k < reactiveCount; ++k)
    {
        const int elementIndex = reactiveElements[(size_t)k];
        const Element& e = topology.elements[(size_t)elementIndex];
        double v0 = getOperatingPoint (e.a) - getOperatingPoint (e.b);
        if (powerOnLength > 0)
            for (const auto& initial : topology.initialValues)
                if (initial.element == elementIndex)
                    v0 = initial.value;

        if (e.kind == ElementKind::capacitor && ! e.backwardEuler)
        {
            history[(size_t)k] = c * e.value * v0;
            historyGain[(size_t)k] = 2.0 * c * e.value;
            historyDecay[(size_t)k] = -1.0;
        }
        else if (e.kind == ElementKind::capacitor)
        {
            historyGain[(size_t)k] = 0.5 * c * e.value;
            historyDecay[(size_t)k] = 0.0;
            history[(size_t)k] = historyGain[(size_t)k] * v0;
        }
        else
        {
            const double g = 1.0 / (c * e.value);
            history[(size_t)k] = v0 - g * v0;
            historyGain[(size_t)k] = 2.0 * g;
            historyDecay[(size_t)k] = 1.0;
        }
    }
}

float NonlinearCircuit::processSample (float input)
{
    const double in[1] = { (double)input };
    return (float)processSample (std::span<const double> (in, 1));
}

double NonlinearCircuit::processSample (std::span<const double> inputs)
{
    if (! valid)
        return 0.0;

    if (recoveryPending)
    {
        if (! recoveryAvailable)
            return 0.0;
        // A fault earlier in the previous block left the state unusable; recover at this block's start.
        const int unconverged = unconvergedSamples;
        const auto iterations = iterationCount;
        recoveryAvailable = false;
        recoveryPending = false;
        ++recoveryResets;
        resetState();
        unconvergedSamples = unconverged;
        iterationCount = iterations;
        if (! valid)
            return 0.0;
    }

    // A sample that is not a finite number enters as silence.
    double u[3] = {};
    for (size_t i = 0; i < 3 && i < inputs.size(); ++i)
        u[i] = finite (inputs[i]) ? inputs[i] : 0.0;

    double supplyScale = 1.0;
    if (powerOnRemaining > 0)
    {
        --powerOnRemaining;
        supplyScale = 1.0 - (double)powerOnRemaining / (double)powerOnLength;
    }

    const int r = reactiveCount;
    PortArray openVolts;
    for (int p = 0; p < portCount; ++p)
    {
        const size_t q = (size_t)p;
        double v = u[0] * portFromInputs[0][q] + u[1] * portFromInputs[1][q] + u[2] * portFromInputs[2][q]
            + supplyScale * portFromInputs[3][q];
        for (int k = 0; k < r; ++k)
            v += history[(size_t)k] * portFromReactive[(size_t)k][q];
        openVolts[q] = v;
    }

    if (lastConverged)
    {
        // Quadratic prediction from the last three solutions, at most 0.25 V away from the last one.
        for (int p = 0; p < portCount; ++p)
        {
            const size_t q = (size_t)p;
            const double v = portVolts[q];
            const double v1 = portVoltsAtStart[q];
            const double v2 = portVoltsBeforeStart[q];
            portVoltsBeforeStart[q] = v1;
            portVoltsAtStart[q] = v;
            portVolts[q] = std::clamp (3.0 * v - 3.0 * v1 + v2, v - 0.25, v + 0.25);
        }
    }
    else
    {
        portVoltsAtStart = portVolts;
        portVoltsBeforeStart = portVolts;
    }

    lastConverged = solvePorts (openVolts, 32);
    updatePhotocells (1.0 / sampleRate);

    if (! lastConverged)
        ++unconvergedSamples;

    auto dot = [] (const double* coefficients, const double* values, int count)
    {
        double sum = 0.0;
        for (int i = 0; i < count; ++i)
            sum += coefficients[i] * values[i];
        return sum;
    };

    const double y = u[0] * outputFromInputs[0] + u[1] * outputFromInputs[1] + u[2] * outputFromInputs[2]
        + supplyScale * outputFromInputs[3] + dot (outputFromReactive.data(), history.data(), r)
        + dot (outputFromPorts.data(), portCurrents.data(), portCount);

    bool healthy = finite (y);
    for (int p = 0; p < portCount && healthy; ++p)
        healthy = finite (portVolts[(size_t)p]) && finite (portCurrents[(size_t)p]);

    if (healthy)
    {
        if (topology.probe > 0)
            probeVolts = u[0] * probeFromInputs[0] + u[1] * probeFromInputs[1] + u[2] * probeFromInputs[2]
                + supplyScale * probeFromInputs[3] + dot (probeFromReactive.data(), history.data(), r)
                + dot (probeFromPorts.data(), portCurrents.data(), portCount);

        std::array<double, maxReactive> across {};
        for (int k = 0; k < r; ++k)
        {
            double v = u[0] * reactiveFromInputs[0][(size_t)k] + u[1] * reactiveFromInputs[1][(size_t)k]
                + u[2] * reactiveFromInputs[2][(size_t)k] + supplyScale * reactiveFromInputs[3][(size_t)k];
            for (int j = 0; j < r; ++j)
                v += reactiveFromReactive[(size_t)j][(size_t)k] * history[(size_t)j];
            for (int p = 0; p < portCount; ++p)
                v += reactiveFromPorts[(size_t)p][(size_t)k] * portCurrents[(size_t)p];
            across[(size_t)k] = v;
        }
        for (int k = 0; k < r; ++k)
        {
            history[(size_t)k] = historyDecay[(size_t)k] * history[(size_t)k]
                + historyGain[(size_t)k] * across[(size_t)k];
            healthy = healthy && finite (history[(size_t)k]);
        }
        if (healthy)
            return y;
    }

    // The state is no longer finite, whatever the solve reported: recover with a fresh operating point,
    // once per block; a further fault in the same block stays silent until the next block recovers.
    if (! recoveryAvailable)
    {
        recoveryPending = true;
        return 0.0;
    }
    const int unconverged = unconvergedSamples;
    const auto iterations = iterationCount;
    recoveryAvailable = false;
    ++recoveryResets;
    resetState();
    unconvergedSamples = unconverged;
    iterationCount = iterations;
    return 0.0;
}

NonlinearCircuit::Snapshot NonlinearCircuit::snapshot() const
{
    Snapshot s;
    s.history = history;
    s.portVolts = portVolts;
    s.portVoltsAtStart = portVoltsAtStart;
    s.portVoltsBeforeStart = portVoltsBeforeStart;
    s.portCurrents = portCurrents;
    for (int d = 0; d < deviceCount; ++d)
        s.lightStates[(size_t)d] = devices[(size_t)d].lightState;
    s.lastConverged = lastConverged;
    return s;
}

void NonlinearCircuit::restore (const Snapshot& s)
{
    portDrive.fill (nan);
    history = s.history;
    portVolts = s.portVolts;
    portVoltsAtStart = s.portVoltsAtStart;
    portVoltsBeforeStart = s.portVoltsBeforeStart;
    portCurrents = s.portCurrents;
    lastConverged = s.lastConverged;
    powerOnRemaining = 0;

    for (int d = 0; d < deviceCount; ++d)
    {
        Device& dev = devices[(size_t)d];
        dev.lightState = s.lightStates[(size_t)d];
        if (dev.type == DeviceType::photocell)
            dev.conductance = 1.0 / photocellOhms (topology.photocells[(size_t)dev.photocellModel], dev.lightState);
    }
}

} // namespace talvik::dsp::circuit
