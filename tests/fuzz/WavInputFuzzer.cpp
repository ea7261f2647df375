// The WAV input of the command-line tools. circuit-run is run whole on the file when the file
// claims few samples (its solver would take seconds over millions of claimed ones); every file
// is also read the way pellaro-render reads it: in host-sized blocks, from the start and at the
// end the header claims, mono copied to both channels.
#include "ampsim/cab/AudioFileChunks.h"
#include "ampsim/cab/AudioFileFrame.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/circuit-run/CircuitRunner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>

namespace
{
// A resistive divider: the cheapest netlist the solver accepts, so the run costs little.
constexpr const char* divider = R"({"nodes": 3, "output": 2, "elements": [
    {"kind": "input", "a": 1, "b": 0}, {"kind": "R", "a": 1, "b": 2, "value": 1000},
    {"kind": "R", "a": 2, "b": 0, "value": 1000}]})";

// Enough for every header shape and a few blocks of samples, well under the one-second budget.
constexpr juce::int64 mostSamplesRun = 4096;
constexpr int blockSize = 512;

void readAsRenderer (const std::uint8_t* data, std::size_t size)
{
    juce::WavAudioFormat wav;
    auto input = std::make_unique<juce::MemoryInputStream> (data, size, false);
    if (! talvik::ampsim::AudioFileChunks::bounded (*input))
        return;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (input.release(), true));
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 2
        || ! talvik::ampsim::AudioFileFrame::fits (*reader) || reader->lengthInSamples <= 0)
        return;

    juce::AudioBuffer<float> block (2, blockSize);
    const auto total = reader->lengthInSamples;
    for (const auto start : { juce::int64 { 0 }, std::max<juce::int64> (0, total - 2 * blockSize) })
        for (auto position = start; position < std::min (total, start + 2 * blockSize); position += blockSize)
        {
            const auto count = static_cast<int> (std::min<juce::int64> (blockSize, total - position));
            block.setSize (2, count, false, false, true);
            reader->read (&block, 0, count, position, true, true);
            if (reader->numChannels == 1)
                block.copyFrom (1, 0, block, 0, 0, count);
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const talvik::fuzz::ScratchHome home;
    static const auto netlist = []
    {
        const auto file = home.getFolder().getChildFile ("divider.json");
        file.replaceWithText (divider);
        return file.getFullPathName().toStdString();
    }();
    const auto input = home.getFolder().getChildFile ("input.wav");
    talvik::fuzz::writeFile (input, data, size);

    readAsRenderer (data, size);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> claim (
        wav.createReaderFor (new juce::MemoryInputStream (data, size, false), true));
    if (claim != nullptr && claim->lengthInSamples > mostSamplesRun)
        return 0;

    std::ostringstream out, err;
    talvik::tools::CircuitRunner::main ({ netlist, "--rate", "8000", "--in", input.getFullPathName().toStdString() },
                                        out, err);
    return 0;
}
