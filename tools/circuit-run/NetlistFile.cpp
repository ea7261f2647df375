/*
 * Reads a netlist from a JSON file or text into a solver topology, keeping the parsed object
 * beside it. load does the file checks and hands the text to parse; both refuse oversized input,
 * and parse tests the nesting before the JSON parser runs. addGuitarInputIfMissing is a separate
 * step that the caller takes afterwards.
 */
#include "tools/circuit-run/NetlistFile.h"

#include "ampsim/pedals/CircuitPedal.h"
#include "plugins/BoundedJson.h"

#include <algorithm>

namespace talvik::tools
{

std::expected<NetlistFile, std::string> NetlistFile::load (const juce::File& file)
{
    if (! file.existsAsFile())
        return std::unexpected ("cannot open netlist: " + file.getFullPathName().toStdString());
    if (file.getSize() > maxBytes)
        return std::unexpected ("netlist file is larger than 8 MiB: " + file.getFullPathName().toStdString());

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return std::unexpected ("cannot read netlist: " + file.getFullPathName().toStdString());

    return parse (juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int)data.getSize()));
}

std::expected<NetlistFile, std::string> NetlistFile::parse (const juce::String& text)
{
    // Repeats the limit of load because parse can also be called directly with text.
    if (text.getNumBytesAsUTF8() > (size_t)maxBytes)
        return std::unexpected (std::string ("netlist is larger than 8 MiB"));
    if (! plugins::jsonNestsWithin (text, maxNesting))
        return std::unexpected (std::string ("netlist is nested too deeply"));

    juce::var json;
    const auto result = juce::JSON::parse (text, json);
    if (result.failed())
        return std::unexpected ("netlist is not JSON: " + result.getErrorMessage().toStdString());
    if (json.getDynamicObject() == nullptr) // JUCE counts arrays as objects too
        return std::unexpected (std::string ("netlist is not a JSON object"));

    NetlistFile netlist;
    netlist.json = json;
    const auto message = ampsim::parseTopology (json, netlist.topology);
    // parseTopology reports success as an empty message.
    if (message.isNotEmpty())
        return std::unexpected (message.toStdString());
    return netlist;
}

void NetlistFile::addGuitarInputIfMissing()
{
    using Kind = dsp::circuit::NonlinearCircuit::ElementKind;
    const auto& elements = topology.elements;
    if (std::any_of (elements.begin(), elements.end(), [] (const auto& e) { return e.kind == Kind::input; }))
        return;

    const auto& guitar = json["input"];
    int node = 1;
    // A missing or non-numeric key leaves node 1. Clamping comes before the conversion, since a
    // number such as 1e300 does not fit an int; it becomes 1000000 here.
    if (guitar.isInt() || guitar.isInt64() || guitar.isDouble())
        node = (int)std::clamp ((double)guitar, -1.0, 1.0e6);

    dsp::circuit::NonlinearCircuit::Element input;
    input.kind = Kind::input;
    input.a = node;
    topology.elements.push_back (input);
}

} // namespace talvik::tools
