/*
 * Runs the offline renderer's command line in process and judges it by exit status, printed text
 * and the WAV files it leaves. The tests write an impulse or a sine, call run with the arguments
 * and read the output back, then compare it with a second render, with a processor driven directly
 * or with figures worked out here. Status 0 stands for success, 1 for an output that cannot be
 * written and 2 for refused arguments or input. Files stay in the folder between the runs of a
 * test, so later steps can read earlier renders.
 */
#include "tools/pellaro-render/OfflineRenderer.h"

#include "ampsim/rig/AmpSimProcessor.h"
#include "plugins/i18n/LanguageSetting.h"
#include "plugins/i18n/SharedSettings.h"
#include "plugins/i18n/Translator.h"
#include "tests/ampsim/cab/user_ir/TestFiles.h"
#include "tests/plugins/TestEnvironment.h"
#include "tests/tools/ToolTest.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sstream>

using talvik::tools::OfflineRenderer;

namespace
{
// The base supplies folder, path, run, out and err; this adds writing and reading WAV files. The
// tests take out and err after each run as the text of that run alone, so run has to start with
// both empty.
struct RendererTest : talvik::test::ToolTest<OfflineRenderer>
{
    // An impulse of `height` at sample `at`, the rest silent.
    std::string writeImpulse (const char* name, int channels, int samples, int at, float height, double rate = 48000.0)
    {
        // The same impulse goes into each channel, and `at` must lie below `samples`. At 32 bits
        // JUCE writes float samples, so the height reaches the file without being rounded to an
        // integer step.
        juce::AudioBuffer<float> buffer (channels, samples);
        buffer.clear();
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, at, height);
        const auto file = folder.getChildFile (name);
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned)channels, 32, {}, 0));
        // The writer now owns the stream and deletes it, so the pointer must let go or the stream
        // would be deleted twice. The file is complete once the writer is destroyed, which happens
        // before the caller gets the path.
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, samples);
        return path (name);
    }

    // Gives an empty buffer when the file does not open as WAV, and then leaves *rate as it was;
    // callers that want the rate start it at 0.0 so that a failed read shows up in their
    // comparison.
    juce::AudioBuffer<float> read (const std::string& file, double* rate = nullptr)
    {
        juce::WavAudioFormat wav;
        // The reader takes over the released stream; the true has JUCE delete it when the format
        // is not recognised.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (juce::File (file).createInputStream().release(), true));
        if (reader == nullptr)
            return {};
        if (rate != nullptr)
            *rate = reader->sampleRate;
        juce::AudioBuffer<float> buffer ((int)reader->numChannels, (int)reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    // Compares magnitudes, so a negative peak counts too. With equal magnitudes the earliest
    // sample wins, and a silent channel gives 0.
    static int peakAt (const juce::AudioBuffer<float>& buffer, int channel)
    {
        int peak = 0;
        for (int s = 1; s < buffer.getNumSamples(); ++s)
            if (std::abs (buffer.getSample (channel, s)) > std::abs (buffer.getSample (channel, peak)))
                peak = s;
        return peak;
    }
};
} // namespace

TEST_F (RendererTest, BadInputGivesOneLineAndStatusTwo)
{
    const auto input = writeImpulse ("in.wav", 1, 100, 0, 0.5f);
    folder.getChildFile ("noise.wav").replaceWithText ("RIFF but not really");
    folder.getChildFile ("state.xml").replaceWithText ("<OTHER/>");
    // A sample width the reader does not convert: the samples stayed as the buffer held them.
    const auto twelveBits = talvik::test::wavFile (1, 12, 2, 64);
    ASSERT_TRUE (folder.getChildFile ("twelve-bits.wav").replaceWithData (twelveBits.getData(), twelveBits.getSize()));
    // Besides malformed options the table holds values that parse but are refused: 99 and 1e300
    // are numbers that output.gain does not take, and "Standard" differs from the accepted name by
    // its capital alone. The last case names the input as its own output, which would overwrite
    // the source.
    const std::vector<std::vector<std::string>> cases = {
        {},
        { input },
        { input, path ("out.wav"), "--block" },
        { input, path ("out.wav"), "--block", "0" },
        { input, path ("out.wav"), "--block", "12.5" },
        { input, path ("out.wav"), "--rate", "1000" },
        { input, path ("out.wav"), "--rate", "nan" },
        { input, path ("out.wav"), "--set", "output.gain" },
        { input, path ("out.wav"), "--set", "output.gain=loud" },
        { input, path ("out.wav"), "--set", "nothing.here=1" },
        { input, path ("out.wav"), "--set", "output.gain=99" },
        { input, path ("out.wav"), "--set", "output.gain=1e300" },
        { input, path ("out.wav"), "--fast" },
        { input, path ("out.wav"), "--quality" },
        { input, path ("out.wav"), "--quality", "ultra" },
        { input, path ("out.wav"), "--quality", "Standard" },
        { input, path ("out.wav"), "--state", path ("state.xml"), "--preset", "x" },
        { input, path ("out.wav"), "--state", path ("state.xml") },
        { input, path ("out.wav"), "--state", path ("missing.xml") },
        { input, path ("out.wav"), "--preset", "No Such Preset" },
        { path ("missing.wav"), path ("out.wav") },
        { path ("noise.wav"), path ("out.wav") },
        { path ("twelve-bits.wav"), path ("out.wav") },
        { input, input },
    };
    for (const auto& arguments : cases)
    {
        // Joined for the failure messages, since status 2 alone would not tell which case went
        // wrong.
        std::string joined;
        for (const auto& a : arguments)
            joined += a + " ";
        EXPECT_EQ (run (arguments), 2) << joined;
        const auto message = err.str();
        EXPECT_TRUE (message.starts_with ("pellaro-render: ")) << joined;
        EXPECT_EQ (std::count (message.begin(), message.end(), '\n'), 1) << joined << message;
    }
    // One check after the loop is enough, because the cases share this output name and nothing
    // deletes the file between them.
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists()) << "nothing written on bad input";
}

TEST_F (RendererTest, RendersStereoOfTheSameLengthAndReportsTheLatency)
{
    // Bypassed, the overdrive and the amp delay without shaping and the cabinet neither shapes nor
    // delays, so the impulse stays an impulse.
    const auto input = writeImpulse ("in.wav", 1, 3000, 100, 0.5f, 44100.0);
    // The mono input at 44100 Hz also shows that the output is stereo and keeps the input's rate
    // when --rate is absent.
    ASSERT_EQ (run ({ input, path ("out.wav"), "--block", "128", "--set", "overdrive.bypass=1", "--set", "amp.bypass=1",
                      "--set", "cab.bypass=1" }),
               0)
        << err.str();
    double rate = 0.0;
    const auto output = read (path ("out.wav"), &rate);
    ASSERT_EQ (output.getNumChannels(), 2);
    EXPECT_EQ (output.getNumSamples(), 3000);
    EXPECT_EQ (rate, 44100.0);

    // Offline, as the renderer runs it: the amp plays at render quality, with its latency.
    talvik::ampsim::AmpSimProcessor reference;
    // The mode is set before prepareToPlay, and rate and block size match the run above, so the
    // latency read afterwards is the one the run should report. The reference sets no bypass, so
    // the test also relies on bypassing leaving the reported latency alone.
    reference.setNonRealtime (true);
    reference.prepareToPlay (44100.0, 128);
    const auto latency = reference.getLatencySamples();
    EXPECT_NE (out.str().find ("latency " + std::to_string (latency) + " samples"), std::string::npos) << out.str();
    EXPECT_NE (out.str().find ("real-time factor "), std::string::npos);
    EXPECT_NE (out.str().find ("non-finite samples 0"), std::string::npos);
    // The renderer does not trim its delay: the impulse written at 100 comes out at 100 + latency
    // while the length stays 3000, so the latency has to stay below 2900 for the peak to be in the
    // file.
    EXPECT_EQ (peakAt (output, 0), 100 + latency);
    EXPECT_EQ (peakAt (output, 1), 100 + latency);
}

TEST_F (RendererTest, BlockSizeDoesNotChangeTheResult)
{
    const auto input = writeImpulse ("in.wav", 2, 2000, 10, 0.5f);
    // The default gate would shut the amp's input after the impulse's first samples and leave
    // the cabinet only the amp's own rounding to convolve. The default overdrive's circuit solver
    // differs by about 1e-6 between block sizes, more than the cabinet's rounding bound below.
    auto render = [&] (const char* name, const char* block, const char* cabBypass)
    {
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // buffer.
        EXPECT_EQ (run ({ input, path (name), "--block", block, "--set", cabBypass, "--set", "gate.bypass=1", "--set",
                          "overdrive.bypass=1" }),
                   0)
            << err.str();
        return read (path (name));
    };

    // Without the cabinet the chain runs sample by sample: the same to float rounding.
    const auto a = render ("a.wav", "64", "cab.bypass=1");
    // 2000 samples are two whole blocks of 1000 but 31 blocks of 64 with 16 over, so the two runs
    // also differ in whether the input ends on a block edge.
    const auto b = render ("b.wav", "1000", "cab.bypass=1");
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int s = 0; s < a.getNumSamples(); ++s)
        ASSERT_NEAR (a.getSample (0, s), b.getSample (0, s), 1e-6f) << s;

    // The cabinet's FFT convolution cuts the stream differently for each block size, so single
    // precision rounds the same sums differently, by some hundred float epsilons of the output's
    // level for sums over thousands of taps (measured 3e-6 to 1.0e-5 of the peak, depending on the
    // cabinet's response); 3e-5 of the peak leaves room for that and still catches a misplaced
    // partition, which errs by the order of the signal itself.
    const auto c = render ("c.wav", "64", "cab.bypass=0");
    const auto d = render ("d.wav", "1000", "cab.bypass=0");
    ASSERT_EQ (c.getNumSamples(), d.getNumSamples());
    const float peak = c.getMagnitude (0, 0, c.getNumSamples());
    // Two silent files would agree without proving anything, so the output needs a real level
    // first. The bound below scales with it: a peak of 0.1 allows a difference of 3e-6.
    ASSERT_GT (peak, 0.01f) << "the cabinet played";
    for (int channel = 0; channel < 2; ++channel)
        for (int s = 0; s < c.getNumSamples(); ++s)
            ASSERT_NEAR (c.getSample (channel, s), d.getSample (channel, s), 3e-5f * peak) << channel << " " << s;
}

TEST_F (RendererTest, SettingsStatesAndRatesApply)
{
    const auto input = writeImpulse ("in.wav", 1, 2000, 10, 0.25f);
    // The baseline sets 0 dB explicitly, and the checks below use the ratio to it, so the gain of
    // the rest of the chain cancels out. -12 dB gives a ratio of about 0.251. The ratio holds as
    // long as the limiter leaves the plain render alone.
    ASSERT_EQ (run ({ input, path ("plain.wav"), "--set", "output.gain=0" }), 0);
    ASSERT_EQ (run ({ input, path ("quiet.wav"), "--set", "output.gain=-12" }), 0);
    const auto plain = read (path ("plain.wav")).getMagnitude (0, 0, 2000);
    EXPECT_NEAR (read (path ("quiet.wav")).getMagnitude (0, 0, 2000) / plain, juce::Decibels::decibelsToGain (-12.0f),
                 1e-3f);

    // A saved state, in the framework's binary form and as plain XML.
    talvik::ampsim::AmpSimProcessor saved;
    auto* gain = saved.getParameterState().getParameter ("output.gain");
    // setValueNotifyingHost takes a position from 0 to 1, so the decibel value has to be converted
    // through the parameter's own range first.
    gain->setValueNotifyingHost (gain->convertTo0to1 (-12.0f));
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    folder.getChildFile ("state.bin").replaceWithData (state.getData(), state.getSize());
    folder.getChildFile ("state.xml").replaceWithText (saved.getParameterState().copyState().toXmlString());
    for (const auto* file : { "state.bin", "state.xml" })
    {
        // Both passes write the same output name. ASSERT stops at a failed run, which could
        // otherwise leave the first pass's file to be read as the second's result.
        ASSERT_EQ (run ({ input, path ("restored.wav"), "--state", path (file) }), 0) << file << err.str();
        EXPECT_NEAR (read (path ("restored.wav")).getMagnitude (0, 0, 2000) / plain,
                     juce::Decibels::decibelsToGain (-12.0f), 1e-3f)
            << file;
    }

    // A user preset by name.
    ASSERT_TRUE (saved.getPresetManager().saveUserPreset ("Quiet").has_value());
    // The processor that saved the preset still has its output at -12 dB, so the preset must give
    // the same ratio as the state files. The renderer gets nothing but the name and has to find
    // the preset where that processor stored it.
    ASSERT_EQ (run ({ input, path ("preset.wav"), "--preset", "Quiet" }), 0) << err.str();
    EXPECT_NEAR (read (path ("preset.wav")).getMagnitude (0, 0, 2000) / plain, juce::Decibels::decibelsToGain (-12.0f),
                 1e-3f);

    // The input is at 48000 Hz, so an output at 96000 can come only from the option.
    ASSERT_EQ (run ({ input, path ("fast.wav"), "--rate", "96000" }), 0);
    double rate = 0.0;
    read (path ("fast.wav"), &rate);
    EXPECT_EQ (rate, 96000.0);
}

TEST_F (RendererTest, QualityPlaysWhatALiveSessionPlaysAndOutlastsTheState)
{
    const auto input = writeImpulse ("in.wav", 1, 3000, 100, 0.5f);
    // A state saved at High: --quality must win over it.
    talvik::ampsim::AmpSimProcessor saved;
    auto* savedQuality = saved.getParameterState().getParameter ("amp.quality");
    // 2 is the index of High, matching the order of the names array below.
    savedQuality->setValueNotifyingHost (savedQuality->convertTo0to1 (2.0f));
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    folder.getChildFile ("high.bin").replaceWithData (state.getData(), state.getSize());

    // Builds the reference for one quality by driving a processor directly, without the
    // non-realtime flag. Returns the stereo result, delay included, together with the latency,
    // which is read after the last block.
    const auto playLive = [&] (int quality)
    {
        // What a live session at that quality plays, from the same input and block size.
        talvik::ampsim::AmpSimProcessor live;
        auto* parameter = live.getParameterState().getParameter ("amp.quality");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (float (quality)));
        live.prepareToPlay (48000.0, 256);
        // Called by hand so that the result does not depend on when, or whether, a timer fires
        // during the test.
        live.timerCallback();
        // A live session hears the cabinets once their renders have arrived, as the renderer does.
        EXPECT_TRUE (live.waitForCabinets (60000));
        const auto source = read (input);
        juce::AudioBuffer<float> result (2, source.getNumSamples());
        juce::MidiBuffer midi;
        for (int start = 0; start < source.getNumSamples(); start += 256)
        {
            // The last block is shorter: 3000 samples make 11 blocks of 256 and one of 184.
            // Without the limit the copy would read past the end of the source.
            const int count = std::min (256, source.getNumSamples() - start);
            juce::AudioBuffer<float> block (2, count);
            // The source is mono, so its one channel feeds both sides. processBlock works in
            // place, which is why each block gets a buffer of its own and the source stays
            // untouched.
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, source, 0, start, count);
            live.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                result.copyFrom (c, start, block, c, 0, count);
        }
        return std::pair { result, live.getLatencySamples() };
    };

    const char* names[] = { "eco", "standard", "high" };
    std::vector<int> latencies;
    for (int quality = 0; quality < 3; ++quality)
    {
        const auto file = std::string (names[quality]) + ".wav";
        // The state asks for High on each pass, so the eco and standard passes show that the
        // option wins over it. Rate, block size and input equal those of playLive, which the
        // sample comparison below needs.
        ASSERT_EQ (run ({ input, path (file.c_str()), "--quality", names[quality], "--block", "256", "--state",
                          path ("high.bin") }),
                   0)
            << err.str();
        const auto [expected, latency] = playLive (quality);
        latencies.push_back (latency);
        EXPECT_NE (out.str().find ("latency " + std::to_string (latency) + " samples"), std::string::npos)
            << names[quality] << out.str();
        const auto rendered = read (path (file.c_str()));
        // Neither side trims the latency, so equal lengths mean that sample s of one file belongs
        // to sample s of the other and no shift is needed.
        ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());
        ASSERT_GT (expected.getMagnitude (0, 0, expected.getNumSamples()), 1e-3f) << "the rig played";
        for (int s = 0; s < rendered.getNumSamples(); ++s)
            ASSERT_NEAR (rendered.getSample (0, s), expected.getSample (0, s), 1e-6f) << names[quality] << " " << s;
    }
    // The qualities oversample differently, so each delays by its own amount.
    EXPECT_NE (latencies[0], latencies[1]);

    // Without the option, and with it at render, the renderer plays Render as before.
    ASSERT_EQ (run ({ input, path ("default.wav"), "--block", "256" }), 0);
    ASSERT_EQ (run ({ input, path ("render.wav"), "--quality", "render", "--block", "256" }), 0);
    // These two runs should have the same settings throughout, so the samples are compared for
    // equality and not within a tolerance.
    const auto plain = read (path ("default.wav")), render = read (path ("render.wav"));
    for (int s = 0; s < plain.getNumSamples(); ++s)
        ASSERT_EQ (plain.getSample (0, s), render.getSample (0, s)) << s;
    // This file is left from the loop above. Its state differed from the defaults in the quality
    // alone, and --quality replaced that, so what separates it from the default render is Standard
    // against Render.
    const auto standard = read (path ("standard.wav"));
    float difference = 0.0f;
    for (int s = 0; s < plain.getNumSamples(); ++s)
        difference = std::max (difference, std::abs (plain.getSample (0, s) - standard.getSample (0, s)));
    EXPECT_GT (difference, 1e-4f) << "Standard is not Render";
}

TEST_F (RendererTest, AnOutputThatCannotBeWrittenGivesStatusOne)
{
    const auto input = writeImpulse ("in.wav", 1, 100, 0, 0.5f);
    // The arguments and the input are fine here and the missing folder shows up at the output,
    // hence status 1 instead of the 2 for bad input.
    EXPECT_EQ (run ({ input, path ("no/such/folder/out.wav") }), 1);
    EXPECT_TRUE (err.str().starts_with ("pellaro-render: Could not write"));
}

TEST_F (RendererTest, PartEditsChangeTheSoundAndRefusalsGiveStatusTwo)
{
    const auto input = writeImpulse ("in.wav", 1, 4000, 10, 0.25f);
    ASSERT_EQ (run ({ input, path ("stock.wav") }), 0) << err.str();
    // One value carries a unit prefix, 2.7k for 2700, and the other is a plain number; the option
    // is repeated once for each part.
    ASSERT_EQ (run ({ input, path ("edited.wav"), "--edit", "amp:ch0.s0.rk=2.7k", "--edit", "amp:pa.vb=380" }), 0)
        << err.str();
    const auto stock = read (path ("stock.wav")), edited = read (path ("edited.wav"));
    ASSERT_EQ (stock.getNumSamples(), edited.getNumSamples());
    // The largest gap between the two files shows that edits reach the sound, not by how much each
    // one changes it.
    float difference = 0.0f;
    for (int s = 0; s < stock.getNumSamples(); ++s)
        difference = std::max (difference, std::abs (stock.getSample (0, s) - edited.getSample (0, s)));
    EXPECT_GT (difference, 1e-4f);

    // Whole messages are compared, line end included, so a change of wording in the tool must be
    // made here too. The cases cover a value above the range, an unknown part, a module without a
    // circuit, a number with two points and an edit with no part at all.
    const struct
    {
        const char* edit;
        const char* message;
    } refused[] = {
        { "amp:pa.vb=700", "pellaro-render: amp:pa.vb: B+ must be between 200 V and 600 V\n" },
        { "amp:no.part=1", "pellaro-render: amp:no.part: This circuit has no such part\n" },
        { "cab:x=1", "pellaro-render: no device with a circuit named cab\n" },
        { "amp:pa.vb=1.2.3",
          "pellaro-render: --edit takes MODULE:PART=VALUE with a value such as 4.7k: amp:pa.vb=1.2.3\n" },
        { "amp=1", "pellaro-render: --edit takes MODULE:PART=VALUE with a value such as 4.7k: amp=1\n" },
    };
    for (const auto& c : refused)
    {
        EXPECT_EQ (run ({ input, path ("refused.wav"), "--edit", c.edit }), 2) << c.edit;
        EXPECT_EQ (err.str(), c.message);
    }
}

TEST_F (RendererTest, DescribeListsSectionsAndPartsWithValuesAndStock)
{
    // --describe runs without input and output files, and an edit given along with it shows in the
    // listing: 420 V is the edited value. The text checked below stops after "(stock ", so the
    // stock voltage itself is not pinned.
    ASSERT_EQ (run ({ "--describe", "amp", "--edit", "amp:pa.vb=420" }), 0) << err.str();
    const auto text = juce::String::fromUTF8 (out.str().c_str());
    EXPECT_TRUE (text.contains ("[pa] ")) << text;
    EXPECT_TRUE (text.contains ("[psu] "));
    EXPECT_TRUE (text.contains ("pa.vb  B+  Plate voltage: 420 V (stock ")) << text;
    EXPECT_TRUE (text.contains ("range 200 V to 600 V, editable, edited"));
    // The bytes ce a9 are the ohm sign in UTF-8. A hex escape takes in as many hex digits as
    // follow, so the character after it must not be one; here it is a space or a bracket. This
    // part was not edited, so value and stock agree.
    EXPECT_TRUE (
        text.contains (juce::String::fromUTF8 ("ch0.s0.ra  Ra  Plate resistor: 100 k\xce\xa9 (stock 100 k\xce\xa9)")));
    EXPECT_EQ (run ({ "--describe", "cab" }), 2);
}

// The tool speaks the language the family's settings store, as the program does, unless --lang
// names one; its own refusals and the circuit's texts alike.
TEST_F (RendererTest, DescribeAndRefusalsFollowTheStoredLanguageOrLang)
{
    using namespace talvik::plugins::i18n;
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        const char* expected; // UTF-8, in out for status 0, else in err
    };
    // Reads the stream the status points to, so a text printed to the wrong one fails the check. A
    // failing status is reported with the last argument of its case.
    const auto check = [this] (const std::vector<Case>& cases)
    {
        for (const auto& c : cases)
        {
            EXPECT_EQ (run (c.arguments), c.status) << c.arguments.back();
            const auto text = juce::String::fromUTF8 ((c.status == 0 ? out : err).str().c_str());
            EXPECT_TRUE (text.contains (juce::String::fromUTF8 (c.expected))) << text;
        }
    };
    // The order matters: the last case has no --lang and must answer in English after runs in
    // German, which shows that the option does not outlast its run. The --bogus case shows that
    // the language already applies to refusals of other arguments.
    check ({ { { "--describe", "cab", "--lang", "de" }, 2, "Kein Gerät mit Schaltung namens cab" },
             { { "--lang", "de", "--describe", "amp", "--edit", "amp:pa.vb=420" },
               0,
               "Bereich 200 V bis 600 V, änderbar, geändert" },
             { { "--lang", "de", "--describe", "amp", "--edit", "amp:pa.vb=700" }, 2, "B+ muss zwischen" },
             { { "--lang", "de", "--bogus" }, 2, "Unbekannte Option --bogus" },
             { { "--lang", "fr", "--describe", "amp" }, 2, "--lang takes de or en" },
             { { "--lang" }, 2, "--lang takes de or en" },
             { { "--describe", "cab" }, 2, "no device with a circuit named cab" } });

    // The choice goes into the settings file and is not handed to the tool, so the next runs have
    // to read it there. The last of them shows --lang winning over it.
    ASSERT_TRUE (LanguageSetting (SharedSettings (SharedSettings::defaultFile())).choose (Language::German));
    check ({ { { "--describe", "amp" }, 0, "ab Werk" },
             { { "--describe", "cab" }, 2, "Kein Gerät mit Schaltung namens cab" },
             { { "--describe", "cab", "--lang", "en" }, 2, "no device with a circuit named cab" } });
    // The language is set through a static call and so belongs to the process; tests that run
    // later expect English texts.
    Translator::apply (Language::English, {});
}

TEST_F (RendererTest, ReportsLoudnessPeakAndTheLimitersLargestReduction)
{
    auto writeSine = [&] (const char* name, float dbfs)
    {
        juce::AudioBuffer<float> buffer (2, 3 * 48000);
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (
                    c, s,
                    juce::Decibels::decibelsToGain (dbfs)
                        * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float)s / 48000.0f));
        juce::WavAudioFormat wav;
        auto stream = folder.getChildFile (name).createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 32, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return path (name);
    };
    // Reads the number right after the first occurrence of the label, so the label includes its
    // trailing space. A missing label gives NaN, which fails each of the comparisons used below.
    auto number = [&] (const std::string& label)
    {
        const auto text = out.str();
        const auto at = text.find (label);
        return at == std::string::npos ? std::nan ("") : std::stod (text.substr (at + label.size()));
    };
    // Switches off the modules that would shape the tone and leaves the output gain and limiter at
    // work. Each call replaces out.wav and the text in out, so the figures of one render must be
    // checked before the next.
    auto render = [&] (const char* name, float dbfs, const char* outputGain)
    {
        std::vector<std::string> arguments { writeSine (name, dbfs), path ("out.wav"), "--set", outputGain };
        for (const auto* bypass : { "gate.bypass=1", "overdrive.bypass=1", "amp.bypass=1", "cab.bypass=1" })
            arguments.insert (arguments.end(), { "--set", bypass });
        EXPECT_EQ (run (arguments), 0) << err.str();
        return read (path ("out.wav"));
    };

    // A 1 kHz tone, whose K-weighted level is its plain level: the filter's gain at 1 kHz and the
    // -0.691 dB of the definition cancel to 0.01 dB (EBU Tech 3341 case 1 relies on it). So BS.1770's
    // gating over 400 ms blocks, 75 % overlap, -70 LUFS absolute and -10 LU relative gate, on plain
    // mean squares is an independent second reading (the chain's output builds up over a second).
    const auto quiet = render ("quiet.wav", -20.0f, "output.gain=0");
    std::vector<double> blocks;
    // At 48 kHz, 19200 samples are 400 ms, and a step of 4800 is a quarter of that. Three seconds,
    // 144000 samples, hold 27 whole blocks; a partial block at the end is left out.
    for (int start = 0; start + 19200 <= quiet.getNumSamples(); start += 4800)
    {
        double sum = 0.0;
        // The channels' mean squares are added, not averaged. A sine at -20 dBFS has a mean square
        // of 0.005 in each channel, so the two make 0.01, which is -20 dB again.
        for (int c = 0; c < 2; ++c)
            for (int s = start; s < start + 19200; ++s)
                sum += (double)quiet.getSample (c, s) * quiet.getSample (c, s) / 19200.0;
        blocks.push_back (sum);
    }
    // The threshold is in dB and the mean is taken over powers. A silent block gives minus
    // infinity and drops out; with no block left, 0 / 0 gives NaN and the check fails.
    auto gatedMean = [&] (double threshold)
    {
        double sum = 0.0;
        int count = 0;
        for (const double block : blocks)
            if (10.0 * std::log10 (block) > threshold)
            {
                sum += block;
                ++count;
            }
        return sum / count;
    };
    // Two passes: the mean of the blocks above -70 sets the second gate 10 below itself, so a mean
    // of -20 puts it at -30, and the mean over that gate is the reading.
    const double relativeGate = 10.0 * std::log10 (gatedMean (-70.0)) - 10.0;
    EXPECT_NEAR (number ("integrated loudness "), 10.0 * std::log10 (gatedMean (relativeGate)), 0.1) << out.str();
    const float peak = std::max (quiet.getMagnitude (0, 0, quiet.getNumSamples()),
                                 quiet.getMagnitude (1, 0, quiet.getNumSamples()));
    EXPECT_NEAR (number ("peak "), juce::Decibels::gainToDecibels (peak), 0.01) << out.str();
    EXPECT_EQ (number ("largest limiter reduction "), 0.0) << out.str();

    // About 6 dB over full scale into the limiter's ceiling of -0.3 dBFS.
    render ("loud.wav", -6.0f, "output.gain=12");
    // The tone would peak at -6 + 12 = 6 dBFS, which is 6.3 dB above the ceiling of -0.3.
    EXPECT_NEAR (number ("largest limiter reduction "), 6.3, 0.5) << out.str();
    EXPECT_LE (number ("peak "), -0.29) << out.str();
}
