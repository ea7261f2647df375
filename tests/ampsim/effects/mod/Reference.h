#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace talvik::ampsim::test
{

// The rows of one kind in the fixture that tools/reference/modulation_effects_reference.py
// writes: the numbers after the leading word.
inline std::vector<std::vector<double>> referenceRows (const juce::String& kind)
{
    const juce::File file (juce::String (PELLARO_TEST_DATA_DIR) + "/effects/modulation_effects_reference.txt");
    std::vector<std::vector<double>> rows;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
    {
        auto words = juce::StringArray::fromTokens (line, " ", "");
        if (words.isEmpty() || words[0] != kind)
            continue;
        std::vector<double> row;
        for (int i = 1; i < words.size(); ++i)
            row.push_back (words[i].getDoubleValue());
        rows.push_back (row);
    }
    return rows;
}

} // namespace talvik::ampsim::test
