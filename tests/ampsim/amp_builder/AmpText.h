/*
 * Builds amp documents for tests from short text. ampJson turns node and cable strings into JSON,
 * AmpDocument loads such JSON into a graph document with its own undo manager, and typesOf reduces
 * a node list to its type names for comparison. ampJson joins strings without validating them, so
 * a malformed spec passes straight into the JSON.
 */
#pragma once

#include "ampsim/AmpCatalog.h"
#include "plugins/graph/GraphDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvik::ampsim::test
{

// An amp document written compactly: nodes "type" or "type:id=value,id=value" get the ids
// n1, n2, ... in order; cables "1>2" run from out to in; with no cables given the nodes form
// one chain in their order.
inline juce::String ampJson (const std::vector<std::string>& nodes, std::vector<std::string> cables = { "chain" },
                             const juce::String& name = "Test amp")
{
    // The word "chain" stands for the default: three nodes give "1>2" and "2>3". An explicitly
    // empty list skips this and yields a document without edges.
    if (cables.size() == 1 && cables[0] == "chain")
    {
        cables.clear();
        for (size_t i = 1; i < nodes.size(); ++i)
            cables.push_back (std::to_string (i) + ">" + std::to_string (i + 1));
    }
    std::string text ("{\"schema\": \"talvik.amp-circuit\", \"name\": \"" + name.toStdString() + "\", \"nodes\": [");
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const juce::String spec (nodes[i]);
        text += (i > 0 ? "," : "") + std::string ("{\"id\": \"n") + std::to_string (i + 1) + "\", \"type\": \""
            + spec.upToFirstOccurrenceOf (":", false, false).toStdString() + "\"";
        if (spec.contains (":"))
        {
            juce::StringArray pairs;
            // Values are pasted unquoted: "a=0.5,b=true" becomes "a": 0.5, "b": true. A text value
            // must bring its own quotes and may not contain a comma.
            for (const auto& pair :
                 juce::StringArray::fromTokens (spec.fromFirstOccurrenceOf (":", false, false), ",", ""))
                pairs.add ("\"" + pair.upToFirstOccurrenceOf ("=", false, false)
                           + "\": " + pair.fromFirstOccurrenceOf ("=", false, false));
            text += ", \"parameters\": {" + pairs.joinIntoString (", ").toStdString() + "}";
        }
        text += "}";
    }
    text += "], \"edges\": [";
    for (size_t i = 0; i < cables.size(); ++i)
    {
        const juce::String spec (cables[i]);
        text += (i > 0 ? "," : "") + std::string ("{\"from\": \"n")
            + spec.upToFirstOccurrenceOf (">", false, false).toStdString() + "\", \"fromPort\": \"out\", \"to\": \"n"
            + spec.fromFirstOccurrenceOf (">", false, false).toStdString() + "\", \"toPort\": \"in\"}";
    }
    return juce::String::fromUTF8 ((text + "]}").c_str());
}

struct AmpDocument
{
    // Declared before the document, which is given its address, so it is constructed first and
    // destroyed last.
    juce::UndoManager undo;
    plugins::graph::GraphDocument document { "talvik.amp-circuit", circuit::catalog(), &undo };

    explicit AmpDocument (const juce::String& json = {})
    {
        if (json.isNotEmpty())
        {
            const auto loaded = document.loadJson (json);
            // EXPECT because ASSERT returns from the function, which a constructor does not allow;
            // the error is read only on failure.
            EXPECT_TRUE (loaded.has_value()) << loaded.error().message;
        }
    }
};

inline juce::StringArray typesOf (const std::vector<plugins::graph::NodeInfo>& nodes)
{
    juce::StringArray types;
    for (const auto& node : nodes)
        types.add (node.type);
    return types;
}

} // namespace talvik::ampsim::test
