#include "dsp/circuit/PortsInRow.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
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
// the last port outside the pairs, and a pi-fuzz's ten ports the size the solver calls it with.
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
    checkSizes (std::make_integer_sequence<int, 14> {});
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
} // namespace
} // namespace talvik::dsp::circuit::test
