#include "ampsim/rig/Tuner.h"

#include <algorithm>

namespace talvik::ampsim
{

Tuner::Tuner() : fifoBuffer (static_cast<std::size_t> (fifoSize), 0.0f), window (windowSize, 0.0f) {}

void Tuner::prepare (double sampleRate)
{
    // The guitar's range with room below drop tunings and above the 24th fret of the high E.
    detector.prepare (sampleRate, windowSize, 30.0, 1200.0);
    fifo.reset();
    fill = 0;
    reading.reset();
}

void Tuner::push (const float* samples, int count) noexcept
{
    if (samples == nullptr || count <= 0)
        return;

    const auto scope = fifo.write (std::min (count, fifo.getFreeSpace()));
    if (scope.blockSize1 > 0)
        std::copy (samples, samples + scope.blockSize1, fifoBuffer.data() + scope.startIndex1);
    if (scope.blockSize2 > 0)
        std::copy (samples + scope.blockSize1, samples + scope.blockSize1 + scope.blockSize2,
                   fifoBuffer.data() + scope.startIndex2);
}

std::optional<dsp::analysis::Pitch> Tuner::update() { return update (juce::Time::getMillisecondCounter()); }

std::optional<dsp::analysis::Pitch> Tuner::update (juce::uint32 nowMs)
{
    {
        const auto scope = fifo.read (fifo.getNumReady());
        take (fifoBuffer.data() + scope.startIndex1, scope.blockSize1, nowMs);
        take (fifoBuffer.data() + scope.startIndex2, scope.blockSize2, nowMs);
    } // the scope marks the samples as read when it ends

    // Unsigned difference: correct across the counter's wrap-around.
    if (reading.has_value() && nowMs - lastDetectionMs > holdMs)
        reading.reset();

    return reading;
}

void Tuner::take (const float* samples, int count, juce::uint32 nowMs) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        // A full window is analysed when the next sample arrives, then slides by one hop.
        if (fill == windowSize)
        {
            if (const auto pitch = detector.detect (window))
            {
                reading = pitch;
                lastDetectionMs = nowMs;
            }
            std::copy (window.begin() + static_cast<std::ptrdiff_t> (hopSize), window.end(), window.begin());
            fill = windowSize - hopSize;
        }
        window[fill++] = samples[i];
    }
}

} // namespace talvik::ampsim
