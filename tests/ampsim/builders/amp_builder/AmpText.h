/*
 * Helpers that turn a short list of node types into a loaded amp document and read the types back.
 * Tests hand the text from `ampJson` to `AmpDocument`, then work on its `document` member.
 */
#pragma once

#include "ampsim/builders/AmpCatalog.h"
#include "plugins/graph/GraphDocument.h"
#include "tests/ampsim/CircuitText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvik::ampsim::test
{

// An amp document written compactly (see `circuitJson`); with no cables given the nodes form one chain.
inline juce::String ampJson (const std::vector<std::string>& nodes, std::vector<std::string> cables = { "chain" },
                             const juce::String& name = "Test amp")
{
    return circuitJson ("talvik.amp-circuit", name, nodes, std::move (cables));
}

struct AmpDocument
{
    // Declared before the document, which holds its address, so it is built first and destroyed
    // last.
    juce::UndoManager undo;
    plugins::graph::GraphDocument document { "talvik.amp-circuit", circuit::catalog(), &undo };

    explicit AmpDocument (const juce::String& json = {})
    {
        if (json.isNotEmpty())
        {
            // A failed load is recorded without stopping the test, since a constructor cannot use
            // the fatal ASSERT macros.
            const auto loaded = document.loadJson (json);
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
