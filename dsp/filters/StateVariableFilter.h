#pragma once

#include <span>

namespace talvik::dsp::filters
{

// Trapezoidal (topology-preserving) state-variable filter after A. Simper, "Linear Trapezoidal
// Integrated State Variable Filter" (Cytomic, 2013): the bilinear transform of the analog SVF
// with the cutoff pre-warped, so the response matches 1 / (s^2 + k s + 1) at every frequency
// through s = j tan(pi f / rate) / tan(pi fc / rate).
class StateVariableFilter
{
public:
    enum Mode : int
    {
        lowPass = 0,
        bandPass = 1,
        highPass = 2
    };

    void prepare (double rate) noexcept;
    void reset() noexcept;
    void setMode (Mode newMode) noexcept { mode = newMode; }

    // Cutoff held to 20 Hz ... 0.45 x rate; resonance 0 gives k = 2 (Q 0.5), resonance above 0.98
    // is held there (k = 0.04, Q 25).
    void setCutoff (double hz, float resonance) noexcept;

    float processSample (float x) noexcept
    {
        const float e = x - ic2;
        const float bp = a1 * ic1 + a2 * e;
        const float lp = ic2 + g * bp;
        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;
        switch (mode)
        {
            case bandPass: return bp;
            case highPass: return x - k * bp - lp;
            default: return lp;
        }
    }

    void process (std::span<float> samples) noexcept;

    float getK() const noexcept { return k; }

private:
    double rate = 44100.0;
    Mode mode = lowPass;
    float g = 0.0f;
    float k = 2.0f;
    float a1 = 1.0f;
    float a2 = 0.0f;
    float ic1 = 0.0f;
    float ic2 = 0.0f;
};

} // namespace talvik::dsp::filters
