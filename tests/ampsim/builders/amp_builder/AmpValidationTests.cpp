/*
 * Compares the complete issue list of `validate` for a table of amps, covering text, node id and
 * order. The helpers build the usual chains, and the table varies the power stage, the cabling or
 * the number of triodes. The last part takes the empty amp and shows how `compile` turns the
 * issues into an error.
 */
#include "ampsim/builders/AmpCircuit.h"
#include "tests/ampsim/builders/amp_builder/AmpText.h"

namespace talvik::ampsim
{
namespace
{
using test::ampJson;
using Issues = std::vector<plugins::graph::Issue>;

// These texts are compared whole, so a change of wording in the validator has to be repeated here.
const juce::String needsPower = "The amp needs exactly one power stage.";
const juce::String needsTube = "The preamp needs at least one tube stage.";
const juce::String noInverter = "A single-ended stage has no phase inverter: remove it.";
const juce::String classA = "A single-ended stage can only run in class A.";
const juce::String twoAtMost = "Single-ended: one tube, or two in parallel.";
const juce::String needsInverter = "A push-pull stage needs a phase inverter before it.";
const juce::String evenTubes = "Push-pull needs an even number of tubes.";
const juce::String classB = "Class B does not work with cathode bias.";
const juce::String divider = "A voltage divider has to be followed by a tube stage.";
const juce::String loose = "Not connected to the signal path.";
const juce::String unknown = "Unknown component (made with a newer version?).";
const juce::String split = "An amp runs as one chain: a split signal path is not supported yet.";
const juce::String circle = "The signal path runs in a circle. Feedback is part of the power stage, not a connection.";
const juce::String deadEnd = "The chain ends here: connect it on to the speaker output.";

// input, triode, gain-pot, triode, tone-stack, master, phase-inverter (n7), power-amp (n8), ...
std::vector<std::string> pushPull (const std::string& power, bool inverter = true)
{
    // The six nodes before the inverter are fixed. Without an inverter the power amp moves up from
    // n8 to n7, and the expected ids have to follow.
    std::vector<std::string> nodes { "input", "triode", "gain-pot", "triode", "tone-stack", "master" };
    if (inverter)
        nodes.push_back ("phase-inverter");
    // The text behind the colon sets parameters, with choices given by index: count=0 is one tube,
    // 1 is two and 2 is four.
    nodes.push_back ("power-amp:" + power);
    nodes.push_back ("output-transformer");
    nodes.push_back ("output");
    return nodes;
}

std::vector<std::string> manyTriodes (int count)
{
    // Leaves out gain, tone and master so that the number of tube stages is the only thing that
    // varies.
    std::vector<std::string> nodes { "input" };
    for (int i = 0; i < count; ++i)
        nodes.push_back ("triode");
    for (const auto* tail : { "phase-inverter", "power-amp", "output-transformer", "output" })
        nodes.push_back (tail);
    return nodes;
}

TEST (AmpValidation, IssueListsInCheckOrder)
{
    // An issue with an empty node id concerns the whole amp rather than one node.
    struct Case
    {
        const char* name;
        juce::String json;
        Issues issues;
    };
    // Issues are listed in the order of the checks, not by node: beside the chain, n7 is reported
    // as unknown before n6 and n7 are reported as loose. The divider at n3 marks the nodes from n4
    // to n8 but not itself. In the split, circle and dead-end cases the nodes the chain does not
    // reach count as loose, even when cables join them to each other or to the chain. Sixteen and
    // seventeen triodes test both sides of the limit.
    const Case cases[] = {
        { "complete push-pull", ampJson (pushPull ("count=1")), {} },
        { "single-ended behind an inverter",
          ampJson (pushPull ("topology=1,count=1")),
          { { "n8", noInverter }, { "n8", classA } } },
        { "single-ended, four tubes",
          ampJson (pushPull ("topology=1,count=2")),
          { { "n8", noInverter }, { "n8", classA }, { "n8", twoAtMost } } },
        { "push-pull, one tube, no inverter",
          ampJson (pushPull ("count=0", false)),
          { { "n7", needsInverter }, { "n7", evenTubes } } },
        { "push-pull, one tube", ampJson (pushPull ("count=0")), { { "n8", evenTubes } } },
        { "class B, cathode bias",
          ampJson (pushPull ("count=0,operatingClass=2,bias=1")),
          { { "n8", evenTubes }, { "n8", classB } } },
        { "divider before the master",
          ampJson ({ "input", "triode", "divider", "master", "phase-inverter", "power-amp", "output-transformer",
                     "output" }),
          { { "n4", divider }, { "n5", divider }, { "n6", divider }, { "n7", divider }, { "n8", divider } } },
        { "beside the chain",
          ampJson ({ "input", "triode", "phase-inverter", "power-amp", "output", "master", "flux" },
                   { "1>2", "2>3", "3>4", "4>5" }),
          { { "n7", unknown }, { "n6", loose }, { "n7", loose } } },
        { "split",
          ampJson ({ "input", "triode", "phase-inverter", "power-amp", "output", "triode" },
                   { "1>2", "2>3", "2>6", "3>4", "4>5" }),
          { { "", split }, { "n6", loose } } },
        { "circle",
          ampJson ({ "input", "triode", "phase-inverter", "power-amp", "output-transformer", "output" },
                   { "1>2", "2>3", "3>4", "4>5", "5>2" }),
          { { "", circle }, { "n6", loose } } },
        { "dead end",
          ampJson ({ "input", "triode", "phase-inverter", "power-amp", "output" }, { "1>2" }),
          { { "n2", deadEnd }, { "n3", loose }, { "n4", loose }, { "n5", loose } } },
        { "sixteen stages", ampJson (manyTriodes (16)), {} },
        { "seventeen stages", ampJson (manyTriodes (17)), { { "", "An amp holds at most 16 tube stages." } } },
    };
    for (const auto& c : cases)
    {
        // Names the failing row, as the comparison below is the same for all of them.
        SCOPED_TRACE (c.name);
        test::AmpDocument amp (c.json);
        EXPECT_EQ (circuit::validate (amp.document), c.issues);
    }

    test::AmpDocument empty;
    circuit::buildEmpty (empty.document);
    // The bare input and output are no fault in themselves; only the missing power and tube stages
    // are reported, power first.
    EXPECT_EQ (circuit::validate (empty.document), (Issues { { "", needsPower }, { "", needsTube } }));
    const auto failed = circuit::compile (empty.document);
    ASSERT_FALSE (failed.has_value());
    EXPECT_EQ (failed.error().code, core::ErrorCode::invalidInput);
    // The error carries the message of the first issue only, so the order of the checks decides
    // what the user reads.
    EXPECT_EQ (failed.error().message, needsPower.toStdString());
}

} // namespace
} // namespace talvik::ampsim
