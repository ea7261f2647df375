/*
 * Plays a WAV file through the amp simulation offline and writes the result as a stereo WAV, or
 * prints the parts of one device's circuit. main settles the language first, then parse turns the
 * remaining arguments into Options, which go to describe when a module was named there and
 * otherwise to render. Both build their own AmpSimProcessor and bring it to the wanted state
 * through setUp before they use it. Refusals travel up as std::expected texts, and main prints
 * them and picks the exit status.
 */
#include "tools/pellaro-render/OfflineRenderer.h"

#include "PellaroTranslations.h"
#include "ampsim/cab/AudioFileChunks.h"
#include "ampsim/cab/AudioFileFrame.h"
#include "ampsim/module/DialParameter.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/OutputModule.h"
#include "ampsim/schematic/EngineeringValue.h"
#include "plugins/i18n/Format.h"
#include "plugins/i18n/Translator.h"
#include "products/SharedLanguage.h"
#include "tools/pellaro-render/LoudnessMeter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <limits>

namespace talvik::tools
{
namespace
{
// The whole text is also the key for its translation, so a change here needs the same change in
// the tables, or the usage appears in English.
const char* usage = "usage: pellaro-render IN.wav OUT.wav [--state FILE | --preset NAME] [--block N] [--rate HZ] "
                    "[--quality eco|standard|high|render] [--set param=value ...] [--edit MODULE:PART=VALUE ...] | "
                    "--describe MODULE [...]";

// A text in the language the program shows; the English text is its key in the tables.
std::string say (const char* text, std::initializer_list<plugins::i18n::Placeholder> values = {})
{
    return plugins::i18n::format (juce::translate (text), values).toStdString();
}

juce::String path (const juce::File& file) { return file.getFullPathName(); }

// A failed write ends with the file's name; main tells it from the input's refusals by its start.
std::string couldNotWrite (const juce::File& file)
{
    return say ("Could not write {file}", { { "file", path (file) } });
}

// Read by main before everything else, so that every text below is already in that language.
const char* languageUsage = " [--lang de|en]";

std::optional<double> parseNumber (const std::string& text)
{
    double value = 0.0;
    const auto* end = text.data() + text.size();
    // from_chars ignores the locale and takes neither leading spaces nor a plus sign. Comparing
    // last with end refuses trailing text such as "48000Hz", and isfinite refuses "inf" and "nan",
    // which from_chars accepts. "1e3" is a valid way to write 1000.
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
        // The length counts the closing zero byte, so a file of 100 bytes announces 101 and
        // becomes a block of 4 + 4 + 101 = 109 bytes.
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
    // The order decides which value wins: a state replaces the whole parameter tree and would wipe
    // out settings made before it, so the --set values follow it and the part edits come last. A
    // refusal can leave the processor half set up, so the callers give it up.
    auto& state = processor.getParameterState();

    if (options.stateFile != juce::File())
    {
        // The size is checked before loading, so a wrong path to a huge file is refused without
        // reading it into memory.
        if (! options.stateFile.existsAsFile() || options.stateFile.getSize() > OfflineRenderer::maxStateBytes)
            return std::unexpected (
                say ("no saved state of a plausible size: {file}", { { "file", path (options.stateFile) } }));
        juce::MemoryBlock file;
        if (! options.stateFile.loadFileAsData (file))
            return std::unexpected (say ("could not read {file}", { { "file", path (options.stateFile) } }));
        // A state the processor accepts replaces the whole tree, marker included.
        const juce::Identifier marker ("pellaroRenderMarker");
        state.state.setProperty (marker, true, nullptr);
        const auto bytes = stateBytes (file);
        // setStateInformation returns nothing, so the marker shows the outcome: if it is still
        // there, the old tree was kept and the bytes were refused.
        processor.setStateInformation (bytes.getData(), (int)bytes.getSize());
        if (state.state.hasProperty (marker))
            return std::unexpected (
                say ("not a saved Pellaro state: {file}", { { "file", path (options.stateFile) } }));
    }
    else if (options.preset.isNotEmpty())
    {
        auto& presets = processor.getPresetManager();
        int found = -1;
        for (size_t i = 0; i < presets.getPresets().size() && found < 0; ++i)
            if (presets.getPresets()[i].name == options.preset)
                found = (int)i;
        if (found < 0)
            return std::unexpected (say ("no preset named {name}", { { "name", options.preset } }));
        if (auto loaded = presets.load (found); ! loaded)
            return std::unexpected (loaded.error().message);
    }

    for (const auto& [id, value] : options.settings)
    {
        auto* parameter = state.getParameter (id);
        if (parameter == nullptr)
            return std::unexpected (say ("no parameter {id}", { { "id", id } }));
        const auto range = parameter->getNormalisableRange();
        // Values come in the parameter's own units and are checked there, limits included;
        // convertTo0to1 then gives the 0 to 1 value that setValueNotifyingHost expects.
        if (value < range.start || value > range.end)
            return std::unexpected (say (
                "the value of {id} must lie between {minimum} and {maximum}",
                { { "id", id }, { "minimum", juce::String (range.start) }, { "maximum", juce::String (range.end) } }));
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    if (options.edits.empty())
        return {};
    processor.prepareToPlay (rate, options.blockSize);
    // Edits are applied in the order given, and the first one refused ends the set-up, so
    // storeCircuitEdits is reached only when all were accepted.
    for (const auto& edit : options.edits)
    {
        auto* circuit = processor.getEditableCircuit (edit.module);
        if (circuit == nullptr)
            return std::unexpected (say ("no device with a circuit named {name}", { { "name", edit.module } }));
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
        // Moves i on to the option's value, so the loop does not see that argument again. The next
        // argument is taken as it stands, even one that starts with "--"; call this once per
        // option.
        const auto value = [&]() -> std::expected<std::string, std::string>
        {
            if (i + 1 >= arguments.size())
                return std::unexpected (
                    say ("{option} needs a value", { { "option", juce::String::fromUTF8 (argument.c_str()) } }));
            return arguments[++i];
        };

        if (argument == "--state" || argument == "--preset" || argument == "--block" || argument == "--rate"
            || argument == "--quality" || argument == "--set" || argument == "--edit" || argument == "--describe")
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
                // "amp:R1=4.7k" splits into module "amp", part "R1" and the value text "4.7k".
                // upToFirstOccurrenceOf returns the whole text when its mark is absent, so both
                // marks are looked for separately.
                const auto number = ampsim::schematic::parseValue (edit.fromFirstOccurrenceOf ("=", false, false));
                if (! edit.containsChar (':') || ! edit.containsChar ('=') || module.isEmpty() || part.isEmpty()
                    || ! number)
                    return std::unexpected (say ("--edit takes MODULE:PART=VALUE with a value such as 4.7k: {text}",
                                                 { { "text", juce::String::fromUTF8 (text->c_str()) } }));
                options.edits.push_back ({ module, part, *number });
            }
            else if (argument == "--quality")
            {
                const std::array<const char*, 4> names { "eco", "standard", "high", "render" };
                const auto found = std::find (names.begin(), names.end(), *text);
                if (found == names.end())
                    return std::unexpected (say ("--quality takes eco, standard, high or render: {text}",
                                                 { { "text", juce::String::fromUTF8 (text->c_str()) } }));
                // The position in the list is the stored quality, so eco is 0 and render is 3. The
                // render method compares with 3, so the names must keep their order.
                options.quality = static_cast<int> (found - names.begin());
            }
            else if (argument == "--block")
            {
                const auto number = parseNumber (*text);
                // A fraction fails because it differs from its floor, as 256.5 does from 256. With
                // the limits checked as well, the cast to int is exact.
                if (! number || *number < 1 || *number > maxBlockSize || *number != std::floor (*number))
                    return std::unexpected (say ("--block takes a whole number from 1 to {maximum}",
                                                 { { "maximum", juce::String (maxBlockSize) } }));
                options.blockSize = (int)*number;
            }
            else if (argument == "--rate")
            {
                const auto number = parseNumber (*text);
                if (! number || *number < minRate || *number > maxRate)
                    return std::unexpected (say ("--rate takes a rate from 8000 to 384000 Hz"));
                options.rate = *number;
            }
            else
            {
                // The first "=" divides the text, so "drive=0.5" gives the id "drive" and 0.5.
                // Without a "=" number stays empty, and with one at position 0 the id would be
                // empty; both are refused before the id is cut out. 1e39 is a valid double but
                // lies above the float limit of about 3.4e38.
                const auto split = text->find ('=');
                const auto number = split == std::string::npos ? std::nullopt : parseNumber (text->substr (split + 1));
                // Parameters are single precision; a number beyond its range has no float to become.
                if (split == 0 || ! number || std::abs (*number) > double (std::numeric_limits<float>::max()))
                    return std::unexpected (say ("--set takes param=value with a number: {text}",
                                                 { { "text", juce::String::fromUTF8 (text->c_str()) } }));
                options.settings.emplace_back (juce::String::fromUTF8 (text->substr (0, split).c_str()),
                                               (float)*number);
            }
        }
        else if (argument.starts_with ("--"))
            return std::unexpected (
                say ("unknown option {option}", { { "option", juce::String::fromUTF8 (argument.c_str()) } }));
        else
            files.push_back (argument);
    }

    // --describe needs no files, so it returns before the checks below. Together with two files it
    // passes through them, and main still describes and renders nothing.
    if (options.describe.isNotEmpty() && files.empty())
        return options;
    if (files.size() != 2)
        return std::unexpected (say (usage) + languageUsage);
    if (options.stateFile != juce::File() && options.preset.isNotEmpty())
        return std::unexpected (say ("give either --state or --preset, not both"));
    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (files[0].c_str()));
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (files[1].c_str()));
    // The render method deletes the output file before it writes, so one path for both would lose
    // the input.
    if (options.input == options.output)
        return std::unexpected (say ("the output would overwrite the input"));
    return options;
}

// The input, the options and the cabinets are checked before the output file is touched, so an
// earlier result survives a run refused there. The main loop then reads, processes, measures and
// writes one block at a time.
std::expected<OfflineRenderer::Result, std::string> OfflineRenderer::render (const Options& options)
{
    juce::WavAudioFormat wav;
    if (! options.input.existsAsFile())
        return std::unexpected (say ("no such file: {file}", { { "file", path (options.input) } }));
    auto input = options.input.createInputStream();
    // Chunks claiming more than the file holds would have the reader allocate or loop for that.
    std::unique_ptr<juce::AudioFormatReader> reader (input != nullptr && ampsim::AudioFileChunks::bounded (*input)
                                                         ? wav.createReaderFor (input.release(), true)
                                                         : nullptr);
    if (reader == nullptr)
        return std::unexpected (say ("not a readable WAV file: {file}", { { "file", path (options.input) } }));
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return std::unexpected (say ("the input must be mono or stereo"));
    // A frame wider than the reader takes never finishes reading; other sample widths are not read.
    if (! ampsim::AudioFileFrame::fits (*reader))
        return std::unexpected (say ("the input has a sample format that cannot be read"));
    if (reader->lengthInSamples > maxInputSamples)
        return std::unexpected (say ("the input is longer than an hour at 96 kHz"));
    // Samples are read and written one for one, so --rate changes how long they last: 44100
    // samples are one second at 44.1 kHz and about 0.92 s at 48 kHz.
    const double rate = options.rate > 0.0 ? options.rate : reader->sampleRate;
    if (rate < minRate || rate > maxRate)
        return std::unexpected (say ("the input's sample rate is outside 8000 to 384000 Hz"));

    ampsim::AmpSimProcessor processor;
    // Set before setUp, which already prepares the processor when there are part edits.
    processor.setNonRealtime (options.quality == 3);
    if (auto ready = setUp (processor, options, rate); ! ready)
        return std::unexpected (ready.error());
    // Set after the state, which carries a quality of its own. Render is no value of the
    // parameter but what every device plays offline; the others play as in a live session.
    if (auto* quality = processor.getParameterState().getParameter (ampsim::qualityParameterId());
        quality != nullptr && options.quality < 3)
        quality->setValueNotifyingHost (quality->convertTo0to1 (float (options.quality)));
    // Prepared here even if setUp has done so, because the quality may have changed since and
    // parts may have been edited. The first tick is given by hand, before the wait for the
    // cabinets.
    processor.prepareToPlay (rate, options.blockSize);
    processor.timerCallback();
    // Offline, prepare rendered the cabinets; a live quality renders them on their threads.
    if (! processor.waitForCabinets (60000))
        return std::unexpected (say ("the cabinet could not be calculated in time"));

    // Written block by block, so an hour of input needs no hour of memory.
    options.output.deleteFile();
    // A JUCE file stream continues at the end of an existing file, which is why the old file is
    // deleted first. The output is stereo even for a mono input.
    auto stream = options.output.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0) : nullptr);
    if (writer == nullptr)
        return std::unexpected (couldNotWrite (options.output));
    stream.release(); // the writer owns it now

    Result result;
    result.latencySamples = processor.getLatencySamples();
    const auto total = reader->lengthInSamples;
    juce::AudioBuffer<float> block (2, options.blockSize);
    juce::MidiBuffer midi;
    // One tick per tenth of a second of audio, rounded up to whole blocks. At 48 kHz that is 4800
    // samples; with blocks of 512 the count reaches 5120 after ten blocks, ticks and starts again
    // at 0.
    const auto tickEvery = std::max<juce::int64> (1, (juce::int64)(rate * 0.1));
    juce::int64 sinceTick = 0;
    juce::int64 ticks = 0;
    LoudnessMeter meter (rate);
    const auto* output = processor.getOutput();

    for (juce::int64 position = 0; position < total; position += options.blockSize)
    {
        // The last block is shorter when the length is no multiple of the block size: 1000 samples
        // in blocks of 512 give 512 and 488. setSize then keeps its memory instead of allocating
        // again.
        const auto count = (int)std::min<juce::int64> (options.blockSize, total - position);
        block.setSize (2, count, false, false, true);
        reader->read (&block, 0, count, position, true, true);
        if (reader->numChannels == 1)
            block.copyFrom (1, 0, block, 0, 0, count);

        // Only processBlock is timed; reading, metering and writing stay out of the real-time
        // factor.
        const auto start = juce::Time::getHighResolutionTicks();
        processor.processBlock (block, midi);
        ticks += juce::Time::getHighResolutionTicks() - start;
        // Read once per block, after it was processed. The sign is turned so that -3 dB of gain
        // counts as a reduction of 3, and max keeps the largest reading.
        if (output != nullptr)
            result.limiterReductionDb = std::max (result.limiterReductionDb, -(double)output->getGainReductionDb());
        meter.add (block.getReadPointer (0), block.getReadPointer (1), count);

        // Each channel counts for itself, so a frame too loud on both sides adds 2. A non-finite
        // sample is not also counted as clipped, and exactly 1.0 is still within range.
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
            return std::unexpected (couldNotWrite (options.output));

        // The host's message thread keeps ticking while audio runs.
        sinceTick += count;
        if (sinceTick >= tickEvery)
        {
            sinceTick = 0;
            processor.timerCallback();
        }
    }
    processor.releaseResources();
    // The writer's destructor could not report a failed write, so the flush is done here, where
    // its result can be returned.
    if (! writer->flush())
        return std::unexpected (couldNotWrite (options.output));

    result.samples = total;
    result.loudnessLufs = meter.integratedLufs();
    result.peakDb = meter.samplePeakDb();
    const double seconds = juce::Time::highResolutionTicksToSeconds (ticks);
    // 5 s of processing for 10 s of audio give 0.5, so a value below 1 is faster than real time.
    // An empty input has no length to divide by and gives 0.
    result.realtimeFactor = total > 0 ? seconds / ((double)total / rate) : 0.0;
    return result;
}

std::expected<std::string, std::string> OfflineRenderer::describe (const Options& options)
{
    using ampsim::schematic::formatValue;
    // State, preset, settings and edits from the options show up in the list without any audio
    // being played. No input is opened to take a rate from, hence the fallback to 48 kHz.
    ampsim::AmpSimProcessor processor;
    const double rate = options.rate > 0.0 ? options.rate : 48000.0;
    if (auto ready = setUp (processor, options, rate); ! ready)
        return std::unexpected (ready.error());
    auto* circuit = processor.getEditableCircuit (options.describe);
    if (circuit == nullptr)
        return std::unexpected (say ("no device with a circuit named {name}", { { "name", options.describe } }));
    processor.prepareToPlay (rate, options.blockSize);
    const auto d = circuit->describeCircuit();

    auto shown = [] (const ampsim::schematic::Component& part, double value)
    {
        // A choice stores its index as a number, so 1.0 means the second entry. An index outside
        // the list prints "?" in place of an empty text.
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
                 << " (" << say ("stock {value}", { { "value", shown (part, part.stockValue) } }) << "), ";
            if (part.isChoice())
                text << say ("choices {list}", { { "list", part.choices.joinIntoString (" | ") } });
            else
                text << say ("range {minimum} to {maximum}",
                             { { "minimum", formatValue (part.minimum, part.unit) },
                               { "maximum", formatValue (part.maximum, part.unit) } });
            text << ", " << say (part.editable ? "editable" : "fixed") << (part.edited ? ", " + say ("edited") : "");
            if (part.note.isNotEmpty())
                text << "; " << part.note;
            text << "\n";
        }
    }
    return text.toStdString();
}

std::expected<std::vector<std::string>, std::string> OfflineRenderer::applyLanguage (std::vector<std::string> arguments)
{
    using plugins::i18n::Language;
    const auto tables = products::productTranslations (
        { { Language::German,
            std::string_view (PellaroTranslations::de_txt, (size_t)PellaroTranslations::de_txtSize) } });
    // The option and its value are taken out because parse does not know them: a second --lang
    // would stay in the list and be refused there as an unknown option.
    const auto at = std::find (arguments.begin(), arguments.end(), "--lang");
    if (at == arguments.end())
    {
        products::applySharedLanguage (tables);
        return arguments;
    }
    const auto value = std::next (at);
    if (value == arguments.end() || (*value != "de" && *value != "en"))
    {
        // The shared language is applied even here, so that the refusal itself appears in it.
        products::applySharedLanguage (tables);
        return std::unexpected (say ("--lang takes de or en"));
    }
    plugins::i18n::Translator::apply (*value == "de" ? Language::German : Language::English, tables);
    arguments.erase (at, std::next (value));
    return arguments;
}

int OfflineRenderer::main (const std::vector<std::string>& givenArguments, std::ostream& out, std::ostream& err)
{
    // Exit status 2 covers refused arguments as well as a refused input, state or part, 1 an
    // output that could not be written, and 0 success. Results go to out, errors to err.
    const auto arguments = applyLanguage (givenArguments);
    if (! arguments)
    {
        err << "pellaro-render: " << arguments.error() << "\n";
        return 2;
    }
    const auto options = parse (*arguments);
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
        // An empty file has an empty path, so couldNotWrite yields just the words before the name,
        // in the current language. This works only as long as every translation puts {file} last.
        return result.error().starts_with (couldNotWrite ({})) ? 1 : 2;
    }
    // Four significant digits for the factor, then two fixed decimals for the levels below:
    // 0.51237 prints as 0.5124 and -14.236 as -14.24. The levels of a silent result print as -inf.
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
