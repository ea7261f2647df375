#include "dsp/circuit/NonlinearCircuitDamping.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvik::dsp::circuit
{

// When to damp a sample. A diode that conducts across a capacitor loads its port with loop gain
// m = |Z g| (Z the port's own impedance with the trapezoidal companions, g the diode's small-signal
// conductance); the trapezoidal rule maps the mode this makes to a factor of about (1 - m) / (1 + m) per
// step, negative once m > 1, so the error of a turn-on rings at Nyquist. After a sample in which a diode's
// loop gain rose steeply past 1, one sample is taken by the second-order backward difference formula
// (BDF2): L-stable, it maps the mode to about 0, and being of second order it leaves the overdrives closer to
// ngspice than the trapezoidal-then-backward-Euler halves it replaced (gold-drive's 1 V sine 0.08 % of its
// swing rms against 0.03 %), in one solve instead of two (half a damped sample's instructions). Its history
// reads the volts across two samples back, so it waits one sample: taken right after the turn-on, it read a
// point from before the bend, misjudged the capacitors' currents, and the trapezoidal samples after it rang
// (six alternating samples; gold-drive's 1 V sine's worst sample 1.3 % off ngspice against 0.3 %). Only a
// steep rise of the loop gain is damped (steepRise). A sample in which a junction or an op-amp's rail passes
// its knee is taken in two trapezoidal halves, so that where in it the switch falls moves the sample by half as
// much. A knee crossed by a small move is not such a switch, and the sample stays whole (gentleCrossing).
// Halves are not skipped where the whole step seems right by the laws at the sample's midpoint (the laws' currents
// there against the mean of the currents at its ends, times the ports' couplings, as an estimate of the halves' move):
// that estimate fell under 1 mV on 9 of green-drive's 4,409 samples taken again after a whole step at Standard and on
// 2,634 of blues-drive's 13,000, while the halves moved some port from the whole step's solution by more than 1 mV on
// 5,360 of green-drive's 6,278 halved samples. Nothing left to skip without moving the output: dropped.

namespace
{
// The move across a diode's knee within a sample, in its n Vt, under which the crossing is no switching edge and the
// sample is not halved. Under half of n Vt the junction's conductance changes by less than e^0.5 = 1.65 within the
// sample, against e^4 to e^16 at a loud note's crossings: its law bends across the step no more than on a quiet sample
// that crosses no knee, which the trapezoidal rule takes whole, and halving it halves an error of that size. Such
// crossings come where a port rests at its knee, as a drive's pair in an op-amp's feedback does while it conducts: half
// of green-drive's knee crossings (2,559 of 5,120 in 200 blocks at Standard) moved by under half of n Vt, a fifth by
// under a twentieth. A transistor's and a rail's knees keep every crossing: spans there as well spared the other drives
// some twenty halved samples in 51,200, and moved round-fuzz's worst sample at 0.1 V off ngspice from 0.031 to 0.034 %
// of its swing. The ngspice agreement of every record is as before
// to 1e-4 of the swing, pi-fuzz's worst sample at 1 V 0.290 -> 0.296 %; at a whole n Vt gold-drive's worst sample at
// 0.1 V moved from 0.073 to 0.085 %: not taken.
constexpr double gentleCrossing = 0.5;
} // namespace

// The AVX2 build's instances are NonlinearCircuitDampingAvx2.cpp's alone: made here as well, from the same templates,
// the linker could keep this file's SSE2 copies in their place.
extern template bool NonlinearCircuit::solveDampedOf<true> (const double*);
extern template bool NonlinearCircuit::solveInHalvesOf<false, true> (const double*, double);
extern template bool NonlinearCircuit::solveInHalvesOf<true, true> (const double*, double);

template bool NonlinearCircuit::solveDampedOf<false> (const double*);
template bool NonlinearCircuit::junctionTurnedOn<false>();
template bool NonlinearCircuit::solveInHalvesOf<false, false> (const double*, double);
template bool NonlinearCircuit::solveInHalvesOf<true, false> (const double*, double);

void NonlinearCircuit::findKnees()
{
    const auto& coupling = reductions[trapezoidal].portCoupling;
    constexpr double none = std::numeric_limits<double>::infinity();
    // Past the last port as well: a pass two ports at a time reads the lane after an odd count, which never crosses.
    for (int p = 0; p < maxPorts; ++p)
    {
        kneeHigh[(size_t)p] = none;
        kneeLow[(size_t)p] = -none;
        kneeSpan[(size_t)p] = 0.0;
    }
    const double gentle = gentleKneeCrossings ? gentleCrossing : 0.0;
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
            case DeviceType::diode:
                junctionKnee (p, 1.0);
                kneeSpan[(size_t)p] = gentle * device.thermalVolts;
                break;
            // A pair's knees halve most of pi-fuzz's halved samples (its clipping pairs behind their capacitors):
            // without them it halved 1,911 of 51,200 samples instead of 6,048 but took 7,966 -> 7,811 instructions a
            // solver sample only, its whole steps across the knees taking more evaluations, and its output moved: kept.
            case DeviceType::diodePair:
                junctionKnee (p, 1.0);
                kneeLow[(size_t)p] = -kneeHigh[(size_t)p];
                kneeSpan[(size_t)p] = gentle * device.thermalVolts;
                break;
            case DeviceType::unequalPair:
            {
                junctionKnee (p, 1.0);
                const double z = std::abs (coupling[(size_t)p][(size_t)p]);
                const double g0 = device.reverseSaturationCurrent * device.reverseInverseThermalVolts;
                if (z > 0.0 && g0 > 0.0)
                {
                    kneeLow[(size_t)p] = -device.reverseThermalVolts * std::log (1.0 / (g0 * z));
                    // One span for the port's two knees: the narrower junction's.
                    kneeSpan[(size_t)p] = gentle * std::min (device.thermalVolts, device.reverseThermalVolts);
                }
                break;
            }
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

    kneedPortCount = gentlePortCount = 0;
    for (int p = 0; p < portCount; ++p)
    {
        if (! (std::isfinite (kneeHigh[(size_t)p]) || std::isfinite (kneeLow[(size_t)p])))
            continue;
        kneedPorts[(size_t)kneedPortCount++] = p;
        if (kneeSpan[(size_t)p] > 0.0)
            gentlePorts[(size_t)gentlePortCount++] = p;
    }

    junctionDeviceCount = 0;
    unequalPairWatched = false;
    for (int d = 0; d < deviceCount; ++d)
    {
        const Device& device = devices[(size_t)d];
        if (! laws::isDiode (device.type))
            continue;
        const auto p = (size_t)device.firstPort;
        const double is = device.saturationCurrent;
        JunctionWatch& watch = junctionWatches[(size_t)junctionDeviceCount++];
        watch = { p, device.type, coupling[p][p], is, 4.0 * is * is, device.inverseThermalVolts, d, {} };
        unequalPairWatched = unequalPairWatched || device.type == DeviceType::unequalPair;
        if (device.type == DeviceType::unequalPair && quietJunctionsAllowed)
            watch.bands.prepare (coupling[p][p], is, device.inverseThermalVolts, device.reverseSaturationCurrent,
                                 device.reverseInverseThermalVolts, junctionwatch::startingLoopGain,
                                 junctionwatch::conductingLoopGain / junctionwatch::steepRise);
    }
    findForeseenEdges();
}

} // namespace talvik::dsp::circuit
