#pragma once

// NonlinearCircuit's halves and damped steps (NonlinearCircuitDamping.cpp), inline for the builds that instantiate
// them: the library's SSE2 one there and the AVX2 one in NonlinearCircuitDampingAvx2.cpp.

#include "dsp/circuit/DeviceLaws.h"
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

// The halves' and the damped step's passes over companions and ports, four to an instruction in the AVX2 build (two
// pairs in the SSE2 one), then a pair and one, each lane the scalar operations in their order: one at a time, and the
// ports copied apart from their midpoints, gold-drive's halved sample took some 50 instructions more and its damped one
// 11. `pass (width, q)` takes entries q on at the width of the type that `width` names (a vector of four or two, or a
// double); `in` loads them by a copy at any alignment, `out` stores them. The vectors stay inside the passes: passed or
// returned by value they would change the calling convention without AVX. Static, as the steps' own templates are
// compiled for each build's target apart.
namespace steplanes
{
using Quad = double __attribute__ ((vector_size (32)));
using Pair = double __attribute__ ((vector_size (16)));
template <typename Lanes>
[[gnu::always_inline]] static inline Lanes& in (Lanes& lanes, const double* at) noexcept
{
    std::memcpy (&lanes, at, sizeof lanes);
    return lanes;
}
template <typename Lanes>
[[gnu::always_inline]] static inline void out (double* at, const Lanes& lanes) noexcept
{
    std::memcpy (at, &lanes, sizeof lanes);
}
template <typename Pass>
[[gnu::always_inline]] static inline void inLanes (int count, Pass&& pass)
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
        pass (std::type_identity<Quad> {}, (size_t)k);
    if (k + 2 <= count)
    {
        pass (std::type_identity<Pair> {}, (size_t)k);
        k += 2;
    }
    if (k < count)
        pass (std::type_identity<double> {}, (size_t)k);
}
} // namespace steplanes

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
    using namespace steplanes;
    inLanes (r,
             [&] (auto width, size_t q)
             {
                 typename decltype (width)::type a, b, c, d, e, f;
                 out (&h[q],
                      in (a, &backwardKeep[q]) * in (b, &history[q]) + in (c, &backwardFromLast[q]) * in (d, &last[q])
                          + in (e, &backwardFromBefore[q]) * in (f, &before[q]));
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
    // Members, where the halves' products find them (LinearProduct::applyAt). Only the companions' own places are
    // written: the products read no others, and past the count the member stays zero from the netlist on, as the
    // history does, so that the halves hand it over whole.
    std::array<double, maxReactive>& h = halvesHistory;
    const auto& across = previousAcross();
    using namespace steplanes;
    inLanes (r,
             [&] (auto width, size_t q)
             {
                 typename decltype (width)::type a, b, c;
                 out (&h[q], in (a, &history[q]) + in (b, &toHalf[q]) * in (c, &across[q]));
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
        inLanes (portCount,
                 [&] (auto width, size_t q)
                 {
                     using Lanes = typename decltype (width)::type;
                     Lanes v0, v1, i0, i1;
                     in (v0, &portVoltsAtStart[q]);
                     in (v1, &portVolts[q]);
                     in (i1, &portCurrents[q]);
                     out (&startVolts[q], v0);
                     out (&endVolts[q], v1);
                     out (&endCurrents[q], i1);
                     const Lanes midVolts = 0.5 * (v0 + v1);
                     const Lanes midCurrents = 0.5 * (in (i0, &portCurrentsAtStart[q]) + i1);
                     if constexpr (! decltype (anyFromEnd)::value)
                     {
                         out (&portVolts[q], midVolts);
                         out (&portCurrents[q], midCurrents);
                     }
                     else if constexpr (std::is_same_v<Lanes, double>)
                     {
                         const bool fromEnd = halvesFromEnd[q] != 0;
                         out (&portVolts[q], fromEnd ? v1 : midVolts);
                         out (&portCurrents[q], fromEnd ? i1 : midCurrents);
                     }
                     else
                     {
                         using Mask = std::int64_t __attribute__ ((vector_size (sizeof (Lanes))));
                         Mask fromEnd;
                         std::memcpy (&fromEnd, &halvesFromEnd[q], sizeof fromEnd);
                         out (&portVolts[q], fromEnd ? v1 : midVolts);
                         out (&portCurrents[q], fromEnd ? i1 : midCurrents);
                     }
                 });
    };
    if (anyHalvesFromEnd)
        setStarts (std::true_type {});
    else
        setStarts (std::false_type {});

    // The inputs and supply at each half, x = previous + w (now - previous), the four as lanes.
    const Quad previous { previousInputs[0], previousInputs[1], previousInputs[2], previousSupply };
    const Quad change = Quad { u[0], u[1], u[2], supplyScale } - previous;
    bool solved = true;
    for (int half = 1; half <= 2 && solved; ++half)
    {
        const double w = 0.5 * half;
        double* const x = halvesInputs.data();
        out (x, previous + w * change);

        PortArray open;
        if (t.portFromSources.placed())
            t.portFromSources.applyAt (this, open.data());
        else
            t.portFromSources.apply ({ x, h.data(), nullptr }, open.data());
        acceptedOnFallback = false;
        solved = solveStepPortsOf<wide> (open) && (! acceptedOnFallback || residualIsWithinTolerance (open));
        if (solved && half == 1)
        {
            std::array<double, maxReactive> halfAcross;
            if (t.reactiveFromSources.placed())
                t.reactiveFromSources.applyAt (this, halfAcross.data());
            else
                t.reactiveFromSources.apply ({ x, h.data(), portCurrents.data() }, halfAcross.data());
            inLanes (r,
                     [&] (auto width, size_t q)
                     {
                         typename decltype (width)::type a, b, c, d;
                         out (&h[q],
                              in (a, &halfDecay[q]) * in (b, &h[q]) + in (c, &halfGain[q]) * in (d, &halfAcross[q]));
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
    history = h;
    // The sample's own inputs where the half step's placed products read them at its end (endSample), beside the
    // history just taken from there.
    halvesInputs = { u[0], u[1], u[2], supplyScale };
    ++halvedSamples;
    return true;
}

} // namespace talvik::dsp::circuit
