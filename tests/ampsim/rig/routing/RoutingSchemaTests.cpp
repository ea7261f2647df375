/*
 * Saves routings as JSON and has an external Python validator judge them against the schema in the
 * test data. validate writes the text to a temporary file, runs the script and turns its output
 * into an empty string or a message. One test expects an empty and a full routing to pass; the
 * other changes one spot of the full text per case and expects a complaint. Python 3 at the fixed
 * path and its jsonschema module are required.
 */
#include "RoutingTestSupport.h"
#include "ampsim/rig/routing/AutoLayout.h"
#include "ampsim/rig/routing/SimpleChain.h"

#include <gtest/gtest.h>

namespace talvik::ampsim::routing
{
namespace
{
// The routing text checked by a JSON schema written from the format's description, with
// python3-jsonschema: a reader other than our own.
class RoutingSchemaTest : public test::RoutingDocumentTest
{
protected:
    // Empty when the text is valid, else the validator's messages.
    static juce::String validate (const juce::String& json)
    {
        // The file is deleted when this object goes out of scope, so it has to live until the
        // Python process has been read to its end.
        juce::TemporaryFile file (".json");
        if (! file.getFile().replaceWithText (json))
            return "cannot write " + file.getFile().getFullPathName();

        // Prints "valid" or one line per error. check_schema raises an exception if the schema
        // itself is malformed, so a broken schema does not pass as one that accepts everything.
        static const char* const script =
            "import json, sys\n"
            "from jsonschema import Draft202012Validator\n"
            "schema = json.load(open(sys.argv[1]))\n"
            "Draft202012Validator.check_schema(schema)\n"
            "errors = list(Draft202012Validator(schema).iter_errors(json.load(open(sys.argv[2]))))\n"
            "print('\\n'.join(e.message for e in errors) or 'valid')\n";
        juce::ChildProcess python;
        // Passed as separate arguments, so neither the script nor the paths need quoting for a
        // shell.
        const juce::StringArray command { "/usr/bin/python3", "-c", script,
                                          PELLARO_TEST_DATA_DIR "/routing/pellaro-routing.schema.json",
                                          file.getFile().getFullPathName() };
        if (! python.start (command))
            return "cannot start python3";
        const auto output = python.readAllProcessOutput().trim();
        return output == "valid" ? juce::String() : output;
    }

    // Every kind of node and port the routing uses, second instances included.
    void buildFullGraph()
    {
        // Gives seven nodes in chain order: input 0, gate 1, vintage delay 2, amp 3, cab 4, reverb
        // 5 and output 6. The indices further down rely on this.
        buildSimpleChain (document, juce::StringArray ("gate", "vintage-delay"), juce::StringArray ("reverb"));
        const auto split = document.addNode ("split", {});
        const auto amp2 = document.addNode ("amp", {});
        const auto pan = document.addNode ("pan", {});
        const auto mix = document.addNode ("mix", {});
        document.setParameter (amp2, "instance", 1);
        // Fetched after the new nodes were added; those come behind the chain, so the chain keeps
        // its indices.
        const auto nodes = document.getNodes();
        document.connect ({ nodes[0].id, "out", split, "in" });
        document.connect ({ split, "a", nodes[1].id, "in" });
        document.connect ({ split, "b", amp2, "in" });
        document.connect ({ amp2, "out", pan, "in" });
        // The original chain ends in the mixer's input a and the second amp, through the pan, in
        // input b. The mixer then feeds the output.
        document.connect ({ nodes[5].id, "out", mix, "a" });
        document.connect ({ pan, "out", mix, "b" });
        document.connect ({ mix, "out", nodes[6].id, "in" });
        // Curly quotation marks check that a name outside ASCII survives saving as valid JSON.
        document.renameNode (pan, juce::String::fromUTF8 ("Pan \xe2\x80\x9cwide\xe2\x80\x9d"));
        arrange (document);
    }
};

TEST_F (RoutingSchemaTest, SavedRoutingsFollowTheFormat)
{
    EXPECT_EQ (validate (document.toJson()), "");
    buildFullGraph();
    EXPECT_EQ (validate (document.toJson()), "");
}

TEST_F (RoutingSchemaTest, TheSchemaRejectsWhatTheFormatDoesNotAllow)
{
    buildFullGraph();
    const auto text = document.toJson();
    struct Case
    {
        const char* what;
        juce::String from;
        juce::String to;
    };
    // The search texts must match the saved text to the space. A change in how toJson formats its
    // output means changing them too.
    const Case cases[] = {
        { "newer version", "\"version\": 1", "\"version\": 2" },
        { "other schema", "\"pellaro-routing\"", "\"talvik.amp-circuit\"" },
        { "node without a name", "\"name\": \"Gate\",", "" },
        { "unknown port", "\"toPort\": \"in\"", "\"toPort\": \"side\"" },
        { "unknown member", "\"nextId\":", "\"next\": 1, \"nextId\":" },
        { "instance out of range", "\"instance\": 1.0", "\"instance\": 7" },
    };
    for (const auto& c : cases)
    {
        // Without a match the replacement would change nothing, and the case would test the valid
        // text instead.
        ASSERT_TRUE (text.contains (c.from)) << c.what;
        EXPECT_NE (validate (text.replaceFirstOccurrenceOf (c.from, c.to)), "") << c.what;
    }
}

} // namespace
} // namespace talvik::ampsim::routing
