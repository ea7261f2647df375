#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <juce_core/juce_core.h>

#include <expected>
#include <string>

namespace talvik::tools
{

/** A netlist read from a JSON file, as the circuit runner and its tests use it. */
struct NetlistFile
{
    dsp::circuit::NonlinearCircuit::Topology topology;
    juce::var json; // the whole object, for keys the reader skips (a fixture's "reference")

    /** Outside files are bounded before the recursive JSON parser sees them. */
    static constexpr juce::int64 maxBytes = 8 * 1024 * 1024;
    static constexpr int maxNesting = 32;

    [[nodiscard]] static std::expected<NetlistFile, std::string> load (const juce::File& file);
    [[nodiscard]] static std::expected<NetlistFile, std::string> parse (const juce::String& text);

    /** The guitar node ("input", default 1) gets an input source when the netlist has none of its own. */
    void addGuitarInputIfMissing();
};

} // namespace talvik::tools
