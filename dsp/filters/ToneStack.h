#pragma once

#include <array>
#include <span>

namespace talvik::dsp::filters
{

// The seven parts of a three-knob (treble, bass, middle) passive tone stack; SI units.
struct ToneStackComponents
{
    double r1 = 250.0e3; // treble pot
    double r2 = 1.0e6; // bass pot
    double r3 = 25.0e3; // middle pot
    double r4 = 56.0e3; // slope resistor
    double c1 = 250.0e-12;
    double c2 = 20.0e-9;
    double c3 = 20.0e-9;

    static ToneStackComponents tweed() noexcept { return {}; }
    static ToneStackComponents british() noexcept
    {
        return { 220.0e3, 1.0e6, 22.0e3, 33.0e3, 470.0e-12, 22.0e-9, 22.0e-9 };
    }
    static ToneStackComponents classA() noexcept
    {
        return { 1.0e6, 1.0e6, 10.0e3, 100.0e3, 50.0e-12, 22.0e-9, 22.0e-9 };
    }
    static ToneStackComponents boutique() noexcept
    {
        return { 250.0e3, 1.0e6, 10.0e3, 100.0e3, 250.0e-12, 100.0e-9, 47.0e-9 };
    }
};

// H(s) = (b0 + b1·s + b2·s² + b3·s³) / (a0 + a1·s + a2·s² + a3·s³).
struct ToneStackAnalog
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    double a0 = 1.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
};

// The classic three-knob passive tone stack in closed form: the third-order transfer function
// of D. T. Yeh and J. O. Smith, "Discretization of the '59 Fender Bassman Tone Stack",
// DAFx 2006, discretised by the bilinear transform (K = 2·fs, no prewarping) and
// run in transposed direct form II.
//
// prepare() on the message thread; setControls(), processSample(), process() and reset() on
// the audio thread (no allocation anywhere). Members are public so owners can inspect them.
class ToneStack
{
public:
    ToneStackComponents components;
    double sampleRate = 44100.0;
    double bass = 0.5, mid = 0.5, treble = 0.5;
    std::array<double, 4> b { 0.0, 0.0, 0.0, 0.0 };
    std::array<double, 4> a { 1.0, 0.0, 0.0, 0.0 };
    std::array<double, 3> state { 0.0, 0.0, 0.0 };

    static ToneStackComponents tweed() noexcept { return ToneStackComponents::tweed(); }
    static ToneStackComponents british() noexcept { return ToneStackComponents::british(); }
    static ToneStackComponents classA() noexcept { return ToneStackComponents::classA(); }
    static ToneStackComponents boutique() noexcept { return ToneStackComponents::boutique(); }

    // Pot positions l (bass), m (mid), t (treble) are used exactly as given.
    static ToneStackAnalog makeAnalog (const ToneStackComponents& parts, double l, double m, double t) noexcept;

    static double analogMagnitudeDb (const ToneStackAnalog& analog, double hz) noexcept;

    void prepare (double rate, const ToneStackComponents& parts) noexcept;

    // Positions are linear 0..1 (clamped, NaN as 0); a pot law is the caller's business.
    void setControls (float newBass, float newMid, float newTreble) noexcept;

    void reset() noexcept { state = { 0.0, 0.0, 0.0 }; }

    float processSample (float input) noexcept;

    void process (std::span<float> samples) noexcept
    {
        for (auto& sample : samples)
            sample = processSample (sample);
    }

    double magnitudeDb (double hz) const noexcept;

private:
    void updateCoefficients() noexcept;
};

} // namespace talvik::dsp::filters
