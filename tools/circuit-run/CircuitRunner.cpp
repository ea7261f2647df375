/*
 * Runs one netlist through the nonlinear circuit solver from the command line and reports how the
 * solver fared. Arguments are parsed first; then the topology comes from a bare netlist, a record
 * file or a built-in record, and the input from a WAV or the test signal. A SPICE deck, when asked
 * for, is written from the same topology, input and bias before the solver is built. The solver is
 * prepared, set up, reset and checked before run feeds it samples and counts its work. Helpers
 * hand errors back as text, or false from writeWav, and main turns a failure into exit status 2.
 */
#include "tools/circuit-run/CircuitRunner.h"

#include "ampsim/cab/AudioFileChunks.h"
#include "ampsim/cab/AudioFileFrame.h"
#include "ampsim/pedals/CircuitPedal.h"
#include "tools/circuit-run/NetlistFile.h"
#include "tools/circuit-run/SpiceDeck.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <expected>
#include <memory>
#include <numbers>

namespace talvik::tools
{

namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;

constexpr const char* usage =
    "usage: circuit-run NETLIST.json|RECORD.json|RECORD-ID --rate HZ [--netlist "
    "main|control|send|post|mixer|detector|voice] [--controls c0,c1,...] [--in IN.wav] [--out OUT.wav] [--op] "
    "[--spice DECK.cir] [--stats] [--bias AMPS]";

// Long enough for any listening test; keeps a hostile WAV header from asking for unbounded memory.
constexpr juce::int64 maxInputSamples = 1 << 25;

// Empty text and a zero rate stand for not given, which is how parseArguments notices a missing
// netlist or rate and how main decides which optional steps to run.
struct Options
{
    std::string netlist;
    double rate = 0.0;
    std::vector<float> controls;
    std::string in, out, spice;
    std::string part; // which netlist of a circuit pedal record; empty: not given
    bool op = false, stats = false;
    double bias = 0.0; // of every externally biased transconductance amplifier
};

// Accepts text only when the whole of it is one finite number. std::stod stops at the first
// character it can't use, so 0.5x gives 0.5 with three of four characters used and is refused; inf
// and nan do parse and fall to the finiteness test.
[[nodiscard]] std::expected<double, std::string> parseNumber (const std::string& text)
{
    try
    {
        size_t used = 0;
        const double value = std::stod (text, &used);
        if (used != text.size() || ! std::isfinite (value))
            return std::unexpected ("not a number: " + text);
        return value;
    }
    catch (const std::exception&)
    {
        // std::stod throws for text without a number, such as an empty string, and for a number
        // beyond a double's range, such as 1e999.
        return std::unexpected ("not a number: " + text);
    }
}

[[nodiscard]] std::expected<Options, std::string> parseArguments (const std::vector<std::string>& args)
{
    Options options;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Moves i on to the option's value, so the loop does not meet that value again as an
        // argument. The value is taken as it stands: in --in --op the text --op becomes the input
        // path.
        auto value = [&]() -> std::expected<std::string, std::string>
        {
            if (i + 1 >= args.size())
                return std::unexpected ("missing value after " + arg);
            return args[++i];
        };

        if (arg == "--op")
            options.op = true;
        else if (arg == "--stats")
            options.stats = true;
        else if (arg == "--bias")
        {
            const auto text = value();
            if (! text)
                return std::unexpected (text.error());
            const auto amps = parseNumber (*text);
            if (! amps || *amps < 0.0 || *amps > 0.1)
                return std::unexpected (std::string ("the bias must be a current from 0 to 0.1 A"));
            options.bias = *amps;
        }
        else if (arg == "--netlist")
        {
            const auto text = value();
            if (! text)
                return std::unexpected (text.error());
            options.part = *text;
        }
        else if (arg == "--rate" || arg == "--controls" || arg == "--in" || arg == "--out" || arg == "--spice")
        {
            const auto text = value();
            if (! text)
                return std::unexpected (text.error());
            if (arg == "--rate")
            {
                const auto rate = parseNumber (*text);
                if (! rate || *rate < 1.0 || *rate > 10.0e6)
                    return std::unexpected ("the rate must be a number of hertz from 1 to 10000000");
                options.rate = *rate;
            }
            else if (arg == "--controls")
            {
                juce::StringArray parts;
                // Empty pieces are kept, so 0.5,,1 splits into three and fails on the middle one
                // instead of shifting the last position to the second control.
                parts.addTokens (juce::String (*text), ",", "");
                if (parts.size() > Circuit::maxControls)
                    return std::unexpected (std::string ("at most six controls"));
                for (const auto& part : parts)
                {
                    const auto position = parseNumber (part.trim().toStdString());
                    if (! position)
                        return std::unexpected ("bad control position: " + part.toStdString());
                    // Positions outside 0 to 1 pass here; SpiceDeck clamps them when it works out
                    // a resistance.
                    options.controls.push_back ((float)*position);
                }
            }
            else if (arg == "--in")
                options.in = *text;
            else if (arg == "--out")
                options.out = *text;
            else
                options.spice = *text;
        }
        else if (arg.starts_with ("--"))
            return std::unexpected ("unknown option " + arg);
        else if (options.netlist.empty())
            options.netlist = arg;
        else
            return std::unexpected ("more than one netlist: " + arg);
    }

    if (options.netlist.empty())
        return std::unexpected (std::string ("no netlist given"));
    if (options.rate <= 0.0)
        return std::unexpected (std::string ("no --rate given"));
    return options;
}

juce::File fileFromArgument (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

// A circuit pedal record rather than a bare netlist: an object with an id and a name.
bool isRecord (const juce::var& json)
{
    return json["id"].toString().isNotEmpty() && json["name"].toString().isNotEmpty();
}

// One netlist of a record; the main one is played behind the guitar's pickup and volume pot, as the module does.
[[nodiscard]] std::expected<Circuit::Topology, std::string> netlistOf (const ampsim::CircuitPedal& record,
                                                                       const std::string& part)
{
    const auto missing = [&]
    { return std::unexpected ("record " + record.id.toStdString() + " has no " + part + " netlist"); };
    if (part.empty() || part == "main")
        return record.withGuitar();
    if (part == "control")
        return record.control ? std::expected<Circuit::Topology, std::string> (record.control->topology) : missing();
    if (part == "send" || part == "post" || part == "mixer")
    {
        // A record with a delay has its send and mixer netlists, but post is optional even then
        // and is tested by itself.
        if (! record.delay)
            return missing();
        if (part == "send")
            return record.delay->send;
        if (part == "mixer")
            return record.delay->mixer;
        return record.delay->post ? std::expected<Circuit::Topology, std::string> (*record.delay->post) : missing();
    }
    if (part == "detector" || part == "voice")
    {
        if (! record.divider)
            return missing();
        return part == "detector" ? record.divider->detector : record.divider->voice;
    }
    return std::unexpected ("unknown --netlist " + part + " (main, control, send, post, mixer, detector or voice)");
}

// A netlist file as it is (the guitar node gets an input when it has none), a record file or a built-in
// record's id, with the netlist --netlist names.
[[nodiscard]] std::expected<Circuit::Topology, std::string> loadTopology (const Options& options)
{
    // An existing file wins over a built-in record of the same name.
    const auto file = fileFromArgument (options.netlist);
    if (file.existsAsFile())
    {
        // A record file passes through here as well, so the size and nesting limits and the
        // topology reader apply to it before CircuitPedal reads the file a second time.
        auto netlist = NetlistFile::load (file);
        if (! netlist)
            return std::unexpected (netlist.error());
        if (! isRecord (netlist->json))
        {
            if (! options.part.empty())
                return std::unexpected (
                    std::string ("--netlist needs a circuit pedal record (an object with an id and a name)"));
            netlist->addGuitarInputIfMissing();
            return netlist->topology;
        }
        auto record = ampsim::CircuitPedal::fromJson (file.loadFileAsString());
        if (! record)
            return std::unexpected (record.error().message);
        return netlistOf (*record, options.part);
    }

    for (const auto& record : ampsim::CircuitPedal::loadBundled())
        if (record.id.toStdString() == options.netlist)
            return netlistOf (record, options.part);
    return std::unexpected ("cannot open netlist: no such file or built-in record: " + options.netlist);
}

// Returns the first channel as doubles with no scaling, so a sample of 1.0 drives the circuit with
// 1 V. The file's own sample rate is not consulted: each sample becomes one solver step at --rate.
// The header checks run before the sample buffer is allocated.
[[nodiscard]] std::expected<std::vector<double>, std::string> readWav (const std::string& path)
{
    const auto file = fileFromArgument (path);
    if (! file.existsAsFile())
        return std::unexpected ("cannot open input WAV: " + path);

    juce::WavAudioFormat format;
    // The stream is handed over only after the chunk check passes: createReaderFor then owns it,
    // even when it makes no reader. A refused stream stays with input and closes on return.
    auto input = file.createInputStream();
    // Chunks claiming more than the file holds would have the reader allocate or loop for that.
    std::unique_ptr<juce::AudioFormatReader> reader (input != nullptr && ampsim::AudioFileChunks::bounded (*input)
                                                         ? format.createReaderFor (input.release(), true)
                                                         : nullptr);
    if (reader == nullptr || reader->numChannels < 1)
        return std::unexpected ("not a readable WAV file: " + path);
    // The framework's reader takes ages over a header that claims thousands of channels.
    if (reader->numChannels > 2)
        return std::unexpected ("input WAV has more than two channels: " + path);
    // A frame wider than the reader takes never finishes reading; other sample widths are not read.
    if (! ampsim::AudioFileFrame::fits (*reader))
        return std::unexpected ("input WAV has a sample format that cannot be read: " + path);
    // The limit also keeps the later narrowing to int lossless: 33554432 samples, about 699
    // seconds at 48 kHz, fit easily.
    if (reader->lengthInSamples < 0 || reader->lengthInSamples > maxInputSamples)
        return std::unexpected ("input WAV is too long: " + path);

    const int length = (int)reader->lengthInSamples;
    // At least one sample long, so an empty file still has a valid buffer; it then skips the read
    // and gives an empty vector.
    juce::AudioBuffer<float> buffer (1, std::max (length, 1));
    buffer.clear();
    // The last two arguments choose the left channel and leave out the right, so a stereo file is
    // not mixed down.
    if (length > 0 && ! reader->read (&buffer, 0, length, 0, true, false))
        return std::unexpected ("cannot read the samples of " + path);

    std::vector<double> samples ((size_t)length);
    for (int i = 0; i < length; ++i)
        samples[(size_t)i] = buffer.getSample (0, i);
    return samples;
}

// Writes mono 32-bit float, which keeps voltages beyond 1 V that an integer format would clip.
bool writeWav (const std::string& path, const std::vector<double>& samples, double rate)
{
    const auto file = fileFromArgument (path);
    // A JUCE file output stream starts at the end of an existing file, so without this the new WAV
    // would follow the old contents.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat format;
    // The writer takes the stream over only if it is created, so stream keeps ownership until the
    // null test has passed.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // owned by the writer now

    std::vector<float> block (CircuitRunner::blockSize);
    for (size_t start = 0; start < samples.size(); start += block.size())
    {
        const size_t count = std::min (block.size(), samples.size() - start);
        for (size_t i = 0; i < count; ++i)
            block[i] = (float)samples[start + i];
        const float* channels[] = { block.data() };
        if (! writer->writeFromFloatArrays (channels, 1, (int)count))
            return false;
    }
    // Destroying the writer on return completes the WAV header and closes the stream.
    return true;
}
} // namespace

// Feeds the solver one sample at a time and measures the work around each call. The circuit must
// already be prepared and reset; nothing here resets it, so a second call carries on from the
// state the first one left. The unconverged, retried, halved and damped counts run on in the
// circuit, and subtracting their values from before the loop leaves this run's share.
CircuitRunner::Stats CircuitRunner::run (Circuit& circuit, std::span<const double> input, std::vector<double>& output,
                                         std::span<const float> controls)
{
    Stats stats;
    output.assign (input.size(), 0.0);
    const auto unconvergedBefore = circuit.getUnconvergedSamples();
    const auto retriedBefore = circuit.getRetriedSamples();
    const auto halvedBefore = circuit.getHalvedSamples();
    const auto dampedBefore = circuit.getDampedSamples();
    const auto start = std::chrono::steady_clock::now();

    std::uint64_t total = 0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        // Also true for sample 0, so the controls are set before the first solve, then again at
        // 512, 1024 and so on.
        if (i % blockSize == 0)
        {
            circuit.setControls (controls);
        }
        const auto before = circuit.getIterationCount();
        const double in[1] = { input[i] };
        output[i] = circuit.processSample (std::span<const double> (in, 1));
        // A recovery reset puts the count back to its value before the sample.
        const auto after = circuit.getIterationCount();
        // The counts are unsigned, so one that fell would wrap to a huge difference; such a sample
        // adds nothing to the total or the maximum.
        const auto used = after >= before ? after - before : 0;
        total += used;
        stats.maxIterations = std::max (stats.maxIterations, used);
    }

    const auto elapsed = std::chrono::steady_clock::now() - start;
    stats.samples = (std::int64_t)input.size();
    stats.meanIterations = input.empty() ? 0.0 : (double)total / (double)input.size();
    stats.unconvergedSamples = circuit.getUnconvergedSamples() - unconvergedBefore;
    stats.resets = circuit.getRecoveryResets();
    stats.retriedSamples = circuit.getRetriedSamples() - retriedBefore;
    stats.halvedSamples = circuit.getHalvedSamples() - halvedBefore;
    stats.dampedSamples = circuit.getDampedSamples() - dampedBefore;
    stats.nanosecondsPerSample = input.empty()
        ? 0.0
        : (double)std::chrono::duration_cast<std::chrono::nanoseconds> (elapsed).count() / (double)input.size();
    return stats;
}

std::vector<double> CircuitRunner::testSignal (double sampleRate)
{
    const auto length = (size_t)std::max (1.0, 0.5 * sampleRate);
    const double fade = 0.01 * sampleRate;
    std::vector<double> signal (length);
    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double)i / sampleRate;
        // The smallest of full level, the rise from the start and the fall to the end. At 48 kHz
        // the fade is 480 samples: sample 240 gets 0.5, sample 480 gets 1, and the first and last
        // samples are exactly 0, so the signal begins and ends without a step.
        const double envelope = std::min ({ 1.0, (double)i / fade, (double)(length - 1 - i) / fade });
        signal[i] = 0.5 * envelope * std::sin (2.0 * std::numbers::pi * 440.0 * t);
    }
    return signal;
}

int CircuitRunner::main (const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    auto fail = [&err] (const std::string& message)
    {
        err << "circuit-run: " << message << "\n";
        return 2;
    };

    const auto options = parseArguments (args);
    if (! options)
        return fail (options.error() + " (" + usage + ")");

    const auto topology = loadTopology (*options);
    if (! topology)
        return fail (topology.error());

    std::vector<double> input;
    if (! options->in.empty())
    {
        auto samples = readWav (options->in);
        if (! samples)
            return fail (samples.error());
        input = std::move (*samples);
    }
    else
    {
        input = testSignal (options->rate);
    }

    // Comes before the solver's validity check, so a netlist the solver turns down still leaves
    // its deck behind to be simulated.
    if (! options->spice.empty())
    {
        SpiceDeck deck;
        deck.sampleRate = options->rate;
        deck.controls = options->controls;
        deck.firstInput = input;
        deck.bias = options->bias;
        const auto text = deck.write (*topology);
        if (! fileFromArgument (options->spice).replaceWithText (juce::String (text)))
            return fail ("cannot write " + options->spice);
    }

    auto circuit = std::make_unique<Circuit>();
    circuit->prepare (options->rate, *topology);
    // As a pedal plays it: its start tables fill a few points a block (run begins a block every blockSize samples).
    circuit->setPointSolvesPerBlock (dsp::circuit::PointSolveBudget::realTimePerBlock);
    circuit->setControls (options->controls);
    for (int n = 0; n < Circuit::maxDevices; ++n)
        circuit->setExternalBias (n, options->bias);
    // Comes after the controls and biases are set, and the validity check follows it, so no sample
    // runs on a netlist the solver refused.
    circuit->reset();
    if (! circuit->isValid())
        return fail ("the netlist is not valid for the solver: beyond its limits, with unusable values or singular");
    // And the points around rest, as a pedal's build fills them.
    circuit->fillStartTables();

    if (options->op)
    {
        if (circuit->startsFromPowerOn())
            out << "operating point: not found, starts from power-on\n";
        else
            out << "operating point:\n";
        // Node 0 is ground and is left out.
        for (int node = 1; node < circuit->getTopology().nodes; ++node)
        {
            char line[80];
            std::snprintf (line, sizeof (line), "node %d: %.9g V\n", node, circuit->getOperatingPoint (node));
            out << line;
        }
    }

    std::vector<double> output;
    const auto stats = run (*circuit, input, output, options->controls);

    if (! options->out.empty() && ! writeWav (options->out, output, options->rate))
        return fail ("cannot write " + options->out);

    if (options->stats)
    {
        char text[400];
        std::snprintf (text, sizeof (text),
                       "samples: %lld\nmean iterations per sample: %.3f\nmax iterations per sample: %llu\n"
                       "unconverged samples: %d\nretried samples: %d\nhalved samples: %d\ndamped samples: %d\n"
                       "resets: %d\nns per sample: %.1f\n",
                       (long long)stats.samples, stats.meanIterations, (unsigned long long)stats.maxIterations,
                       stats.unconvergedSamples, stats.retriedSamples, stats.halvedSamples, stats.dampedSamples,
                       stats.resets, stats.nanosecondsPerSample);
        out << text;
    }
    // Unconverged samples do not change the status; they show only in the statistics.
    return 0;
}

} // namespace talvik::tools
