#pragma once

#include "ampsim/effects/EffectInput.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>

namespace talvik::ampsim::effect
{

// A parameter's raw value, or the fallback while the module is not attached.
inline float valueOr (const std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
}

// The whole block through `guardEffectInput`, before any state sees it.
inline void makeFinite (juce::dsp::AudioBlock<float> block) noexcept
{
    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
        guardEffectInput (block.getChannelPointer (channel), block.getNumSamples());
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
