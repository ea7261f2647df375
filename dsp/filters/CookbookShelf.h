#pragma once

namespace talvik::dsp::filters
{

// Second-order low or high shelf of the audio-EQ cookbook (R. Bristow-Johnson, "Cookbook formulae
// for audio EQ biquad filter coefficients"), shelf slope 1, run in transposed direct form II in
// double precision: at an oversampled rate a low corner puts the poles within a few thousandths
// of z = 1, where the states' rounding is amplified some 100 dB, and in single precision a steady
// tone then came out with a wandering remainder 75 dB under it. The fields are public: owners
// read the coefficients and clear the state.
class CookbookShelf
{
public:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    // New coefficients; the state stays, so that turning a knob does not click. The corner is held
    // between 1 Hz and 0.4 x rate: above Nyquist, or below zero, the design turns into an
    // unstable filter.
    void setShelf (bool high, double hz, double rate, double gainDb) noexcept;

    float process (float x) noexcept
    {
        const double in = double (x);
        const double y = b0 * in + s1;
        s1 = b1 * in - a1 * y + s2;
        s2 = b2 * in - a2 * y;
        return float (y);
    }

    void reset() noexcept { s1 = s2 = 0.0; }
};

} // namespace talvik::dsp::filters
