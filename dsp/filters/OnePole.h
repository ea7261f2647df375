#pragma once

namespace talvik::dsp::filters
{

// First-order low- or high-pass in trapezoidal (topology-preserving) form: the bilinear
// transform of 1 / (1 + s / wc) with the corner pre-warped, so the -3 dB point sits exactly
// at the cutoff (Zavalishin, "The Art of VA Filter Design", ch. 3).
// The fields are public on purpose: owners set the rate and mode directly and clear the state.
class OnePole
{
public:
    enum Mode : int
    {
        lowPass = 0,
        highPass = 1
    };

    double sampleRate = 44100.0;
    int mode = lowPass;
    float g = 0.0f;
    float state = 0.0f;

    // Stores the rate and clears the state; the cutoff must be set (again) afterwards.
    void prepare (double rate) noexcept
    {
        sampleRate = rate;
        reset();
    }

    void setMode (Mode newMode) noexcept { mode = newMode; }

    // The cutoff is held to 1 Hz ... 0.49 x rate, where tan() stays finite and positive.
    void setCutoff (double hz) noexcept;

    void reset() noexcept { state = 0.0f; }

    float processSample (float x) noexcept { return mode == highPass ? processHighPass (x) : processLowPass (x); }

    // processSample for an owner that set the mode at prepare and never changes it: the test of the mode
    // cost a comparison and a branch on every sample of every filter in the amp's chain.
    float processLowPass (float x) noexcept
    {
        const float v = (x - state) * g;
        const float lp = v + state;
        state = lp + v;
        return lp;
    }
    float processHighPass (float x) noexcept { return x - processLowPass (x); }
};

} // namespace talvik::dsp::filters
