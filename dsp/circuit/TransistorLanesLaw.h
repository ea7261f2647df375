#pragma once

// The exponential's lanes and the transistors' laws in lanes (laws::evaluateBjts and laws::evaluateBjtPair), inline
// for DeviceLaws.cpp and for the forward-active solve's AVX2 build, which evaluates its group two or three times a
// sample and paid the call with the registers it held across it. Compiled for AVX2 wherever they are included; only
// called where the processor has it. Not FMA: a fused multiply-add rounds once where evaluateBjt rounds twice. In an
// anonymous namespace: each file keeps its own copies, compiled for its own target.

#include "dsp/circuit/DeviceLaws.h"
#include "dsp/circuit/TransistorLanes.h"

#include <array>
#include <bit>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>

namespace talvik::dsp::circuit::laws
{
namespace
{
[[gnu::target ("avx2")]] inline __m256d expInRangeLanes (__m256d x) noexcept
{
    // expInRange lane by lane. With |k| < 2^51 the bits of `shifted` are those of the shift plus k, so k and its
    // low six bits come from them as integers; k >= -64 * 1023 in every lane whose value is used (x >= -36 there),
    // so (k + 64 * 1023) >> 6 is m + 1023 by a logical shift. The shift's low six bits are zero: k's are the shifted
    // bits' own, and k + 64 * 1023 is those bits plus one constant (the compiler had formed k's bits as well, each
    // with a 64-bit constant of its own: round-fuzz 1,585 -> 1,575 instructions a solver sample, mk-fuzz 2,092 ->
    // 2,078).
    constexpr double shiftValue = 6755399441055744.0;
    static_assert ((std::bit_cast<std::uint64_t> (shiftValue) & 63) == 0);
    const __m256d shift = _mm256_set1_pd (shiftValue);
    const __m256d shifted = _mm256_add_pd (_mm256_mul_pd (x, _mm256_set1_pd (92.33248261689366)), shift);
    const __m256d k = _mm256_sub_pd (shifted, shift);
    const __m256i shiftedBits = _mm256_castpd_si256 (shifted);
    const __m256i j = _mm256_and_si256 (shiftedBits, _mm256_set1_epi64x (63));
    const __m256i biased = _mm256_srli_epi64 (
        _mm256_add_epi64 (shiftedBits,
                          _mm256_set1_epi64x (
                              (std::int64_t)(std::uint64_t { 64 * 1023 } - std::bit_cast<std::uint64_t> (shiftValue)))),
        6);
    const __m256d scale = _mm256_castsi256_pd (_mm256_slli_epi64 (biased, 52));
    const __m256d r = _mm256_sub_pd (_mm256_sub_pd (x, _mm256_mul_pd (k, _mm256_set1_pd (0.01083042469326756))),
                                     _mm256_mul_pd (k, _mm256_set1_pd (2.9815858269852933e-12)));
    __m256d poly = _mm256_mul_pd (r, _mm256_set1_pd (1.0 / 720.0));
    poly = _mm256_mul_pd (r, _mm256_add_pd (_mm256_set1_pd (1.0 / 120.0), poly));
    poly = _mm256_mul_pd (r, _mm256_add_pd (_mm256_set1_pd (1.0 / 24.0), poly));
    poly = _mm256_mul_pd (r, _mm256_add_pd (_mm256_set1_pd (1.0 / 6.0), poly));
    poly = _mm256_add_pd (_mm256_set1_pd (0.5), poly);
    const __m256d series = _mm256_add_pd (r, _mm256_mul_pd (_mm256_mul_pd (r, r), poly));
    const __m256d t = _mm256_i64gather_pd (expTable.data(), j, 8);
    return _mm256_mul_pd (scale, _mm256_add_pd (t, _mm256_mul_pd (t, series)));
}

// limitedExpAboveCutoff lane by lane, and 0 below the cut-off as evaluateBjt takes it.
[[gnu::target ("avx2")]] inline __m256d junctionExpLanes (__m256d x, __m256d below) noexcept
{
    constexpr double e40 = 2.3538526683702e17;
    const __m256d line = _mm256_mul_pd (_mm256_sub_pd (x, _mm256_set1_pd (39.0)), _mm256_set1_pd (e40));
    const __m256d value = _mm256_blendv_pd (line, expInRangeLanes (x),
                                            _mm256_cmp_pd (x, _mm256_set1_pd (40.0), _CMP_LT_OQ));
    return _mm256_andnot_pd (below, value);
}

// Pairs (first, second) of each lane to at[lane]: a transistor's two port currents, and each row of its slopes, lie
// side by side.
[[gnu::target ("avx2")]] inline void storePairs (__m256d first, __m256d second,
                                                 const std::array<double*, 4>& at) noexcept
{
    const __m256d even = _mm256_unpacklo_pd (first, second), odd = _mm256_unpackhi_pd (first, second);
    _mm_storeu_pd (at[0], _mm256_castpd256_pd128 (even));
    _mm_storeu_pd (at[1], _mm256_castpd256_pd128 (odd));
    _mm_storeu_pd (at[2], _mm256_extractf128_pd (even, 1));
    _mm_storeu_pd (at[3], _mm256_extractf128_pd (odd, 1));
}

// The volts bjtLanes read and the currents it wrote, one transistor to a lane.
struct TransistorLanesRead
{
    __m256d emitterVolts, collectorVolts, emitterCurrents, collectorCurrents;
};

// evaluateBjts' law in lanes, one transistor to a lane (laws::evaluateBjtLanes, and the forward-active solve's
// three transistors in line).
[[gnu::target ("avx2"), gnu::always_inline]] inline TransistorLanesRead bjtLanes (const TransistorLanes& lanes,
                                                                                  const PortArray& volts,
                                                                                  PortArray& currents,
                                                                                  DerivativeRows& d) noexcept
{
    const __m256d pol = _mm256_loadu_pd (lanes.polarity.data());
    const __m256d is = _mm256_loadu_pd (lanes.saturationCurrent.data());
    const __m256d g = _mm256_loadu_pd (lanes.inverseThermalVolts.data());
    const __m256d forward = _mm256_loadu_pd (lanes.forwardFactor.data());
    const __m256d reverse = _mm256_loadu_pd (lanes.reverseFactor.data());
    const __m256i ports = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (lanes.firstPort.data()));
    const __m256d emitterVolts = _mm256_i64gather_pd (volts.data(), ports, 8);
    const __m256d collectorVolts = _mm256_i64gather_pd (volts.data() + 1, ports, 8);

    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d cutoff = _mm256_set1_pd (cutoffExponent);
    const __m256d xe = _mm256_mul_pd (_mm256_mul_pd (pol, emitterVolts), g);
    const __m256d xc = _mm256_mul_pd (_mm256_mul_pd (pol, collectorVolts), g);
    const __m256d collectorOff = _mm256_cmp_pd (xc, cutoff, _CMP_LT_OQ);
    const __m256d eF = junctionExpLanes (xe, _mm256_cmp_pd (xe, cutoff, _CMP_LT_OQ));
    // Forward-active transistors hold every collector junction past its cut-off: no exponential to take.
    const __m256d eR = _mm256_movemask_pd (collectorOff) == 0xf ? _mm256_setzero_pd()
                                                                : junctionExpLanes (xc, collectorOff);

    const __m256d forwardPart = _mm256_mul_pd (is, _mm256_sub_pd (eF, one));
    const __m256d reversePart = _mm256_mul_pd (is, _mm256_sub_pd (eR, one));
    const __m256d emitterCurrent = _mm256_mul_pd (pol,
                                                  _mm256_sub_pd (_mm256_mul_pd (forwardPart, forward), reversePart));
    __m256d collector = _mm256_sub_pd (_mm256_mul_pd (reversePart, reverse), forwardPart);
    const __m256d negativeIs = _mm256_xor_pd (is, _mm256_set1_pd (-0.0));
    const __m256d d00 = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (is, eF), forward), g);
    const __m256d d01 = _mm256_mul_pd (_mm256_mul_pd (negativeIs, eR), g);
    const __m256d d10 = _mm256_mul_pd (_mm256_mul_pd (negativeIs, eF), g);
    __m256d d11 = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (is, eR), reverse), g);

    // The leakage's tanh (xc / 2) where a device has one: lanes without are left as they are, as evaluateBjt
    // skips the term there.
    if (lanes.leaks)
    {
        const __m256d leakage = _mm256_loadu_pd (lanes.leakage.data());
        const __m256d leaks = _mm256_cmp_pd (leakage, _mm256_setzero_pd(), _CMP_NEQ_UQ);
        const __m256d ratio = _mm256_div_pd (_mm256_sub_pd (eR, one), _mm256_add_pd (eR, one));
        const __m256d belowLine = _mm256_cmp_pd (xc, _mm256_set1_pd (40.0), _CMP_LT_OQ);
        const __m256d t = _mm256_blendv_pd (_mm256_blendv_pd (one, ratio, belowLine), _mm256_set1_pd (-1.0),
                                            collectorOff);
        collector = _mm256_blendv_pd (collector, _mm256_add_pd (collector, _mm256_mul_pd (leakage, t)), leaks);
        const __m256d slope = _mm256_mul_pd (
            _mm256_mul_pd (_mm256_mul_pd (leakage, _mm256_sub_pd (one, _mm256_mul_pd (t, t))), _mm256_set1_pd (0.5)),
            g);
        d11 = _mm256_blendv_pd (d11, _mm256_add_pd (d11, slope), _mm256_andnot_pd (collectorOff, leaks));
    }
    const __m256d collectorCurrent = _mm256_mul_pd (pol, collector);

    std::array<double*, 4> currentsAt {}, emitterRowAt {}, collectorRowAt {};
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const auto p = (size_t)lanes.firstPort[lane];
        currentsAt[lane] = &currents[p];
        emitterRowAt[lane] = d[p].data();
        collectorRowAt[lane] = d[p + 1].data();
    }
    storePairs (emitterCurrent, collectorCurrent, currentsAt);
    storePairs (d00, d01, emitterRowAt);
    storePairs (d10, d11, collectorRowAt);
    return { emitterVolts, collectorVolts, emitterCurrent, collectorCurrent };
}

// evaluateBjtLanes for lanes 0 and 1 alone, each transistor's two junctions side by side in the four lanes
// (emitter, collector, emitter, collector): one exponential for the four junctions, where the lanes by transistor take
// one for the emitters and one for the collectors with half the lanes spare. Each value is formed by evaluateBjt's
// operations in its order, the other junction's terms brought over by a swap within each pair.
[[gnu::target ("avx2"), gnu::always_inline]] inline void bjtPairLanes (const TransistorLanes& lanes,
                                                                       const PortArray& volts, PortArray& currents,
                                                                       DerivativeRows& d) noexcept
{
    const __m256d pol = _mm256_loadu_pd (lanes.junctionPolarity.data());
    const __m256d is = _mm256_loadu_pd (lanes.junctionSaturationCurrent.data());
    const __m256d g = _mm256_loadu_pd (lanes.junctionInverseThermalVolts.data());
    const __m256d own = _mm256_loadu_pd (lanes.junctionOwnFactor.data());
    const auto first = (size_t)lanes.firstPort[0], second = (size_t)lanes.firstPort[1];
    const __m256d v = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (volts.data() + first)),
                                            _mm_loadu_pd (volts.data() + second), 1);

    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d x = _mm256_mul_pd (_mm256_mul_pd (pol, v), g);
    const __m256d off = _mm256_cmp_pd (x, _mm256_set1_pd (cutoffExponent), _CMP_LT_OQ);
    const __m256d e = junctionExpLanes (x, off);
    const __m256d other = _mm256_permute_pd (e, 0b0101);

    const __m256d part = _mm256_mul_pd (is, _mm256_sub_pd (e, one));
    __m256d current = _mm256_sub_pd (_mm256_mul_pd (part, own), _mm256_permute_pd (part, 0b0101));
    // The slopes by the junction's own volts and by the other junction's.
    __m256d ownSlope = _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (is, e), own), g);
    const __m256d otherSlope = _mm256_mul_pd (_mm256_mul_pd (_mm256_xor_pd (is, _mm256_set1_pd (-0.0)), other), g);

    if (lanes.leaks)
    {
        const __m256d leakage = _mm256_loadu_pd (lanes.junctionLeakage.data());
        const __m256d leaks = _mm256_cmp_pd (leakage, _mm256_setzero_pd(), _CMP_NEQ_UQ);
        const __m256d ratio = _mm256_div_pd (_mm256_sub_pd (e, one), _mm256_add_pd (e, one));
        const __m256d belowLine = _mm256_cmp_pd (x, _mm256_set1_pd (40.0), _CMP_LT_OQ);
        const __m256d t = _mm256_blendv_pd (_mm256_blendv_pd (one, ratio, belowLine), _mm256_set1_pd (-1.0), off);
        current = _mm256_blendv_pd (current, _mm256_add_pd (current, _mm256_mul_pd (leakage, t)), leaks);
        const __m256d slope = _mm256_mul_pd (
            _mm256_mul_pd (_mm256_mul_pd (leakage, _mm256_sub_pd (one, _mm256_mul_pd (t, t))), _mm256_set1_pd (0.5)),
            g);
        ownSlope = _mm256_blendv_pd (ownSlope, _mm256_add_pd (ownSlope, slope), _mm256_andnot_pd (off, leaks));
    }
    current = _mm256_mul_pd (pol, current);

    _mm_storeu_pd (&currents[first], _mm256_castpd256_pd128 (current));
    _mm_storeu_pd (&currents[second], _mm256_extractf128_pd (current, 1));
    // An emitter's row is (own, other), a collector's (other, own).
    const __m256d emitterRows = _mm256_unpacklo_pd (ownSlope, otherSlope);
    const __m256d collectorRows = _mm256_unpackhi_pd (otherSlope, ownSlope);
    _mm_storeu_pd (d[first].data(), _mm256_castpd256_pd128 (emitterRows));
    _mm_storeu_pd (d[second].data(), _mm256_extractf128_pd (emitterRows, 1));
    _mm_storeu_pd (d[first + 1].data(), _mm256_castpd256_pd128 (collectorRows));
    _mm_storeu_pd (d[second + 1].data(), _mm256_extractf128_pd (collectorRows, 1));
}
} // namespace
} // namespace talvik::dsp::circuit::laws
#endif
