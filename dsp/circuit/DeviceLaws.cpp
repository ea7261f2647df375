#include "dsp/circuit/DeviceLaws.h"
#include "dsp/ProcessorHasAvx2.h"
#include "dsp/circuit/TransistorLanesLaw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
#endif

namespace talvik::dsp::circuit::laws
{

namespace
{
constexpr double vt = NonlinearCircuit::thermalVoltage;

// The doubles but NaN in their order, as integers: -inf ... -0 = +0 ... +inf, the magnitude's bits with its sign.
constexpr std::int64_t infinityOrder = 0x7ff0000000000000;
double fromOrder (std::int64_t order) noexcept
{
    return order < 0 ? -std::bit_cast<double> (-order) : std::bit_cast<double> (order);
}

// The first double from -inf up at which a test holds that holds there and beyond once it holds anywhere; NaN where it
// holds nowhere.
template <typename Holds>
double firstHolding (Holds&& holds) noexcept
{
    if (! holds (std::numeric_limits<double>::infinity()))
        return std::numeric_limits<double>::quiet_NaN();
    std::int64_t fails = -infinityOrder - 1, passes = infinityOrder; // fails: below -inf, taken as failing
    // The span reaches twice the order of infinity: an unsigned count.
    for (auto span = (std::uint64_t)passes - (std::uint64_t)fails; span > 1;
         span = (std::uint64_t)passes - (std::uint64_t)fails)
    {
        const std::int64_t middle = fails + (std::int64_t)(span / 2);
        (holds (fromOrder (middle)) ? passes : fails) = middle;
    }
    return fromOrder (passes);
}
} // namespace

void setRailClampHeldOffRange (Device& dev) noexcept
{
    const double high = dev.highRail, low = dev.limit;
    // Each test's verdict where the other is taken to hold; the high rail's one from +inf down, as its mirror image.
    dev.heldOffLow = firstHolding ([low] (double v) { return (low - v) / 0.05 < cutoffExponent; });
    dev.heldOffHigh = -firstHolding ([high] (double v) { return (-v - high) / 0.05 < cutoffExponent; });
}

double stageNearLinearReach (const Device& dev, double c) noexcept
{
    const double s = -c * dev.beta, w = dev.limit / dev.beta;
    if (! (s > 0.0) || ! std::isfinite (s) || ! (w > 0.0) || ! std::isfinite (w))
        return std::numeric_limits<double>::infinity();
    const auto refused = [s, w] (double x)
    {
        if (! (x > 0.0))
            return false;
        const double t = x > 19.0 ? 1.0 : std::tanh (x);
        return s * w * (x - t) / (1.0 + s * (1.0 - t * t)) >= 3e-5;
    };
    if (! refused (19.0))
        return std::numeric_limits<double>::infinity();
    return firstHolding (refused) * (1.0 + 1e-4);
}

void evaluate (const Device& dev, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;

    switch (dev.type)
    {
        case DeviceType::diode: evaluateDiode (dev, volts, currents, d); break;
        case DeviceType::diodePair: evaluateDiodePair (dev, volts, currents, d); break;
        case DeviceType::unequalPair: evaluateUnequalPair (dev, volts, currents, d); break;
        case DeviceType::bjt: evaluateBjt (dev, volts, currents, d); break;
        case DeviceType::railLimiter: evaluateRailLimiter (dev, volts, currents, d); break;
        case DeviceType::jfet: evaluateJfet (dev, volts, currents, d); break;

        case DeviceType::opampStage: opAmpStage (dev, volts[p], currents[p], d[p][0]); break;

        case DeviceType::photocell: evaluatePhotocell (dev, volts, currents, d); break;

        case DeviceType::ota: evaluateOta (dev, volts, currents, d); break;
    }
}

#if defined(__x86_64__) || defined(__i386__)
namespace
{
// The library targets plain x86-64 (SSE2): only these functions are compiled for AVX2, and only called where the
// processor has it. Not FMA: a fused multiply-add rounds once where evaluateBjt rounds twice.
[[gnu::target ("avx2")]] void evaluateBjtLanes (const TransistorLanes& lanes, const PortArray& volts,
                                                PortArray& currents, DerivativeRows& d) noexcept
{
    bjtLanes (lanes, volts, currents, d);
}

[[gnu::target ("avx2")]] void evaluateBjtPairLanes (const TransistorLanes& lanes, const PortArray& volts,
                                                    PortArray& currents, DerivativeRows& d) noexcept
{
    bjtPairLanes (lanes, volts, currents, d);
}

// evaluateDiodePair lane by lane, in its order, where every lane's exponent lies within 39 of zero: there the pair's
// law is laws::exp's series and the reciprocal of it. False, with nothing written, where one does not (or is not a
// number): the caller takes those pairs one by one.
[[gnu::target ("avx2"), gnu::always_inline]] inline bool diodePairLanes (const DiodePairLanes& lanes,
                                                                         const PortArray& volts, PortArray& currents,
                                                                         DerivativeRows& d) noexcept
{
    const __m256d is = _mm256_loadu_pd (lanes.saturationCurrent.data());
    const __m256d g = _mm256_loadu_pd (lanes.inverseThermalVolts.data());
    const __m256i ports = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (lanes.port.data()));
    const __m256d x = _mm256_mul_pd (_mm256_i64gather_pd (volts.data(), ports, 8), g);
    const __m256d magnitude = _mm256_andnot_pd (_mm256_set1_pd (-0.0), x);
    if (_mm256_movemask_pd (_mm256_cmp_pd (magnitude, _mm256_set1_pd (39.0), _CMP_LT_OQ)) != 0xf)
        return false;
    const __m256d ep = expInRangeLanes (x);
    const __m256d en = _mm256_div_pd (_mm256_set1_pd (1.0), ep);
    const __m256d current = _mm256_mul_pd (is, _mm256_sub_pd (ep, en));
    const __m256d slope = _mm256_mul_pd (_mm256_mul_pd (is, _mm256_add_pd (ep, en)), g);
    alignas (32) std::array<double, 4> currentAt, slopeAt;
    _mm256_store_pd (currentAt.data(), current);
    _mm256_store_pd (slopeAt.data(), slope);
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const auto p = (size_t)lanes.port[lane];
        currents[p] = currentAt[lane];
        d[p][0] = slopeAt[lane];
    }
    return true;
}

[[gnu::target ("avx2")]] bool evaluateDiodePairLanes (const DiodePairLanes& lanes, const PortArray& volts,
                                                      PortArray& currents, DerivativeRows& d) noexcept
{
    return diodePairLanes (lanes, volts, currents, d);
}

// bjtLanes and diodePairLanes in one call, for a group of one set of each and nothing else.
[[gnu::target ("avx2")]] bool evaluateBjtsAndDiodePairLanes (const TransistorLanes& transistors,
                                                             const DiodePairLanes& pairs, const PortArray& volts,
                                                             PortArray& currents, DerivativeRows& d) noexcept
{
    bjtLanes (transistors, volts, currents, d);
    return diodePairLanes (pairs, volts, currents, d);
}

// evaluateJfet lane by lane. Each of the channel law's four branches (by the sign of vds, then triode or saturation)
// is taken in every lane with jfetChannel's operations in its order, and each lane keeps its own; a lane whose
// overdrive is not positive keeps zeros, as jfetChannel leaves them (a NaN fails every test there as here). The gate
// junctions' exponentials are taken only where a lane's junction is above its cut-off: a phaser's gates sit volts
// below their channels on nearly every sample.
[[gnu::target ("avx2")]] void evaluateJfetLanes (const JfetLanes& lanes, const PortArray& volts, PortArray& currents,
                                                 DerivativeRows& d) noexcept
{
    const __m256d pol = _mm256_loadu_pd (lanes.polarity.data());
    const __m256d beta = _mm256_loadu_pd (lanes.beta.data());
    const __m256d lambda = _mm256_loadu_pd (lanes.lambda.data());
    const __m256d vp = _mm256_loadu_pd (lanes.threshold.data());
    const __m256d is = _mm256_loadu_pd (lanes.saturationCurrent.data());
    const __m256i ports = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (lanes.firstPort.data()));
    const __m256d vgs = _mm256_mul_pd (pol, _mm256_i64gather_pd (volts.data(), ports, 8));
    const __m256d vds = _mm256_mul_pd (pol, _mm256_i64gather_pd (volts.data() + 1, ports, 8));

    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd (1.0), two = _mm256_set1_pd (2.0);
    const __m256d minusTwo = _mm256_set1_pd (-2.0), sign = _mm256_set1_pd (-0.0);
    const __m256d minusBeta = _mm256_xor_pd (beta, sign);
    const __m256d vds2 = _mm256_mul_pd (vds, vds);

    // vds >= 0: the drain is the drain.
    const __m256d ovF = _mm256_sub_pd (vgs, vp);
    const __m256d sF = _mm256_add_pd (one, _mm256_mul_pd (lambda, vds));
    const __m256d uF = _mm256_sub_pd (_mm256_mul_pd (_mm256_mul_pd (two, ovF), vds), vds2);
    const __m256d triodeF = _mm256_cmp_pd (vds, ovF, _CMP_LT_OQ);
    const __m256d idF = _mm256_blendv_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (beta, ovF), ovF), sF),
                                          _mm256_mul_pd (_mm256_mul_pd (beta, uF), sF), triodeF);
    const __m256d twoBeta = _mm256_mul_pd (two, beta);
    const __m256d gmF = _mm256_blendv_pd (_mm256_mul_pd (_mm256_mul_pd (twoBeta, ovF), sF),
                                          _mm256_mul_pd (_mm256_mul_pd (twoBeta, vds), sF), triodeF);
    const __m256d gdsF = _mm256_blendv_pd (
        _mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (lambda, beta), ovF), ovF),
        _mm256_mul_pd (beta,
                       _mm256_add_pd (_mm256_mul_pd (_mm256_mul_pd (two, _mm256_sub_pd (ovF, vds)), sF),
                                      _mm256_mul_pd (lambda, uF))),
        triodeF);

    // vds < 0 (or not a number): source and drain change places.
    const __m256d ovR = _mm256_sub_pd (_mm256_sub_pd (vgs, vds), vp);
    const __m256d sR = _mm256_sub_pd (one, _mm256_mul_pd (lambda, vds));
    const __m256d uR = _mm256_sub_pd (_mm256_mul_pd (_mm256_mul_pd (minusTwo, ovR), vds), vds2);
    const __m256d triodeR = _mm256_cmp_pd (_mm256_xor_pd (vds, sign), ovR, _CMP_LT_OQ);
    const __m256d twoOvSR = _mm256_mul_pd (_mm256_mul_pd (two, ovR), sR);
    const __m256d idR = _mm256_blendv_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (minusBeta, ovR), ovR), sR),
                                          _mm256_mul_pd (_mm256_mul_pd (minusBeta, uR), sR), triodeR);
    const __m256d gmR = _mm256_blendv_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (minusTwo, beta), ovR), sR),
                                          _mm256_mul_pd (_mm256_mul_pd (twoBeta, vds), sR), triodeR);
    const __m256d gdsR = _mm256_blendv_pd (
        _mm256_mul_pd (beta, _mm256_add_pd (twoOvSR, _mm256_mul_pd (_mm256_mul_pd (lambda, ovR), ovR))),
        _mm256_mul_pd (beta, _mm256_add_pd (twoOvSR, _mm256_mul_pd (lambda, uR))), triodeR);

    const __m256d forward = _mm256_cmp_pd (vds, zero, _CMP_GE_OQ);
    const __m256d on = _mm256_cmp_pd (_mm256_blendv_pd (ovR, ovF, forward), zero, _CMP_GT_OQ);
    const __m256d id = _mm256_and_pd (_mm256_blendv_pd (idR, idF, forward), on);
    const __m256d gm = _mm256_and_pd (_mm256_blendv_pd (gmR, gmF, forward), on);
    const __m256d gds = _mm256_and_pd (_mm256_blendv_pd (gdsR, gdsF, forward), on);

    const __m256d thermal = _mm256_set1_pd (vt);
    const __m256d cutoff = _mm256_set1_pd (cutoffExponent);
    const __m256d xgs = _mm256_div_pd (vgs, thermal), xgd = _mm256_div_pd (_mm256_sub_pd (vgs, vds), thermal);
    const __m256d gsOff = _mm256_cmp_pd (xgs, cutoff, _CMP_LT_OQ), gdOff = _mm256_cmp_pd (xgd, cutoff, _CMP_LT_OQ);
    const __m256d egs = _mm256_movemask_pd (gsOff) == 0xf ? zero : junctionExpLanes (xgs, gsOff);
    const __m256d egd = _mm256_movemask_pd (gdOff) == 0xf ? zero : junctionExpLanes (xgd, gdOff);
    const __m256d igs = _mm256_mul_pd (is, _mm256_sub_pd (egs, one));
    const __m256d igd = _mm256_mul_pd (is, _mm256_sub_pd (egd, one));
    const __m256d ggs = _mm256_div_pd (_mm256_mul_pd (is, egs), thermal);
    const __m256d ggd = _mm256_div_pd (_mm256_mul_pd (is, egd), thermal);

    std::array<double*, 4> currentsAt {}, gateRowAt {}, channelRowAt {};
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const auto p = (size_t)lanes.firstPort[lane];
        currentsAt[lane] = &currents[p];
        gateRowAt[lane] = d[p].data();
        channelRowAt[lane] = d[p + 1].data();
        d[p][2] = 0.0;
        d[p + 1][2] = 0.0;
    }
    storePairs (_mm256_mul_pd (pol, _mm256_add_pd (igs, igd)), _mm256_mul_pd (pol, _mm256_sub_pd (id, igd)),
                currentsAt);
    storePairs (_mm256_add_pd (ggs, ggd), _mm256_xor_pd (ggd, sign), gateRowAt);
    storePairs (_mm256_sub_pd (gm, ggd), _mm256_add_pd (gds, ggd), channelRowAt);
}

// opAmpStageNearZero lane by lane: a phaser's chain evaluates five stages three or four times a sample, nearly all
// within the series' reach. A set with a lane past it (or not a number) takes each lane's law one at a time.
[[gnu::target ("avx2")]] void evaluateStageLanes (const StageLanes& lanes, const PortArray& volts, PortArray& currents,
                                                  DerivativeRows& d) noexcept
{
    const __m256d beta = _mm256_loadu_pd (lanes.beta.data());
    const __m256d limit = _mm256_loadu_pd (lanes.limit.data());
    const __m256i ports = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (lanes.port.data()));
    const __m256d v = _mm256_i64gather_pd (volts.data(), ports, 8);
    const __m256d x = _mm256_div_pd (_mm256_mul_pd (beta, v), limit);
    const __m256d magnitude = _mm256_andnot_pd (_mm256_set1_pd (-0.0), x);
    if (_mm256_movemask_pd (_mm256_cmp_pd (magnitude, _mm256_set1_pd (1.0 / 32.0), _CMP_LE_OQ)) != 0xf)
    {
        for (size_t lane = 0; lane < 4; ++lane)
        {
            const auto p = (size_t)lanes.port[lane];
            double current = 0.0, slope = 0.0;
            const double xl = lanes.beta[lane] * volts[p] / lanes.limit[lane];
            if (! (std::abs (xl) <= 1.0 / 32.0))
                opAmpStageOf (lanes.beta[lane], lanes.limit[lane], volts[p], current, slope);
            else
            {
                const double t = tanhNearZero (xl);
                current = lanes.limit[lane] * t;
                slope = lanes.beta[lane] * (1.0 - t * t);
            }
            currents[p] = current;
            d[p][0] = slope;
        }
        return;
    }
    const __m256d x2 = _mm256_mul_pd (x, x);
    __m256d series = _mm256_mul_pd (x2, _mm256_set1_pd (62.0 / 2835.0));
    series = _mm256_mul_pd (x2, _mm256_add_pd (_mm256_set1_pd (-17.0 / 315.0), series));
    series = _mm256_mul_pd (x2, _mm256_add_pd (_mm256_set1_pd (2.0 / 15.0), series));
    series = _mm256_mul_pd (x2, _mm256_add_pd (_mm256_set1_pd (-1.0 / 3.0), series));
    const __m256d t = _mm256_mul_pd (x, _mm256_add_pd (_mm256_set1_pd (1.0), series));
    const __m256d current = _mm256_mul_pd (limit, t);
    const __m256d slope = _mm256_mul_pd (beta, _mm256_sub_pd (_mm256_set1_pd (1.0), _mm256_mul_pd (t, t)));
    alignas (32) std::array<double, 4> currentLanes, slopeLanes;
    _mm256_store_pd (currentLanes.data(), current);
    _mm256_store_pd (slopeLanes.data(), slope);
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const auto p = (size_t)lanes.port[lane];
        currents[p] = currentLanes[lane];
        d[p][0] = slopeLanes[lane];
    }
}

// jfetLanes and stageLanes in one call, for a phaser's chain.
[[gnu::target ("avx2")]] void evaluateJfetAndStageLanes (const JfetLanes& jfets, const StageLanes& stages,
                                                         const PortArray& volts, PortArray& currents,
                                                         DerivativeRows& d) noexcept
{
    evaluateJfetLanes (jfets, volts, currents, d);
    evaluateStageLanes (stages, volts, currents, d);
}

// evaluateOta for OTAs biased from outside, lane by lane: phase-stone's four swept cells, each evaluated three or four
// times a sample, half of them past the series' reach. A set with a lane past 19 or not a number takes each lane's law
// one at a time.
[[gnu::target ("avx2")]] void evaluateOtaLanes (const OtaLanes& lanes, const Device* devices, const PortArray& volts,
                                                PortArray& currents, DerivativeRows& d) noexcept
{
    constexpr double scale = 2.0 * NonlinearCircuit::thermalVoltage;
    const __m256d bias = _mm256_setr_pd (devices[lanes.device[0]].biasCurrent, devices[lanes.device[1]].biasCurrent,
                                         devices[lanes.device[2]].biasCurrent, devices[lanes.device[3]].biasCurrent);
    const __m256i ports = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (lanes.firstPort.data()));
    const __m256d x = _mm256_div_pd (_mm256_i64gather_pd (volts.data(), ports, 8), _mm256_set1_pd (scale));
    const __m256d magnitude = _mm256_andnot_pd (_mm256_set1_pd (-0.0), x);
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const auto p = (size_t)lanes.firstPort[lane];
        currents[p] = 0.0;
        d[p] = { 0.0, 0.0, 0.0 };
        d[p + 1] = { 0.0, 0.0, 0.0 };
    }
    if (_mm256_movemask_pd (_mm256_cmp_pd (magnitude, _mm256_set1_pd (19.0), _CMP_LE_OQ)) != 0xf)
    {
        for (size_t lane = 0; lane < 4; ++lane)
        {
            const auto p = (size_t)lanes.firstPort[lane];
            const double b = devices[lanes.device[lane]].biasCurrent;
            const double xl = volts[p] / scale;
            double t = 0.0;
            if (std::abs (xl) <= 1.0 / 32.0)
                t = tanhNearZero (xl);
            else if (std::abs (xl) > 19.0)
            {
                currents[p + 1] = xl > 0.0 ? b : -b;
                d[p + 1][0] = 0.0;
                continue;
            }
            else
                t = tanhByExp (xl);
            currents[p + 1] = b * t;
            d[p + 1][0] = b * (1.0 - t * t) / scale;
        }
        return;
    }
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d near = _mm256_cmp_pd (magnitude, _mm256_set1_pd (1.0 / 32.0), _CMP_LE_OQ);
    __m256d t;
    {
        const __m256d x2 = _mm256_mul_pd (x, x);
        __m256d series = _mm256_mul_pd (x2, _mm256_set1_pd (62.0 / 2835.0));
        series = _mm256_mul_pd (x2, _mm256_add_pd (_mm256_set1_pd (-17.0 / 315.0), series));
        series = _mm256_mul_pd (x2, _mm256_add_pd (_mm256_set1_pd (2.0 / 15.0), series));
        series = _mm256_mul_pd (x2, _mm256_add_pd (_mm256_set1_pd (-1.0 / 3.0), series));
        t = _mm256_mul_pd (x, _mm256_add_pd (one, series));
    }
    if (_mm256_movemask_pd (near) != 0xf)
    {
        // tanhByExp: |2x| <= 38 lies within laws::exp's range, where it is expInRange.
        const __m256d e = expInRangeLanes (_mm256_mul_pd (_mm256_set1_pd (2.0), x));
        t = _mm256_blendv_pd (_mm256_div_pd (_mm256_sub_pd (e, one), _mm256_add_pd (e, one)), t, near);
    }
    const __m256d current = _mm256_mul_pd (bias, t);
    const __m256d slope = _mm256_div_pd (_mm256_mul_pd (bias, _mm256_sub_pd (one, _mm256_mul_pd (t, t))),
                                         _mm256_set1_pd (scale));
    alignas (32) std::array<double, 4> currentLanes, slopeLanes;
    _mm256_store_pd (currentLanes.data(), current);
    _mm256_store_pd (slopeLanes.data(), slope);
    for (size_t lane = 0; lane < 4; ++lane)
    {
        const auto p = (size_t)lanes.firstPort[lane];
        currents[p + 1] = currentLanes[lane];
        d[p + 1][0] = slopeLanes[lane];
    }
}

// A set of transistors and a set of OTAs in one call (phase-stone's chain), each set's law as evaluateBjtSet and
// evaluateOtas take it.
[[gnu::target ("avx2")]] void evaluateBjtAndOtaLanes (const TransistorLanes& transistors, const OtaLanes& otas,
                                                      const Device* devices, const PortArray& volts,
                                                      PortArray& currents, DerivativeRows& d) noexcept
{
    if (transistors.pairOnly)
        evaluateBjtPairLanes (transistors, volts, currents, d);
    else
        evaluateBjtLanes (transistors, volts, currents, d);
    evaluateOtaLanes (otas, devices, volts, currents, d);
}

// Two sets of transistors in one call (a vibe's chain), each set's law as evaluateBjtSet takes it.
[[gnu::target ("avx2")]] void evaluateTwoBjtSetLanes (const TransistorLanes* transistors, const PortArray& volts,
                                                      PortArray& currents, DerivativeRows& d) noexcept
{
    if (transistors[0].pairOnly)
        evaluateBjtPairLanes (transistors[0], volts, currents, d);
    else
        evaluateBjtLanes (transistors[0], volts, currents, d);
    if (transistors[1].pairOnly)
        evaluateBjtPairLanes (transistors[1], volts, currents, d);
    else
        evaluateBjtLanes (transistors[1], volts, currents, d);
}

const bool wideLaws = processorHasAvx2();
} // namespace

bool hasTransistorLanes() noexcept { return wideLaws; }

bool evaluateDiodePairs (const DiodePairLanes& lanes, const PortArray& volts, PortArray& currents,
                         DerivativeRows& d) noexcept
{
    return evaluateDiodePairLanes (lanes, volts, currents, d);
}

void evaluateBjts (const TransistorLanes& lanes, const PortArray& volts, PortArray& currents,
                   DerivativeRows& d) noexcept
{
    evaluateBjtLanes (lanes, volts, currents, d);
}

bool evaluateBjtsAndDiodePairs (const TransistorLanes& transistors, const DiodePairLanes& pairs, const PortArray& volts,
                                PortArray& currents, DerivativeRows& d) noexcept
{
    return evaluateBjtsAndDiodePairLanes (transistors, pairs, volts, currents, d);
}

void evaluateBjtSet (const TransistorLanes& lanes, const PortArray& volts, PortArray& currents,
                     DerivativeRows& d) noexcept
{
    if (lanes.pairOnly)
        evaluateBjtPairLanes (lanes, volts, currents, d);
    else
        evaluateBjtLanes (lanes, volts, currents, d);
}

void evaluateBjtPair (const TransistorLanes& lanes, const PortArray& volts, PortArray& currents,
                      DerivativeRows& d) noexcept
{
    evaluateBjtPairLanes (lanes, volts, currents, d);
}

void evaluateJfets (const JfetLanes& lanes, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
{
    evaluateJfetLanes (lanes, volts, currents, d);
}

void evaluateStages (const StageLanes& lanes, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
{
    evaluateStageLanes (lanes, volts, currents, d);
}

void evaluateJfetsAndStages (const JfetLanes& jfets, const StageLanes& stages, const PortArray& volts,
                             PortArray& currents, DerivativeRows& d) noexcept
{
    evaluateJfetAndStageLanes (jfets, stages, volts, currents, d);
}

void evaluateOtas (const OtaLanes& lanes, const Device* devices, const PortArray& volts, PortArray& currents,
                   DerivativeRows& d) noexcept
{
    evaluateOtaLanes (lanes, devices, volts, currents, d);
}

void evaluateBjtsAndOtas (const TransistorLanes& transistors, const OtaLanes& otas, const Device* devices,
                          const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
{
    evaluateBjtAndOtaLanes (transistors, otas, devices, volts, currents, d);
}

void evaluateTwoBjtSets (const TransistorLanes* transistors, const PortArray& volts, PortArray& currents,
                         DerivativeRows& d) noexcept
{
    evaluateTwoBjtSetLanes (transistors, volts, currents, d);
}
#else
bool hasTransistorLanes() noexcept { return false; }

bool evaluateDiodePairs (const DiodePairLanes&, const PortArray&, PortArray&, DerivativeRows&) noexcept
{
    return false;
}

void evaluateBjts (const TransistorLanes&, const PortArray&, PortArray&, DerivativeRows&) noexcept {}

void evaluateBjtSet (const TransistorLanes&, const PortArray&, PortArray&, DerivativeRows&) noexcept {}

bool evaluateBjtsAndDiodePairs (const TransistorLanes&, const DiodePairLanes&, const PortArray&, PortArray&,
                                DerivativeRows&) noexcept
{
    return false;
}

void evaluateBjtPair (const TransistorLanes&, const PortArray&, PortArray&, DerivativeRows&) noexcept {}

void evaluateJfets (const JfetLanes&, const PortArray&, PortArray&, DerivativeRows&) noexcept {}

void evaluateStages (const StageLanes&, const PortArray&, PortArray&, DerivativeRows&) noexcept {}

void evaluateJfetsAndStages (const JfetLanes&, const StageLanes&, const PortArray&, PortArray&,
                             DerivativeRows&) noexcept
{
}

void evaluateOtas (const OtaLanes&, const Device*, const PortArray&, PortArray&, DerivativeRows&) noexcept {}

void evaluateBjtsAndOtas (const TransistorLanes&, const OtaLanes&, const Device*, const PortArray&, PortArray&,
                          DerivativeRows&) noexcept
{
}

void evaluateTwoBjtSets (const TransistorLanes*, const PortArray&, PortArray&, DerivativeRows&) noexcept {}
#endif

void evaluateJfet (const Device& dev, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    const double pol = dev.polarity;
    const double vgs = pol * volts[p];
    const double vds = pol * volts[p + 1];
    double id = 0.0, gm = 0.0, gds = 0.0;
    jfetChannel (dev, vgs, vds, id, gm, gds);

    const double is = dev.saturationCurrent;
    if (is > 0.0)
    {
        // A gate junction reversed past the cut-off is flat, as a diode's is: its current -Is to rounding either way,
        // its slope under Is e^-36 / Vt (9e-32 S at 1e-14 A) left out. A phaser's channels sit with their gates volts
        // below source and drain, where the two exponentials cost phase-block and phase-script 4.6 % of their
        // instructions.
        const double xgs = vgs / vt, xgd = (vgs - vds) / vt;
        const double egs = xgs < cutoffExponent ? 0.0 : limitedExpAboveCutoff (xgs);
        const double egd = xgd < cutoffExponent ? 0.0 : limitedExpAboveCutoff (xgd);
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

double residualTolerance (const Device& dev, int port) noexcept
{
    // An op-amp stage's 1 mV holds for a Newton step on fresh factors, which leaves a remainder of the order of its
    // square. A residual that a chord step accepts is left whole: the step it still asks for is a current at the
    // stage's transconductance into its compensation capacitor C, which moves the output by T / 2C per ampere
    // (pi GBW / (rate beta): 98 kOhm for a 3 MHz stage at 96 kHz). Judged by the 1 nA of every port instead: within
    // the residual slack about a millivolt a sample. At 1 mV (1 uA), a clipping stage's chord steps settled 10 mV off
    // the root on its falling slopes, where its diodes let go while the factors still hold their slope.
    if (dev.type == DeviceType::opampStage && dev.beta > 0.0)
        return std::min (stepTolerance (dev, port), 1e-9 / dev.beta);
    return stepTolerance (dev, port);
}

double limitOtherStep (const Device& dev, int port, double v, double step) noexcept
{
    const double proposed = v + step;

    switch (dev.type)
    {
        case DeviceType::opampStage: return limitStageStep (dev, v, step);

        case DeviceType::jfet: return limitJfetStep (dev, port, v, step);

        case DeviceType::ota: return limitOtaStep (dev, port, v, step);

        case DeviceType::unequalPair:
            if (proposed < 0.0)
                return junctionLimit (v, proposed, -1.0, dev.reverseThermalVolts, dev.reverseCriticalVolts);
            return junctionLimit (v, proposed, dev.polarity, dev.thermalVolts, dev.criticalVolts);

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
