#include "tools/pellaro-render/OfflineRenderer.h"

#include "ampsim/cab/AudioFileChunks.h"
#include "ampsim/cab/AudioFileFrame.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/OutputModule.h"
#include "ampsim/schematic/EngineeringValue.h"
#include "tools/pellaro-render/LoudnessMeter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <charconv>
#include <cmath>
#include <iomanip>
#include <limits>

namespace talvik::tools
{
namespace
{
const char* usage = "usage: pellaro-render IN.wav OUT.wav [--state FILE | --preset NAME] [--block N] [--rate HZ] "
                    "[--set param=value ...] [--edit MODULE:PART=VALUE ...] | --describe MODULE [...]";

std::optional<double> parseNumber (const std::string& text)
{
    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto [last, error] = std::from_chars (text.data(), end, value);
    if (text.empty() || error != std::errc() || last != end || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

// The saved state as the framework's binary wrapper; XML text is wrapped the same way so that
// the processor's own bounded reader checks it.
juce::MemoryBlock stateBytes (const juce::MemoryBlock& file)
{
    const auto* data = static_cast<const char*> (file.getData());
    if (file.getSize() > 0
        && juce::String::fromUTF8 (data, (int)std::min<size_t> (file.getSize(), 64)).trimStart().startsWith ("<"))
    {
        juce::MemoryOutputStream wrapped;
        wrapped.writeInt (0x21324356);
        wrapped.writeInt ((int)file.getSize() + 1);
        wrapped.write (file.getData(), file.getSize());
        wrapped.writeByte (0);
        return wrapped.getMemoryBlock();
    }
    return file;
}
// The state, preset, settings and part edits of the options, on a processor prepared at the
// rate (part edits need the power back end that plays to know which parts are shown).
std::expected<void, std::string> setUp (ampsim::AmpSimProcessor& processor, const OfflineRenderer::Options& options,
                                        double rate)
{
    auto& state = processor.getParameterState();

    if (options.stateFile != juce::File())
    {
        if (! options.stateFile.existsAsFile() || options.stateFile.getSize() > OfflineRenderer::maxStateBytes)
            return std::unexpected ("no saved state of a plausible size: "
                                    + options.stateFile.getFullPathName().toStdString());
        juce::MemoryBlock file;
        if (! options.stateFile.loadFileAsData (file))
            return std::unexpected ("could not read " + options.stateFile.getFullPathName().toStdString());
        // A state the processor accepts replaces the whole tree, marker included.
        const juce::Identifier marker ("pellaroRenderMarker");
        state.state.setProperty (marker, true, nullptr);
        const auto bytes = stateBytes (file);
        processor.setStateInformation (bytes.getData(), (int)bytes.getSize());
        if (state.state.hasProperty (marker))
            return std::unexpected ("not a saved Pellaro state: " + options.stateFile.getFullPathName().toStdString());
    }
    else if (options.preset.isNotEmpty())
    {
        auto& presets = processor.getPresetManager();
        int found = -1;
        for (size_t i = 0; i < presets.getPresets().size() && found < 0; ++i)
            if (presets.getPresets()[i].name == options.preset)
                found = (int)i;
        if (found < 0)
            return std::unexpected ("no preset named " + options.preset.toStdString());
        if (auto loaded = presets.load (found); ! loaded)
            return std::unexpected (loaded.error().message);
    }

    for (const auto& [id, value] : options.settings)
    {
        auto* parameter = state.getParameter (id);
        if (parameter == nullptr)
            return std::unexpected ("no parameter " + id.toStdString());
        const auto range = parameter->getNormalisableRange();
        if (value < range.start || value > range.end)
            return std::unexpected ("the value of " + id.toStdString() + " must lie between "
                                    + std::to_string (range.start) + " and " + std::to_string (range.end));
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    if (options.edits.empty())
        return {};
    processor.prepareToPlay (rate, options.blockSize);
    for (const auto& edit : options.edits)
    {
        auto* circuit = processor.getEditableCircuit (edit.module);
        if (circuit == nullptr)
            return std::unexpected ("no device with a circuit named " + edit.module.toStdString());
        if (auto result = circuit->setCircuitValue (edit.part, edit.value); ! result)
            return std::unexpected (edit.module.toStdString() + ":" + edit.part.toStdString() + ": "
                                    + result.error().message);
    }
    processor.storeCircuitEdits();
    return {};
}
} // namespace

std::expected<OfflineRenderer::Options, std::string> OfflineRenderer::parse (const std::vector<std::string>& arguments)
{
    Options options;
    std::vector<std::string> files;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        const auto value = [&]() -> std::expected<std::string, std::string>
        {
            if (i + 1 >= arguments.size())
                return std::unexpected (argument + " needs a value");
            return arguments[++i];
        };

        if (argument == "--state" || argument == "--preset" || argument == "--block" || argument == "--rate"
            || argument == "--set" || argument == "--edit" || argument == "--describe")
        {
            const auto text = value();
            if (! text)
                return std::unexpected (text.error());
            if (argument == "--state")
                options.stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (
                    juce::String::fromUTF8 (text->c_str()));
            else if (argument == "--preset")
                options.preset = juce::String::fromUTF8 (text->c_str());
            else if (argument == "--describe")
                options.describe = juce::String::fromUTF8 (text->c_str());
            else if (argument == "--edit")
            {
                const auto edit = juce::String::fromUTF8 (text->c_str());
                const auto module = edit.upToFirstOccurrenceOf (":", false, false);
                const auto part =
                    edit.fromFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf ("=", false, false);
                const auto number = ampsim::schematic::parseValue (edit.fromFirstOccurrenceOf ("=", false, false));
                if (! edit.containsChar (':') || ! edit.containsChar ('=') || module.isEmpty() || part.isEmpty()
                    || ! number)
                    return std::unexpected ("--edit takes MODULE:PART=VALUE with a value such as 4.7k: " + *text);
                options.edits.push_back ({ module, part, *number });
            }
            else if (argument == "--block")
            {
                const auto number = parseNumber (*text);
                if (! number || *number < 1 || *number > maxBlockSize || *number != std::floor (*number))
                    return std::unexpected ("--block takes a whole number from 1 to " + std::to_string (maxBlockSize));
                options.blockSize = (int)*number;
            }
            else if (argument == "--rate")
            {
                const auto number = parseNumber (*text);
                if (! number || *number < minRate || *number > maxRate)
                    return std::unexpected ("--rate takes a rate from 8000 to 384000 Hz");
                options.rate = *number;
            }
            else
            {
                const auto split = text->find ('=');
                const auto number = split == std::string::npos ? std::nullopt : parseNumber (text->substr (split + 1));
                // Parameters are single precision; a number beyond its range has no float to become.
                if (split == 0 || ! number || std::abs (*number) > double (std::numeric_limits<float>::max()))
                    return std::unexpected ("--set takes param=value with a number: " + *text);
                options.settings.emplace_back (juce::String::fromUTF8 (text->substr (0, split).c_str()),
                                               (float)*number);
            }
        }
        else if (argument.starts_with ("--"))
            return std::unexpected ("unknown option " + argument);
        else
            files.push_back (argument);
    }

    if (options.describe.isNotEmpty() && files.empty())
        return options;
    if (files.size() != 2)
        return std::unexpected (usage);
    if (options.stateFile != juce::File() && options.preset.isNotEmpty())
        return std::unexpected ("give either --state or --preset, not both");
    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (files[0].c_str()));
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (files[1].c_str()));
    if (options.input == options.output)
        return std::unexpected ("the output would overwrite the input");
    return options;
}

std::expected<OfflineRenderer::Result, std::string> OfflineRenderer::render (const Options& options)
{
    juce::WavAudioFormat wav;
    if (! options.input.existsAsFile())
        return std::unexpected ("no such file: " + options.input.getFullPathName().toStdString());
    auto input = options.input.createInputStream();
    // Chunks claiming more than the file holds would have the reader allocate or loop for that.
    std::unique_ptr<juce::AudioFormatReader> reader (input != nullptr && ampsim::AudioFileChunks::bounded (*input)
                                                         ? wav.createReaderFor (input.release(), true)
                                                         : nullptr);
    if (reader == nullptr)
        return std::unexpected ("not a readable WAV file: " + options.input.getFullPathName().toStdString());
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return std::unexpected ("the input must be mono or stereo");
    // A frame wider than the reader takes never finishes reading; other sample widths are not read.
    if (! ampsim::AudioFileFrame::fits (*reader))
        return std::unexpected ("the input has a sample format that cannot be read");
    if (reader->lengthInSamples > maxInputSamples)
        return std::unexpected ("the input is longer than an hour at 96 kHz");
    const double rate = options.rate > 0.0 ? options.rate : reader->sampleRate;
    if (rate < minRate || rate > maxRate)
        return std::unexpected ("the input's sample rate is outside 8000 to 384000 Hz");

    ampsim::AmpSimProcessor processor;
    processor.setNonRealtime (true);
    if (auto ready = setUp (processor, options, rate); ! ready)
        return std::unexpected (ready.error());
    processor.prepareToPlay (rate, options.blockSize);
    processor.timerCallback();

    // Written block by block, so an hour of input needs no hour of memory.
    options.output.deleteFile();
    auto stream = options.output.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0) : nullptr);
    if (writer == nullptr)
        return std::unexpected ("Could not write " + options.output.getFullPathName().toStdString());
    stream.release(); // the writer owns it now

    Result result;
    result.latencySamples = processor.getLatencySamples();
    const auto total = reader->lengthInSamples;
    juce::AudioBuffer<float> block (2, options.blockSize);
    juce::MidiBuffer midi;
    const auto tickEvery = std::max<juce::int64> (1, (juce::int64)(rate * 0.1));
    juce::int64 sinceTick = 0;
    juce::int64 ticks = 0;
    LoudnessMeter meter (rate);
    const auto* output = processor.getOutput();

    for (juce::int64 position = 0; position < total; position += options.blockSize)
    {
        const auto count = (int)std::min<juce::int64> (options.blockSize, total - position);
        block.setSize (2, count, false, false, true);
        reader->read (&block, 0, count, position, true, true);
        if (reader->numChannels == 1)
            block.copyFrom (1, 0, block, 0, 0, count);

        const auto start = juce::Time::getHighResolutionTicks();
        processor.processBlock (block, midi);
        ticks += juce::Time::getHighResolutionTicks() - start;
        if (output != nullptr)
            result.limiterReductionDb = std::max (result.limiterReductionDb, -(double)output->getGainReductionDb());
        meter.add (block.getReadPointer (0), block.getReadPointer (1), count);

        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < count; ++s)
            {
                const float x = block.getSample (c, s);
                if (! std::isfinite (x))
                    ++result.nonFinite;
                else if (std::abs (x) > 1.0f)
                    ++result.clipped;
            }
        if (! writer->writeFromAudioSampleBuffer (block, 0, count))
            return std::unexpected ("Could not write " + options.output.getFullPathName().toStdString());

        // The host's message thread keeps ticking while audio runs.
        sinceTick += count;
        if (sinceTick >= tickEvery)
        {
            sinceTick = 0;
            processor.timerCallback();
        }
    }
    processor.releaseResources();
    if (! writer->flush())
        return std::unexpected ("Could not write " + options.output.getFullPathName().toStdString());

    result.samples = total;
    result.loudnessLufs = meter.integratedLufs();
    result.peakDb = meter.samplePeakDb();
    const double seconds = juce::Time::highResolutionTicksToSeconds (ticks);
    result.realtimeFactor = total > 0 ? seconds / ((double)total / rate) : 0.0;
    return result;
}

std::expected<std::string, std::string> OfflineRenderer::describe (const Options& options)
{
    using ampsim::schematic::formatValue;
    ampsim::AmpSimProcessor processor;
    const double rate = options.rate > 0.0 ? options.rate : 48000.0;
    if (auto ready = setUp (processor, options, rate); ! ready)
        return std::unexpected (ready.error());
    auto* circuit = processor.getEditableCircuit (options.describe);
    if (circuit == nullptr)
        return std::unexpected ("no device with a circuit named " + options.describe.toStdString());
    processor.prepareToPlay (rate, options.blockSize);
    const auto d = circuit->describeCircuit();

    auto shown = [] (const ampsim::schematic::Component& part, double value)
    {
        const int index = juce::roundToInt (value);
        return part.isChoice() ? (index >= 0 && index < part.choices.size() ? part.choices[index] : juce::String ("?"))
                               : formatValue (value, part.unit);
    };
    juce::String text = d.title + " - " + d.subtitle + "\n";
    for (const auto& section : d.sections)
    {
        text << "[" << section.id << "] " << section.title;
        if (section.subtitle.isNotEmpty())
            text << " (" << section.subtitle << ")";
        text << "\n";
        for (const int i : section.components)
        {
            const auto& part = d.components[static_cast<std::size_t> (i)];
            text << "  " << part.id << "  " << part.designator << "  " << part.name << ": " << shown (part, part.value)
                 << " (stock " << shown (part, part.stockValue) << "), ";
            if (part.isChoice())
                text << "choices " << part.choices.joinIntoString (" | ");
            else
                text << "range " << formatValue (part.minimum, part.unit) << " to "
                     << formatValue (part.maximum, part.unit);
            text << (part.editable ? ", editable" : ", fixed") << (part.edited ? ", edited" : "");
            if (part.note.isNotEmpty())
                text << "; " << part.note;
            text << "\n";
        }
    }
    return text.toStdString();
}

int OfflineRenderer::main (const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    const auto options = parse (arguments);
    if (! options)
    {
        err << "pellaro-render: " << options.error() << "\n";
        return 2;
    }
    if (options->describe.isNotEmpty())
    {
        const auto text = describe (*options);
        if (! text)
        {
            err << "pellaro-render: " << text.error() << "\n";
            return 2;
        }
        out << *text;
        return 0;
    }
    const auto result = render (*options);
    if (! result)
    {
        err << "pellaro-render: " << result.error() << "\n";
        return result.error().starts_with ("Could not write") ? 1 : 2;
    }
    out << std::setprecision (4);
    out << "rendered " << result->samples << " samples\n";
    out << "real-time factor " << result->realtimeFactor << " (processing time over audio time)\n";
    out << "latency " << result->latencySamples << " samples\n";
    out << "non-finite samples " << result->nonFinite << "\n";
    out << "clipped samples " << result->clipped << "\n";
    out << std::fixed << std::setprecision (2);
    out << "integrated loudness " << result->loudnessLufs << " LUFS\n";
    out << "peak " << result->peakDb << " dBFS\n";
    out << "largest limiter reduction " << result->limiterReductionDb << " dB\n";
    return 0;
}

} // namespace talvik::tools
