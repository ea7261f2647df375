#pragma once

#include "plugins/graph/GraphDocument.h"

namespace talvik::plugins::graph::test
{

// A small catalogue with every shape the document cares about: a source, a sink, a limited
// type, two inputs, two outputs and two effect types sharing one parameter.
inline NodeCatalog makeTestCatalog()
{
    const PortSpec in { "in", "In", true };
    const PortSpec out { "out", "Out", false };
    const auto parameter = [] (const char* id, double minimum, double maximum, double defaultValue)
    {
        ParameterSpec spec;
        spec.id = id;
        spec.name = id;
        spec.minimum = minimum;
        spec.maximum = maximum;
        spec.defaultValue = defaultValue;
        return spec;
    };
    const auto gain = parameter ("gain", -20.0, 20.0, 0.0);
    const auto rate = parameter ("rate", 0.1, 10.0, 1.0);
    const auto depth = parameter ("depth", 0.0, 1.0, 0.5);

    NodeCatalog catalog;
    catalog.add ({ "input", "Input", "Routing", "", "", { out }, {}, 1 });
    catalog.add ({ "boost", "Boost", "Effects", "", "", { in, out }, { gain }, -1 });
    catalog.add ({ "chorus", "Chorus", "Effects", "", "", { in, out }, { rate, gain, depth }, 2 });
    catalog.add ({ "mix", "Mixer", "Routing", "", "", { { "a", "A", true }, { "b", "B", true }, out }, {}, 3 });
    catalog.add ({ "split", "Split", "Routing", "", "", { in, { "a", "A", false }, { "b", "B", false } }, {}, 4 });
    catalog.add ({ "output", "Output", "Routing", "", "", { in }, {}, 1 });
    return catalog;
}

} // namespace talvik::plugins::graph::test
