/*
 * Builds the JSON text of a circuit by joining strings: the cables are settled first, then the
 * nodes and the edges are written out. Nothing is escaped or checked, so schema, name and types
 * must not contain quotes, and cables must name nodes that exist.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace talvik::ampsim::test
{

// A builder circuit written compactly: nodes "type" or "type:id=value,id=value" get the ids
// n1, n2, ... in order; cables "1>2" run from out to in; with "chain" the nodes form one chain in
// their order.
inline juce::String circuitJson (const juce::String& schema, const juce::String& name,
                                 const std::vector<std::string>& nodes, std::vector<std::string> cables)
{
    if (cables.size() == 1 && cables[0] == "chain")
    {
        // Three nodes give "1>2" and "2>3"; a single node gives no cable. The list is the
        // function's own copy, so the caller's stays as it was.
        cables.clear();
        for (size_t i = 1; i < nodes.size(); ++i)
            cables.push_back (std::to_string (i) + ">" + std::to_string (i + 1));
    }
    std::string text ("{\"schema\": \"" + schema.toStdString() + "\", \"name\": \"" + name.toStdString()
                      + "\", \"nodes\": [");
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const juce::String spec (nodes[i]);
        text += (i > 0 ? "," : "") + std::string ("{\"id\": \"n") + std::to_string (i + 1) + "\", \"type\": \""
            + spec.upToFirstOccurrenceOf (":", false, false).toStdString() + "\"";
        if (spec.contains (":"))
        {
            // For "gain:level=0.5,mode=2" this yields "level": 0.5 and "mode": 2. The values go in
            // without quotes, so each must be a JSON literal such as a number, and none may
            // contain a comma.
            juce::StringArray pairs;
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
        // "1>2" becomes an edge from n1 to n2.
        const juce::String spec (cables[i]);
        text += (i > 0 ? "," : "") + std::string ("{\"from\": \"n")
            + spec.upToFirstOccurrenceOf (">", false, false).toStdString() + "\", \"fromPort\": \"out\", \"to\": \"n"
            + spec.fromFirstOccurrenceOf (">", false, false).toStdString() + "\", \"toPort\": \"in\"}";
    }
    return juce::String::fromUTF8 ((text + "]}").c_str());
}

} // namespace talvik::ampsim::test
