#pragma once

#include <juce_graphics/juce_graphics.h>

namespace talvik::ampsim::vectors
{

// The colours that every kind of built-in artwork draws with.
inline const juce::Colour white = juce::Colours::white;
inline const juce::Colour black = juce::Colours::black;
inline const juce::Colour metal { 0xffc9ccd0 };

} // namespace talvik::ampsim::vectors
