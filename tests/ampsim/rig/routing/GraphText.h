#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace talvik::ampsim::test
{

// A routing graph written compactly, as JSON text: nodes are types with an optional "@instance"
// and get the ids n1, n2, ... in order; cables are "1>2" (out to in) or with ports, "2.b>5.in".
inline juce::String graphJson (const std::vector<std::string>& nodes, const std::vector<std::string>& cables)
{
    juce::String text ("{\"schema\": \"pellaro-routing\", \"nodes\": [");
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const juce::String spec (nodes[i]);
        const auto type = spec.upToFirstOccurrenceOf ("@", false, false);
        text << (i > 0 ? "," : "") << "{\"id\": \"n" << int (i + 1) << "\", \"type\": \"" << type << "\"";
        if (spec.contains ("@"))
            text << ", \"parameters\": {\"instance\": " << spec.fromFirstOccurrenceOf ("@", false, false) << "}";
        text << "}";
    }
    text << "], \"edges\": [";
    for (size_t i = 0; i < cables.size(); ++i)
    {
        const juce::String spec (cables[i]);
        const auto from = spec.upToFirstOccurrenceOf (">", false, false);
        const auto to = spec.fromFirstOccurrenceOf (">", false, false);
        const auto node = [] (const juce::String& end) { return "n" + end.upToFirstOccurrenceOf (".", false, false); };
        const auto port = [] (const juce::String& end, const char* fallback)
        { return end.contains (".") ? end.fromFirstOccurrenceOf (".", false, false) : juce::String (fallback); };
        text << (i > 0 ? "," : "") << "{\"from\": \"" << node (from) << "\", \"fromPort\": \"" << port (from, "out")
             << "\", \"to\": \"" << node (to) << "\", \"toPort\": \"" << port (to, "in") << "\"}";
    }
    return text + "]}";
}

} // namespace talvik::ampsim::test
