#pragma once

#include "dsp/FiniteSample.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>

namespace talvik::ampsim::effect
{

// Far above any playing level, yet a sum of a few of them in a feedback loop stays finite.
inline constexpr float inputLimit = 1.0e30f;

// A parameter's raw value, or the fallback while the module is not attached.
inline float valueOr (const std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
}

// Runs before any state sees the block: a NaN in a delay line, filter or feedback loop would
// stay there until the next reset.
inline void makeFinite (juce::dsp::AudioBlock<float> block) noexcept
{
    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
    {
        auto* samples = block.getChannelPointer (channel);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
            samples[i] = dsp::finiteSample (samples[i], inputLimit);
    }
}

// Hands the block on in pieces of at most `pieceSize` samples, for facilities whose scratch was
// sized for the prepared block.
template <typename Process>
void inPieces (juce::dsp::AudioBlock<float> block, size_t pieceSize, Process&& process) noexcept
{
    for (size_t start = 0; start < block.getNumSamples(); start += pieceSize)
        process (block.getSubBlock (start, std::min (pieceSize, block.getNumSamples() - start)));
}

} // namespace talvik::ampsim::effect
