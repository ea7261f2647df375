#include "plugins/BoundedXml.h"

#include <gtest/gtest.h>

using namespace talvik::plugins;

TEST (BoundedXml, CountsElementNestingOnly)
{
    const struct
    {
        const char* xml;
        int depth;
    } cases[] = {
        { "<?xml version=\"1.0\"?><A/>", 1 },       { "<A><B/><B></B></A>", 2 },
        { "<A><B><C x=\"1\"/></B></A>", 3 },        { "<A x=\"/>\" y='>'><B/></A>", 2 }, // markup inside quoted values
        { "<A><!-- <B><C><D> --><B/></A>", 2 }, // comments
        { "<A><![CDATA[<B><C><D>]]></A>", 1 }, // character data
        { "<!DOCTYPE A><A>text &lt;B&gt;</A>", 1 }, { "", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (xmlNestingDepth (c.xml, 100), c.depth) << c.xml;
}

TEST (BoundedXml, RefusesDeepOrHugeTextBeforeParsing)
{
    const auto nested = [] (int depth)
    { return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth); };

    EXPECT_NE (parseBoundedXml (nested (maximumXmlDepth)), nullptr);
    EXPECT_EQ (parseBoundedXml (nested (maximumXmlDepth + 1)), nullptr);
    EXPECT_EQ (parseBoundedXml (juce::String::repeatedString ("<a>", 500000)), nullptr);
    EXPECT_EQ (parseBoundedXml ("<a x=\"" + juce::String::repeatedString ("x", maximumXmlBytes) + "\"/>"), nullptr);
    EXPECT_EQ (parseBoundedXml ("not xml"), nullptr);
}

TEST (BoundedXml, RefusesDocumentTypesAndEntitiesBeforeParsing)
{
    const char* refused[] = {
        // An entity that names itself: the parser expands it until the stack runs out.
        R"(<?xml version="1.0"?><!DOCTYPE P [<!ENTITY a "&xa;">]><PARAMETERS v="&a;"/>)",
        // Entities that grow tenfold per level.
        R"(<!DOCTYPE P [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
        R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><P v="&c;"/>)",
        "<!doctype P><P/>",
        "<P><!ENTITY a \"x\"></P>",
    };
    for (const auto* xml : refused)
    {
        EXPECT_TRUE (declaresDocumentType (xml)) << xml;
        EXPECT_EQ (parseBoundedXml (xml), nullptr) << xml;
    }

    const auto plain = parseBoundedXml (R"(<P v="&lt;!DOCTYPE &amp; &#65;"/>)");
    ASSERT_NE (plain, nullptr) << "escaped text and the predefined entities stay readable";
    EXPECT_EQ (plain->getStringAttribute ("v"), "<!DOCTYPE & A");
}

TEST (BoundedXml, RefusesInstructionsInsideTheDocument)
{
    // The parser never returns from an instruction inside an element (found by fuzzing).
    EXPECT_TRUE (hasInstructionBeyondDeclaration ("<P><?xml version=\"1.0\"?></P>"));
    EXPECT_TRUE (hasInstructionBeyondDeclaration ("<?xml version=\"1.0\"?><P/><?x?>"));
    EXPECT_TRUE (hasInstructionBeyondDeclaration ("<P/><?xml version=\"1.0\"?>"));
    EXPECT_EQ (parseBoundedXml ("<P><?xml version=\"1.0\"?></P>"), nullptr);

    EXPECT_FALSE (hasInstructionBeyondDeclaration ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<P/>"));
    EXPECT_FALSE (hasInstructionBeyondDeclaration ("  <?xml version=\"1.0\"?><P v=\"a?b\"/>"));
    EXPECT_NE (parseBoundedXml ("<?xml version=\"1.0\"?>\n<P/>"), nullptr);
}

TEST (BoundedXml, RefusesTextThatIsNotUtf8WithoutReadingPastIt)
{
    // A lead byte promising more bytes than the text holds: decoding it would step over the end.
    const char broken[] = { '<', 'P', '>', '\xf0' };
    const auto text = juce::String::fromUTF8 (broken, static_cast<int> (sizeof (broken)));
    EXPECT_GT (xmlNestingDepth (text, 10), 10);
    EXPECT_EQ (parseBoundedXml (text), nullptr);
}
