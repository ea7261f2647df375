#pragma once

#include <juce_core/juce_core.h>

namespace talvik::products
{

// The display name of a program of the family; an unknown id (matched with case) comes back as is.
juce::String productDisplayName (const juce::String& productId);

} // namespace talvik::products
