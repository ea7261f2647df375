#pragma once

// NonlinearCircuit's halves and damped steps (NonlinearCircuitDamping.cpp), inline for the builds that instantiate
// them: the library's SSE2 one there and the AVX2 one in NonlinearCircuitDampingAvx2.cpp.

#include "dsp/circuit/NonlinearCircuit.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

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
