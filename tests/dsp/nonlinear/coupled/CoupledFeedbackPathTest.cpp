#include "dsp/nonlinear/CoupledFeedbackPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace talvik::dsp::nonlinear;

namespace
{
constexpr double rate = 48000.0;

double shelfGain (const talvik::dsp::filters::CookbookShelf& s, double hz)
{
    const auto z = std::polar (1.0, -2.0 * M_PI * hz / rate);
    return std::abs ((double (s.b0) + double (s.b1) * z + double (s.b2) * z * z)
                     / (1.0 + double (s.a1) * z + double (s.a2) * z * z));
}

double db (double gain) { return 20.0 * std::log10 (gain); }
} // namespace

TEST (CoupledFeedbackPath, SplitsEachBoostBetweenFeedbackAndShelf)
{
    struct Case
    {
        double feedbackDb, presenceMaxDb, presence;
        double expectedFeedbackDb, expectedShelfDb;
    };

    // The boost is taken from the feedback first, up to the feedback there is; the shelf
    // gives the rest.
    const Case cases[] = {
        { 0.0, 8.0, 1.0, 0.0, 8.0 }, { -5.0, 8.0, 1.0, 0.0, 8.0 }, { 12.0, 6.0, 1.0, 6.0, 0.0 },
        { 3.0, 8.0, 0.5, 3.0, 1.0 }, { 12.0, 6.0, 0.0, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.feedbackDb);
        PushPullDesign design;
        design.feedbackDb = c.feedbackDb;
        design.presenceMaxDb = c.presenceMaxDb;
        design.resonanceMaxDb = c.presenceMaxDb;
        CoupledFeedbackPath path;
        path.setDesign (rate, design);
        path.update (float (c.presence), float (c.presence));

        EXPECT_NEAR (path.getPresenceFeedbackDb(), c.expectedFeedbackDb, 1.0e-12);
        EXPECT_NEAR (path.getResonanceFeedbackDb(), c.expectedFeedbackDb, 1.0e-12);

        // Closed loop 1 / (1 + f (G - 1)) against 1 / G: the feedback path alone gives the boost.
        const double g = std::pow (10.0, std::max (c.feedbackDb, 0.0) / 20.0);
        EXPECT_NEAR (db (g / (1.0 + path.getPresenceFraction() * (g - 1.0))), c.expectedFeedbackDb, 1.0e-9);
        EXPECT_NEAR (db (g / (1.0 + path.getResonanceFraction() * (g - 1.0))), c.expectedFeedbackDb, 1.0e-9);

        // Shelves: a high shelf is flat at DC and reaches A^2 at Nyquist; the low shelf the
        // other way round. The coefficients are single precision: 1e-3 dB for the 3 kHz shelf;
        // the 90 Hz shelf has its poles within 1 % of z = 1, where float rounding of the
        // coefficients moves the DC gain by up to about 0.01 dB.
        EXPECT_NEAR (db (shelfGain (path.presenceShelf, 0.0)), 0.0, 1.0e-3);
        EXPECT_NEAR (db (shelfGain (path.presenceShelf, rate / 2.0)), c.expectedShelfDb, 1.0e-3);
        EXPECT_NEAR (db (shelfGain (path.resonanceShelf, 0.0)), c.expectedShelfDb, 1.0e-2);
        EXPECT_NEAR (db (shelfGain (path.resonanceShelf, rate / 2.0)), 0.0, 1.0e-3);

        // At the corner a slope-1 shelf gives half its boost.
        EXPECT_NEAR (db (shelfGain (path.presenceShelf, design.presenceHz)), c.expectedShelfDb / 2.0, 1.0e-3);
    }
}

// Corners come from amp records: one above Nyquist must not make the shelves unstable (the
// stage would blow up and restart from idle on every sample).
TEST (CoupledFeedbackPath, ShelvesStayStableForCornersAboveNyquist)
{
    for (const double hz : { 30000.0, 40000.0 })
    {
        PushPullDesign design;
        design.presenceHz = hz;
        design.resonanceHz = hz;
        design.presenceMaxDb = design.resonanceMaxDb = 8.0;
        CoupledFeedbackPath path;
        path.setDesign (rate, design);
        path.update (1.0f, 1.0f);

        for (const auto& shelf : { path.presenceShelf, path.resonanceShelf })
        {
            // Poles inside the unit circle: the stability triangle of 1 + a1 z^-1 + a2 z^-2.
            EXPECT_LT (std::abs (shelf.a2), 1.0f) << hz;
            EXPECT_LT (std::abs (shelf.a1), 1.0f + shelf.a2) << hz;
        }
    }
}

TEST (CoupledFeedbackPath, FeedbackSignalMatchesTheAnalogFilterShape)
{
    // beta (s) = 1 - (1 - fp)(1 - Lp (s)) - (1 - fr) Lr (s), with Lp and Lr one-pole low-passes
    // at the corners the boosts move to; the per-substep recursion is its bilinear transform.
    // A 1e-6 tolerance leaves room for the decayed start-up transient only.
    PushPullDesign design;
    design.feedbackDb = 10.0;
    CoupledFeedbackPath path;
    path.setDesign (rate, design);
    path.update (0.7f, 0.9f);

    const double h = 1.0 / (4.0 * rate);
    const auto k = path.coefficientsFor (h);
    const double fp = path.getPresenceFraction(), fr = path.getResonanceFraction();
    const double cp = design.presenceHz / std::sqrt (std::pow (10.0, path.getPresenceFeedbackDb() / 20.0));
    const double cr = design.resonanceHz * std::sqrt (std::pow (10.0, path.getResonanceFeedbackDb() / 20.0));

    for (double hz : { 30.0, 200.0, 1500.0, 8000.0 })
    {
        path.reset();
        const double w = 2.0 * M_PI * hz;
        std::complex<double> in = 0.0, out = 0.0;
        const int total = int (4.0 * rate), start = total / 2;

        for (int n = 0; n < total; ++n)
        {
            const double x = std::sin (w * n * h);
            const double signal = k.d * x + path.knownPart (k);
            path.push (k, x);

            if (n >= start)
            {
                const auto phasor = std::polar (1.0, -w * n * h);
                in += x * phasor;
                out += signal * phasor;
            }
        }

        const std::complex<double> s (0.0, 2.0 / h * std::tan (w * h / 2.0));
        const auto lowPass = [&] (double corner) { return 2.0 * M_PI * corner / (s + 2.0 * M_PI * corner); };
        const auto expected = 1.0 - (1.0 - fp) * (1.0 - lowPass (cp)) - (1.0 - fr) * lowPass (cr);
        EXPECT_LT (std::abs (out / in - expected), 1.0e-6 * std::abs (expected)) << hz;
    }
}
