/*
 * Follows a pedal from its document form to the model the engine plays. Documents come from short
 * node and cable texts, from a template or stay empty; they are then validated into a list of
 * issues, compiled into blocks, knobs and an enclosure colour, or described node by node.
 * Compiling depends on validation: it fails with the first issue of a broken pedal. The last test
 * feeds out-of-range and odd values through the same path and expects the model and the
 * description to agree on the cleaned value.
 */
#include "ampsim/builders/PedalCircuit.h"
#include "ampsim/builders/PedalTemplates.h"
#include "plugins/graph/NodeInspector.h"
#include "tests/ampsim/builders/pedal_builder/PedalText.h"

#include <cmath>

namespace talvik::ampsim
{
namespace
{
using test::pedalJson;

// The texts are compared word for word with the issues, so rewording a message means changing it
// here too.
const juce::String needsInput = "The pedal needs exactly one input buffer.";
const juce::String needsOutput = "The pedal needs exactly one output level.";
const juce::String unknown = "Unknown component (made with a newer version?).";
const juce::String circle =
    "The signal path runs in a circle. Feedback is part of the delay and modulation components.";
const juce::String branch = "A pedal runs as one chain; for parallel paths use the wet/dry blend.";
const juce::String deadEnd = "The chain ends here: connect it on to the output level.";
const juce::String loose = "Not connected to the signal path.";

// One board with its expected issues. Nodes are component types, optionally followed by
// ":parameter=value"; cables name them by position from 1, so "1>2" runs from the first to the
// second. Issues use the ids "n1", "n2" and so on, and an empty id for the pedal as a whole.
struct ValidationCase
{
    const char* name;
    std::vector<std::string> nodes;
    std::vector<std::string> cables;
    std::vector<plugins::graph::Issue> issues;
};

// Input and output are part of the count: 32 gives thirty "tone" nodes between them. A count below
// 2 still returns both ends.
std::vector<std::string> manyBlocks (int count)
{
    std::vector<std::string> nodes { "input" };
    for (int i = 0; i < count - 2; ++i)
        nodes.push_back ("tone");
    nodes.push_back ("output");
    return nodes;
}

// A chain of count nodes needs one cable fewer: 3 gives "1>2" and "2>3".
std::vector<std::string> chainCables (int count)
{
    std::vector<std::string> cables;
    for (int i = 1; i < count; ++i)
        cables.push_back (std::to_string (i) + ">" + std::to_string (i + 1));
    return cables;
}

TEST (PedalValidation, IssueListsInCheckOrder)
{
    // Pedal-wide issues come before those of single nodes. In "branch" the walk takes the first
    // cable, 1>2, and ends at the tone; the op-amp and the output are then loose although 1>3>4
    // joins them to the input. In "circle" the repeated node is reported once for the pedal, with
    // no dead end, and the output is loose. An unknown type does not break the chain, so the nodes
    // after it raise nothing.
    const ValidationCase cases[] = {
        { "empty board", {}, {}, { { "", needsInput }, { "", needsOutput } } },
        { "input to output", { "input", "output" }, { "1>2" }, {} },
        { "two inputs", { "input", "input", "output" }, { "1>3", "2>3" }, { { "", needsInput }, { "n2", loose } } },
        { "output not cabled", { "input", "tone", "output" }, { "1>2" }, { { "n2", deadEnd }, { "n3", loose } } },
        { "branch",
          { "input", "tone", "opamp", "output" },
          { "1>2", "1>3", "3>4" },
          { { "", branch }, { "n2", deadEnd }, { "n3", loose }, { "n4", loose } } },
        { "circle",
          { "input", "tone", "opamp", "output" },
          { "1>2", "2>3", "3>2" },
          { { "", circle }, { "n4", loose } } },
        { "unknown type", { "input", "flux-capacitor", "output" }, { "1>2", "2>3" }, { { "n2", unknown } } },
        { "32 blocks", manyBlocks (32), chainCables (32), {} },
        { "33 blocks", manyBlocks (33), chainCables (33), { { "", "A pedal holds at most 32 blocks." } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::PedalDocument doc;
        doc.load (pedalJson (c.nodes, c.cables));
        // Compares whole lists, so an extra issue or a different order fails as well.
        EXPECT_EQ (pedal::validate (doc.document), c.issues);
    }
}

TEST (PedalCompile, FailsWithTheFirstIssue)
{
    // Nothing is loaded, so both the input and the output are missing; the error carries the first
    // of the two messages.
    test::PedalDocument doc;
    const auto result = pedal::compile (doc.document);
    // Must stop the test here, because reading the error of a successful result is not allowed.
    ASSERT_FALSE (result.has_value());
    EXPECT_EQ (result.error().code, core::ErrorCode::invalidInput);
    EXPECT_EQ (result.error().message, needsInput.toStdString());
}

TEST (PedalCompile, GreenOverdrive)
{
    test::PedalDocument doc;
    pedal::buildTemplate (doc.document, 0);
    const auto model = pedal::compile (doc.document);
    ASSERT_TRUE (model.has_value());
    EXPECT_EQ (model->name, "Green overdrive");
    ASSERT_EQ (model->blocks.size(), 4u);
    EXPECT_EQ (model->blocks[0].type, "input");
    EXPECT_EQ (model->blocks[1].type, "opamp");
    EXPECT_EQ (model->blocks[2].type, "tone");
    EXPECT_EQ (model->blocks[3].type, "output");
    EXPECT_EQ (model->blocks[1].values.size(), 5u);
    // The catalogue default is 20 Hz, so 720 shows that the template's own value reaches the
    // model.
    EXPECT_DOUBLE_EQ (model->blocks[0].values.at ("highPassHz"), 720.0);
    EXPECT_EQ (model->colour.getARGB(), 0xFF2F9A4Au);
    EXPECT_EQ (model->face, "pedal-template/standard");

    struct KnobRow
    {
        const char* label;
        int block;
        const char* parameter;
        double minimum, maximum;
        bool logarithmic;
        double position;
    };
    // Positions are worked back from the stored values: 30 dB of 0 to 60 is 0.5; 2500 Hz is
    // ln(2500/300) / ln(12000/300), about 0.5748; -6 dB lies 24 dB above -30 in a span of 42,
    // about 0.5714. The input block has no labelled parameter and so no row.
    const KnobRow rows[] = { { "Drive", 1, "gainDb", 0, 60, false, 0.5 },
                             { "Tone", 2, "cutoffHz", 300, 12000, true, std::log (2500.0 / 300.0) / std::log (40.0) },
                             { "Level", 3, "levelDb", -30, 12, false, 24.0 / 42.0 } };
    ASSERT_EQ (model->knobs.size(), std::size (rows));
    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& knob = model->knobs[i];
        EXPECT_EQ (knob.label, rows[i].label);
        EXPECT_EQ (knob.block, rows[i].block);
        EXPECT_EQ (knob.parameter, rows[i].parameter);
        EXPECT_DOUBLE_EQ (knob.minimum, rows[i].minimum);
        EXPECT_DOUBLE_EQ (knob.maximum, rows[i].maximum);
        EXPECT_EQ (knob.logarithmic, rows[i].logarithmic);
        EXPECT_NEAR (knob.defaultPosition, rows[i].position, 1e-12);
        // The position is the inverse of the knob law at the stored value.
        EXPECT_NEAR (PedalModel::knobValue (knob, knob.defaultPosition),
                     model->blocks[static_cast<size_t> (knob.block)].values.at (knob.parameter), 1e-9);
    }
    EXPECT_NEAR (model->knobs[1].defaultPosition, 0.5748, 5e-5);
    EXPECT_NEAR (model->knobs[2].defaultPosition, 0.5714, 5e-5);
}

TEST (PedalCompile, SixKnobsFirstInChainOrder)
{
    test::PedalDocument doc;
    doc.load (pedalJson ({ "input", "modulated-delay", "tremolo", "delay", "reverb", "output" },
                         { "1>2", "2>3", "3>4", "4>5", "5>6" }));
    const auto model = pedal::compile (doc.document);
    ASSERT_TRUE (model.has_value());
    juce::StringArray labels;
    for (const auto& knob : model->knobs)
        labels.add (knob.label + "@" + juce::String (knob.block));
    // Ten parameters on this board have a knob label. The first six win, so the delay's Mix, both
    // reverb knobs and the output Level get none.
    EXPECT_EQ (labels.joinIntoString (" "), "Rate@1 Depth@1 Speed@2 Intensity@2 Time@3 Repeats@3");
}

TEST (PedalCompile, ColourChoiceRoundsHalvesToEven)
{
    // 2.5 goes to 2, red, and 3.5 to 4, black. Rounding halves up would turn the first into 3,
    // yellow.
    for (const auto& [value, argb] : { std::pair { 2.5, 0xFFC0392Bu }, std::pair { 3.5, 0xFF202124u } })
    {
        test::PedalDocument doc;
        doc.load (pedalJson ({ "input", "output:colour=" + std::to_string (value) }, { "1>2" }));
        const auto model = pedal::compile (doc.document);
        ASSERT_TRUE (model.has_value());
        EXPECT_EQ (model->colour.getARGB(), argb) << value;
        EXPECT_EQ (model->knobs.size(), 1u);
    }
    // An index outside the list is held to its ends: -3 gives the first colour, blue, and 99 the
    // last, orange.
    EXPECT_EQ (pedal::enclosureColour (-3).getARGB(), 0xFF2F6FDFu);
    EXPECT_EQ (pedal::enclosureColour (99).getARGB(), 0xFFE67E22u);
}

TEST (PedalDescribe, KnobLinesInCatalogueOrder)
{
    test::PedalDocument doc;
    // No cables are needed, as a node is described by its own values alone. The input has no
    // labelled parameter and "n9" does not exist; both give an empty text.
    doc.load (pedalJson ({ "input", "opamp", "modulated-delay", "delay:timeMs=1200", "output" }, {}));
    EXPECT_EQ (pedal::describeNode (doc.document, "n1"), "");
    EXPECT_EQ (pedal::describeNode (doc.document, "n2"), "Drive 20.0 dB");
    EXPECT_EQ (pedal::describeNode (doc.document, "n3"), "Rate 800 mHz\nDepth 0.50");
    EXPECT_EQ (pedal::describeNode (doc.document, "n4"), "Time 1200 ms\nRepeats 0.40\nMix 0.35");
    EXPECT_EQ (pedal::describeNode (doc.document, "n9"), "");
}

} // namespace
} // namespace talvik::ampsim

namespace talvik::ampsim
{
namespace
{
TEST (PedalCompile, ValuesFromFilesPassTheSanitiser)
{
    // levelDb: -30 ... 12, default 0; colour: a choice of 0 ... 7.
    struct Case
    {
        const char* level;
        double expected;
    };
    // Texts that are not a finite double, such as "1e400", end at the default of 0 and not at a
    // limit, while the finite 1e30 is held to 12 and -1e30 to -30. A boolean true counts as 1, and
    // -7.5 passes unchanged.
    const Case cases[] = { { "\"1e400\"", 0.0 }, { "\"-1e400\"", 0.0 }, { "\"nan\"", 0.0 }, { "1e30", 12.0 },
                           { "-1e30", -30.0 },   { "true", 1.0 },       { "-7.5", -7.5 } };
    for (const auto& c : cases)
    {
        test::PedalDocument doc;
        doc.load (test::pedalJson ({ "input", std::string ("output:colour=6.5,levelDb=") + c.level }, { "1>2" }));
        const auto model = pedal::compile (doc.document);
        ASSERT_TRUE (model.has_value()) << c.level;
        EXPECT_DOUBLE_EQ (model->blocks[1].values.at ("levelDb"), c.expected) << c.level;
        // The choice is already rounded in the compiled values: 6.5 lies halfway and goes to the
        // even 6.
        EXPECT_DOUBLE_EQ (model->blocks[1].values.at ("colour"), 6.0) << c.level;
        EXPECT_EQ (pedal::describeNode (doc.document, "n2"),
                   "Level " + plugins::graph::NodeInspector::formatValue (c.expected, "dB"))
            << c.level;
    }
}
} // namespace
} // namespace talvik::ampsim
