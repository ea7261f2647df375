#include "ampsim/amp/AmpSchematic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace talvik::ampsim::schematic
{
namespace
{
struct Expected
{
    juce::String design;
    int channel = 0;
    bool coupled = false;
    juce::StringArray sections;
    std::vector<std::pair<juce::String, double>> parts;
};

// Written by tools/reference/schematic_values.py from the records read as plain JSON.
std::vector<Expected> readFixture()
{
    const juce::File file (juce::String (PELLARO_TEST_DATA_DIR) + "/schematic/amp_values.txt");
    juce::StringArray lines;
    file.readLines (lines);
    std::vector<Expected> blocks;
    for (const auto& line : lines)
    {
        const auto words = juce::StringArray::fromTokens (line, " ", {});
        if (words.isEmpty())
            continue;
        if (words[0] == "design")
            blocks.push_back ({ words[1], words[3].getIntValue(), words[5] == "coupled", {}, {} });
        else if (words[0] == "sections")
            blocks.back().sections = juce::StringArray (words.begin() + 1, words.size() - 1);
        else if (words[0] == "part")
            blocks.back().parts.emplace_back (words[1], words[2].getDoubleValue());
    }
    return blocks;
}

// Values equal the records both ways: no part missing, none extra, the same value (1e-12
// relative covers the last digit of a printed double and C = 1 / (2 pi f R) in another order).
TEST (AmpSchematicValues, EqualTheRecordsReadAsPlainJson)
{
    const auto fixture = readFixture();
    const auto designs = AmpModel::loadBundled();
    ASSERT_EQ (designs.size(), 24u);
    std::size_t expectedBlocks = 0;
    for (const auto& d : designs)
        expectedBlocks += 2 * d.channels.size();
    ASSERT_EQ (fixture.size(), expectedBlocks);

    for (const auto& block : fixture)
    {
        const auto design = std::find_if (designs.begin(), designs.end(),
                                          [&] (const AmpModel& m) { return m.id == block.design; });
        ASSERT_NE (design, designs.end()) << block.design;
        const auto d = describe (*design, block.channel, block.coupled);
        const auto where = block.design + " ch" + juce::String (block.channel)
            + (block.coupled ? " coupled" : " legacy");

        juce::StringArray sections;
        for (const auto& s : d.sections)
            sections.add (s.id);
        EXPECT_EQ (sections.joinIntoString (" "), block.sections.joinIntoString (" ")) << where;

        ASSERT_EQ (d.components.size(), block.parts.size()) << where;
        for (std::size_t i = 0; i < block.parts.size(); ++i)
        {
            const auto& [id, value] = block.parts[i];
            const auto& part = d.components[i];
            EXPECT_EQ (part.id, id) << where;
            EXPECT_NEAR (part.getter (*design), value, std::abs (value) * 1e-12) << where << " " << id;
        }
    }
}

// A stock value outside its part's range could never be typed back in: the record is mended.
TEST (AmpSchematicValues, EditableStockValuesLieInsideTheirRanges)
{
    for (const auto& design : AmpModel::loadBundled())
        for (int c = 0; c < static_cast<int> (design.channels.size()); ++c)
            for (const bool coupled : { false, true })
            {
                for (const auto& part : describe (design, c, coupled).components)
                {
                    // Not editable: it cannot be typed, so its range does not bind it.
                    if (! part.editable)
                        continue;
                    const double v = part.getter (design);
                    EXPECT_GE (v, part.minimum) << design.id << " " << part.id;
                    EXPECT_LE (v, part.maximum) << design.id << " " << part.id;
                    if (part.isChoice())
                    {
                        EXPECT_TRUE (part.choiceWarnings[juce::roundToInt (v)].isEmpty())
                            << design.id << " " << part.id;
                    }
                }
            }
}

} // namespace
} // namespace talvik::ampsim::schematic
