#include "dsp/circuit/NonlinearCircuit.h"

#include <cmath>
#include <limits>

namespace talvik::dsp::circuit
{

// When to damp a sample. A diode that conducts across a capacitor loads its port with loop gain
// m = |Z g| (Z the port's own impedance with the trapezoidal companions, g the diode's small-signal
// conductance); the trapezoidal rule maps the mode this makes to a factor of about (1 - m) / (1 + m) per
// step, negative once m > 1, so the error of a turn-on rings at Nyquist. The sample after one in which a
// diode's loop gain rose above 1 is taken as a trapezoidal half step followed by a backward Euler half step
// (the TR-BE splitting): the Euler half maps the mode to about 1 / (1 + m), so the pair does not alternate,
// and its first-order error is a quarter of a whole backward Euler step's. A whole Euler step there left
// the overdrives and the pi-fuzz 1.1-1.6 % of their swing off ngspice at 4 x 44.1 kHz, its lag falling only
// with the step; split, they are 0.3-0.9 % off. Only a steep rise of the loop gain is damped (steepRise). A sample in
// which a junction or an op-amp's rail passes its knee is taken in two trapezoidal halves, so that where in it the
// switch falls moves the sample by half as much.

namespace
{
constexpr double conductingLoopGain = 1.0;
// A loop gain past 1 that rose by more than this factor within the sample (as at a turn-on)
// damps the next sample. A clipping diode's loop gain grows by a few per cent a sample for dozens of
// samples: damping each of those summed the Euler halves' first-order lag into the coupling capacitors, and
// left orange-distortion 2.4 % of its swing off ngspice (0.16 % now); damping only the crossing of 1 let an
// op-amp's feedback capacitor across its diodes ring at Nyquist for four samples.
constexpr double steepRise = 1.25;
// A step across the kink of a turn-on is off by a share of its length squared whatever its rule (the
// trapezoidal rule averages the capacitor current from before the kink, backward Euler lags): the sample
// in which a diode starts to conduct, its loop gain passing a tenth, is taken again in two half steps.
constexpr double startingLoopGain = 0.1;
} // namespace

bool NonlinearCircuit::solveInHalves (const double* u, double supplyScale, bool damped)
{
    const Reduction* t = &reductions[halfStep];
    const int r = reactiveCount;
    std::array<double, maxReactive> h {};
    for (int k = 0; k < r; ++k)
        h[(size_t)k] = history[(size_t)k] + toHalf[(size_t)k] * previousAcross[(size_t)k];

    companion = halfStep;
    for (int g = 0; g < groupCount; ++g)
        groupSolvers[(size_t)g].factored = false;
    // Start points. After a whole step (not damped) its solution is near the second half's: the first half
    // starts halfway to it and the second at it (green-drive's halves took 8.6 Newton steps each from the
    // previous sample's solution, 7.5 and 6.1 so). A damped sample comes before its whole step, and the
    // prediction overshoots at a turn-on: its first half starts from the previous solution, its second on
    // the line through that and the first half's (6.8 steps to 6.5). The next sample predicts from the
    // whole sample's solution.
    // A failed half leaves the ports as they came: the whole step's solution, or a damped sample's prediction.
    PortArray startVolts, startCurrents, endVolts, endCurrents;
    copyPorts (portVoltsAtStart, startVolts);
    copyPorts (portCurrentsAtStart, startCurrents);
    copyPorts (portVolts, endVolts);
    copyPorts (portCurrents, endCurrents);
    if (damped)
    {
        copyPorts (startVolts, portVolts);
        copyPorts (startCurrents, portCurrents);
    }
    else
    {
        for (int p = 0; p < portCount; ++p)
        {
            const size_t q = (size_t)p;
            portVolts[q] = 0.5 * (startVolts[q] + endVolts[q]);
            portCurrents[q] = 0.5 * (startCurrents[q] + endCurrents[q]);
        }
    }

    bool solved = true;
    for (int half = 1; half <= 2 && solved; ++half)
    {
        const double w = 0.5 * half;
        double x[4];
        for (int i = 0; i < 3; ++i)
            x[i] = previousInputs[(size_t)i] + w * (u[i] - previousInputs[(size_t)i]);
        x[3] = previousSupply + w * (supplyScale - previousSupply);

        PortArray open;
        t->portFromSources.apply ({ x, h.data(), nullptr }, open.data());
        acceptedOnFallback = false;
        solved = solvePorts (open, 32) && (! acceptedOnFallback || residualIsWithinTolerance (open));
        if (solved && half == 1)
        {
            std::array<double, maxReactive> across;
            t->reactiveFromSources.apply ({ x, h.data(), portCurrents.data() }, across.data());
            for (int k = 0; k < r; ++k)
                h[(size_t)k] = halfDecay[(size_t)k] * h[(size_t)k] + halfGain[(size_t)k] * across[(size_t)k];
            if (damped)
            {
                // Backward Euler over half a step has the trapezoidal rule's conductance over a whole one, so
                // the second half runs on the full-step tables. Its history: K v for a capacitor (K = toHalf,
                // the full-step conductance), the current i = h - g v / 2 for an inductor (toHalf = -g / 2,
                // h = i + g v / 2 its half-step state; inductors alone have halfDecay 1). At the end of the
                // sample the full-step rules carry either on as after a trapezoidal step.
                for (int k = 0; k < r; ++k)
                {
                    const size_t q = (size_t)k;
                    h[q] = (halfDecay[q] > 0.0 ? h[q] : 0.0) + toHalf[q] * across[q];
                }
                t = &reductions[trapezoidal];
                companion = trapezoidal;
                for (int g = 0; g < groupCount; ++g)
                    groupSolvers[(size_t)g].factored = false;
            }
            copyPorts (portVolts, portVoltsAtStart);
            copyPorts (portCurrents, portCurrentsAtStart);
            if (damped)
                for (int p = 0; p < portCount; ++p)
                    portVolts[(size_t)p] += portVolts[(size_t)p] - startVolts[(size_t)p];
            else
            {
                copyPorts (endVolts, portVolts);
                copyPorts (endCurrents, portCurrents);
            }
        }
    }

    copyPorts (startVolts, portVoltsAtStart);
    copyPorts (startCurrents, portCurrentsAtStart);
    if (! solved)
    {
        copyPorts (endVolts, portVolts);
        copyPorts (endCurrents, portCurrents);
        companion = trapezoidal;
        for (int g = 0; g < groupCount; ++g)
            groupSolvers[(size_t)g].factored = false;
        return false;
    }
    history = h;
    return true;
}

void NonlinearCircuit::findKnees()
{
    const auto& coupling = reductions[trapezoidal].portCoupling;
    constexpr double none = std::numeric_limits<double>::infinity();
    for (int p = 0; p < portCount; ++p)
    {
        kneeHigh[(size_t)p] = none;
        kneeLow[(size_t)p] = -none;
    }
    for (int d = 0; d < deviceCount; ++d)
    {
        const Device& device = devices[(size_t)d];
        auto junctionKnee = [&] (int p, double factor)
        {
            const double z = std::abs (coupling[(size_t)p][(size_t)p]);
            const double g0 = device.saturationCurrent * factor * device.inverseThermalVolts;
            if (! (z > 0.0 && g0 > 0.0))
                return;
            const double knee = device.thermalVolts * std::log (1.0 / (g0 * z));
            if (device.polarity > 0.0)
                kneeHigh[(size_t)p] = knee;
            else
                kneeLow[(size_t)p] = -knee;
        };
        const int p = device.firstPort;
        switch (device.type)
        {
            case DeviceType::diode: junctionKnee (p, 1.0); break;
            case DeviceType::diodePair:
                junctionKnee (p, 1.0);
                kneeLow[(size_t)p] = -kneeHigh[(size_t)p];
                break;
            case DeviceType::bjt:
                junctionKnee (p, device.forwardFactor);
                junctionKnee (p + 1, device.reverseFactor);
                break;
            case DeviceType::railLimiter:
            {
                // The softplus clamp of the device laws: 0.1 S beyond each rail with a 0.05 V knee.
                const double z = std::abs (coupling[(size_t)p][(size_t)p]);
                if (0.1 * z > 1.0)
                {
                    const double offset = 0.05 * std::log (1.0 / (0.1 * z - 1.0));
                    kneeHigh[(size_t)p] = device.highRail + offset;
                    kneeLow[(size_t)p] = device.limit - offset;
                }
                break;
            }
            default: break;
        }
    }

    junctionDeviceCount = 0;
    for (int d = 0; d < deviceCount; ++d)
        if (devices[(size_t)d].type == DeviceType::diode || devices[(size_t)d].type == DeviceType::diodePair)
            junctionDevices[(size_t)junctionDeviceCount++] = d;
}

bool NonlinearCircuit::junctionTurnedOn()
{
    const auto& coupling = reductions[trapezoidal].portCoupling;
    bool turningOn = false;
    for (int k = 0; k < junctionDeviceCount; ++k)
    {
        const Device& device = devices[(size_t)junctionDevices[(size_t)k]];
        // The conductance from the solved current, without a second exponential: Is e^x / (n Vt) for a
        // diode, Is (e^x + e^-x) / (n Vt) = sqrt(I^2 + 4 Is^2) / (n Vt) for an antiparallel pair.
        const size_t p = (size_t)device.firstPort;
        const double current = portCurrents[p], is = device.saturationCurrent;
        const double conductance = (device.type == DeviceType::diode ? current + is
                                                                     : std::sqrt (current * current + 4.0 * is * is))
            * device.inverseThermalVolts;
        const double loopGain = std::abs (coupling[p][p] * conductance);
        if (loopGain > conductingLoopGain && loopGain > steepRise * portLoopGain[p])
            turningOn = true;
        if (loopGain > startingLoopGain && portLoopGain[p] <= startingLoopGain)
            junctionStarting = true;
        portLoopGain[p] = loopGain;
    }
    return turningOn;
}

} // namespace talvik::dsp::circuit
