#include "dsp/nonlinear/CoupledOutputNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using namespace talvik::dsp::nonlinear;
using Complex = std::complex<double>;

namespace
{
constexpr double rate = 48000.0;

// Transimpedance from the primary current to the referred terminal voltage, from the
// circuit's impedances directly: the primary node sees Cw || Rc || Lm || (Ll + Rw + Zt).
Complex analyticResponse (const CoupledOutputNetwork& n, Complex s)
{
    Complex terminal = n.reflectedOhms;

    if (n.loadCount > 0)
    {
        Complex admittance = 0.0;

        for (int k = 0; k < n.loadCount; ++k)
        {
            const auto& e = n.loads[size_t (k)];
            const Complex coil = s * e.le * e.r2 / (s * e.le + e.r2);
            const Complex motional = 1.0 / (1.0 / e.rm + 1.0 / (s * e.lc) + s * e.cm);
            admittance += 1.0 / (e.re + coil + motional);
        }

        terminal = 1.0 / admittance;
    }

    const Complex branch = s * n.leakageHenries + n.windingOhms + terminal;
    const Complex node = 1.0
        / (s * n.windingFarads + 1.0 / n.coreLossOhms + 1.0 / (s * n.magnetizingHenries) + 1.0 / branch);
    return node * terminal / branch;
}

// H(z) = c (z I - phi)^-1 b (z + 1) of one trapezoidal coefficient set.
Complex discreteResponse (const CoupledOutputNetwork& n, int k, Complex z)
{
    const int size = n.getStateCount();
    const auto& set = n.getSet (k);
    std::vector<Complex> m (size_t (size * size));
    std::vector<Complex> r (static_cast<size_t> (size));

    for (int i = 0; i < size; ++i)
    {
        for (int j = 0; j < size; ++j)
            m[size_t (i * size + j)] = (i == j ? z : Complex (0.0))
                - set.phi[size_t (i * CoupledOutputNetwork::maxStates + j)];

        r[size_t (i)] = set.b[size_t (i)] * (z + 1.0);
    }

    for (int col = 0; col < size; ++col)
    {
        int pivot = col;

        for (int i = col + 1; i < size; ++i)
            if (std::abs (m[size_t (i * size + col)]) > std::abs (m[size_t (pivot * size + col)]))
                pivot = i;

        for (int j = 0; j < size; ++j)
            std::swap (m[size_t (col * size + j)], m[size_t (pivot * size + j)]);

        std::swap (r[size_t (col)], r[size_t (pivot)]);

        for (int i = col + 1; i < size; ++i)
        {
            const Complex f = m[size_t (i * size + col)] / m[size_t (col * size + col)];

            for (int j = col; j < size; ++j)
                m[size_t (i * size + j)] -= f * m[size_t (col * size + j)];

            r[size_t (i)] -= f * r[size_t (col)];
        }
    }

    Complex y = 0.0;

    for (int i = size - 1; i >= 0; --i)
    {
        Complex sum = r[size_t (i)];

        for (int j = i + 1; j < size; ++j)
            sum -= m[size_t (i * size + j)] * r[size_t (j)];

        r[size_t (i)] = sum / m[size_t (i * size + i)];
        y += n.getOutputRow (i) * r[size_t (i)];
    }

    return y;
}

CoupledOutputNetwork build (int loadCount)
{
    PushPullDesign design;
    CoupledDesign coupled;
    SpeakerLoad second;
    second.reOhms = 3.2;
    second.leHenry = 2.0e-4;
    second.resonanceHz = 75.0;
    second.mechanicalQ = 5.0;
    second.electricalQ = 0.5;
    second.nominalOhms = 4.0;
    second.leShuntOhms = 20.0;
    const SpeakerLoad loads[] = { SpeakerLoad {}, second, SpeakerLoad {} };

    for (int k = 0; k < loadCount; ++k)
        coupled.loads.push_back (loads[k]);

    CoupledOutputNetwork network;
    network.build (rate, design, coupled, 450.0);
    return network;
}
} // namespace

TEST (CoupledOutputNetwork, TrapezoidalSetsMatchTheCircuitAtWarpedFrequencies)
{
    // The trapezoidal rule is the bilinear transform, so each set must equal the analytic
    // impedance at s = j (2 / h) tan (w h / 2) up to rounding; the elimination of a 9 by 9
    // system with elements from 1e-9 to 1e7 leaves relative errors near 1e-9, so 1e-6 is safe.
    for (int loads : { 0, 1, 2 })
    {
        const auto network = build (loads);
        EXPECT_EQ (network.getStateCount(), 3 + 3 * loads);

        for (int k : { 0, 3, 6 })
        {
            const double h = network.getSet (k).h;
            EXPECT_DOUBLE_EQ (h, 1.0 / (rate * double (1 << k)));

            for (double hz : { 20.0, 75.0, 100.0, 440.0, 1000.0, 5000.0, 15000.0 })
            {
                const double w = 2.0 * M_PI * hz;
                const Complex z = std::polar (1.0, w * h);
                const Complex s (0.0, 2.0 / h * std::tan (w * h / 2.0));
                const Complex expected = analyticResponse (network, s);
                const Complex actual = discreteResponse (network, k, z);
                EXPECT_LT (std::abs (actual - expected), 1.0e-6 * std::abs (expected))
                    << "loads " << loads << " set " << k << " at " << hz << " Hz";
            }
        }
    }
}

TEST (CoupledOutputNetwork, MidbandTransimpedanceIsTheReflectedLoadDivider)
{
    // Without speakers, between the magnetizing and leakage corners the primary current sees
    // Rc || (Rw + Rr) = RL, and the terminal gets the share Rr / (Rw + Rr).
    const auto network = build (0);
    const double expected = 4000.0 * network.reflectedOhms / (network.windingOhms + network.reflectedOhms);
    const double h = network.getSet (0).h;
    const double w = 2.0 * M_PI * 1000.0;
    const Complex actual = discreteResponse (network, 0, std::polar (1.0, w * h));
    EXPECT_NEAR (std::abs (actual), expected, 0.01 * expected); // 1 kHz is within 1 % of midband here
    EXPECT_DOUBLE_EQ (network.getOutputRow (2), network.reflectedOhms);
    EXPECT_EQ (network.getOutputRow (0), 0.0);
}

TEST (CoupledOutputNetwork, OutputTakesNothingOfThePrimaryTheCoreOrTheMotionalCurrents)
{
    // The secondary's voltage is the leakage current through the loads: the primary solver's
    // prediction sums the output row over the other states only, and counts on these entries being
    // exactly zero.
    for (int loads : { 0, 1, 2 })
    {
        const auto network = build (loads);
        std::vector<int> unused { 0, 1 };

        for (int k = 0; k < loads; ++k)
            unused.push_back (5 + 3 * k);

        for (int state : unused)
            EXPECT_EQ (network.getOutputRow (state), 0.0) << "loads " << loads << " state " << state;

        for (int state = 2; state < network.getStateCount(); ++state)
        {
            if (std::find (unused.begin(), unused.end(), state) == unused.end())
            {
                EXPECT_NE (network.getOutputRow (state), 0.0) << "loads " << loads << " state " << state;
            }
        }
    }
}

TEST (CoupledOutputNetwork, DerivesTheTransformerElements)
{
    const auto network = build (0);
    const double rc = 100.0 * 4000.0;
    const double rw = 0.05 * 4000.0;
    const double rr = 1.0 / (1.0 / 4000.0 - 1.0 / rc) - rw;
    const double cw = 4.0e-6 / 4000.0;
    EXPECT_DOUBLE_EQ (network.coreLossOhms, rc);
    EXPECT_DOUBLE_EQ (network.windingOhms, rw);
    EXPECT_DOUBLE_EQ (network.reflectedOhms, rr);
    EXPECT_DOUBLE_EQ (network.magnetizingHenries, 4000.0 / (2.0 * M_PI * 40.0));
    EXPECT_DOUBLE_EQ (network.windingFarads, cw);
    EXPECT_DOUBLE_EQ (network.leakageHenries, 0.25 * cw * rr * rr);
    EXPECT_DOUBLE_EQ (network.fluxLimit, 1.8 * 450.0 / (2.0 * M_PI * 60.0));
}

TEST (CoupledOutputNetwork, TurnsRatioFromTheModelledLoads)
{
    // Two loads of 8 and 4 ohms: n2 = Rr (1/8 + 1/4); a third load is ignored.
    const auto two = build (2);
    const auto three = build (3);
    EXPECT_DOUBLE_EQ (two.turnsFactor, two.reflectedOhms * (1.0 / 8.0 + 1.0 / 4.0));
    EXPECT_EQ (three.getStateCount(), 9);
    EXPECT_EQ (three.turnsFactor, two.turnsFactor);

    // A nominal impedance below 0.5 ohms counts as an admittance of 2.
    PushPullDesign design;
    CoupledDesign coupled;
    coupled.loads.push_back (SpeakerLoad {});
    coupled.loads.back().nominalOhms = 0.1;
    CoupledOutputNetwork network;
    network.build (rate, design, coupled, 450.0);
    EXPECT_DOUBLE_EQ (network.turnsFactor, network.reflectedOhms * 2.0);
}

TEST (CoupledOutputNetwork, OutputRolloffOnlyWhenAsked)
{
    struct Case
    {
        bool rolloff;
        double highHz;
        bool filtered;
    };

    const Case cases[] = { { true, 9000.0, true }, { false, 9000.0, false }, { true, 0.0, false } };

    for (const auto& c : cases)
    {
        PushPullDesign design;
        design.transformerHighHz = c.highHz;
        CoupledDesign coupled;
        coupled.transformerRolloff = c.rolloff;
        CoupledOutputNetwork network;
        network.build (rate, design, coupled, 450.0);
        EXPECT_EQ (network.outputB > 0.0, c.filtered);
    }

    // The one-pole is the bilinear form of a corner fc with 1/fc^2 = 1/f1^2 - 1/fn^2: its
    // gain at DC is 1 and at fc (warped) -3 dB.
    PushPullDesign design;
    CoupledDesign coupled;
    CoupledOutputNetwork network;
    network.build (rate, design, coupled, 450.0);
    const double fn = rate / (M_PI * std::sqrt (2.0));
    const double fc = 1.0 / std::sqrt (1.0 / (9000.0 * 9000.0) - 1.0 / (fn * fn));
    const double w = 2.0 * M_PI * fc / rate;
    EXPECT_NEAR (network.outputB * 2.0 / (1.0 - network.outputA), 1.0, 1.0e-12);
    EXPECT_NEAR (network.outputB, w / (w + 2.0), 1.0e-12);
}
