#pragma once

#include "dsp/analysis/Pitch.h"
#include "dsp/analysis/PitchDetector.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace talvik::ampsim
{

// The pitch analysis of the rig input. The audio thread pushes samples into a single-producer,
// single-consumer FIFO; the tuner view polls update() on the message thread, which runs the
// detector on windows of 4096 samples with a hop of 2048 and holds the last pitch found for
// 600 ms. The analysis never runs on the audio thread.
class Tuner
{
public:
    static constexpr int fifoSize = 16384;
    static constexpr std::size_t windowSize = 4096;
    static constexpr std::size_t hopSize = 2048;
    static constexpr juce::uint32 holdMs = 600;

    Tuner();

    // While no audio runs and update() is not called: new lag range for the rate, empty FIFO,
    // empty window, no reading.
    void prepare (double sampleRate);

    // Audio thread only. Stores as many of the samples as the FIFO has room for, the first ones
    // of the block; the rest is dropped.
    void push (const float* samples, int count) noexcept;

    // Message thread only. Analyses the samples waiting in the FIFO and returns the held reading.
    std::optional<dsp::analysis::Pitch> update();
    // The same, with the millisecond counter given (the counter may wrap around).
    std::optional<dsp::analysis::Pitch> update (juce::uint32 nowMs);

private:
    void take (const float* samples, int count, juce::uint32 nowMs) noexcept;

    juce::AbstractFifo fifo { fifoSize };
    std::vector<float> fifoBuffer;
    std::vector<float> window;
    std::size_t fill = 0;
    dsp::analysis::PitchDetector detector;
    std::optional<dsp::analysis::Pitch> reading;
    juce::uint32 lastDetectionMs = 0;
};

} // namespace talvik::ampsim
