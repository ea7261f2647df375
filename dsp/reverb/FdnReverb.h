#pragma once

#include "dsp/delay/FractionalDelayLine.h"
#include "dsp/filters/OnePole.h"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace talvik::dsp::reverb
{

// Eight-line feedback delay network (Jot & Chaigne 1991) with a Householder feedback matrix
// I - (2/N) 1 1^T, per-line decay gains for a frequency-independent T60, one-pole damping in
// each line, four series Schroeder all-pass diffusers in front and two counter-modulated lines.
// prepare() allocates for the largest size; setSettings() and process() never allocate.
class FdnReverb
{
public:
    struct Settings
    {
        float preDelayMs = 0.0f;
        float decaySeconds = 2.0f;
        float size = 1.0f;
        float dampingHz = 8000.0f;
        float lowCutHz = 80.0f;
        float diffusion = 0.7f;
        float modulation = 0.3f;
        float width = 1.0f;
    };

    // Schroeder all-pass (z^-N - g) / (1 - g z^-N).
    class Allpass
    {
    public:
        void prepare (std::size_t length);
        void reset() noexcept;
        float processSample (float x, float g) noexcept;
        bool holdsSubnormals() const noexcept;

    private:
        std::vector<float> buffer = std::vector<float> (1, 0.0f);
        std::size_t position = 0;
    };

    static constexpr int numLines = 8;

    void prepare (double rate);
    void setSettings (const Settings& newSettings) noexcept;
    void reset() noexcept;

    // Wet output only, over the shortest of the four spans; outputs may alias the inputs.
    void process (std::span<const float> inLeft, std::span<const float> inRight, std::span<float> outLeft,
                  std::span<float> outRight) noexcept;

    const Settings& getSettings() const noexcept { return settings; }
    // Diagnostics: true when any state value is a subnormal float (they cost 10-100x per
    // operation on x86 without flush-to-zero).
    bool holdsSubnormals() const noexcept;

private:
    double rate = 48000.0;
    Settings settings;
    std::vector<float> preDelayRing = std::vector<float> (1, 0.0f);
    std::size_t preDelayPosition = 0;
    std::size_t preDelaySamples = 0;
    filters::OnePole lowCut;
    std::array<Allpass, 4> diffusers;
    std::array<delay::FractionalDelayLine, numLines> lines;
    std::array<float, numLines> lineDelays {};
    std::array<float, numLines> lineGains {};
    std::array<filters::OnePole, numLines> damping;
    double modulationPhase = 0.0;
    float modulationDepth = 0.0f;
};

} // namespace talvik::dsp::reverb
