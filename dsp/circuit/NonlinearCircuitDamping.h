#pragma once

// NonlinearCircuit's halves and damped steps (NonlinearCircuitDamping.cpp), inline for the builds that instantiate
// them: the library's SSE2 one there and the AVX2 one in NonlinearCircuitDampingAvx2.cpp.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/LanesAt.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace talvik::dsp::circuit
{

// The loop gains by which the junctions' watch (junctionTurnedOn) damps or halves a sample, and the knees' pass
// (findKnees) bands an unequal pair; NonlinearCircuitDamping.cpp tells when a sample is damped.
namespace junctionwatch
{
inline constexpr double conductingLoopGain = 1.0;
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
inline constexpr double steepRise = 1.25;
// A step across the kink of a turn-on is off by a share of its length squared whatever its rule (the
// trapezoidal rule averages the capacitor current from before the kink, backward Euler lags): the sample
// in which a diode starts to conduct, its loop gain passing a tenth, is taken again in two half steps.
inline constexpr double startingLoopGain = 0.1;
// The gain an unequal pair's watch keeps for a sample in its started band: past startingLoopGain, and under
// conductingLoopGain / steepRise, so that it decides the next sample's tests as the law's gain there would.
inline constexpr double startedLoopGain = 0.5 * conductingLoopGain / steepRise;
} // namespace junctionwatch

// The watch in both builds, as the steps that end with it, whose AVX2 build called the SSE2 one's (yellow-drive 1,551
// -> 1,544 instructions a solver sample at Standard, the other drives 1 to 2 fewer; to the bit).
template <bool wide>
bool NonlinearCircuit::junctionTurnedOn()
{
    // A circuit without an unequal pair takes the watch without the call of its law, whose frame kept five registers
    // saved on every watch, which each drive makes once a sample; std::sqrt's call for errno kept three.
    return unequalPairWatched ? junctionTurnedOnOf<true, wide>() : junctionTurnedOnOf<false, wide>();
}

template <bool unequalPairs, bool wide>
bool NonlinearCircuit::junctionTurnedOnOf()
{
    using namespace junctionwatch;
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

// Each build's watch is its own file's: made wherever this header is read, the linker could keep an SSE2 copy in the
// AVX2 build's place or the other way round.
extern template bool NonlinearCircuit::junctionTurnedOn<false>();
extern template bool NonlinearCircuit::junctionTurnedOn<true>();

template <bool wide>
bool NonlinearCircuit::solveDampedOf (const double* x)
{
    const int r = reactiveCount;
    const auto& last = previousAcross();
    const auto& before = acrossBefore();
    // A member, where the step's products find it (LinearProduct::applyAt), x being sampleInputs.
    std::array<double, maxReactive>& h = dampedHistory;
    lanes::inLanes (r,
                    [&] (auto width, size_t q)
                    {
                        typename decltype (width)::type a, b, c, d, e, f;
                        lanes::load (a, &backwardKeep[q]);
                        lanes::load (b, &history[q]);
                        lanes::load (c, &backwardFromLast[q]);
                        lanes::load (d, &last[q]);
                        lanes::load (e, &backwardFromBefore[q]);
                        lanes::load (f, &before[q]);
                        lanes::store (&h[q], a * b + c * d + e * f);
                    });

    companion = backwardDifference;
    forgetFactors();
    // It starts from the previous sample's solution, where the caller leaves the ports: the quadratic prediction
    // overshoots after a turn-on (pi-fuzz's damped samples took 33,000 instructions from it, 16,000 from the previous
    // solution). A failed step puts the ports back there, from the sample's start, which no port solve writes.
    PortArray open;
    const LinearProduct& product = reductions[backwardDifference].portFromSources;
    if (product.placed())
        product.applyAt (this, open.data());
    else
        product.apply ({ x, h.data(), nullptr }, open.data());
    acceptedOnFallback = false;
    if (solveStepPortsOf<wide> (open) && (! acceptedOnFallback || residualIsWithinTolerance (open)))
    {
        // The whole array: its fixed size copies in a few moves, where the count of companions took a call of memcpy.
        history = h;
        ++dampedSamples;
        return true;
    }
    backToTrapezoidal (portVoltsAtStart, portCurrentsAtStart);
    return false;
}

template <bool fromPrediction, bool wide>
bool NonlinearCircuit::solveInHalvesOf (const double* u, double supplyScale)
{
    const Reduction& t = reductions[halfStep];
    const int r = reactiveCount;
    // The halves' history is a member, where their products find it (LinearProduct::applyAt). Only the companions' own
    // places are written: the products read no others, and past the count the member stays zero from the netlist on,
    // as the history does, so that the halves hand it over whole. Named by the member, not by a reference to it: the
    // reference's place was kept apart on the stack (brown-octave 2 instructions a halved sample more).
    const auto& across = previousAcross();
    lanes::inLanes (r,
                    [&] (auto width, size_t q)
                    {
                        typename decltype (width)::type a, b, c;
                        lanes::load (a, &history[q]);
                        lanes::load (b, &toHalf[q]);
                        lanes::load (c, &across[q]);
                        lanes::store (&halvesHistory[q], a + b * c);
                    });

    // Tried and dropped: a wide group's whole-step factors kept through the halves and put back for the next sample,
    // which would otherwise factorise afresh. Deep-vibe took 2.3 % fewer instructions (its worst block 6.6 -> 6.0
    // million), but phase-stone 2.8 % more and pi-fuzz 1.1 % more: after an edge the whole step's factors seldom
    // contract, and the chord steps on them were lost before the new factorisation.
    companion = halfStep;
    forgetFactors();
    // Start points. The whole step's solution is near the second half's: the first half starts halfway to it
    // and the second at it (green-drive's halves took 8.6 Newton steps each from the previous sample's
    // solution, 7.5 and 6.1 so). The next sample predicts from the whole sample's solution.
    // A failed half leaves the ports as they came: the whole step's solution.
    // A two-port device alone in its group (a transistor, a JFET) starts the first half at the whole step's solution as
    // well: where a transistor switched on within the sample (brown-octave's switches at a divider's edge, their base
    // stepped by the logic's volts), its two-port solve took 8 steps from halfway, climbing the exponential by limited
    // steps, and failed to a Newton attempt of 10 more; from the end it settles in a few (brown-octave 2.7 % fewer
    // instructions, green-drive's and orange-distortion's buffers 0.2 % more). Every other group stays halfway:
    // started at the end, pi-fuzz took 1.5 % more instructions, phase-stone 2.8 %, the x4 fuzzes 0.5-0.9 %, and the
    // drives' pairs 0.1-0.5 %. A transistor started instead at whichever of the sample's start and its end leaves the
    // smaller residual (a switch turned off within the sample is still saturated at its first half) saved brown-octave
    // 0.8 % where its halves ran out of steps, against 3 % for a longer budget of its two-port steps: dropped.
    // The second half started at the whole step's solution moved by the first half's end's distance from the midpoint
    // of the sample's start and that solution, as a shift of the whole step's path: pi-fuzz 6,287 -> 6,292
    // instructions a solver sample at Standard, green-drive 2,171 -> 2,176 (its answers read no start, the pass cost
    // it): dropped.
    // The sample's starting currents stay where they are: only a solution's judgement reads them (a retry's restart or
    // continuation), never a half step's port solve, and the halves left them there at their end as they came.
    // The ends chosen in the same pass by the ports' masks, where a loop over those ports after it wrote them again
    // (green-drive's two transistors took some 38 instructions a halved sample so); a circuit without such ports takes
    // the pass without the masks, which cost the drives' op-amps and pairs 3 to 4 instructions a halved sample.
    PortArray startVolts, endVolts, endCurrents;
    const auto setStarts = [&] (auto anyFromEnd)
    {
        lanes::inLanes (portCount,
                        [&] (auto width, size_t q)
                        {
                            using Lanes = typename decltype (width)::type;
                            Lanes v0, v1, i0, i1;
                            lanes::load (v0, &portVoltsAtStart[q]);
                            lanes::load (v1, &portVolts[q]);
                            lanes::load (i1, &portCurrents[q]);
                            lanes::store (&startVolts[q], v0);
                            lanes::store (&endVolts[q], v1);
                            lanes::store (&endCurrents[q], i1);
                            const Lanes midVolts = 0.5 * (v0 + v1);
                            lanes::load (i0, &portCurrentsAtStart[q]);
                            const Lanes midCurrents = 0.5 * (i0 + i1);
                            if constexpr (! decltype (anyFromEnd)::value)
                            {
                                lanes::store (&portVolts[q], midVolts);
                                lanes::store (&portCurrents[q], midCurrents);
                            }
                            else if constexpr (std::is_same_v<Lanes, double>)
                            {
                                const bool fromEnd = halvesFromEnd[q] != 0;
                                lanes::store (&portVolts[q], fromEnd ? v1 : midVolts);
                                lanes::store (&portCurrents[q], fromEnd ? i1 : midCurrents);
                            }
                            else
                            {
                                using Mask = std::int64_t __attribute__ ((vector_size (sizeof (Lanes))));
                                Mask fromEnd;
                                std::memcpy (&fromEnd, &halvesFromEnd[q], sizeof fromEnd);
                                lanes::store (&portVolts[q], fromEnd ? v1 : midVolts);
                                lanes::store (&portCurrents[q], fromEnd ? i1 : midCurrents);
                            }
                        });
    };
    if (anyHalvesFromEnd)
        setStarts (std::true_type {});
    else
        setStarts (std::false_type {});

    // The inputs and supply at each half, x = previous + w (now - previous), the four as lanes.
    const lanes::Quad previous { previousInputs[0], previousInputs[1], previousInputs[2], previousSupply };
    const lanes::Quad change = lanes::Quad { u[0], u[1], u[2], supplyScale } - previous;
    bool solved = true;
    for (int half = 1; half <= 2 && solved; ++half)
    {
        const double w = 0.5 * half;
        double* const x = halvesInputs.data();
        lanes::store (x, previous + w * change);

        PortArray open;
        if (t.portFromSources.placed())
            t.portFromSources.applyAt (this, open.data());
        else
            t.portFromSources.apply ({ x, halvesHistory.data(), nullptr }, open.data());
        acceptedOnFallback = false;
        solved = solveStepPortsOf<wide> (open) && (! acceptedOnFallback || residualIsWithinTolerance (open));
        if (solved && half == 1)
        {
            std::array<double, maxReactive> halfAcross;
            if (t.reactiveFromSources.placed())
                t.reactiveFromSources.applyAt (this, halfAcross.data());
            else
                t.reactiveFromSources.apply ({ x, halvesHistory.data(), portCurrents.data() }, halfAcross.data());
            lanes::inLanes (r,
                            [&] (auto width, size_t q)
                            {
                                typename decltype (width)::type a, b, c, d;
                                lanes::load (a, &halfDecay[q]);
                                lanes::load (b, &halvesHistory[q]);
                                lanes::load (c, &halfGain[q]);
                                lanes::load (d, &halfAcross[q]);
                                lanes::store (&halvesHistory[q], a * b + c * d);
                            });
            copyPorts (portVolts, portVoltsAtStart);
            copyPorts (endVolts, portVolts);
            copyPorts (endCurrents, portCurrents);
            if constexpr (fromPrediction)
                if (foreseenHalfStarts)
                    startSecondForeseenHalf (startVolts);
        }
    }

    copyPorts (startVolts, portVoltsAtStart);
    if (! solved)
    {
        backToTrapezoidal (endVolts, endCurrents);
        return false;
    }
    history = halvesHistory;
    // The sample's own inputs where the half step's placed products read them at its end (endSample), beside the
    // history just taken from there.
    halvesInputs = { u[0], u[1], u[2], supplyScale };
    ++halvedSamples;
    return true;
}

} // namespace talvik::dsp::circuit
