#include "NetlistBuilder.h"
#include "ReferenceDevices.h"

#include "dsp/circuit/SwitchTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

// A transistor alone in its group whose base drive holds still (an octave divider's switch on its logic) is answered
// from its table of the switch's solution at that drive, within the table's derived bound.
namespace talvik::dsp::circuit::test
{
namespace
{
// The octave divider's switch: Is 1e-14 A, bf 400 and br 4 (the law's factors 1 + 1 / beta), its base on the logic
// through 47k and its collector on the signal through 10k beside the output's branch (C as the solver finds it).
const SwitchTable::Law switchLaw { 1e-14, Circuit::thermalVoltage, 1.0 + 1.0 / 400.0, 1.0 + 1.0 / 4.0 };
constexpr double switchCouplings[4] = { -47000.0, -47000.0, -47000.0, -56000.0 };

// The junctions' volts solving w = (base, collector) + M E(w) with the exponential law, by bisection to a femtovolt,
// nested: for the collector junction's volts w_c, the base's from its row, w_b - M_bb E_b(w_b) = base + M_bc E_c(w_c),
// which rises in w_b (M_bb < 0); then the collector's row, whose residual rises in w_c (by det J / (1 - M_bb g_b) > 0
// where the group has one root).
SwitchTable::Answer bisected (const SwitchTable::Law& law, const double* c, double base, double collector)
{
    const double bf = law.forwardFactor, br = law.reverseFactor, is = law.saturationCurrent, t = law.thermalVolts;
    const double m00 = c[0] * bf - c[2], m01 = -c[0] + c[2] * br, m10 = c[1] * bf - c[3], m11 = -c[1] + c[3] * br;
    const auto law0 = [is, t] (double w) { return is * std::expm1 (w / t); };
    const auto bisect = [] (auto&& rising, double low, double high)
    {
        for (int i = 0; i < 400 && high - low > 1e-15; ++i)
        {
            const double mid = 0.5 * (low + high);
            (rising (mid) > 0.0 ? high : low) = mid;
        }
        return 0.5 * (low + high);
    };
    const auto baseAt = [&] (double wc)
    {
        const double right = base + m01 * law0 (wc);
        return bisect ([&] (double wb) { return wb - m00 * law0 (wb) - right; }, -20.0, 1.2);
    };
    const double wc = bisect (
        [&] (double w)
        {
            const double wb = baseAt (w);
            return w - collector - m10 * law0 (wb) - m11 * law0 (w);
        },
        -20.0, 1.2);
    return { baseAt (wc), wc };
}

struct DriveCase
{
    const char* name;
    double base;
};

class SwitchTableBound : public ::testing::TestWithParam<DriveCase>
{
};

// Off (its base at 0 V: the collector junction turns on as the signal takes the collector below ground) and
// saturated (its base at 9 V): every answer over the collector's swing of +-1 V, at drives between the points as
// well as on them, lies within the bound of the bisected root, both junctions.
TEST_P (SwitchTableBound, AnswersLieWithinTheBoundOfTheBisectedRoot)
{
    const double base = GetParam().base;
    SwitchTable table;
    table.prepare (1024, nullptr);
    SwitchTable::Solution answer;
    for (int call = 0; call < SwitchTable::settleCalls; ++call)
        (void)table.answer (switchLaw, switchCouplings, base, base, answer);
    ASSERT_TRUE (table.answer (switchLaw, switchCouplings, base, base, answer));
    double largest = 0.0;
    int answered = 0;
    constexpr int drives = 997;
    for (int k = 0; k < drives; ++k)
    {
        const double collector = base - 1.0 + 2.0 * k / (drives - 1);
        if (! table.answer (switchLaw, switchCouplings, base, collector, answer))
            continue;
        ++answered;
        const auto root = bisected (switchLaw, switchCouplings, base, collector);
        largest = std::max (
            { largest, std::abs (answer.base - root.base), std::abs (answer.collector - root.collector) });
    }
    EXPECT_EQ (answered, drives);
    // The bound, and the bisection's femtovolt.
    EXPECT_LT (largest, SwitchTable::errorBound);
}

INSTANTIATE_TEST_SUITE_P (Drives, SwitchTableBound,
                          ::testing::Values (DriveCase { "off", 0.0 }, DriveCase { "saturated", 9.0 }), CaseName());

// A table filled ahead for both of a logic's levels (off and saturated) answers each of them, once its drive has held
// as an unfilled table's must, the same to the bit as a table that solved its points as the drives reached them (here
// from the far end of the swing inward, against the fill's outward chains), and on a budget of no point at all: it
// solves none and refuses none.
TEST (SwitchTable, AFilledTableAnswersAsItsPointsSolvedOnDemand)
{
    PointSolveBudget none;
    none.setPerBlock (0);
    SwitchTable filled, onDemand;
    filled.prepare (1024, &none);
    onDemand.prepare (1024, nullptr);
    for (const double base : { 0.0, 9.0 })
        filled.fill (switchLaw, switchCouplings, base);
    for (const double base : { 9.0, 0.0 })
    {
        SwitchTable::Solution a, b;
        for (int call = 1; call < SwitchTable::settleCalls; ++call)
        {
            EXPECT_FALSE (filled.answer (switchLaw, switchCouplings, base, base, a)) << base << " call " << call;
            (void)onDemand.answer (switchLaw, switchCouplings, base, base + 1.0, b);
        }
        constexpr int drives = 997;
        for (int k = drives - 1; k >= 0; --k)
        {
            const double collector = base - 1.0 + 2.0 * k / (drives - 1);
            ASSERT_TRUE (onDemand.answer (switchLaw, switchCouplings, base, collector, b)) << base << " " << collector;
            ASSERT_TRUE (filled.answer (switchLaw, switchCouplings, base, collector, a)) << base << " " << collector;
            EXPECT_EQ (a.base, b.base);
            EXPECT_EQ (a.collector, b.collector);
            EXPECT_EQ (a.collectorCurrent, b.collectorCurrent);
        }
    }
    EXPECT_EQ (none.getSolved(), 0);
    EXPECT_EQ (none.getRefused(), 0);
}

// Couplings under which the group's root is not proven unique (the base's own row not falling with its current:
// M_bb >= 0) leave the bound without ground: no answer.
TEST (SwitchTable, CouplingsWithoutOneRootAnswerNothing)
{
    const double loose[4] = { -47000.0, -47000.0, -48000.0, -56000.0 };
    EXPECT_GE (loose[0] * switchLaw.forwardFactor - loose[2], 0.0);
    EXPECT_EQ (SwitchTable::spacingFor (switchLaw, loose), 0.0);
    SwitchTable table;
    table.prepare (1024, nullptr);
    SwitchTable::Solution answer;
    int answered = 0;
    for (int call = 0; call < 4 * SwitchTable::settleCalls; ++call)
        answered += table.answer (switchLaw, loose, 9.0, 9.0, answer) ? 1 : 0;
    EXPECT_EQ (answered, 0);
}

// The divider's switch in its netlist, its base stepped between 0 and 9 V by the logic every 218 samples while its
// collector follows a 3 kHz note of 0.3 V through 10k. Each sample is solved by the table's answer and by the two-port
// Newton steps from the same state: the answer's junctions lie within the table's bound of the root, so that the
// collector's volts (the base's less the collector junction's) lie within twice it, and the Newton steps, which stop on
// a step under 3e-5 V and converge quadratically, within (3e-5)^2 / (2 n Vt), 2e-8 V, of it.
TEST (SwitchTable, TheDividersSwitchAgreesWithItsNewtonSteps)
{
    const auto b = dividerSwitch();
    const double rate = 48000.0;
    const auto answered = b.prepare (rate), newton = b.prepare (rate);
    newton->setSwitchTables (false);
    answered->reset();
    newton->reset();
    constexpr int samples = 9600;
    double largest = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double note = 0.3 * std::sin (2.0 * std::numbers::pi * 3000.0 * i / rate);
        const double in[2] = { note, (i / 218) % 2 == 1 ? 9.0 : 0.0 };
        newton->restore (answered->snapshot());
        const double ya = answered->processSample (std::span<const double> (in, 2));
        const double yn = newton->processSample (std::span<const double> (in, 2));
        largest = std::max (largest, std::abs (ya - yn));
    }
    EXPECT_LT (largest, 2.0 * SwitchTable::errorBound + 2e-8);
    // Halved samples at the logic's steps and their neighbours take the Newton steps.
    EXPECT_GT (answered->getSwitchAnswers(), samples - samples / 10);
    EXPECT_EQ (newton->getSwitchAnswers(), 0);
    EXPECT_EQ (answered->getUnconvergedSamples(), 0);
}

} // namespace
} // namespace talvik::dsp::circuit::test
