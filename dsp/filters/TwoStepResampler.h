#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace talvik::dsp::filters
{

// Runs a per-sample nonlinearity at twice the rate: each input sample becomes two steps through a
// half-band interpolator, and the two steps' outputs one sample through the same half-band as
// decimator. Products the nonlinearity makes between the rate's Nyquist and twice that then stay
// above the audio band instead of folding into it; what folds is what lies 0.375 .. 0.5 of the
// doubled rate, 54.5 dB down. 4.5 samples of delay, both filters together.
// Audio thread only after construction: nothing allocates or locks.
class TwoStepResampler
{
public:
    static constexpr double latencySamples = 4.5;

    void reset() noexcept;

    // The two steps of one input sample, earlier first; down takes their outputs before the next call. The earlier step
    // is the filter's polyphase branch of six taps (gain two), the later one the input delayed to the centre tap.
    std::pair<double, double> up (double x) noexcept
    {
        if (start == 0)
            rewind();
        --start;
        inputs[start] = x;
        const double* in = inputs.data() + start;
        const double earlier = 2.0 * outerTap * (in[0] + in[5]) + 2.0 * middleTap * (in[1] + in[4])
            + 2.0 * innerTap * (in[2] + in[3]);
        return { earlier, in[2] };
    }

    // One output sample from the two steps' outputs, earlier first.
    double down (double earlier, double later) noexcept
    {
        laterSteps[start] = later;
        const double* odd = laterSteps.data() + start;
        const double centre = earlierSteps[1];
        earlierSteps[1] = earlierSteps[0];
        earlierSteps[0] = earlier;
        return outerTap * (odd[0] + odd[5]) + middleTap * (odd[1] + odd[4]) + innerTap * (odd[2] + odd[3])
            + 0.5 * centre;
    }

private:
    // 11 taps at twice the rate, minimax over the stop band 0.375 .. 0.5 of that rate under the half-band
    // constraint that the side taps sum to 0.25, so that both polyphase branches have unity gain at DC: 54.5 dB
    // down in the stop band and within 0.0163 dB over 0 .. 0.125. Its even taps are zero but for the centre's
    // 0.5, so each direction takes three products a sample.
    static constexpr double outerTap = 0.012353620577345039;
    static constexpr double middleTap = -0.06346989391759088;
    static constexpr double innerTap = 0.25 - outerTap - middleTap;

    static constexpr std::size_t historyLength = 6;
    // Each history is a window of six sliding down a longer buffer, the newest value first, so that the
    // six always lie in one run from the write position. Once every slideLength samples the window reaches
    // the buffer's start and rewind copies its older five to the end: a ring written twice took a wrapped
    // index and two writes of each value on every sample (california-mark ch2 chord at Standard, five
    // stages, four of them two-step: 13 % fewer of the resampler's own instructions).
    static constexpr std::size_t slideLength = 64;
    static constexpr std::size_t bufferLength = slideLength + historyLength - 1;
    void rewind() noexcept;
    std::array<double, bufferLength> inputs {};
    std::array<double, bufferLength> laterSteps {};
    std::array<double, 2> earlierSteps {};
    // The newest input's and the newest later step's place: up moves it, down writes there.
    std::size_t start = slideLength;
};

} // namespace talvik::dsp::filters
