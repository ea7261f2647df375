#pragma once

// NonlinearCircuit's tabled sample (NonlinearCircuitTabledSample.cpp), inline for the builds that instantiate it: the
// library's SSE2 one there and the AVX2 one in NonlinearCircuitTabledSampleAvx2.cpp.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
#if defined(__x86_64__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit
{

template <bool wide>
double NonlinearCircuit::solveTabledSampleOf (std::span<const double> inputs)
{
    // What solveSample would do besides the solve (a recovery, a regrouping, the supply rising, a damped sample or its
    // turn-on, a junction's or a port's watch), or a table answer switched off: its own path.
    if (! tabledSampleChecked)
    {
        if (! tabledSampleMayRun())
            return solveSample (inputs, false);
        tabledSampleChecked = true;
    }

    // The inputs, a sample that is not a finite number as silence, and the full supply.
    double x[4] = { 0.0, 0.0, 0.0, 1.0 };
    for (size_t i = 0; i < 3 && i < inputs.size(); ++i)
        x[i] = laws::finite (inputs[i]) ? inputs[i] : 0.0;
    // The companion rule is the trapezoidal one while the path runs (tabledSampleMayRun).
    const Reduction& t = reductions[(size_t)trapezoidal];
    PortArray& openVolts = openVoltsKept[(size_t)openVoltsNow];
#if defined(__x86_64__)
    if constexpr (wide)
    {
        // portFromSources' sums, each lane's terms in its order (the supply's row times 1 is the row).
        const auto& rows = tabledRows.open;
        __m128d sum = _mm_add_pd (_mm_setzero_pd(), _mm_mul_pd (_mm_set1_pd (x[0]), _mm_loadu_pd (rows[0].data())));
        sum = _mm_add_pd (sum, _mm_loadu_pd (rows[1].data()));
        for (size_t k = 0; k < TabledRows::histories; ++k)
            sum = _mm_add_pd (sum, _mm_mul_pd (_mm_set1_pd (history[k]), _mm_loadu_pd (rows[2 + k].data())));
        _mm_storeu_pd (openVolts.data(), sum);
    }
    else
#endif
        t.portFromSources.apply ({ x, history.data(), nullptr }, openVolts.data());

    // The quadratic prediction, of which the answer reads the collector's (its junction must start past its cut-off);
    // both ports at once where SSE2 is at hand, each lane with the scalar operations.
#if defined(__SSE2__)
    const __m128d last = _mm_loadu_pd (portVolts.data()), atStart = _mm_loadu_pd (portVoltsAtStart.data());
    const __m128d three = _mm_set1_pd (3.0);
    const __m128d predicted = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (three, last), _mm_mul_pd (three, atStart)),
                                          _mm_loadu_pd (portVoltsBeforeStart.data()));
    const double lastCollector = _mm_cvtsd_f64 (_mm_unpackhi_pd (last, last));
    const double collectorStart = std::clamp (_mm_cvtsd_f64 (_mm_unpackhi_pd (predicted, predicted)),
                                              lastCollector - 0.25, lastCollector + 0.25);
#else
    double last[2], predicted[2];
    for (size_t q = 0; q < 2; ++q)
    {
        const double v = portVolts[q];
        last[q] = v;
        predicted[q] = 3.0 * v - 3.0 * portVoltsAtStart[q] + portVoltsBeforeStart[q];
    }
    const double collectorStart = std::clamp (predicted[1], last[1] - 0.25, last[1] + 0.25);
#endif

    // answerForwardActive's answer, the group's drives being its ports' open volts (no port lies outside it), from
    // points already built for this coupling (whose own coupling tabledSampleMayRun found below zero).
    const auto& terms = tabledTransistorTerms[0][(size_t)trapezoidal];
    const double pol = terms.pol, g = terms.g, is = terms.is, own = terms.own;
    if (! (pol * collectorStart * g < laws::cutoffExponent))
        return solveSample (inputs, false);
    const double drive = pol * openVolts[0] + terms.saturationDrive - terms.leakageDrive;
    double drop = 0.0;
    if (! startTables[(size_t)terms.table].answerSolved (own, drive, drop))
        return solveSample (inputs, false);
    const double forward = drop / own;
    const double i0 = pol * (forward * terms.bf + is);
    const double i1 = pol * (-is * terms.br - forward - terms.leakage);
    const double collector = openVolts[1] + terms.c1 * i0 + terms.c3 * i1;
    const double volts = pol * (drive + drop);
    // x - x is zero for every finite x and NaN otherwise: one test for the three.
    if (! (pol * collector * g < laws::cutoffExponent) || ! ((volts - volts) + (i0 - i0) + (i1 - i1) == 0.0))
        return solveSample (inputs, false);
    // A knee crossed is an edge within the sample, which solveSample takes again in halves: the same comparisons as
    // departureFromPrediction's.
#if defined(__SSE2__)
    const __m128d after = _mm_set_pd (collector, volts);
    const __m128d high = _mm_loadu_pd (kneeHigh.data()), low = _mm_loadu_pd (kneeLow.data());
    if (_mm_movemask_pd (_mm_or_pd (_mm_xor_pd (_mm_cmpgt_pd (last, high), _mm_cmpgt_pd (after, high)),
                                    _mm_xor_pd (_mm_cmplt_pd (last, low), _mm_cmplt_pd (after, low))))
        != 0)
        return solveSample (inputs, false);
    _mm_storeu_pd (portVoltsBeforeStart.data(), atStart);
    _mm_storeu_pd (portVoltsAtStart.data(), last);
    _mm_storeu_pd (portVoltsPredicted.data(), predicted);
    _mm_storeu_pd (portCurrentsAtStart.data(), _mm_loadu_pd (portCurrents.data()));
#else
    const double after[2] = { volts, collector };
    for (size_t q = 0; q < 2; ++q)
        if ((last[q] > kneeHigh[q]) != (after[q] > kneeHigh[q]) || (last[q] < kneeLow[q]) != (after[q] < kneeLow[q]))
            return solveSample (inputs, false);
    for (size_t q = 0; q < 2; ++q)
    {
        portVoltsBeforeStart[q] = portVoltsAtStart[q];
        portVoltsAtStart[q] = last[q];
        portVoltsPredicted[q] = predicted[q];
        portCurrentsAtStart[q] = portCurrents[q];
    }
#endif
    acceptedOnFallback = false;
    portVolts[0] = volts;
    portVolts[1] = collector;
    portCurrents[0] = i0;
    portCurrents[1] = i1;
    portDrive[0] = openVolts[0];
    portDrive[1] = openVolts[1];
    const double eF = std::max (1.0 + forward / is, 0.0);
    junctionVolts[0] = volts;
    junctionVolts[1] = collector;
    junctionCurrents[0] = i0;
    junctionCurrents[1] = i1;
    junctionSlopes[0] = { is * eF * terms.bf * g, 0.0, 0.0 };
    junctionSlopes[1] = { -is * eF * g, 0.0, 0.0 };
    ++coreSolves;
    ++tableAnswerCount;
    ++tabledSampleCount;
    junctionStarting = false;
    openVoltsNow = 1 - openVoltsNow;
    previousOpen = KeptOpenVolts::kept;

    // solveSample's end: the output, the health of the state, the history moved on. Through the general kernels, the
    // output's product and the volts across' in one, copied side by side with the plan, cost more (634 -> 640
    // instructions a solver sample for treble-booster: the output's has three rows, and the wider rows of the one cost
    // what it saved); in straight code each source's broadcast serves both.
    double outputs[2];
#if defined(__x86_64__)
    if constexpr (wide)
    {
        // The volts across (reactiveFromSources, into the older of the last two) and the output and probe
        // (outputFromSources), each source read once for both: the same sums as those products', lane by lane.
        const auto& across = tabledRows.across;
        const auto& output = tabledRows.output;
        const double values[TabledRows::sources - TabledRows::histories] = { x[0], i0, i1 };
        __m256d acrossSum = _mm256_setzero_pd();
        __m128d outputSum = _mm_setzero_pd();
        // Each source's terms: the input's, (the supply's apart), each history's, the currents'.
        const auto add = [&] (size_t source, const double* value) __attribute__ ((target ("avx2")))
        {
            const __m256d v = _mm256_broadcast_sd (value);
            acrossSum = _mm256_add_pd (acrossSum, _mm256_mul_pd (v, _mm256_loadu_pd (across[source].data())));
            outputSum = _mm_add_pd (outputSum,
                                    _mm_mul_pd (_mm256_castpd256_pd128 (v), _mm_loadu_pd (output[source].data())));
        };
        add (0, &values[0]);
        acrossSum = _mm256_add_pd (acrossSum, _mm256_loadu_pd (across[1].data()));
        outputSum = _mm_add_pd (outputSum, _mm_loadu_pd (output[1].data()));
        for (size_t k = 0; k < TabledRows::histories; ++k)
            add (2 + k, &history[k]);
        add (2 + TabledRows::histories, &values[1]);
        add (3 + TabledRows::histories, &values[2]);
        _mm256_storeu_pd (acrossKept[(size_t)(1 - acrossNow)].data(), acrossSum);
        _mm_storeu_pd (outputs, outputSum);
    }
    else
#endif
        takeOutputs (t, x, outputs);
    // Of the ports' volts and currents only the collector's may be infinite here (the answer's tests passed the
    // rest as finite), so the output and the collector decide the state's health as all of them do in solveSample.
    const double y = outputs[0];
    if ((y - y) + (collector - collector) == 0.0)
    {
        if (keepHealthySample<wide> (t, x, x, outputs, 1.0, trapezoidal))
            return y;
    }
    recoverFromFault();
    return 0.0;
}

} // namespace talvik::dsp::circuit
