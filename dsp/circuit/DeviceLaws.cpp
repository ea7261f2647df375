#include "dsp/circuit/DeviceLaws.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::circuit::laws
{

namespace
{
constexpr double vt = NonlinearCircuit::thermalVoltage;
constexpr double otaInputScale = 2.0 * NonlinearCircuit::thermalVoltage;
} // namespace

void evaluate (const Device& dev, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;

    switch (dev.type)
    {
        case DeviceType::diode: evaluateDiode (dev, volts, currents, d); break;
        case DeviceType::diodePair: evaluateDiodePair (dev, volts, currents, d); break;
        case DeviceType::bjt: evaluateBjt (dev, volts, currents, d); break;
        case DeviceType::railLimiter: evaluateRailLimiter (dev, volts, currents, d); break;
        case DeviceType::jfet: evaluateJfet (dev, volts, currents, d); break;

        case DeviceType::opampStage: opAmpStage (dev, volts[p], currents[p], d[p][0]); break;

        case DeviceType::photocell: evaluatePhotocell (dev, volts, currents, d); break;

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
                    const double t = saturated ? (x > 0.0 ? 1.0 : -1.0) : tanhByExp (x);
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
            const double t = saturated ? (x > 0.0 ? 1.0 : -1.0) : tanhByExp (x);
            const double dt = saturated ? 0.0 : (1.0 - t * t) / otaInputScale;

            currents[p + 1] = iabc;
            currents[p + 2] = iplus * t;
            d[p + 1] = { 0.0, dev.saturationCurrent * eb * dev.inverseThermalVolts, 0.0 };
            d[p + 2] = { iplus * dt, iabc > 0.0 ? dev.saturationCurrent * eb * t * dev.inverseThermalVolts : 0.0, 0.0 };
            break;
        }
    }
}

void evaluateJfet (const Device& dev, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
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
}

double photocellOhms (const PhotocellModel& model, double light) noexcept
{
    PhotocellSegment segment;
    return photocellOhms (model, light, segment);
}

double photocellOhms (const PhotocellModel& model, double light, PhotocellSegment& segment) noexcept
{
    const auto& curve = model.curve;
    if (curve.size() < 2 || ! (light > 0.0))
        return model.darkOhms;

    if (light >= curve.back().first)
        return curve.back().second;

    // The first segment whose upper end reaches the light.
    size_t j = segment.index;
    const bool kept = j < curve.size() - 1 && light <= curve[j + 1].first && (j == 0 || light > curve[j].first);
    if (! kept)
    {
        j = curve.size() - 2;
        for (size_t i = 0; i + 1 < curve.size(); ++i)
            if (light <= curve[i + 1].first)
            {
                j = i;
                break;
            }
        // A straight line in log-log coordinates through the two points of the segment.
        segment.index = j;
        segment.exponent = std::log (curve[j + 1].second / curve[j].second)
            / std::log (curve[j + 1].first / curve[j].first);
    }
    const auto [x0, y0] = curve[j];
    return std::min (y0 * std::pow (light / x0, segment.exponent), model.darkOhms);
}

double stepTolerance (const Device& dev, int port) noexcept
{
    if (dev.type == DeviceType::opampStage)
        return 1e-3;
    // A JFET channel of a few hundred ohms moves microamperes per millivolt: its step is judged by the current
    // it changes (1 nA, the rule of every port), not by a voltage of its own. At 1 mV a phaser's channels
    // settled microamperes off and, behind their op-amps, chattered about the rest point.
    if (dev.type == DeviceType::jfet && port != dev.firstPort)
        return 1e-7;
    return 1e-5;
}

double limitOtherStep (const Device& dev, int port, double v, double step) noexcept
{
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

} // namespace talvik::dsp::circuit::laws
