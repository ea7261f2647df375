/*
 * Runs the circuit-run command line in-process and checks its exit status, its printed text and
 * the WAV it writes. Tests put netlists, records or audio into a temporary folder or take stored
 * fixtures, pass the paths as arguments to CircuitRunner::main and inspect the captured streams.
 * Others skip the command line: they load a NetlistFile, prepare a solver with its topology and
 * compare the result with the tool's output, a hand-calculated voltage or what ngspice prints for
 * a SpiceDeck. Those solvers need prepare first, then controls or bias, then reset, before an
 * operating point is read.
 */
#include "tools/circuit-run/CircuitRunner.h"
#include "tools/circuit-run/NetlistFile.h"
#include "tools/circuit-run/SpiceDeck.h"

#include "tests/ampsim/cab/user_ir/TestFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace talvik::tools
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;

// PELLARO_TEST_DATA_DIR must be a string literal with an absolute path: juce::File expects one,
// and a case below joins it to another literal at compile time.
juce::File fixture (const char* name)
{
    return juce::File (PELLARO_TEST_DATA_DIR).getChildFile ("circuit").getChildFile (name);
}

// Every test works in a folder of its own that is removed afterwards.
class CircuitRun : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so this initialiser draws a new random
    // name each time and test processes running side by side do not share files.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("circuit-run-test-"
                                           + juce::String::toHexString (juce::Random().nextInt64()));

    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // folder.
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // Replaces a file that already has this name; the ngspice loops rely on that when they reuse
    // deck.cir on each pass.
    juce::File write (const char* name, const juce::String& text)
    {
        auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file;
    }

    struct Result
    {
        int status = 0;
        std::string out, err;
    };

    // The arguments start with the netlist, with no program name before it. Output and errors go
    // to separate streams so that a test can require one to be empty while it reads the other.
    Result run (std::vector<std::string> args)
    {
        std::ostringstream out, err;
        Result r;
        r.status = CircuitRunner::main (args, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
};

// The pointers do not own their text, so any string a case points into must outlive the table.
struct BadInput
{
    // Also the netlist's file name, with .json added, so it must be unique: a repeated name would
    // find the file an earlier case left behind.
    const char* name;
    const char* netlistText; // nullptr: the netlist file does not exist
    // Appended after the netlist and --rate 48000. A leading @ stands for the test's own folder.
    std::vector<std::string> extra;
    const char* message; // part of the one-line error
};

TEST_F (CircuitRun, BadInputGivesOneLineAndStatusTwo)
{
    // The brackets balance, so the refusal has to come from the depth and not from a syntax error.
    // This string and the next are declared ahead of the table because it keeps their raw UTF-8
    // pointers.
    const juce::String deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    // The elements touch only node 1 and ground, so the node count is the one unusual thing about
    // this netlist.
    juce::String tooManyNodes =
        R"({"nodes": 65, "elements": [{"kind": "input", "a": 1}, {"kind": "R", "a": 1, "value": 1000}]})";
    // An element without "b" goes to node 0. In "singular" the input and the 9 V supply therefore
    // both fix the voltage of node 1, which has no consistent solution. The WAV cases use a
    // netlist with a single resistor so that the audio file is what gets refused.
    const BadInput cases[] = {
        { "missing", nullptr, {}, "cannot open netlist" },
        { "notJson", "this is not JSON {", {}, "not JSON" },
        { "notAnObject", "[1, 2, 3]", {}, "not a JSON object" },
        { "deep", deep.toRawUTF8(), {}, "nested too deeply" },
        { "unknownKind",
          R"({"elements": [{"kind": "transformer", "a": 1}]})",
          {},
          "Unknown component kind: transformer" },
        { "overLimits", tooManyNodes.toRawUTF8(), {}, "not valid" },
        { "singular",
          R"({"elements": [{"kind": "input", "a": 1}, {"kind": "supply", "a": 1, "value": 9}]})",
          {},
          "not valid" },
        { "badWav",
          R"({"elements": [{"kind": "R", "a": 1, "value": 1000}]})",
          { "--in", "@noise.wav" },
          "not a readable WAV" },
        { "missingWav",
          R"({"elements": [{"kind": "R", "a": 1, "value": 1000}]})",
          { "--in", "@absent.wav" },
          "cannot open input WAV" },
        // A header claiming 32769 channels kept the framework's reader busy for minutes.
        { "manyChannels",
          R"({"elements": [{"kind": "R", "a": 1, "value": 1000}]})",
          { "--in", PELLARO_TEST_DATA_DIR "/fuzz/wav_input/hang-many-channels.wav" },
          "more than two channels" },
        // A width the reader does not convert, which read as silence.
        { "twelveBits",
          R"({"elements": [{"kind": "R", "a": 1, "value": 1000}]})",
          { "--in", "@twelve-bits.wav" },
          "sample format that cannot be read" },
        { "noRate", R"({})", { "--rate", "fast" }, "rate" },
        { "unknownOption", R"({})", { "--loud" }, "unknown option --loud" },
        { "tooManyControls", R"({})", { "--controls", "1,2,3,4,5,6,7" }, "six controls" },
        { "netlistOfABareNetlist", R"({})", { "--netlist", "main" }, "needs a circuit pedal record" },
        { "recordWithoutControl", R"({"id": "r", "name": "R"})", { "--netlist", "control" }, "has no control netlist" },
        { "unknownNetlist", R"({"id": "r", "name": "R"})", { "--netlist", "tone" }, "unknown --netlist tone" },
        { "badRecord",
          R"({"id": "r", "name": "R", "delay": {"send": {"elements": [{"kind": "x"}]}}})",
          {},
          "Unknown component kind: x" },
    };
    // Begins with the RIFF tag but has no valid header after it. absent.wav, which another case
    // names, must never be created here.
    write ("noise.wav", "RIFF but not really a wave file");
    const auto twelveBits = talvik::test::wavFile (1, 12, 2, 64);
    // Without this file the twelveBits case would fail over a missing WAV and hide what it is
    // about.
    ASSERT_TRUE (folder.getChildFile ("twelve-bits.wav").replaceWithData (twelveBits.getData(), twelveBits.getSize()));

    for (const auto& c : cases)
    {
        std::vector<std::string> args;
        const auto netlist = folder.getChildFile (juce::String (c.name) + ".json");
        // With nullptr nothing is written, but the path is still passed on, which gives the
        // "missing" case its absent file.
        if (c.netlistText != nullptr)
            netlist.replaceWithText (juce::String::fromUTF8 (c.netlistText));
        // The valid rate comes before the extra arguments, so a missing rate is not what the other
        // cases trip over. In "noRate" the option appears twice, 48000 and then "fast", and the
        // second must be refused.
        args.push_back (netlist.getFullPathName().toStdString());
        args.push_back ("--rate");
        args.push_back ("48000");
        // "@noise.wav" becomes the full path of noise.wav in the test's folder; "main" or a path
        // into the test data passes unchanged.
        for (auto arg : c.extra)
            args.push_back (arg.starts_with ("@") ? folder.getChildFile (arg.substr (1)).getFullPathName().toStdString()
                                                  : arg);

        const auto r = run (args);
        EXPECT_EQ (r.status, 2) << c.name;
        EXPECT_NE (r.err.find (c.message), std::string::npos) << c.name << ": " << r.err;
        // Exactly one newline: the message must end its line and must not spill onto a second one.
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_TRUE (r.out.empty()) << c.name;
    }
}

TEST_F (CircuitRun, PrintsTheOperatingPointAndStatistics)
{
    // No --in is given, so the tool runs on a signal of its own: the 88200 samples expected below
    // are half a second at 176400 Hz.
    const auto r = run (
        { fixture ("common_emitter.json").getFullPathName().toStdString(), "--rate", "176400", "--op", "--stats" });
    ASSERT_EQ (r.status, 0) << r.err;
    // Matched as the start of the number, so further digits may follow.
    EXPECT_NE (r.out.find ("node 3: 4.83172"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("samples: 88200"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("unconverged samples: 0"), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("resets: 0"), std::string::npos) << r.out;
    // Only the label is checked here, not the count.
    EXPECT_NE (r.out.find ("retried samples: "), std::string::npos) << r.out;
    // The time depends on the machine, so only its form is checked.
    EXPECT_TRUE (std::regex_search (r.out, std::regex ("ns per sample: [0-9.]+")));
    // The first digit must not be 0: a solver that never iterated fails, while 3 or 12 passes.
    EXPECT_TRUE (std::regex_search (r.out, std::regex ("max iterations per sample: [1-9]")));
}

TEST_F (CircuitRun, WavInVoltsOutAsFloatWav)
{
    // A 2 V sine through the diode clipper: far beyond full scale at the output's rate, unclipped.
    const double rate = 96000.0;
    // A step of 0.05 rad is about 764 Hz at 96 kHz, so 2000 samples hold roughly 16 periods. The
    // 1.5 peak lies above a WAV's full scale of 1.0, so clamping anywhere on the way in would
    // change the result.
    std::vector<double> input (2000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 1.5 * std::sin (0.05 * (double)i);

    const auto inFile = folder.getChildFile ("in.wav");
    {
        juce::WavAudioFormat format;
        auto stream = inFile.createOutputStream();
        // At 32 bits JUCE's WAV writer stores floating-point samples, which can hold values above
        // 1.0.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer owns the stream only once it has been created, so the release waits until
        // after the null check. The enclosing block then destroys the writer, which completes the
        // file before the tool opens it.
        stream.release();
        std::vector<float> samples (input.begin(), input.end());
        const float* channels[] = { samples.data() };
        ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int)samples.size()));
    }

    const auto outFile = folder.getChildFile ("out.wav");
    const auto r = run ({ fixture ("diode_clipper.json").getFullPathName().toStdString(), "--rate", "96000", "--in",
                          inFile.getFullPathName().toStdString(), "--out", outFile.getFullPathName().toStdString() });
    ASSERT_EQ (r.status, 0) << r.err;

    juce::WavAudioFormat format;
    // The reader takes over the released stream; true has it deleted as well if the format cannot
    // be opened.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (outFile.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, rate);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    // One output sample for each input sample. It is fatal because the buffer and the loops below
    // rely on this length.
    ASSERT_EQ (reader->lengthInSamples, (juce::int64)input.size());
    juce::AudioBuffer<float> written (1, (int)input.size());
    reader->read (&written, 0, (int)input.size(), 0, true, false);

    // The same samples as the solver gives directly for the same (single-precision) input.
    auto netlist = NetlistFile::load (fixture ("diode_clipper.json"));
    ASSERT_TRUE (netlist.has_value());
    auto circuit = std::make_unique<Circuit>();
    circuit->prepare (rate, netlist->topology);
    // The tool saw the input after it was rounded to float in the WAV. Feeding the original
    // doubles here would change the last digits and break the exact comparison.
    std::vector<double> asFloat (input.size()), expected;
    for (size_t i = 0; i < input.size(); ++i)
        asFloat[i] = (float)input[i];
    CircuitRunner::run (*circuit, asFloat, expected, {});
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (written.getSample (0, (int)i), (float)expected[i]) << i;
    // Two silent outputs would also be equal, so this makes sure that a signal came through.
    EXPECT_GT (*std::max_element (expected.begin(), expected.end()), 0.4);
}

TEST_F (CircuitRun, GuitarNodeGetsTheInputWhenTheNetlistHasNone)
{
    auto netlist = NetlistFile::parse (R"({"nodes": 4, "input": 2, "output": 3,
        "elements": [{"kind": "R", "a": 2, "b": 3, "value": 1000}, {"kind": "R", "a": 3, "value": 1000}]})");
    ASSERT_TRUE (netlist.has_value());
    // Must come before prepare, which takes the topology with the added input.
    netlist->addGuitarInputIfMissing();
    auto circuit = std::make_unique<Circuit>();
    circuit->prepare (48000.0, netlist->topology);
    const double in[1] = { 2.0 };
    // Two equal resistors halve the input: 2 V * 1000 / (1000 + 1000) = 1 V at node 3. If node 2
    // were not driven, the output would stay at 0.
    EXPECT_NEAR (circuit->processSample (std::span<const double> (in, 1)), 1.0, 1e-9);
}

// A record is played as the module plays it: by id or file, its main netlist behind the guitar stage (three
// nodes more than the record's own), any other netlist by name.
TEST_F (CircuitRun, RecordsByIdOrFileWithTheNetlistNamed)
{
    // --op prints one line per node and one line more, which is subtracted.
    const auto countNodes = [] (const std::string& out) { return std::count (out.begin(), out.end(), '\n') - 1; };

    const auto byId = run ({ "treble-booster", "--rate", "48000", "--op" });
    ASSERT_EQ (byId.status, 0) << byId.err;
    // Eight nodes of the record plus three of the guitar stage, less node 0, which is not printed:
    // 10 lines.
    EXPECT_EQ (countNodes (byId.out), 8 + 3 - 1);

    const auto record = write ("record.json", R"({"id": "r", "name": "R", "nodes": 3, "output": 2,
        "elements": [{"kind": "R", "a": 1, "b": 2, "value": 1000}, {"kind": "R", "a": 2, "value": 1000}],
        "control": {"nodes": 3, "output": 2, "elements": [{"kind": "supply", "a": 1, "value": 8},
            {"kind": "R", "a": 1, "b": 2, "value": 1000}, {"kind": "R", "a": 2, "value": 3000}]}})");
    const auto main = run ({ record.getFullPathName().toStdString(), "--rate", "48000", "--op" });
    ASSERT_EQ (main.status, 0) << main.err;
    EXPECT_EQ (countNodes (main.out), 3 + 3 - 1);

    const auto control = run (
        { record.getFullPathName().toStdString(), "--netlist", "control", "--rate", "48000", "--op" });
    ASSERT_EQ (control.status, 0) << control.err;
    // 8 V across 1000 and 3000 ohms leaves 8 * 3000 / 4000 = 6 V at node 2. The main netlist has
    // no supply, so this value shows that the control netlist was chosen.
    EXPECT_NE (control.out.find ("node 2: 6 V"), std::string::npos) << control.out;

    const auto unknown = run ({ "no-such-pedal", "--rate", "48000" });
    EXPECT_EQ (unknown.status, 2);
    EXPECT_NE (unknown.err.find ("no such file or built-in record"), std::string::npos) << unknown.err;
}

// The deck that --spice writes gives ngspice the same operating point (1e-4 relative, as the fixtures).
TEST_F (CircuitRun, SpiceDeckReproducesTheOperatingPoint)
{
    if (! juce::File ("/usr/bin/ngspice").existsAsFile())
        GTEST_SKIP() << "ngspice is not installed";

    for (const char* name : { "pnp_booster.json", "opamp_diode_feedback.json", "ota_stage.json", "jfet_follower.json" })
    {
        auto netlist = NetlistFile::load (fixture (name));
        ASSERT_TRUE (netlist.has_value());
        SpiceDeck deck;
        // Deck and solver must get the same setting, or their operating points would differ for a
        // reason that is not the deck's.
        const float controls[1] = { 0.7f };
        deck.controls = controls;
        const auto cir = write ("deck.cir", juce::String (deck.write (netlist->topology)));

        juce::ChildProcess ngspice;
        // -b is batch mode: ngspice runs the deck and exits instead of waiting at its prompt, so
        // reading its output comes to an end.
        ASSERT_TRUE (ngspice.start (juce::StringArray { "/usr/bin/ngspice", "-b", cir.getFullPathName() }));
        const auto text = ngspice.readAllProcessOutput().toStdString();

        auto circuit = std::make_unique<Circuit>();
        circuit->prepare (48000.0, netlist->topology);
        // Set between prepare and reset so that the operating point read below belongs to this
        // setting.
        circuit->setControls (controls);
        circuit->reset();
        for (int node = 1; node < netlist->topology.nodes; ++node)
        {
            std::smatch match;
            // The closing bracket keeps node 1 from matching v(12), and the word boundary rejects
            // longer names that end in v.
            const std::regex line ("\\bv\\(" + std::to_string (node) + "\\) = ([-+0-9.eE]+)");
            ASSERT_TRUE (std::regex_search (text, match, line)) << name << " node " << node << "\n" << text;
            const double expected = std::stod (match[1].str());
            // The absolute part serves nodes near 0 V, where a purely relative tolerance would
            // shrink to nothing. At 5 V the limit is about 0.5 mV.
            EXPECT_NEAR (circuit->getOperatingPoint (node), expected, 1e-4 * std::abs (expected) + 1e-6)
                << name << " node " << node;
        }
    }
}

// An OTA biased from outside the netlist (a phaser's swept cell, a compander's gain cell) carries in the deck the
// bias the solver is given, so that its gain is compared at all: 20 uA into the tanh law and into a linear cell,
// at a DC input of 20 mV into 100 kOhm (about 0.74 V and 29 mV out; without the bias, 0 V).
TEST_F (CircuitRun, SpiceDeckCarriesTheExternalBias)
{
    if (! juce::File ("/usr/bin/ngspice").existsAsFile())
        GTEST_SKIP() << "ngspice is not installed";

    // Each text is spliced in behind the externalBias entry, so one that adds keys must start with
    // a comma.
    for (const char* cell : { "", R"(, "cellOhms": 20000, "cellAmps": 1.4e-4)" })
    {
        const juce::String model = juce::String (R"({"externalBias": true)") + cell + "}";
        const auto netlist = NetlistFile::parse (R"({"nodes": 3, "output": 2, "otas": [)" + model + R"(],
            "elements": [{"kind": "input", "a": 1, "b": 0}, {"kind": "ota", "a": 1, "b": 0, "c": 2, "d": 0, "model": 0},
                         {"kind": "R", "a": 2, "b": 0, "value": 100000}]})");
        ASSERT_TRUE (netlist.has_value()) << netlist.error();
        constexpr double amps = 2e-5;
        const double levels[1] = { 0.02 };
        SpiceDeck deck;
        deck.dcInputs = levels;
        deck.bias = amps;
        const auto cir = write ("deck.cir", juce::String (deck.write (netlist->topology)));

        juce::ChildProcess ngspice;
        ASSERT_TRUE (ngspice.start (juce::StringArray { "/usr/bin/ngspice", "-b", cir.getFullPathName() }));
        const auto text = ngspice.readAllProcessOutput().toStdString();

        auto circuit = std::make_unique<Circuit>();
        circuit->prepare (48000.0, netlist->topology);
        circuit->setExternalBias (0, amps);
        // The solver gets the 20 mV through reset and the deck gets it through dcInputs; both must
        // describe the same DC state.
        circuit->reset (levels);
        const double solved = circuit->getOperatingPoint (2);
        // The limit lies between the 0 V of an unbiased cell and the smaller expected output of 29
        // mV. It also keeps the purely relative tolerance below from collapsing to zero.
        EXPECT_GT (std::abs (solved), 0.02) << cell;
        std::smatch match;
        ASSERT_TRUE (std::regex_search (text, match, std::regex ("\\bv\\(2\\) = ([-+0-9.eE]+)"))) << text;
        EXPECT_NEAR (std::stod (match[1].str()), solved, 1e-4 * std::abs (solved)) << cell;
    }
}

} // namespace
} // namespace talvik::tools
