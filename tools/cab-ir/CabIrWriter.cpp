/*
 * Renders a cabinet's impulse responses offline and writes them as one four-channel WAV file. main
 * runs parse, render and write in that order and stops at the first that fails, so the output file
 * is not touched until the options are accepted and the responses exist. Errors travel as text in
 * std::expected, and main alone prints them and picks the exit code. Options carries the request
 * through all steps, and Result carries the responses and the time they took.
 */
#include "tools/cab-ir/CabIrWriter.h"

#include "ampsim/amp/AmpModule.h"
#include "ampsim/cab/CabModule.h"
#include "plugins/ParameterStateHost.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <limits>
#include <optional>

namespace talvik::tools
{
namespace
{
const char* usage = "usage: cab-ir OUT.wav [--rate HZ] [--quality eco|standard|high|render] [--set cab.NAME=VALUE ...]";

// Accepts a text only if the whole of it is a number: "44100Hz" stops at the H, so last is not end
// and nothing is returned. from_chars also reads "inf" and "nan", which the isfinite test turns
// away.
std::optional<double> parseNumber (const std::string& text)
{
    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto [last, error] = std::from_chars (text.data(), end, value);
    if (text.empty() || error != std::errc() || last != end || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

juce::AudioProcessorValueTreeState::ParameterLayout layoutFor (ampsim::CabModule& cab)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The quality parameter is added here beside the cabinet's own, because render sets it by id
    // and does not check that lookup for null.
    layout.add (
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ampsim::qualityParameterId(), 1 }, "Quality",
                                                      juce::StringArray { "Eco", "Standard", "High", "Render" }, 1));
    cab.addParameters (layout);
    return layout;
}

// The responses the module's renderer convolves with for this request.
CabIrWriter::Result renderRequest (const ampsim::CabModule& cab, const ampsim::CabModule::Request& request)
{
    CabIrWriter::Result result;
    result.responses = cab.renderResponses (request, { true, true, true });
    return result;
}
} // namespace

std::expected<CabIrWriter::Options, std::string> CabIrWriter::parse (const std::vector<std::string>& arguments)
{
    Options options;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (argument == "--rate" || argument == "--quality" || argument == "--set")
        {
            if (i + 1 >= arguments.size())
                return std::unexpected (argument + " needs a value");
            // The next argument is taken as the value whatever it looks like, so "--rate
            // --quality" fails as a bad rate. A repeated --rate or --quality replaces the earlier
            // one, while each --set is added to the list.
            const auto& text = arguments[++i];
            if (argument == "--rate")
            {
                const auto number = parseNumber (text);
                // The message spells the limits out, so it has to be changed along with minRate
                // and maxRate.
                if (! number || *number < minRate || *number > maxRate)
                    return std::unexpected ("--rate takes a rate from 8000 to 384000 Hz: " + text);
                options.rate = *number;
            }
            else if (argument == "--quality")
            {
                const std::array<const char*, 4> names { "eco", "standard", "high", "render" };
                const auto found = std::find (names.begin(), names.end(), text);
                if (found == names.end())
                    return std::unexpected ("--quality takes eco, standard, high or render: " + text);
                // The position in names is the quality number, 0 for eco to 3 for render, and
                // render relies on that order.
                options.quality = static_cast<int> (found - names.begin());
            }
            else
            {
                // The split is at the first equals sign, so "cab.a=b=3" leaves "b=3" as the number
                // and is refused. Whether the name exists is left to render, which has the
                // parameters.
                const auto split = text.find ('=');
                const auto number = split == std::string::npos ? std::nullopt : parseNumber (text.substr (split + 1));
                // Parameters are single precision; a number beyond its range has no float to become.
                if (split == 0 || ! number || std::abs (*number) > double (std::numeric_limits<float>::max()))
                    return std::unexpected ("--set takes cab.NAME=VALUE with a number: " + text);
                options.settings.emplace_back (juce::String::fromUTF8 (text.substr (0, split).c_str()),
                                               static_cast<float> (*number));
            }
        }
        else if (argument.starts_with ("--"))
            return std::unexpected ("unknown option " + argument);
        else
            files.push_back (argument);
    }

    if (files.size() != 1)
        return std::unexpected (usage);
    // A relative name is resolved against the working directory; an absolute path is kept as it
    // is.
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (files[0].c_str()));
    return options;
}

std::expected<CabIrWriter::Result, std::string> CabIrWriter::render (const Options& options)
{
    ampsim::CabModule cab (0);
    plugins::ParameterStateHost host (layoutFor (cab));
    // Prepared before it is attached, the module learns the rate without posting a render of its
    // own to its thread; the responses are rendered here instead.
    cab.prepare (options.rate, 512);
    cab.attach (host.state);

    // Expects an id that exists: the quality id comes from layoutFor, and the loop below looks up
    // each setting before passing it on.
    const auto set = [&host] (const juce::String& id, float value)
    {
        auto* parameter = host.state.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    // The quality parameter offers Eco to High; Render is what the module asks for offline.
    set (ampsim::qualityParameterId(), static_cast<float> (std::min (options.quality, 2)));
    cab.setNonRealtime (options.quality == 3);

    // Settings are applied in the order given, so the last one for an id wins. An error part way
    // leaves nothing behind, as the module and its state are local to this call.
    for (const auto& [id, value] : options.settings)
    {
        // A name without the "cab." prefix is reported as unknown without being looked up.
        auto* parameter = id.startsWith ("cab.") ? host.state.getParameter (id) : nullptr;
        if (parameter == nullptr)
            return std::unexpected ("no parameter " + id.toStdString());
        const auto range = parameter->getNormalisableRange();
        // Checked here because the conversion to 0 to 1 would quietly pull a value outside the
        // range to its nearest end.
        if (value < range.start || value > range.end)
            return std::unexpected ("the value of " + id.toStdString() + " must lie between "
                                    + std::to_string (range.start) + " and " + std::to_string (range.end));
        const bool stepped = dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr
            || dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        // A choice or a switch has no position between its steps, so 1.5 is refused instead of
        // being rounded to a neighbour.
        if (stepped && value != std::floor (value))
            return std::unexpected ("the value of " + id.toStdString() + " must be a whole number");
        set (id, value);
    }

    // The clock covers reading the request and rendering it, not the building of the module or its
    // parameters.
    const auto start = std::chrono::steady_clock::now();
    auto result = renderRequest (cab, cab.currentRequest());
    result.renderSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return result;
}

std::expected<void, std::string> CabIrWriter::write (const Result& result, const Options& options)
{
    const auto failed = "Could not write " + options.output.getFullPathName().toStdString();
    std::size_t length = 0;
    for (const auto& response : result.responses)
        length = std::max (length, response.size());

    // Channels shorter than the longest (the room when none is chosen) are padded with silence.
    juce::AudioBuffer<float> buffer (4, static_cast<int> (length));
    // A new AudioBuffer holds undefined samples, so without this the padding would be noise
    // instead of silence.
    buffer.clear();
    for (std::size_t c = 0; c < 4; ++c)
        std::copy (result.responses[c].begin(), result.responses[c].end(),
                   buffer.getWritePointer (static_cast<int> (c)));

    // JUCE's file stream opens an existing file at its end, so an old file left in place would
    // have the new one appended to it.
    options.output.deleteFile();
    auto stream = options.output.createOutputStream();
    juce::WavAudioFormat wav;
    // The format is 32-bit, which JUCE writes as floating point, so response peaks above 1 are not
    // clipped. If no writer can be made, the stream still belongs to its unique_ptr and is freed
    // there.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream != nullptr ? wav.createWriterFor (stream.get(), options.rate, 4, 32, {}, 0) : nullptr);
    if (writer == nullptr)
        return std::unexpected (failed);
    stream.release(); // the writer owns it now
    // The flush is checked too, so that data which only fails on its way to the disk is still
    // reported as an error.
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()) || ! writer->flush())
        return std::unexpected (failed);
    return {};
}

// Returns 2 when the arguments or settings are refused, 1 when the file cannot be written and 0 on
// success.
int CabIrWriter::main (const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    const auto options = parse (arguments);
    if (! options)
    {
        err << "cab-ir: " << options.error() << "\n";
        return 2;
    }
    const auto result = render (*options);
    if (! result)
    {
        err << "cab-ir: " << result.error() << "\n";
        return 2;
    }
    if (const auto written = write (*result, *options); ! written)
    {
        err << "cab-ir: " << written.error() << "\n";
        return 1;
    }
    const auto& r = result->responses;
    out << std::fixed << std::setprecision (1);
    // These are the lengths as rendered, before write pads the channels to the longest.
    out << "samples per channel: mic 1 " << r[0].size() << ", mic 2 " << r[1].size() << ", room left " << r[2].size()
        << ", room right " << r[3].size() << "\n";
    out << "render time " << result->renderSeconds * 1000.0 << " ms\n";
    return 0;
}

} // namespace talvik::tools
