// Loading a large state on the message thread: the XML of a saved state whose "circuitEdits"
// (JSON in an attribute, every quote written &quot;) is 1, 4 or 16 MiB long, read by
// parseBoundedXml, and the whole state restored by the processor. The text is JSON-like (a quote
// in every 8 bytes, as in our edits and circuits) or nothing but quotes. Target: a 16 MiB state of
// any content loaded or refused within 1 s on one core.
#include "ampsim/rig/AmpSimProcessor.h"
#include "plugins/BoundedXml.h"

#include <benchmark/benchmark.h>

namespace
{
using talvik::ampsim::AmpSimProcessor;

// The processor's default state with an attribute of `bytes` escaped text.
juce::String stateText (AmpSimProcessor& processor, int bytes, const char* unit)
{
    auto xml = processor.getParameterState().copyState().createXml();
    const auto head = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto open = head.indexOf (" ");
    const auto piece = juce::String (unit);
    const auto attribute = " circuitEdits=\"" + juce::String::repeatedString (piece, bytes / piece.length()) + "\"";
    return head.substring (0, open) + attribute + head.substring (open);
}

void parse (benchmark::State& state, const char* unit)
{
    juce::ScopedJuceInitialiser_GUI gui;
    AmpSimProcessor processor;
    const auto text = stateText (processor, static_cast<int> (state.range (0)) << 20, unit);
    for (auto _ : state)
    {
        auto xml = talvik::plugins::parseBoundedXml (text);
        if (xml == nullptr)
            state.SkipWithError ("not read");
        benchmark::DoNotOptimize (xml.get());
    }
    state.counters["MiB"] = text.getNumBytesAsUTF8() / 1048576.0;
}

void restore (benchmark::State& state, const char* unit)
{
    juce::ScopedJuceInitialiser_GUI gui;
    AmpSimProcessor processor;
    const auto text = stateText (processor, static_cast<int> (state.range (0)) << 20, unit);
    // The framework's binary wrapper: magic number, byte count, UTF-8 text.
    juce::MemoryBlock data;
    {
        juce::MemoryOutputStream out (data, false);
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (text.getNumBytesAsUTF8() + 1));
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    }
    for (auto _ : state)
        processor.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
}

constexpr const char* jsonLike = "&quot;a&quot;:1,";
constexpr const char* quotesOnly = "&quot;";

BENCHMARK_CAPTURE (parse, jsonLike, jsonLike)->Arg (1)->Arg (4)->Arg (15)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (parse, quotesOnly, quotesOnly)->Arg (1)->Arg (4)->Arg (15)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restore, jsonLike, jsonLike)->Arg (1)->Arg (4)->Arg (15)->Unit (benchmark::kMillisecond);
} // namespace
