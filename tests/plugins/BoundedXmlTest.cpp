#include "plugins/BoundedXml.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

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

namespace
{
// Every character our writer escapes, and some it writes as they are.
juce::String awkwardText()
{
    return juce::String::fromUTF8 ("{\"name\": \"Tom's <Amp> & \\\"Co\\\"\",\n\t\"ohm\": \"\xce\xa9\", \"\xc3\xbc\": "
                                   "\"\xf0\x9f\x98\x80\", \"cr\": \"\r\", \"bell\": \"\x07\"}");
}

// The processor time of this thread: unlike the time on the clock, it does not grow with the
// load of a busy machine.
double millisecondsFor (const std::function<void()>& work)
{
    const auto now = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return 1.0e3 * static_cast<double> (t.tv_sec) + 1.0e-6 * static_cast<double> (t.tv_nsec);
    };
    const auto start = now();
    work();
    return now() - start;
}
} // namespace

TEST (BoundedXml, ReadsBackEveryValueOurWriterEscapes)
{
    juce::XmlElement root ("PARAMETERS");
    root.setAttribute ("routing", awkwardText());
    root.setAttribute ("plain", "no entity at all");
    root.setAttribute ("empty", "");
    auto* child = root.createNewChildElement ("PARAM");
    child->setAttribute ("id", "amp.gain");
    child->setAttribute ("value", awkwardText() + awkwardText());
    child->addTextElement ("text & more");
    root.createNewChildElement ("PARAM")->setAttribute ("id", "\"quoted\"");

    for (const auto& text : { root.toString(), root.toString (juce::XmlElement::TextFormat().singleLine()) })
    {
        const auto parsed = parseBoundedXml (text);
        ASSERT_NE (parsed, nullptr) << text;
        EXPECT_TRUE (parsed->isEquivalentTo (&root, false)) << parsed->toString();
        EXPECT_EQ (parsed->getStringAttribute ("routing"), awkwardText());
    }

    // Single quotes, entity names in any letter case and hexadecimal references, as the
    // framework's parser reads them.
    const auto mixed = parseBoundedXml (R"(<P a='x &QUOT;y&Quot; &#x3A9;&#X41;' b="&apos;'&amp;"/>)");
    ASSERT_NE (mixed, nullptr);
    EXPECT_EQ (mixed->getStringAttribute ("a"),
               juce::String::fromUTF8 ("x \"y\" \xce\xa9"
                                       "A"));
    EXPECT_EQ (mixed->getStringAttribute ("b"), "''&");
}

TEST (BoundedXml, RefusesEscapesOurWriterNeverMakes)
{
    for (const auto* xml :
         { R"(<P v="&nbsp;"/>)", R"(<P v="&amp"/>)", R"(<P v="a & b"/>)", R"(<P v="&#0;"/>)", R"(<P v="&#xD800;"/>)",
           R"(<P v="&#x110000;"/>)", R"(<P v="&#;"/>)", R"(<P v="&#12a;"/>)", R"(<P v="&#1234567890123;"/>)" })
        EXPECT_EQ (parseBoundedXml (xml), nullptr) << xml;
}

// The framework's parser copies an attribute value whole for each entity in it; the load must
// stay linear in the text whatever it holds. Today's largest legal states (a custom amp) are a few
// MB; 16 MiB is the most accepted. The bound is generous (16 MiB take about 0.25 s): quadratic
// parsing took minutes at these sizes.
TEST (BoundedXml, LoadsOrRefusesTheLargestTextsInLinearTime)
{
    const struct
    {
        const char* name;
        const char* unit; // one repeat of the attribute's escaped content
        bool loads;
    } densities[] = {
        { "no entity", "abcdef", true },
        { "one quote in 40 bytes", "{&quot;a&quot;:1,&quot;b&quot;:[0.5]}   ", true },
        { "only quotes", "&quot;", true },
        { "only character references", "&#937;", true },
        { "unknown entities", "&bogus;", false },
    };
    for (const int megabytes : { 1, 4, 16 })
        for (const auto& density : densities)
        {
            SCOPED_TRACE (juce::String (megabytes) + " MiB, " + density.name);
            const auto head = juce::String ("<PARAMETERS circuitEdits=\"");
            const auto tail = juce::String ("\"><PARAM id=\"amp.gain\" value=\"5.0\"/></PARAMETERS>");
            const auto unit = juce::String (density.unit);
            const int room = megabytes * 1024 * 1024 - head.length() - tail.length();
            const auto text = head + juce::String::repeatedString (unit, room / unit.length()) + tail;
            ASSERT_LE (text.getNumBytesAsUTF8(), (size_t)maximumXmlBytes);

            std::unique_ptr<juce::XmlElement> parsed;
            EXPECT_LT (millisecondsFor ([&] { parsed = parseBoundedXml (text); }), 2000.0);
            EXPECT_EQ (parsed != nullptr, density.loads);
            if (parsed != nullptr)
            {
                EXPECT_EQ (parsed->getChildByName ("PARAM")->getStringAttribute ("value"), "5.0");
                EXPECT_GT (parsed->getStringAttribute ("circuitEdits").length(), 0);
            }
        }
}

// Shapes that cost the framework's parser or our restoring more than length: every element and
// attribute name distinct (the parser pools names in one sorted array), and elements of many
// attributes each holding an entity. Our states use a few dozen names and attributes.
TEST (BoundedXml, RefusesTextsWhoseNamesOrAttributesWouldCostMoreThanLength)
{
    // Built in std::string: appending to the framework's String costs its whole length each time.
    std::string distinct ("<P");
    for (int i = 0; i < 200000; ++i)
        distinct += " n" + std::to_string (i) + "=\"1\"";
    distinct += "/>";
    std::string crowded ("<P>");
    for (int e = 0; e < 1000; ++e)
    {
        crowded += "<E";
        for (int i = 0; i < 1000; ++i)
            crowded += " a" + std::to_string (i) + "=\"&amp;\"";
        crowded += "/>";
    }
    crowded += "</P>";

    for (const auto& raw : { distinct, crowded })
    {
        const auto text = juce::String::fromUTF8 (raw.data(), static_cast<int> (raw.size()));
        ASSERT_LE (text.getNumBytesAsUTF8(), (size_t)maximumXmlBytes);
        std::unique_ptr<juce::XmlElement> parsed;
        EXPECT_LT (millisecondsFor ([&] { parsed = parseBoundedXml (text); }), 2000.0);
        EXPECT_EQ (parsed, nullptr);
    }

    juce::String wide ("<P");
    for (int i = 0; i < 100; ++i)
        wide += " n" + juce::String (i) + "=\"&quot;" + juce::String (i) + "&quot;\"";
    wide += "/>";
    const auto parsed = parseBoundedXml (wide);
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getStringAttribute ("n99"), "\"99\"");
}
