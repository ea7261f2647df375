/*
 * Checks how a GraphDocument is written to JSON text and read back: round trips, the layout of the
 * text, and how loading treats foreign, damaged or oversized input. Most load tests wrap a few
 * members with minimal and pass the text to loadError, which turns the outcome into a plain string
 * to compare. A load that succeeds replaces the content and empties the undo history, while a
 * refused one leaves both as they were. Error messages go through JUCE's translation table, so the
 * last test installs a German one for its duration.
 */
#include "TestCatalog.h"

#include <gtest/gtest.h>

namespace talvik::plugins::graph
{
namespace
{
// The plain char constructor of juce::String is meant for ASCII, so text with escaped UTF-8 bytes
// has to be converted explicitly.
juce::String u8 (const char* text) { return juce::String::fromUTF8 (text); }

// Installs the foundation library's German table for one test and drops it again.
struct GermanTexts
{
    GermanTexts()
    {
        const juce::File file (juce::String (PELLARO_SOURCE_DIR) + "/content/translations/foundation/de.txt");
        // setCurrentMappings takes ownership of the table, so nothing here deletes it.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file.loadFileAsString(), false));
    }
    // The mapping is global to the process. Left in place, it would make later tests that compare
    // English messages fail.
    ~GermanTexts() { juce::LocalisedStrings::setCurrentMappings (nullptr); }
};

class GraphJsonTest : public ::testing::Test
{
protected:
    NodeCatalog catalog = test::makeTestCatalog();
    juce::UndoManager undo;
    GraphDocument document { "test.graph", catalog, &undo };

    // Returns "loaded" on success and the error message otherwise, so one table can mix both
    // outcomes. Every failure is also checked for the code invalidInput. A successful call
    // replaces the content of the fixture's document, so calls in one test build on each other.
    std::string loadError (const juce::String& text)
    {
        const auto result = document.loadJson (text);
        if (result)
            return "loaded";
        EXPECT_EQ (result.error().code, core::ErrorCode::invalidInput);
        return result.error().message;
    }

    // Builds the smallest text that loads and adds the given members: "\"version\": 1" becomes
    // {"schema": "test.graph", "version": 1}.
    juce::String minimal (const juce::String& members) const
    {
        return "{\"schema\": \"test.graph\"" + (members.isEmpty() ? juce::String() : ", " + members) + "}";
    }

    // Creates n1 to n3 with two cables, which leaves nextId at 4. The quotes and the umlaut
    // exercise escaping and encoding, and the fractions .5, .25 and .75 are exact in binary, so
    // they can be compared without rounding. It opens no transaction itself.
    void buildSample()
    {
        const auto input = document.addNode ("input", { 40.0f, 40.0f });
        const auto chorus = document.addNode ("chorus", { 206.5f, 40.25f });
        const auto out = document.addNode ("output", { 372.0f, 136.0f });
        document.connect ({ input, "out", chorus, "in" });
        document.connect ({ chorus, "out", out, "in" });
        document.setParameter (chorus, "rate", 2.75);
        document.setName ("Clean \"rig\"");
        document.renameNode (chorus, u8 ("Chorus \xc3\xa4"));
    }
};

TEST_F (GraphJsonTest, SavedDocumentLoadsBackEqual)
{
    buildSample();
    const auto text = document.toJson();

    GraphDocument copy ("test.graph", catalog, nullptr);
    ASSERT_TRUE (copy.loadJson (text).has_value());
    // Compares the whole tree, including the id and the counter. Saving the copy must then give
    // the very same text, so loading and saving a file does not alter it.
    EXPECT_TRUE (copy.getState().isEquivalentTo (document.getState()));
    EXPECT_EQ (copy.toJson(), text);
}

TEST_F (GraphJsonTest, TextHasCrLfLinesAndKeysInFileOrder)
{
    buildSample();
    const auto text = document.toJson();
    EXPECT_TRUE (text.contains ("\r\n  \"schema\": \"test.graph\",\r\n  \"version\": 1,\r\n  \"id\": "));
    // With every CR LF pair taken out, any line feed still there would have been a bare one.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto parsed = juce::JSON::parse (text);
    // DynamicObject keeps its members in the order they were parsed, so walking them gives the key
    // order of the file.
    auto* top = parsed.getDynamicObject();
    ASSERT_NE (top, nullptr);
    juce::StringArray keys;
    for (const auto& member : top->getProperties())
        keys.add (member.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "schema", "version", "id", "name", "nextId", "nodes", "edges" }));

    const auto chorus = parsed["nodes"][1];
    keys.clear();
    for (const auto& member : chorus.getDynamicObject()->getProperties())
        keys.add (member.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "id", "type", "name", "x", "y", "parameters" }));
    EXPECT_EQ (chorus["name"].toString(), u8 ("Chorus \xc3\xa4"));
    EXPECT_DOUBLE_EQ (static_cast<double> (chorus["parameters"]["rate"]), 2.75);
    EXPECT_DOUBLE_EQ (static_cast<double> (chorus["x"]), 206.5);
    EXPECT_EQ (static_cast<int> (parsed["nextId"]), 4);
    EXPECT_EQ (parsed["edges"][0]["toPort"].toString(), "in");
}

TEST_F (GraphJsonTest, NewDocumentRoundTripsIdNameAndNextId)
{
    const auto text = document.toJson();
    const auto parsed = juce::JSON::parse (text);
    EXPECT_EQ (static_cast<int> (parsed["version"]), 1);
    EXPECT_EQ (static_cast<int> (parsed["nextId"]), 1);
    EXPECT_EQ (parsed["nodes"].size(), 0);
    EXPECT_TRUE (parsed["edges"].isArray());

    GraphDocument other ("test.graph", catalog, nullptr);
    ASSERT_TRUE (other.loadJson (text).has_value());
    // The other document was created with an id of its own, so equal ids show that loading took
    // over the one in the text.
    EXPECT_EQ (other.getId(), document.getId());
    EXPECT_EQ (other.getName(), document.getName());
    EXPECT_EQ (static_cast<int> (other.getState()["nextId"]), 1);
}

TEST_F (GraphJsonTest, RefusesWhatIsNotAnObjectOfThisSchemaAndVersion)
{
    struct Case
    {
        juce::String text;
        std::string message;
    };
    const std::string noObject = "The file is not a valid circuit (no JSON object)";
    const std::string newer = "The circuit was saved by a newer version of the program; please update";
    // A missing schema is reported as an empty name, hence the odd gap in "a , expected".
    // 4294967296 is 2 to the power of 32 and would become 0 if cut down to 32 bits, which is an
    // accepted version, so the range has to be judged before narrowing. A missing version and
    // version 0 both load.
    const Case cases[] = {
        { "", noObject },
        { "[]", noObject },
        { "42", noObject },
        { "{\"schema\": ", noObject },
        { "{\"schema\": \"pellaro-routing\"}", "The file is a pellaro-routing, expected test.graph" },
        { "{\"version\": 1}", "The file is a , expected test.graph" },
        { minimal ("\"version\": 2"), newer },
        { minimal ("\"version\": 4294967296"), newer },
        { minimal ("\"version\": 1e300"), newer },
        { minimal ("\"version\": 1"), "loaded" },
        { minimal ("\"version\": 0"), "loaded" },
        { minimal (""), "loaded" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (loadError (c.text), c.message) << c.text;
}

TEST_F (GraphJsonTest, FailedLoadLeavesContentAndHistoryIntact)
{
    undo.beginNewTransaction();
    buildSample();
    const auto before = document.toJson();
    // A refused load must be noticed before anything is changed, since both the text and the undo
    // history are expected to survive it.
    EXPECT_NE (loadError ("{\"schema\": \"other\"}"), "loaded");
    EXPECT_EQ (document.toJson(), before);
    EXPECT_TRUE (undo.canUndo());

    EXPECT_EQ (loadError (minimal ("")), "loaded");
    // After a successful load the old steps describe content that is gone, so the history is
    // emptied.
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (GraphJsonTest, AMissingIdGetsAFreshUuidAndAMissingNameStaysEmpty)
{
    ASSERT_EQ (loadError (minimal ("\"id\": \"\"")), "loaded");
    EXPECT_FALSE (juce::Uuid (document.getId()).isNull());
    // Unlike a new document, which starts as "Untitled", a loaded one without a name is left
    // unnamed.
    EXPECT_EQ (document.getName(), "");
}

TEST_F (GraphJsonTest, NextIdIsAboveEveryLoadedNodeNumber)
{
    const auto nodes = juce::String (
        "\"nodes\": [{\"id\": \"n4\", \"type\": \"boost\"}, {\"id\": \"n9\", \"type\": \"boost\"}]");
    struct Case
    {
        juce::String nextId;
        int expected;
    };
    // The result is the larger of the stored value and the highest node number plus one. With n9
    // present, 3 gives 10 while 12 stays 12. Negative, huge and non-numeric values fall back to 10
    // as well. A lower counter would hand out an id already in use.
    const Case cases[] = { { "3", 10 }, { "12", 12 }, { "-7", 10 }, { "-1e300", 10 }, { "\"x\"", 10 } };
    for (const auto& c : cases)
    {
        ASSERT_EQ (loadError (minimal (nodes + ", \"nextId\": " + c.nextId)), "loaded");
        EXPECT_EQ (static_cast<int> (document.getState()["nextId"]), c.expected) << c.nextId;
    }
    undo.beginNewTransaction();
    // The last row left the counter at 10, and the next add must really use it.
    EXPECT_EQ (document.addNode ("boost", {}), "n10");
}

TEST_F (GraphJsonTest, KeepsForeignContentAndFillsMissingDefaults)
{
    // Loading is more lenient than editing: addNode would refuse the type "martian" and connect
    // the edge between missing nodes, but a file keeps both. This way content the catalogue does
    // not know is not lost on saving.
    const auto text = minimal (
        "\"nodes\": ["
        "{\"id\": \"n1\", \"type\": \"chorus\", \"parameters\": {\"extra\": 5, \"gain\": 3}},"
        "{\"id\": \"n2\", \"type\": \"martian\", \"parameters\": {\"w\": 1}}],"
        "\"edges\": [{\"from\": \"n7\", \"fromPort\": \"x\", \"to\": \"n8\", \"toPort\": \"y\"}]");
    ASSERT_EQ (loadError (text), "loaded");

    const auto parameters = document.getState().getChild (0).getChild (0).getChildWithName ("Parameters");
    juce::StringArray names;
    for (int i = 0; i < parameters.getNumProperties(); ++i)
        names.add (parameters.getPropertyName (i).toString());
    // The values from the file come first in their own order, then the missing defaults in the
    // order of the catalogue.
    EXPECT_EQ (names, juce::StringArray ({ "extra", "gain", "rate", "depth" }));
    EXPECT_DOUBLE_EQ (document.getParameter ("n1", "rate"), 1.0);

    ASSERT_EQ (document.getNodes().size(), 2u);
    EXPECT_EQ (document.getNodes()[1].type, "martian");
    const std::vector<Edge> edges { { "n7", "x", "n8", "y" } };
    EXPECT_EQ (document.getEdges(), edges);

    const auto saved = juce::JSON::parse (document.toJson());
    EXPECT_EQ (static_cast<int> (saved["nodes"][0]["parameters"]["extra"]), 5);
    EXPECT_EQ (static_cast<int> (saved["nodes"][1]["parameters"]["w"]), 1);
}

TEST_F (GraphJsonTest, OverflowingNumbersDoNotSurviveIntoTheSavedText)
{
    // 1e999 is far beyond the largest double, about 1.8e308, so it has no finite value. JSON
    // cannot express infinity, so such a number must be dropped on loading, or the next save would
    // write text that cannot be read.
    ASSERT_EQ (loadError (minimal ("\"nodes\": [{\"id\": \"n1\", \"type\": \"boost\", \"x\": 1e999,"
                                   " \"parameters\": {\"gain\": 1e999, \"other\": -1e999}}]")),
               "loaded");
    EXPECT_DOUBLE_EQ (document.getParameter ("n1", "gain"), 0.0);
    EXPECT_EQ (document.findNode ("n1")->position.x, 0.0f);
    GraphDocument copy ("test.graph", catalog, nullptr);
    EXPECT_TRUE (copy.loadJson (document.toJson()).has_value());
}

TEST_F (GraphJsonTest, FilePositionsKeepToTheBoardBand)
{
    ASSERT_EQ (loadError (minimal ("\"nodes\": [{\"id\": \"n1\", \"type\": \"boost\", \"x\": 1e7, \"y\": -1e7},"
                                   " {\"id\": \"n2\", \"type\": \"boost\", \"x\": -250.5, \"y\": 99999}]")),
               "loaded");
    // Node n1 exceeds the band on both axes and is pulled to its edge: x from 1e7 to 100000, y
    // from -1e7 to -10000. Node n2 lies inside and keeps its exact position.
    EXPECT_EQ (document.findNode ("n1")->position, juce::Point<float> (100000.0f, -10000.0f));
    EXPECT_EQ (document.findNode ("n2")->position, juce::Point<float> (-250.5f, 99999.0f));
}

// A saved state is outside input: a hostile one must be refused quickly, not crash the parser
// or blow up the document.
TEST_F (GraphJsonTest, RefusesOversizedOrDeeplyNestedText)
{
    const std::string tooLarge = "The file is not a valid circuit (too large or too deeply nested)";
    const std::string idRange = "The file is not a valid circuit (node id out of range)";

    // The depth has to be checked before parsing, because a recursive parser would use up the
    // stack on 100000 open brackets.
    juce::String deep;
    for (int i = 0; i < 100000; ++i)
        deep << "[";
    EXPECT_EQ (loadError (minimal ("\"nodes\": " + deep)), tooLarge);
    // Brackets inside strings are text, not nesting.
    EXPECT_EQ (loadError (minimal ("\"name\": \"" + deep + "\"")), "loaded");

    juce::String manyNodes;
    // The <= makes one node more than the limit, with ids that are otherwise valid, so only the
    // count can be the reason for the refusal.
    for (int i = 0; i <= document.maxLoadableNodes(); ++i)
        manyNodes << (i > 0 ? "," : "") << "{\"id\": \"n" << i + 1 << "\", \"type\": \"boost\"}";
    EXPECT_EQ (loadError (minimal ("\"nodes\": [" + manyNodes + "]")), tooLarge);

    juce::String manyParameters;
    for (int i = 0; i < 300; ++i)
        manyParameters << (i > 0 ? "," : "") << "\"p" << i << "\": 1";
    EXPECT_EQ (loadError (minimal ("\"nodes\": [{\"id\": \"n1\", \"parameters\": {" + manyParameters + "}}]")),
               tooLarge);

    // Leading blanks are legal JSON and the rest is a document that loads, so this is refused for
    // its length alone.
    EXPECT_EQ (loadError (juce::String::repeatedString (" ", 5 * 1024 * 1024) + minimal ("")), tooLarge);

    // Node numbers must leave room for the counter in an int. 99999999999 does not fit at all, and
    // 2147483647 is the largest int, so counting on from it would overflow. 999999999 is still
    // accepted and leads to n1000000000.
    EXPECT_EQ (loadError (minimal ("\"nodes\": [{\"id\": \"n99999999999\"}]")), idRange);
    EXPECT_EQ (loadError (minimal ("\"nextId\": 2147483647")), idRange);
    EXPECT_EQ (loadError (minimal ("\"nodes\": [{\"id\": \"n999999999\"}]")), "loaded");
    EXPECT_EQ (document.addNode ("boost", {}), "n1000000000");
}

TEST_F (GraphJsonTest, MaxLoadableNodesFollowsTheCatalogue)
{
    EXPECT_EQ (document.maxLoadableNodes(), 4096); // "boost" has no limit

    // Once every type has a limit, the bound depends on the catalogue: the limits 30 and 20 add up
    // to 50, and the expected 200 is four times that.
    NodeCatalog bounded;
    bounded.add ({ "a", "A", "", "", "", {}, {}, 30 });
    bounded.add ({ "b", "B", "", "", "", {}, {}, 20 });
    EXPECT_EQ (GraphDocument ("x", bounded, nullptr).maxLoadableNodes(), 200);
}

TEST_F (GraphJsonTest, MessagesAreTranslated)
{
    GermanTexts german;
    // The default name is translated when a document is built, so this needs a new one made after
    // the table is in place. The fixture's own document was built before that.
    EXPECT_EQ (GraphDocument ("x", catalog, nullptr).getName(), "Unbenannt");
    EXPECT_EQ (loadError ("[]"), u8 ("Die Datei ist keine g\xc3\xbcltige Schaltung (kein JSON-Objekt)").toStdString());
    EXPECT_EQ (loadError ("{\"schema\": \"pellaro-routing\"}"),
               "Die Datei ist ein pellaro-routing, erwartet wurde test.graph");
    EXPECT_EQ (loadError (minimal ("\"version\": 3")),
               "Die Schaltung wurde mit einer neueren Programmversion gespeichert; bitte aktualisieren");
    // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
    // and the "e" of the next syllable is one.
    EXPECT_EQ (loadError (minimal ("\"nodes\": [{\"id\": \"n99999999999\"}]")),
               u8 ("Die Datei ist keine g\xc3\xbcltige Schaltung (Knotennummer au\xc3\x9f"
                   "erhalb des Bereichs)")
                   .toStdString());
    // There is no object here either, yet the message is about nesting and not about the missing
    // object, so the depth check comes first.
    EXPECT_EQ (
        loadError (juce::String::repeatedString ("[", 64)),
        u8 ("Die Datei ist keine g\xc3\xbcltige Schaltung (zu gro\xc3\x9f oder zu tief verschachtelt)").toStdString());
}

} // namespace
} // namespace talvik::plugins::graph
