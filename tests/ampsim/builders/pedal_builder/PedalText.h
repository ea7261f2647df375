#pragma once

#include "ampsim/builders/PedalCatalog.h"
#include "plugins/graph/GraphDocument.h"
#include "tests/ampsim/CircuitText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvik::ampsim::test
{

inline const juce::String pedalSchema { "talvik.pedal-circuit" };

// A pedal document written compactly (see `circuitJson`).
inline juce::String pedalJson (const std::vector<std::string>& nodes, std::vector<std::string> cables,
                               const juce::String& name = "Test pedal")
{
    return circuitJson (pedalSchema, name, nodes, std::move (cables));
}

// A document with an undo history over the pedal catalogue.
struct PedalDocument
{
    juce::UndoManager undo;
    plugins::graph::GraphDocument document { pedalSchema, pedal::catalog(), &undo };

    void load (const juce::String& json)
    {
        const auto loaded = document.loadJson (json);
        ASSERT_TRUE (loaded.has_value()) << loaded.error().message;
    }
};

} // namespace talvik::ampsim::test
