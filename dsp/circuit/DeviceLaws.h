#pragma once

#include "dsp/circuit/JfetLanes.h"
#include "dsp/circuit/NonlinearCircuit.h"
#include "dsp/circuit/OtaLanes.h"
#include "dsp/circuit/StageLanes.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

/** Currents, derivatives and Newton step limits of the solver's devices, one device at a time. Pure
    functions of a device record and its port voltages; any thread. */
namespace talvik::dsp::circuit::laws
{
using Device = NonlinearCircuit::Device;
using PortArray = NonlinearCircuit::PortArray;
using DerivativeRows = NonlinearCircuit::DerivativeRows;
using DeviceType = NonlinearCircuit::DeviceType;

inline bool finite (double x) noexcept { return std::isfinite (x); }

// Below this exponent e^x (under 2.4e-16) no longer moves a junction's current beside Is, nor a softplus beside 0:
// the law is a constant there, with no slope.
inline constexpr double cutoffExponent = -36.0;

// Whether a transistor's junction at these volts is past its cut-off, where evaluateBjt and its lanes take its
// exponential as nothing: the volts then move none of the transistor's currents.
inline bool junctionCutOff (const Device& dev, double volts) noexcept
{
    return dev.type == DeviceType::bjt && dev.polarity * volts * dev.inverseThermalVolts < cutoffExponent;
}

// junctionCutOff from a port's volts and one number of its device, cutOffScale: a transistor's polarity over its n Vt,
// nothing for any other device (0 times any volts, or a NaN, is not under the exponent). With the polarity 1 or -1 the
// product is junctionCutOff's to the bit, so that a group's ports are judged from a table of scales, two at a time.
inline double cutOffScale (const Device& dev) noexcept
{
    return dev.type == DeviceType::bjt ? dev.polarity * dev.inverseThermalVolts : 0.0;
}
inline bool junctionCutOffAt (double volts, double scale) noexcept { return volts * scale < cutoffExponent; }

// Whether a rail clamp's softplus (0.05 V knee) is past its cut-off on both sides at these volts, rails `high` and
// `low`: its law is exactly zero there.
inline bool railClampHeldOffByDivision (double high, double low, double volts) noexcept
{
    return (volts - high) / 0.05 < cutoffExponent && (low - volts) / 0.05 < cutoffExponent;
}

// The same verdict for a clamp's own rails, from the range its netlist found once (setRailClampHeldOffRange): the
// linear steps ask it of every clamp every sample, where its two divisions took longer than all the rest of the check.
inline bool railClampHeldOff (const Device& dev, double volts) noexcept
{
    return volts >= dev.heldOffLow && volts <= dev.heldOffHigh;
}

// Each test of railClampHeldOffByDivision rounds a difference and a quotient, both monotone in the volts, so that it
// holds on one side of a double and not beyond: the range is the first and last doubles where both hold, found by
// bisection over the doubles in their order (NaN where they hold nowhere, so that no volts pass).
void setRailClampHeldOffRange (Device& dev) noexcept;

// A diode, or two anti-parallel on one port: one junction law of the port's volts.
constexpr bool isDiode (DeviceType type) noexcept
{
    return type == DeviceType::diode || type == DeviceType::diodePair || type == DeviceType::unequalPair;
}

inline bool positiveFinite (double x) noexcept { return std::isfinite (x) && x > 0.0; }

// 2^(j / 64) for j = 0 ... 63, each correctly rounded.
inline constexpr std::array<double, 64> expTable {
    1.0,
    1.0108892860517005,
    1.0218971486541166,
    1.0330248790212284,
    1.0442737824274138,
    1.0556451783605572,
    1.0671404006768237,
    1.0787607977571199,
    1.0905077326652577,
    1.102382583307841,
    1.1143867425958924,
    1.1265216186082418,
    1.1387886347566916,
    1.1511892299529827,
    1.1637248587775775,
    1.1763969916502812,
    1.189207115002721,
    1.202156731452703,
    1.215247359980469,
    1.22848053610687,
    1.241857812073484,
    1.255380757024691,
    1.2690509571917332,
    1.2828700160787783,
    1.2968395546510096,
    1.3109612115247644,
    1.3252366431597413,
    1.339667524053303,
    1.3542555469368927,
    1.3690024229745905,
    1.383909881963832,
    1.3989796725383112,
    1.4142135623730951,
    1.42961333839197,
    1.4451808069770467,
    1.460917794180647,
    1.4768261459394993,
    1.4929077282912648,
    1.5091644275934228,
    1.5255981507445384,
    1.5422108254079407,
    1.559004400237837,
    1.5759808451078865,
    1.593142151342267,
    1.6104903319492543,
    1.6280274218573478,
    1.645755478153965,
    1.6636765803267364,
    1.681792830507429,
    1.7001063537185235,
    1.718619298122478,
    1.7373338352737062,
    1.7562521603732995,
    1.7753764925265212,
    1.7947090750031072,
    1.8142521755003989,
    1.8340080864093424,
    1.8539791250833855,
    1.8741676341103,
    1.8945759815869656,
    1.9152065613971474,
    1.9360617934922943,
    1.9571441241754002,
    1.978456026387951,
};

// x = (64 m + j) ln2 / 64 + r with |r| <= ln2 / 128: e^x = 2^m 2^(j/64) e^r, e^r - 1 by its Taylor series to r^6
// (the next term is under 3e-20 relative).
// laws::exp for |x| < 700, for callers that know their argument is in range.
inline double expInRange (double x) noexcept
{
    constexpr double shift = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    constexpr double ln2High = 0.01083042469326756; // ln2 / 64 to 32 bits: k * ln2High is exact
    constexpr double ln2Low = 2.9815858269852933e-12;
    const double shifted = x * 92.33248261689366 + shift;
    const double k = shifted - shift;
    const auto j = (size_t)(std::bit_cast<std::uint64_t> (shifted) & 63u);
    // j is k modulo 64, so (k - j) / 64 is k shifted down by 6 (which floors, as the division of a multiple is exact).
    const std::int64_t m = (std::int64_t)k >> 6;
    const double r = (x - k * ln2High) - k * ln2Low;
    const double series = r
        + r * r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0 + r * (1.0 / 720.0)))));
    const double scale = std::bit_cast<double> ((std::uint64_t)(m + 1023) << 52);
    const double t = expTable[j];
    return scale * (t + t * series);
}

/** e^x within 2 ulp (tested against std::exp), inline and without errno handling: the device laws spend much of
    their time in exponentials (see expInRange). Beyond |x| = 700 (and for a NaN) it is std::exp. */
inline double exp (double x) noexcept
{
    if (! (std::abs (x) < 700.0))
        return std::exp (x);
    return expInRange (x);
}

// Exponential continued as a straight line above 40, so that large junction steps stay finite.
inline double limitedExp (double x) noexcept
{
    constexpr double e40 = 2.3538526683702e17;
    return x < 40.0 ? laws::exp (x) : (x - 39.0) * e40;
}

// limitedExp for x >= -36 (the junctions' cut-off), which laws::exp need not check against its range.
inline double limitedExpAboveCutoff (double x) noexcept
{
    constexpr double e40 = 2.3538526683702e17;
    return x < 40.0 ? expInRange (x) : (x - 39.0) * e40;
}

// pnjlim (SPICE 3f5 devsup.c): limits a junction voltage step so that Newton does not overshoot the
// exponential; works on u = sigma * v. Inline: every Newton step of a junction's port passes through it.
inline double junctionLimit (double v, double proposed, double sigma, double thermal, double critical) noexcept
{
    const double u = sigma * v;
    double un = sigma * proposed;

    if (un > critical && std::abs (un - u) > 2.0 * thermal) [[unlikely]]
    {
        if (u > 0.0)
        {
            const double a = 1.0 + (un - u) / thermal;
            un = a > 0.0 ? u + thermal * std::log (a) : critical;
        }
        else
        {
            un = thermal * std::log (un / thermal);
        }
    }

    return sigma * (un - u);
}

/** Port currents and their derivatives by the device's port voltages (rows of the device's own ports). */
void evaluate (const Device& device, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept;

// The laws of the devices that the solves of one- and two-port groups call in their loops without evaluate's
// dispatch (evaluate calls them as well: the same operations either way).
inline void evaluateDiode (const Device& dev, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    const double x = volts[p] * dev.inverseThermalVolts;
    if (x < cutoffExponent)
    {
        currents[p] = -dev.saturationCurrent;
        d[p][0] = 0.0;
    }
    else
    {
        const double e = limitedExpAboveCutoff (x);
        currents[p] = dev.saturationCurrent * (e - 1.0);
        d[p][0] = dev.saturationCurrent * e * dev.inverseThermalVolts;
    }
}

// tanh through one exponential, for |x| <= 19 as the callers keep it: about twice as fast as std::tanh
// (which goes through expm1); near zero the cancellation costs an absolute 2e-16, far below the solver's
// tolerances.
inline double tanhByExp (double x) noexcept
{
    const double e = laws::exp (2.0 * x);
    return (e - 1.0) / (e + 1.0);
}

// An OTA biased from outside: its output current at its input's volts, bias tanh (v / 2 Vt), exactly flat past 19, or
// its linear gain times the bias where it has one (a cell's transconductance).
inline void externalOtaOutput (const Device& dev, double volts, double& current, double& slope) noexcept
{
    if (dev.linearGain > 0.0)
    {
        slope = dev.linearGain * dev.biasCurrent;
        current = slope * volts;
        return;
    }
    constexpr double scale = 2.0 * NonlinearCircuit::thermalVoltage;
    const double x = volts / scale;
    if (std::abs (x) > 19.0)
    {
        current = x > 0.0 ? dev.biasCurrent : -dev.biasCurrent;
        slope = 0.0;
        return;
    }
    const double t = tanhByExp (x);
    current = dev.biasCurrent * t;
    slope = dev.biasCurrent * (1.0 - t * t) / scale;
}

// The tanh's series x (1 - x^2/3 + 2x^4/15 - 17x^6/315 + 62x^8/2835), for |x| <= 1/32: see opAmpStageNearZero.
inline double tanhNearZero (double x) noexcept
{
    const double x2 = x * x;
    return x * (1.0 + x2 * (-1.0 / 3.0 + x2 * (2.0 / 15.0 + x2 * (-17.0 / 315.0 + x2 * (62.0 / 2835.0)))));
}

// externalOtaOutput for an OTA that plays near zero, as a compander's cell in the linear step mostly does: the tanh's
// series where |v / 2 Vt| <= 1/32, to rounding as in opAmpStageNearZero.
inline void externalOtaOutputNearZero (const Device& dev, double volts, double& current, double& slope) noexcept
{
    constexpr double scale = 2.0 * NonlinearCircuit::thermalVoltage;
    const double x = volts / scale;
    if (dev.linearGain > 0.0 || ! (std::abs (x) <= 1.0 / 32.0))
    {
        externalOtaOutput (dev, volts, current, slope);
        return;
    }
    const double t = tanhNearZero (x);
    current = dev.biasCurrent * t;
    slope = dev.biasCurrent * (1.0 - t * t) / scale;
}

// externalOtaOutputNearZero with its divisions by 2 Vt taken as products by the reciprocal, for the linear step's OTA
// solve: a compander's cell steps through its law 1.75 times a sample there, each step waiting on the last, and a
// sampling profile of pink-delay found an eighth of its send's step time on the instructions waiting for these two
// divisions. The products round apart from the quotients by an ulp of x and of the slope, far inside the solve's step
// tolerance.
inline void externalOtaOutputByProducts (const Device& dev, double volts, double& current, double& slope) noexcept
{
    constexpr double inverseScale = 1.0 / (2.0 * NonlinearCircuit::thermalVoltage);
    if (dev.linearGain > 0.0)
    {
        externalOtaOutput (dev, volts, current, slope);
        return;
    }
    const double x = volts * inverseScale;
    if (std::abs (x) > 19.0)
    {
        current = x > 0.0 ? dev.biasCurrent : -dev.biasCurrent;
        slope = 0.0;
        return;
    }
    const double t = std::abs (x) <= 1.0 / 32.0 ? tanhNearZero (x) : tanhByExp (x);
    current = dev.biasCurrent * t;
    slope = dev.biasCurrent * (1.0 - t * t) * inverseScale;
}

// An op-amp's gain stage: its slew-limited transconductance, limit tanh (beta v / limit), exactly flat past 19. By its
// model values as well, for a set of stages' lanes with a lane past the tanh's series.
inline void opAmpStageOf (double beta, double limit, double volts, double& current, double& slope) noexcept
{
    const double x = beta * volts / limit;
    if (x > 19.0)
    {
        current = limit;
        slope = 0.0;
    }
    else if (x < -19.0)
    {
        current = -limit;
        slope = 0.0;
    }
    else
    {
        const double t = tanhByExp (x);
        current = limit * t;
        slope = beta * (1.0 - t * t);
    }
}

inline void opAmpStage (const Device& dev, double volts, double& current, double& slope) noexcept
{
    opAmpStageOf (dev.beta, dev.limit, volts, current, slope);
}

// opAmpStage for a stage that plays near zero, as the linear step's stages do (a 3 MHz op-amp's input at 1 kHz is its
// output over 3000: x = beta v / limit is 6e-3 at 1 V out). There the tanh's series x (1 - x^2/3 + 2x^4/15 -
// 17x^6/315 + 62x^8/2835) leaves out less than 1382/155925 x^10 < 8e-18 of it for |x| <= 1/32: the tanh to rounding
// (tanhByExp's cancellation costs 2e-16 near zero), at a fifth of the exponential's cost. Past 1/32, opAmpStage.
inline void opAmpStageNearZero (const Device& dev, double volts, double& current, double& slope) noexcept
{
    const double x = dev.beta * volts / dev.limit;
    if (! (std::abs (x) <= 1.0 / 32.0))
    {
        opAmpStage (dev, volts, current, slope);
        return;
    }
    const double t = tanhNearZero (x);
    current = dev.limit * t;
    slope = dev.beta * (1.0 - t * t);
}

// opAmpStageNearZero with x as the volts times beta / limit kept with the device (stageScale): the linear steps take
// the stage's law on the chain of a sample's arithmetic that the next sample waits for, where the division stalled it
// (3.6 % of the send's step time in the same profile). x rounds apart from opAmpStageNearZero's by an ulp.
inline void opAmpStageNearZeroByProduct (const Device& dev, double volts, double& current, double& slope) noexcept
{
    const double x = volts * dev.stageScale;
    if (! (std::abs (x) <= 1.0 / 32.0))
    {
        opAmpStage (dev, volts, current, slope);
        return;
    }
    const double t = tanhNearZero (x);
    current = dev.limit * t;
    slope = dev.beta * (1.0 - t * t);
}

// A gain stage's model values and port into one lane of a set.
inline void setStageLane (StageLanes& lanes, int lane, const Device& dev) noexcept
{
    const auto l = (size_t)lane;
    lanes.beta[l] = dev.beta;
    lanes.limit[l] = dev.limit;
    lanes.port[l] = dev.firstPort;
}

// Four gain stages' laws at once as opAmpStageNearZero takes them, lane by lane its operations in its order, so that
// every current and slope is opAmpStageNearZero's to the bit: the tanh's series where every lane's x is within 1/32,
// else each lane's own law one at a time. Only where hasTransistorLanes().
void evaluateStages (const StageLanes& lanes, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept;

// evaluateJfets and evaluateStages in one call, the same operations: a group of one set of each among its lanes.
void evaluateJfetsAndStages (const JfetLanes& jfets, const StageLanes& stages, const PortArray& volts,
                             PortArray& currents, DerivativeRows& d) noexcept;

// The root of a gain stage's port equation v = drive + c L tanh (beta v / L) near its slope through zero, where one
// Newton step from the closed form at that slope, v = drive / denominator with denominator = 1 - c beta, is under
// 3e-5 V: its volts, current and slope (NonlinearCircuit::solveStageNearLinear derives it). False where the step is
// longer or the answer is not finite, and, without evaluating the law, where x = beta v / L at the start lies past
// the reach at which that refusal is foreseen (stageNearLinearReach): elsewhere the same answer to the bit.
inline bool stageNearLinearRootWithin (const Device& dev, double c, double denominator, double reach, double drive,
                                       double& volts, double& current, double& slope) noexcept
{
    const double start = drive / denominator;
    const double x = dev.beta * start / dev.limit;
    if (std::abs (x) <= 1.0 / 32.0)
    {
        const double t = tanhNearZero (x);
        current = dev.limit * t;
        slope = dev.beta * (1.0 - t * t);
    }
    else if (! (std::abs (x) < reach))
        return false;
    else
        opAmpStage (dev, start, current, slope);
    const double delta = -(start - drive - c * current) / (1.0 - c * slope);
    if (! (std::abs (delta) < 3e-5))
        return false;
    volts = start + delta;
    current += slope * delta;
    return finite (volts) && finite (current);
}

// stageNearLinearRootWithin with no reach: the law evaluated at every start.
inline bool stageNearLinearRoot (const Device& dev, double c, double denominator, double drive, double& volts,
                                 double& current, double& slope) noexcept
{
    return stageNearLinearRootWithin (dev, c, denominator, std::numeric_limits<double>::infinity(), drive, volts,
                                      current, slope);
}

// The reach of x = beta v / L at stageNearLinearRoot's start past which its step is certain to be refused. With
// s = -c beta > 0 and w = L / beta, the start d / (1 + s) leaves the residual c L (x - tanh x), so the step is
// s w (|x| - tanh |x|) / (1 + s sech^2 x): it grows with |x|, and the reach is where it meets the limit 3e-5 V,
// widened by 1e-4 of itself, which lengthens the step there by at least 1e-4 of itself ((x - tanh x) / x grows with x
// and the denominator falls), far past its rounding (the residual's cancellation leaves some 1e-14 of it). Infinite
// (nothing foreseen) where c is not negative or the step stays short up to the law's saturation at |x| = 19. Built with
// the cores, not on a sample.
double stageNearLinearReach (const Device& dev, double c) noexcept;

inline void evaluateDiodePair (const Device& dev, const PortArray& volts, PortArray& currents,
                               DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    const double x = volts[p] * dev.inverseThermalVolts;
    const double ep = limitedExp (x);
    const double en = std::abs (x) < 39.0 ? 1.0 / ep : limitedExp (-x);
    currents[p] = dev.saturationCurrent * (ep - en);
    d[p][0] = dev.saturationCurrent * (ep + en) * dev.inverseThermalVolts;
}

// Each diode's own law, Is (e^x - 1): unlike an equal pair's, the ones do not cancel.
inline void evaluateUnequalPair (const Device& dev, const PortArray& volts, PortArray& currents,
                                 DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    const double ef = limitedExp (volts[p] * dev.inverseThermalVolts);
    const double er = limitedExp (-volts[p] * dev.reverseInverseThermalVolts);
    currents[p] = dev.saturationCurrent * (ef - 1.0) - dev.reverseSaturationCurrent * (er - 1.0);
    d[p][0] = dev.saturationCurrent * ef * dev.inverseThermalVolts
        + dev.reverseSaturationCurrent * er * dev.reverseInverseThermalVolts;
}

inline void evaluateBjt (const Device& dev, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    const double pol = dev.polarity;
    const double is = dev.saturationCurrent;
    const double g = dev.inverseThermalVolts;
    const double xe = pol * volts[p] * g;
    const double xc = pol * volts[p + 1] * g;
    const double eF = xe < cutoffExponent ? 0.0 : limitedExpAboveCutoff (xe);
    const bool collectorOff = xc < cutoffExponent;
    const double eR = collectorOff ? 0.0 : limitedExpAboveCutoff (xc);

    currents[p] = pol * (is * (eF - 1.0) * dev.forwardFactor - is * (eR - 1.0));
    double collector = is * (eR - 1.0) * dev.reverseFactor - is * (eF - 1.0);
    d[p][0] = is * eF * dev.forwardFactor * g;
    d[p][1] = -is * eR * g;
    d[p + 1][0] = -is * eF * g;
    d[p + 1][1] = is * eR * dev.reverseFactor * g;
    // Most models leak nothing: skip the hyperbolic tangent, whose term would add zero.
    if (dev.leakage != 0.0)
    {
        // tanh (xc / 2) from the exponential already at hand; past 40 eR is a line, where the
        // tangent is 1 to double precision.
        const double t = collectorOff ? -1.0 : (xc < 40.0 ? (eR - 1.0) / (eR + 1.0) : 1.0);
        collector += dev.leakage * t;
        if (! collectorOff)
            d[p + 1][1] += dev.leakage * (1.0 - t * t) * 0.5 * g;
    }
    currents[p + 1] = pol * collector;
}

// Whether this processor runs evaluateBjts, evaluateJfets, evaluateStages and evaluateOtas (it has 256-bit lanes).
bool hasTransistorLanes() noexcept;

// A transistor's model values and ports into one lane of a set.
inline void setLane (TransistorLanes& lanes, int lane, const Device& dev) noexcept
{
    const auto l = (size_t)lane;
    lanes.polarity[l] = dev.polarity;
    lanes.saturationCurrent[l] = dev.saturationCurrent;
    lanes.inverseThermalVolts[l] = dev.inverseThermalVolts;
    lanes.forwardFactor[l] = dev.forwardFactor;
    lanes.reverseFactor[l] = dev.reverseFactor;
    lanes.leakage[l] = dev.leakage;
    lanes.firstPort[l] = dev.firstPort;
    lanes.leaks = lanes.leaks || dev.leakage != 0.0;
    if (lane < 2)
    {
        const size_t emitter = 2 * l, collector = emitter + 1;
        lanes.junctionPolarity[emitter] = lanes.junctionPolarity[collector] = dev.polarity;
        lanes.junctionSaturationCurrent[emitter] = lanes.junctionSaturationCurrent[collector] = dev.saturationCurrent;
        lanes.junctionInverseThermalVolts[emitter] = lanes.junctionInverseThermalVolts[collector] =
            dev.inverseThermalVolts;
        lanes.junctionOwnFactor[emitter] = dev.forwardFactor;
        lanes.junctionOwnFactor[collector] = dev.reverseFactor;
        lanes.junctionLeakage[emitter] = 0.0;
        lanes.junctionLeakage[collector] = dev.leakage;
    }
}

// Four transistors' laws at once, lane by lane the operations of evaluateBjt in its order, so that every current
// and slope is evaluateBjt's to the bit. Only where hasTransistorLanes().
void evaluateBjts (const TransistorLanes& lanes, const PortArray& volts, PortArray& currents,
                   DerivativeRows& d) noexcept;

// evaluateBjts for the transistors of lanes 0 and 1 alone (a set of two), to the bit as well, at a little over half its
// instructions (118 against 213 a call in round-fuzz): their four junctions take one exponential. Only where
// hasTransistorLanes(). evaluateGroup keeps the four lanes for a group's only set of two: taking the pair there saved
// nothing on pi-fuzz, green-drive, red-comp or brown-octave (pi-fuzz 0.1 % more, from the test for a set of two).
void evaluateBjtPair (const TransistorLanes& lanes, const PortArray& volts, PortArray& currents,
                      DerivativeRows& d) noexcept;

// evaluateGroup's law for one of its sets: evaluateBjtPair where the set is a last set of two among others
// (TransistorLanes::pairOnly: a vibe's six transistors, whose forward-active pair cost 160 instructions an evaluation
// in four lanes), else evaluateBjts. Kept apart from evaluateBjts, so that a group of one set (a fuzz's forward-active
// solve) tests nothing more.
void evaluateBjtSet (const TransistorLanes& lanes, const PortArray& volts, PortArray& currents,
                     DerivativeRows& d) noexcept;

// Four equal diode pairs' laws at once, lane by lane the operations of evaluateDiodePair in its order, so that every
// current and slope is evaluateDiodePair's to the bit. False, with nothing written, where a lane's exponent is 39 or
// more from zero or not a number (evaluateDiodePair takes its second exponential there), and where the processor has
// no lanes (hasTransistorLanes()).
bool evaluateDiodePairs (const DiodePairLanes& lanes, const PortArray& volts, PortArray& currents,
                         DerivativeRows& d) noexcept;

// evaluateBjts and evaluateDiodePairs in one call, the same operations in the same order: a group of one set of each
// and nothing else. False where evaluateDiodePairs is false, with the transistors' laws written and the pairs' not.
bool evaluateBjtsAndDiodePairs (const TransistorLanes& transistors, const DiodePairLanes& pairs, const PortArray& volts,
                                PortArray& currents, DerivativeRows& d) noexcept;

inline void evaluateRailLimiter (const Device& dev, const PortArray& volts, PortArray& currents,
                                 DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    // Softplus clamp: 0.1 S beyond each rail with a 0.05 V knee.
    auto soft = [] (double y, double& current, double& slope)
    {
        if (y < cutoffExponent)
        {
            current = 0.0;
            slope = 0.0;
        }
        else if (y > -cutoffExponent)
        {
            current = 0.005 * y;
            slope = 0.1;
        }
        else if (y < -20.0)
        {
            // log1p (e) and e / (e + 1) are e to a relative 1e-9 here: skip the logarithm.
            const double e = laws::exp (y);
            current = 0.005 * e;
            slope = 0.1 * e;
        }
        else
        {
            const double e = laws::exp (y);
            current = 0.005 * std::log1p (e);
            slope = 0.1 * e / (e + 1.0);
        }
    };
    double ch, gh, cl, gl;
    soft ((volts[p] - dev.highRail) / 0.05, ch, gh);
    soft ((dev.limit - volts[p]) / 0.05, cl, gl);
    currents[p] = ch - cl;
    d[p][0] = gh + gl;
}

// A JFET's channel: the Shichman-Hodges square law with channel-length modulation, symmetric in drain and source,
// its current id at vgs and vds (the polarity's) and its slopes gm and gds. evaluateJfet adds the gate junctions.
inline void jfetChannel (const Device& dev, double vgs, double vds, double& id, double& gm, double& gds) noexcept
{
    const double beta = dev.beta;
    const double lambda = dev.lambda;
    const double vp = dev.threshold;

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
}

void evaluateJfet (const Device& device, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept;

// A JFET's model values and ports into one lane of a set; only a JFET with gate junctions (saturationCurrent > 0),
// whose ports evaluateJfet writes through them.
inline void setJfetLane (JfetLanes& lanes, int lane, const Device& dev) noexcept
{
    const auto l = (size_t)lane;
    lanes.polarity[l] = dev.polarity;
    lanes.beta[l] = dev.beta;
    lanes.lambda[l] = dev.lambda;
    lanes.threshold[l] = dev.threshold;
    lanes.saturationCurrent[l] = dev.saturationCurrent;
    lanes.firstPort[l] = dev.firstPort;
}

// Four JFETs' laws at once, lane by lane the operations of evaluateJfet in its order (every branch of the channel's
// law taken and the lane's own chosen), so that every current and slope is evaluateJfet's to the bit; the gate
// junctions' exponentials only where a lane's junction is above its cut-off. Only where hasTransistorLanes().
void evaluateJfets (const JfetLanes& lanes, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept;

// An OTA: its input port draws nothing, its bias port is the bias junction's, and its output carries the bias current
// times tanh (v / 2 Vt), exactly flat past 19. Biased from outside, its output near zero takes the tanh's series
// (externalOtaOutputNearZero, the tanh to rounding): phase-stone's swept cells see a few millivolts, and their
// exponentials were 0.9 % of its instructions. Inline, so that a group's evaluation runs it without evaluate's call
// and dispatch (phase-stone 1.5 % fewer instructions).
inline void evaluateOta (const Device& dev, const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    currents[p] = 0.0;
    d[p] = { 0.0, 0.0, 0.0 };

    if (dev.externalBias)
    {
        d[p + 1] = { 0.0, 0.0, 0.0 };
        externalOtaOutputNearZero (dev, volts[p], currents[p + 1], d[p + 1][0]);
        return;
    }

    constexpr double otaInputScale = 2.0 * NonlinearCircuit::thermalVoltage;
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
}

// The current into an OTA's bias junction (not biased from outside) and its slope, as evaluateOta forms them, without
// the tanh and output row it adds: the lone OTA's bias steps read these alone (an evaluation a third as long).
inline void otaBiasJunction (const Device& dev, double volts, double& current, double& slope) noexcept
{
    const double eb = limitedExp (volts * dev.inverseThermalVolts);
    current = dev.saturationCurrent * (eb - 1.0);
    slope = dev.saturationCurrent * eb * dev.inverseThermalVolts;
}

// Whether an OTA takes its law in a set of lanes: biased from outside, its output the tanh's (no linear gain).
inline bool otaInLanes (const Device& dev) noexcept
{
    return dev.type == DeviceType::ota && dev.externalBias && ! (dev.linearGain > 0.0);
}

// An OTA's device (its index among `devices`) and ports into one lane of a set (otaInLanes).
inline void setOtaLane (OtaLanes& lanes, int lane, int device, const Device& dev) noexcept
{
    const auto l = (size_t)lane;
    lanes.device[l] = device;
    lanes.firstPort[l] = dev.firstPort;
}

// Four OTAs' laws at once as evaluateOta takes them (otaInLanes), lane by lane its operations in its order, so that
// every current and slope is evaluateOta's to the bit: the tanh's series within 1/32, its exponential beyond, and each
// lane's own law one at a time where a lane is past the tanh's flat end or not a number. Only where
// hasTransistorLanes().
void evaluateOtas (const OtaLanes& lanes, const Device* devices, const PortArray& volts, PortArray& currents,
                   DerivativeRows& d) noexcept;

// evaluateBjtSet and evaluateOtas in one call, the same operations: a group of one set of each among its lanes.
void evaluateBjtsAndOtas (const TransistorLanes& transistors, const OtaLanes& otas, const Device* devices,
                          const PortArray& volts, PortArray& currents, DerivativeRows& d) noexcept;

// evaluateBjtSet on two sets after one another in one call, the same operations: a group of two sets of transistors
// among its lanes.
void evaluateTwoBjtSets (const TransistorLanes* transistors, const PortArray& volts, PortArray& currents,
                         DerivativeRows& d) noexcept;

// A photocell is a conductance for the sample: its light moves between samples.
inline void evaluatePhotocell (const Device& dev, const PortArray& volts, PortArray& currents,
                               DerivativeRows& d) noexcept
{
    const size_t p = (size_t)dev.firstPort;
    currents[p] = dev.conductance * volts[p];
    d[p][0] = dev.conductance;
}

double photocellOhms (const PhotocellModel& model, double light) noexcept;
// As photocellOhms, starting from the segment last used and keeping the one it uses.
using PhotocellSegment = circuit::PhotocellSegment;
double photocellOhms (const PhotocellModel& model, double light, PhotocellSegment& segment) noexcept;

/** The largest Newton step of a port voltage that counts as converged. */
double stepTolerance (const Device& device, int port) noexcept;
/** The largest step that a port's residual still asks for (the residual over its Jacobian's diagonal) where a chord
    step on stale factors counts as converged. */
double residualTolerance (const Device& device, int port) noexcept;

// Whether limitStep limits every port of a device of this type as a junction on the device's polarity.
constexpr bool limitsAsJunction (DeviceType type) noexcept
{
    return type == DeviceType::diode || type == DeviceType::bjt || type == DeviceType::railLimiter
        || type == DeviceType::photocell;
}

// A gain stage's output step limited to three times its swing's reach, or back to zero where it would cross it.
inline double limitStageStep (const Device& dev, double v, double step) noexcept
{
    const double proposed = v + step;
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

// A JFET's step: its gate's limited as a junction's, its channel's to within three times its volts and two more, and
// to half a volt where it would cross zero.
// Its gate's and its channel's apart, for a caller that knows which port it limits.
inline double limitJfetGateStep (const Device& dev, double v, double step) noexcept
{
    return junctionLimit (v, v + step, dev.polarity, dev.thermalVolts, dev.criticalVolts);
}

inline double limitJfetChannelStep (double v, double step) noexcept
{
    const double proposed = v + step;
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

inline double limitJfetStep (const Device& dev, int port, double v, double step) noexcept
{
    return port == dev.firstPort ? limitJfetGateStep (dev, v, step) : limitJfetChannelStep (v, step);
}

// An OTA's step: its bias junction's limited as a junction's where its bias is its own, its other ports' free.
inline double limitOtaStep (const Device& dev, int port, double v, double step) noexcept
{
    if (! dev.externalBias && port == dev.firstPort + 1)
        return junctionLimit (v, v + step, dev.polarity, dev.thermalVolts, dev.criticalVolts);
    return step;
}

// limitStep out of line (for any device; limitStep sends it those whose limit is not a junction's).
double limitOtherStep (const Device& device, int port, double v, double step) noexcept;

/** The Newton step of a port voltage limited so that it does not overshoot the device's law. A junction's
    limit inline, the others' out of line. */
inline double limitStep (const Device& dev, int port, double v, double step) noexcept
{
    if (limitsAsJunction (dev.type))
        return junctionLimit (v, v + step, dev.polarity, dev.thermalVolts, dev.criticalVolts);
    return limitOtherStep (dev, port, v, step);
}

using JunctionLaw = void (*) (const Device&, const PortArray&, PortArray&, DerivativeRows&);
// The law of a diode, a pair or an unequal pair (isDiode), for the points of its start table.
inline JunctionLaw junctionLaw (DeviceType type) noexcept
{
    switch (type)
    {
        case DeviceType::diode: return [] (auto&... a) { evaluateDiode (a...); };
        case DeviceType::diodePair: return [] (auto&... a) { evaluateDiodePair (a...); };
        default: return [] (auto&... a) { evaluateUnequalPair (a...); };
    }
}

// The solution of v = drive + coupling i(v) for a port alone, to rounding, and its slope dv/d(drive): a point of a
// start table. Newton from start, its steps limited as the solver's.
template <typename Law>
bool solveAlone (const Device& device, Law law, double coupling, double drive, double start, double& volts,
                 double& slope)
{
    // Left unset but for the port's own entries, the only ones a one-port law reads or writes: clearing them cost a
    // third of a start table's point solve (1.3 kB a call).
    NonlinearCircuit::PortArray v, i;
    NonlinearCircuit::DerivativeRows d;
    const auto p = (size_t)device.firstPort;
    v[p] = start;
    for (int iteration = 0; iteration < 100; ++iteration)
    {
        law (device, v, i, d);
        const double slopeHere = 1.0 / (1.0 - coupling * d[p][0]);
        double delta = -(v[p] - drive - coupling * i[p]) * slopeHere;
        if (! finite (delta))
            return false;
        if (std::abs (delta) > 0.05)
            delta = limitStep (device, (int)p, v[p], delta);
        v[p] += delta;
        // Converging quadratically, a step this short leaves an error of rounding size, and the slope a nanovolt
        // away is the slope at the root to far more digits than the table keeps.
        if (std::abs (delta) < 1e-9)
        {
            volts = v[p];
            slope = slopeHere;
            return true;
        }
    }
    return false;
}

// A diode port's start-table points (isDiode): solveAlone behind `own`, from a finite guess or else from `from`.
inline auto junctionPointSolver (const Device& junction, double own, double from) noexcept
{
    return [&junction, law = junctionLaw (junction.type), own, from] (double drive, double guess, double& volts,
                                                                      double& slope)
    { return solveAlone (junction, law, own, drive, finite (guess) ? guess : from, volts, slope); };
}
} // namespace talvik::dsp::circuit::laws
