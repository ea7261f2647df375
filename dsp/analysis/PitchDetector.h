#pragma once

#include "dsp/analysis/Pitch.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace talvik::dsp::analysis
{

/** Fundamental-frequency estimator for one window of mono samples: the cumulative-mean-normalised
    difference method of YIN (de Cheveigne and Kawahara 2002, steps 2 to 5).

    Used by one thread at a time; `prepare` is the only allocation. */
class PitchDetector
{
public:
    /** Sets the window and the lag range (periods between sampleRate / maxFrequency and
        sampleRate / minFrequency, the latter bounded by half the window). */
    void prepare (double sampleRate, std::size_t windowSize, double minFrequency, double maxFrequency);

    /** The pitch of the first windowSize samples, or nothing for a quiet span, a window with no
        period under the threshold, an empty lag range or a span shorter than the window. The level
        gate measures the whole span, so callers pass exactly one window. */
    std::optional<Pitch> detect (std::span<const float> samples) noexcept;

    std::size_t getWindowSize() const noexcept { return windowSize; }
    std::size_t getMinLag() const noexcept { return minLag; }
    std::size_t getMaxLag() const noexcept { return maxLag; }
    std::size_t getDifferenceSize() const noexcept { return difference.size(); }

private:
    double sampleRate = 48000.0;
    std::size_t windowSize = 0;
    std::size_t minLag = 0;
    std::size_t maxLag = 0;
    float threshold = 0.15f;
    float gate = 0.002f;
    std::vector<float> difference;
    std::vector<double> wide; // the samples the difference function reads, converted once
};

} // namespace talvik::dsp::analysis
