#include "dsp/circuit/NonlinearCircuitDamping.h"
#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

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
constexpr double conductingLoopGain = 1.0;
// A loop gain past 1 that rose by more than this factor within the sample (as at a turn-on) damps a
// sample. A clipping diode's loop gain grows by a few per cent a sample for dozens of samples: damping each
// of those with backward Euler halves summed their first-order lag into the coupling capacitors, and left
// orange-distortion 2.4 % of its swing off ngspice (0.16 % then); damping only the crossing of 1 let an
// op-amp's feedback capacitor across its diodes ring at Nyquist for four samples.
// Damping only where the loop through the capacitors' companions passes 1 (the port's impedance less its value
// with the capacitors shorted, fitted from the three rules' couplings) was tried and dropped: the drives' pairs sit
// behind resistors or a resistor and a coupling capacitor (companion share 0 to 2 %, against 98 % for pi-fuzz's),
// but a damped step costs what the trapezoidal step in its place does (blues-drive 0.9 % fewer instructions,
// clear-drive 1.3 % and orange-distortion 0.3 % more; 1-4 % more where those samples were then halved), and a
// junction sharing its group with an op-amp's stage closes a loop through the stage that its own impedance does
// not show (without its damped samples the clipping op-amp of the table-answer tests evaluated its laws five times
// as often).
constexpr double steepRise = 1.25;
// A step across the kink of a turn-on is off by a share of its length squared whatever its rule (the
// trapezoidal rule averages the capacitor current from before the kink, backward Euler lags): the sample
// in which a diode starts to conduct, its loop gain passing a tenth, is taken again in two half steps.
constexpr double startingLoopGain = 0.1;
// The gain an unequal pair's watch keeps for a sample in its started band: past startingLoopGain, and under
// conductingLoopGain / steepRise, so that it decides the next sample's tests as the law's gain there would.
constexpr double startedLoopGain = 0.5 * conductingLoopGain / steepRise;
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
                                 device.reverseInverseThermalVolts, startingLoopGain, conductingLoopGain / steepRise);
    }
    findForeseenEdges();
}

bool NonlinearCircuit::junctionTurnedOn()
{
    // A circuit without an unequal pair takes the watch without the call of its law, whose frame kept five registers
    // saved on every watch, which each drive makes once a sample; std::sqrt's call for errno kept three.
    return unequalPairWatched ? junctionTurnedOnOf<true>() : junctionTurnedOnOf<false>();
}

template <bool unequalPairs>
bool NonlinearCircuit::junctionTurnedOnOf()
{
    // An unequal pair's slope by its law, out of line: in line, its two exponentials kept registers saved on every
    // call, which each drive makes once a sample.
    const auto unequalPairConductance = [this] (const JunctionWatch& watch, double v) __attribute__ ((noinline))
    {
        const Device& device = devices[(size_t)watch.device];
        const double ef = laws::limitedExp (v * device.inverseThermalVolts);
        const double er = laws::limitedExp (-v * device.reverseInverseThermalVolts);
        return device.saturationCurrent * ef * device.inverseThermalVolts
            + device.reverseSaturationCurrent * er * device.reverseInverseThermalVolts;
    };
    // The pair's root without std::sqrt's call for errno: its argument is never negative (I^2 + 4 Is^2), where the
    // call was never taken but its frame kept three registers saved; the same correctly rounded root.
    const auto root = [] (double x)
    {
#if defined(__SSE2__)
        return _mm_cvtsd_f64 (_mm_sqrt_pd (_mm_set1_pd (x)));
#else
        return std::sqrt (x);
#endif
    };
    bool turningOn = false;
    for (int k = 0; k < junctionDeviceCount; ++k)
    {
        const JunctionWatch& watch = junctionWatches[(size_t)k];
        // The conductance from the solved current, without a second exponential: Is e^x / (n Vt) for a
        // diode, Is (e^x + e^-x) / (n Vt) = sqrt(I^2 + 4 Is^2) / (n Vt) for an antiparallel pair.
        const size_t p = watch.port;
        const double current = portCurrents[p];
        double conductance;
        if (watch.type == DeviceType::diode)
            conductance = (current + watch.saturationCurrent) * watch.inverseThermalVolts;
        else if (! unequalPairs || watch.type == DeviceType::diodePair)
            conductance = root (current * current + watch.fourSaturationSquared) * watch.inverseThermalVolts;
        else
        {
            // An unequal pair's current does not tell which diode carries it: its law's slope at the port's volts.
            // In its quiet band that slope's loop gain is under startingLoopGain: neither test below can pass, and a
            // gain kept at zero decides the next sample's tests as any under startingLoopGain would (a turn-on then
            // needs a gain past 1, a start past startingLoopGain). In its started band the gain is past
            // startingLoopGain but under conductingLoopGain / steepRise: only the start's test can pass, and
            // startedLoopGain decides the next sample's tests as the law's gain would. Either way the two
            // exponentials are not taken: yellow-drive's pair takes them on 19,124 of its checks in 200 blocks
            // against 41,100 with a narrower quiet band alone (1,941 -> 1,897 instructions a solver sample).
            const double v = portVolts[p];
            const UnequalPairBands::Band band = watch.bands.band (v);
            if (band == UnequalPairBands::Band::quiet)
            {
                portLoopGain[p] = 0.0;
                ++quietJunctionChecks;
                continue;
            }
            if (band == UnequalPairBands::Band::started)
            {
                if (portLoopGain[p] <= startingLoopGain)
                    junctionStarting = true;
                portLoopGain[p] = startedLoopGain;
                ++quietJunctionChecks;
                continue;
            }
            conductance = unequalPairConductance (watch, v);
        }
        const double loopGain = std::abs (watch.ownCoupling * conductance);
        if (loopGain > conductingLoopGain && loopGain > steepRise * portLoopGain[p])
            turningOn = true;
        if (loopGain > startingLoopGain && portLoopGain[p] <= startingLoopGain)
            junctionStarting = true;
        portLoopGain[p] = loopGain;
    }
    return turningOn;
}

} // namespace talvik::dsp::circuit
