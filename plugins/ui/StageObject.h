#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvik::plugins::ui
{

// One object on a stage view; a coordinate without a parameter stays at the fallback.
struct StageObject
{
    juce::String name;
    int shape = 1; // 0 cabinet, 1 microphone
    juce::Colour colour;
    juce::RangedAudioParameter* horizontal = nullptr;
    juce::RangedAudioParameter* vertical = nullptr;
    juce::Point<float> fallback { 0.5f, 0.1f }; // normalised, y up
    juce::String hint;
};

} // namespace talvik::plugins::ui
