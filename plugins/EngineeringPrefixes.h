#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins::engineering
{

// The SI prefix table and the decimals rule that every engineering-value formatter shares.
struct Prefix
{
    double factor;
    const char* symbol; // UTF-8
};

// The row of M, k, none, m, µ, n, p for a magnitude. The bounds sit half a unit of the last
// shown digit below each power of a thousand, so that 999.6 reads as 1 k and not as 1000.
int prefixRow (double magnitude) noexcept;
const Prefix& prefix (int row) noexcept;
// Decimals of a shown number: 0 from 100 up, 1 from 10, else 2.
int decimalsFor (double magnitude) noexcept;
// "ms", "kHz": a unit that begins with a prefix letter takes no second prefix.
bool beginsWithPrefix (const juce::String& unit);

} // namespace talvik::plugins::engineering
