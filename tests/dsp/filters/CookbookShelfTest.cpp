#include "dsp/filters/CookbookShelf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace talvik::dsp::filters
{
namespace
{

double gainDbAt (const CookbookShelf& s, double hz, double rate)
{
    const auto z = std::polar (1.0, -2.0 * std::numbers::pi * hz / rate);
    const auto h = (double (s.b0) + double (s.b1) * z + double (s.b2) * z * z)
        / (1.0 + double (s.a1) * z + double (s.a2) * z * z);
    return 20.0 * std::log10 (std::abs (h));
}

// Poles of 1 + a1 z^-1 + a2 z^-2 inside the unit circle (the stability triangle).
bool isStable (const CookbookShelf& s) { return std::abs (s.a2) < 1.0f && std::abs (s.a1) < 1.0f + s.a2; }

struct ShelfCase
{
    bool high;
    double hz, rate, gainDb;
};

// The shelf's gain is exactly 0 dB at one end and gainDb at the other, and half of it in dB at
// the corner (slope 1). The resonance control's 90 Hz corner at the 4x and 8x rates is among
// them: rounded to single precision, its coefficients had put the shelf 0.04 and 0.36 dB off.
TEST (CookbookShelf, GainsAtTheEndsAndTheCornerFollowTheCookbook)
{
    const ShelfCase cases[] = {
        { true, 3200.0, 192000.0, 9.0 },  { true, 5000.0, 48000.0, -12.0 }, { false, 400.0, 96000.0, 6.0 },
        { false, 800.0, 48000.0, -15.0 }, { false, 90.0, 192000.0, 3.0 },   { false, 90.0, 384000.0, 6.0 },
    };
    for (const auto& c : cases)
    {
        CookbookShelf shelf;
        shelf.setShelf (c.high, c.hz, c.rate, c.gainDb);
        EXPECT_NEAR (gainDbAt (shelf, 0.0, c.rate), c.high ? 0.0 : c.gainDb, 1.0e-3) << c.hz;
        EXPECT_NEAR (gainDbAt (shelf, c.rate / 2.0, c.rate), c.high ? c.gainDb : 0.0, 1.0e-3) << c.hz;
        EXPECT_NEAR (gainDbAt (shelf, c.hz, c.rate), c.gainDb / 2.0, 1.0e-2) << c.hz;
    }
}

// A corner above Nyquist (a low rate, a high corner) or below zero would put the poles outside
// the unit circle; the corner is held between 1 Hz and 0.4 of the rate instead, and one that is
// not a number takes 1 Hz.
TEST (CookbookShelf, ACornerOutsideTheBandStaysStable)
{
    const struct
    {
        double hz, heldHz;
    } corners[] = { { 6000.0, 3200.0 }, { -500.0, 1.0 }, { std::nan (""), 1.0 } };

    for (const auto& corner : corners)
        for (const bool high : { false, true })
            for (const double gainDb : { -12.0, 12.0 })
            {
                CookbookShelf shelf;
                shelf.setShelf (high, corner.hz, 8000.0, gainDb);
                EXPECT_TRUE (isStable (shelf)) << corner.hz << " " << high << " " << gainDb;

                CookbookShelf held;
                held.setShelf (high, corner.heldHz, 8000.0, gainDb);
                EXPECT_EQ (shelf.b0, held.b0);
                EXPECT_EQ (shelf.a1, held.a1);
                EXPECT_EQ (shelf.a2, held.a2);
            }
}

TEST (CookbookShelf, NewCoefficientsKeepTheStateAndResetClearsIt)
{
    CookbookShelf shelf;
    shelf.setShelf (false, 200.0, 48000.0, 6.0);
    for (int n = 0; n < 10; ++n)
        shelf.process (1.0f);
    const double s1 = shelf.s1, s2 = shelf.s2;
    shelf.setShelf (false, 400.0, 48000.0, -6.0);
    EXPECT_EQ (shelf.s1, s1);
    EXPECT_EQ (shelf.s2, s2);

    shelf.reset();
    EXPECT_EQ (shelf.process (0.0f), 0.0f);
    EXPECT_EQ (shelf.s1, 0.0);
    EXPECT_EQ (shelf.s2, 0.0);
}

// A 90 Hz low shelf at 192 kHz, as the power stage's resonance control runs at High, fed a
// 2.5 kHz tone that repeats every 384 samples: a linear time-invariant filter's steady output
// repeats with it. The poles sit 0.003 from z = 1 and lift the rounding of the states by about
// 100 dB; in single precision the output wandered about 80 dB under the tone. In double the
// states' rounding stays near 1e-11, and what is left is the output's own rounding to float,
// which repeats with the input.
TEST (CookbookShelf, ALowCornerAtAHighRateKeepsASteadyTonePeriodic)
{
    CookbookShelf shelf;
    shelf.setShelf (false, 90.0, 192000.0, 3.0);
    constexpr int period = 384;
    const int settle = 192000, measured = 96000;
    std::vector<float> out (std::size_t (settle + measured));
    for (std::size_t n = 0; n < out.size(); ++n)
        out[n] = shelf.process (float (std::sin (2.0 * std::numbers::pi * double (n % period) * 5.0 / period)));

    double energy = 0.0, residue = 0.0;
    for (std::size_t n = std::size_t (settle); n < out.size(); ++n)
    {
        energy += double (out[n]) * double (out[n]);
        residue += std::pow (double (out[n]) - double (out[n - period]), 2.0);
    }
    EXPECT_LT (10.0 * std::log10 (residue / energy), -140.0);
}

} // namespace
} // namespace talvik::dsp::filters
