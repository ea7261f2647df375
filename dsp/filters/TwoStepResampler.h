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

    // The two steps of one input sample, earlier first.
    std::pair<double, double> up (double x) noexcept;
    // One output sample from the two steps' outputs, earlier first.
    double down (double earlier, double later) noexcept;

private:
    static constexpr std::size_t historyLength = 6;
    // Both six-long histories are written twice, half a buffer apart, so that the newest six always
    // lie in one run from the write position and nothing moves.
    std::array<double, 2 * historyLength> inputs {};
    std::array<double, 2 * historyLength> laterSteps {};
    std::array<double, 2> earlierSteps {};
    std::size_t inputStart = 0;
    std::size_t stepStart = 0;
};

} // namespace talvik::dsp::filters
