#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace talvik::dsp::nonlinear
{

// Raises a mono block to 2, 4 or 8 times the base rate for nonlinear processing and brings it
// back: a cascade of Kaiser-windowed linear-phase half-band FIRs in polyphase form, one stage
// per factor of two. prepare() allocates (message thread); upsample/downsample/reset run on the
// audio thread without allocating.
class Oversampler
{
public:
    // One half-band FIR of 4e + 1 taps; only its 2e odd-offset taps are stored, the centre tap
    // (0.5) and the even-offset taps (0) are implicit.
    class HalfBandStage
    {
    public:
        // Designs the taps and prepares for blocks of up to `inputs` samples in (up) or out (down).
        void design (double transitionWidth, double attenuationDb, std::size_t inputs);
        void prepare (std::size_t maxInputs);
        void reset() noexcept;

        // n low-rate samples in, 2n high-rate samples out (at most maxInputs in).
        void upsample (std::span<const float> input, float* output) noexcept;
        // 2m consecutive high-rate samples in, m low-rate samples out (at most maxInputs out).
        void downsample (const float* input, std::span<float> output) noexcept;

        // Whether the stage takes the build of its sums for AVX2 where this processor runs it (the default); off, the
        // library's SSE2 build: the same samples to the bit. Returns whether the AVX2 build serves.
        bool setWideKernels (bool allowed) noexcept;

        int getDelayLowRate() const noexcept { return e; }
        std::span<const float> getCoefficients() const noexcept { return coefficients; }

    private:
        std::vector<float> coefficients;
        // History, then the block: up, of the inputs; down, of the first and of the second sample
        // of each pair (only the second ones meet the stored taps).
        std::vector<float> upLine;
        std::vector<float> downFirsts;
        std::vector<float> downSeconds;
        std::size_t maxInputs = 0;
        int e = 0;
        bool wide = false;
    };

    void prepare (int factor, std::size_t maxBlockSize, double attenuationDb);
    void reset() noexcept;

    // Returns the raised block in the oversampler's own buffer, valid until the next call.
    // A block longer than the prepared maximum is cut to it.
    std::span<float> upsample (std::span<const float> input) noexcept;
    // Writes the recorded block length (at most output.size()) of base-rate samples.
    void downsample (std::span<float> output) noexcept;

    // Every stage's setWideKernels (the AVX2 build by default where the processor runs it); a reference for tests.
    bool setWideKernels (bool allowed) noexcept;

    int getFactor() const noexcept { return factor; }
    int getLatencySamples() const noexcept;

    std::span<const HalfBandStage> getUpStages() const noexcept { return upStages; }

private:
    int factor = 1;
    std::size_t blockLength = 0;
    std::vector<HalfBandStage> upStages;
    std::vector<HalfBandStage> downStages;
    std::vector<float> work;
    std::vector<float> scratch;
    bool wide = false;
};

} // namespace talvik::dsp::nonlinear
