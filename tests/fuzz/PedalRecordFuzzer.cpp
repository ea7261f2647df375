// A circuit pedal record given to circuit-run as a file: read, each of its netlists picked with
// --netlist, built into the solver and run over a few input samples.
#include "tests/fuzz/FuzzSupport.h"
#include "tools/circuit-run/CircuitRunner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const talvik::fuzz::ScratchHome home;
    // Eight samples at 8 kHz: the run costs a solver build, not seconds of the test signal.
    static const auto input = []
    {
        const auto file = home.getFolder().getChildFile ("input.wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), 8000.0, 1, 16, {}, 0));
        const float samples[] { 0.0f, 0.2f, -0.4f, 0.1f, 0.3f, -0.2f, 0.0f, 0.05f };
        const float* channels[] { samples };
        if (writer == nullptr || ! writer->writeFromFloatArrays (channels, 1, 8))
            std::abort();
        return file.getFullPathName().toStdString();
    }();
    const auto record = home.getFolder().getChildFile ("record.json");
    talvik::fuzz::writeFile (record, data, size);

    static constexpr std::array parts { "main", "control", "send", "post", "mixer", "detector", "voice" };
    for (const auto* part : parts)
    {
        std::ostringstream out, err;
        talvik::tools::CircuitRunner::main (
            { record.getFullPathName().toStdString(), "--rate", "8000", "--netlist", part, "--in", input }, out, err);
    }
    return 0;
}
