#include "dsp/circuit/PortsInRow.h"
#include "dsp/circuit/DeviceLaws.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace talvik::dsp::circuit::test
{
namespace
{
// The reference: std::isfinite on every volt and current, one at a time.
template <int N>
bool eachFinite (const std::array<double, N>& volts, const std::array<double, N>& currents)
{
    for (int k = 0; k < N; ++k)
        if (! std::isfinite (volts[(size_t)k]) || ! std::isfinite (currents[(size_t)k]))
            return false;
    return true;
}

// Every port, in volts and in current, spoilt by each value that is not finite in turn; the ports around it hold
// values near the largest double, whose sum (not their spread) would overflow, and ordinary ones. Odd counts reach
// the last port outside the pairs, a pi-fuzz's ten ports the size the solver calls it with, and the wide groups' 15 to
// 18 the quads, a pair and a last port.
template <int N>
void checkSize()
{
    SCOPED_TRACE (N);
    constexpr double big = std::numeric_limits<double>::max();
    std::array<double, N> volts {}, currents {};
    for (int k = 0; k < N; ++k)
    {
        volts[(size_t)k] = k % 3 == 0 ? big : 0.6 - 0.1 * k;
        currents[(size_t)k] = k % 2 == 0 ? -big : 1e-3 * k;
    }
    ASSERT_TRUE (eachFinite<N> (volts, currents));
    EXPECT_TRUE (ports::allFinite<N> (volts.data(), currents.data()));

    const double spoilers[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity() };
    for (const double spoiler : spoilers)
        for (int k = 0; k < N; ++k)
            for (auto* values : { &volts, &currents })
            {
                const double kept = (*values)[(size_t)k];
                (*values)[(size_t)k] = spoiler;
                EXPECT_EQ (ports::allFinite<N> (volts.data(), currents.data()), eachFinite<N> (volts, currents))
                    << "port " << k << " holds " << spoiler << (values == &volts ? " in its volts" : " in its current");
                (*values)[(size_t)k] = kept;
            }
}

template <int... Sizes>
void checkSizes (std::integer_sequence<int, Sizes...>)
{
    (checkSize<Sizes + 1>(), ...);
}

TEST (FinitePorts, AGroupIsFiniteExactlyWhereEachVoltAndCurrentIs)
{
    checkSizes (std::make_integer_sequence<int, 18> {});
}

// The ports past the slack against the test by port it stands for, |r| <= slack * tolerance, at every place of every
// size a group takes it at (the pairs and an odd count's last port): a residual on the bound passes, one an ulp past
// it does not, nor a NaN or an infinity of either sign; the other ports hold residuals well within. A lane read from
// the wrong place, a bit shifted to the wrong port or a comparison that passes a NaN fails here.
template <int N>
void checkPast()
{
    SCOPED_TRACE (N);
    constexpr double slack = 10.0;
    std::array<double, N> r {}, tolerance {};
    for (int k = 0; k < N; ++k)
    {
        tolerance[(size_t)k] = 1e-6 * (1 + k % 4);
        r[(size_t)k] = (k % 2 == 0 ? 0.5 : -0.5) * slack * tolerance[(size_t)k];
    }
    const auto byPort = [&]
    {
        std::uint32_t past = 0;
        for (int k = 0; k < N; ++k)
            if (! (std::abs (r[(size_t)k]) <= slack * tolerance[(size_t)k]))
                past |= 1u << k;
        return past;
    };
    ASSERT_EQ (byPort(), 0u);
    EXPECT_EQ (ports::pastSlack<N> (r.data(), tolerance.data(), slack), 0u);
    for (int k = 0; k < N; ++k)
    {
        const double bound = slack * tolerance[(size_t)k];
        for (const double value : { bound, -bound, std::nextafter (bound, 1.0), -std::nextafter (bound, 1.0),
                                    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity() })
        {
            const double kept = r[(size_t)k];
            r[(size_t)k] = value;
            EXPECT_EQ (ports::pastSlack<N> (r.data(), tolerance.data(), slack), byPort())
                << "port " << k << " holds " << value;
            r[(size_t)k] = kept;
        }
    }
}

template <int... Sizes>
void checkPastSizes (std::integer_sequence<int, Sizes...>)
{
    (checkPast<Sizes + 1>(), ...);
}

TEST (PortsPastSlack, AreThePortsATestByPortJudgesFurther) { checkPastSizes (std::make_integer_sequence<int, 18> {}); }
// The unlimited steps against laws::limitStep, the limit they stand for, at ports of each kind a group of junctions
// holds (an NPN's and a PNP's, a diode's either way round, a pair's, which limits in the sense of its proposed volts):
// at every place of every size a group takes them at, each port in turn takes each case of the table while the others
// hold steps the limit leaves alone. Where every port is within its critical volts or its reach, each step must be the
// limit's to the bit (the limit's rounding of v + step, not the step as given); a step the limit shortens, one on the
// far side of either bound, a NaN or an infinity, and a move of exactly zero at a port whose limit may reverse its
// sense (the limit's zero is -0 there) leave the steps untouched and send them to the limit port by port. A lane read
// from the wrong place, a bound compared the wrong way, a sense taken wrongly or a step written back as given fails
// here.
template <int N>
void checkUnlimited()
{
    SCOPED_TRACE (N);
    // Bounds of powers of two, so that each case's sums are exact where it tests a bound itself.
    constexpr double thermal = 0.03125, critical = 0.75, hair = 0x1p-20;
    using Type = laws::DeviceType;
    const std::pair<Type, double> kinds[] = {
        { Type::bjt, 1.0 }, { Type::bjt, -1.0 }, { Type::diodePair, 1.0 }, { Type::diode, 1.0 }, { Type::diode, -1.0 }
    };
    std::array<laws::Device, N> devices {};
    std::array<double, N> volts {}, steps {}, criticals {}, reaches {};
    std::array<std::uint64_t, N> reversible {};
    for (int k = 0; k < N; ++k)
    {
        auto& device = devices[(size_t)k];
        device.type = kinds[k % 5].first;
        device.polarity = kinds[k % 5].second;
        device.firstPort = k;
        device.thermalVolts = thermal;
        device.criticalVolts = critical;
        criticals[(size_t)k] = critical;
        reaches[(size_t)k] = 2.0 * thermal;
        reversible[(size_t)k] = device.polarity < 0.0 || device.type == Type::diodePair ? ~std::uint64_t { 0 } : 0;
        // Steps of a few microvolts at volts whose sum rounds them: forward-biased and reversed junctions.
        volts[(size_t)k] = device.polarity
            * (k % 2 == 0 ? 0.6123456789012345 + 1e-3 * k : -2.345678901234567 - 0.1 * k);
        steps[(size_t)k] = (k % 3 == 0 ? 3.3e-6 : -7.7e-7) * (1 + k);
    }
    // Whether the steps are found unlimited, at a port whose limit keeps its sense and at one that may reverse it.
    struct Case
    {
        double volts, step;
        bool within, withinReversible;
    };
    // In each port's forward sense (times its polarity).
    const Case cases[] = {
        { 0.875, 0.03125, true, true }, // past the critical volts, a move within reach
        { 0.875, 0.0625, true, true }, // a move of the reach itself
        { 0.875, 0.0625 + hair, false, false }, // past both by a hair: the limit shortens it
        { 0.5, 0.25, true, true }, // to the critical volts themselves, a move past reach
        { 0.5, 0.25 + hair, false, false }, // past both by a hair
        { 0.875, -0.0625 - hair, false, false }, // back past reach, still past the critical volts
        { -0.5, -0.375, false, false }, // reversed past both (a pair's reverse diode limits it)
        { -3.0, 3.5, true, true }, // from far reversed to under the critical volts
        { 0.61, 1e-17, true, false }, // a step the sum rounds away: a move of exactly zero, -0 in a reversed sense
        { -0.61, -1e-17, true, false }, // the same, reversed
        { 0.6, std::numeric_limits<double>::quiet_NaN(), false, false },
        { 0.6, std::numeric_limits<double>::infinity(), false, false },
        { 0.6, -std::numeric_limits<double>::infinity(), false, false },
    };
    for (int k = 0; k < N; ++k)
        for (const Case& c : cases)
        {
            const double sense = devices[(size_t)k].polarity;
            auto v = volts, s = steps;
            v[(size_t)k] = sense * c.volts;
            s[(size_t)k] = sense * c.step;
            const auto given = s;
            const bool within = ports::unlimitedSteps<N> (v.data(), s.data(), criticals.data(), reaches.data(),
                                                          reversible.data());
            ASSERT_EQ (within, reversible[(size_t)k] != 0 ? c.withinReversible : c.within)
                << "port " << k << " at " << v[(size_t)k] << " stepping " << given[(size_t)k];
            for (int j = 0; j < N; ++j)
            {
                const auto q = (size_t)j;
                const double expected = within ? laws::limitStep (devices[q], j, v[q], given[q]) : given[q];
                EXPECT_EQ (std::memcmp (&s[q], &expected, sizeof (double)), 0)
                    << "port " << j << " (case at port " << k << "): " << s[q] << " against " << expected;
            }
        }
}

template <int... Sizes>
void checkUnlimitedSizes (std::integer_sequence<int, Sizes...>)
{
    (checkUnlimited<Sizes + 1>(), ...);
}

TEST (UnlimitedSteps, AreTheStepsEachJunctionLimitLeaves)
{
    checkUnlimitedSizes (std::make_integer_sequence<int, 14> {});
}
} // namespace
} // namespace talvik::dsp::circuit::test
