// User impulse-response files through the cabinet module: the refusals, playing every format and
// rate, the level against the recipe, a file gone at render time, and the path in the processor's
// saved state and presets.

#include "CabHost.h"
#include "DirectConvolution.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "dsp/filters/Biquad.h"
#include "tests/ampsim/GermanTables.h"
#include "tests/ampsim/cab/user_ir/TestFiles.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <sys/stat.h>

namespace talvik::ampsim
{
namespace
{
namespace files = talvik::test;
using files::AudioFileKind;
constexpr double twoPi = 2.0 * std::numbers::pi;

// A cabinet-like response: two decaying resonances that start at zero.
double response (double t)
{
    return 0.6 * std::exp (-t / 0.004) * std::sin (twoPi * 1100.0 * t)
        + 0.3 * std::exp (-t / 0.002) * std::sin (twoPi * 3300.0 * t);
}

struct Language
{
    bool german;
    void apply() const { files::useGerman (german); }
    ~Language() { files::useGerman (false); }
};

// Microphone 1 alone on the left: mix 0 gives it gain 1, width 100 keeps microphone 2 off that side.
void soloMic1 (test::CabHost& host)
{
    host.set ("cab.mix", 0.0f);
    host.set ("cab.width", 100.0f);
}

// The module's output filters at their defaults, applied to a reference.
std::vector<float> filtered (const std::vector<double>& signal, double rate)
{
    std::vector<float> out (signal.begin(), signal.end());
    auto high = dsp::filters::Biquad::highPass (60.0, rate);
    auto low = dsp::filters::Biquad::lowPass (12000.0, rate);
    high.process (out.data(), static_cast<int> (out.size()));
    low.process (out.data(), static_cast<int> (out.size()));
    return out;
}

double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const auto s : x)
        sum += static_cast<double> (s) * s;
    return std::sqrt (sum / static_cast<double> (x.size()));
}

struct Refusal
{
    const char* what;
    std::function<juce::File (const files::TemporaryFolder&)> file;
    bool attached;
    core::ErrorCode code;
    std::function<juce::String (const juce::File&)> english, german;
};

TEST (CabUserFile, RefusalsCarryTheirCodeAndTranslatedMessageAndChangeNothing)
{
    juce::ScopedJuceInitialiser_GUI gui;
    files::TemporaryFolder folder;
    const auto good = folder.child ("good.wav");
    files::writeAudioFile (good, AudioFileKind::wav, 48000.0, { files::sampled (48000.0, 0.05, response) });
    const auto text = folder.child ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio, only a name that looks like it"));
    const auto slow = folder.child ("slow.wav"); // below the lowest rate the loader takes
    files::writeAudioFile (slow, AudioFileKind::wav, 4000.0, { std::vector<float> (64, 0.5f) });
    const auto fifo = folder.child ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (folder.child ("sub").createDirectory());

    const auto notConnected = [] (const char* message)
    { return [message] (const juce::File&) { return juce::String (message); }; };
    const auto fullPath = [] (const char* lead)
    { return [lead] (const juce::File& f) { return juce::String (lead) + f.getFullPathName(); }; };
    const auto nameOnly = [] (const char* lead)
    { return [lead] (const juce::File& f) { return juce::String (lead) + f.getFileName(); }; };
    const auto child = [] (const char* name)
    { return [name] (const files::TemporaryFolder& f) { return f.child (name); }; };

    const Refusal refusals[] = {
        { "not attached", child ("good.wav"), false, core::ErrorCode::invalidInput,
          notConnected ("Module not connected"), notConnected ("Modul nicht verbunden") },
        { "clearing, not attached", [] (const files::TemporaryFolder&) { return juce::File(); }, false,
          core::ErrorCode::invalidInput, notConnected ("Module not connected"),
          notConnected ("Modul nicht verbunden") },
        { "missing", child ("missing.wav"), true, core::ErrorCode::nothingToActOn, fullPath ("File not found: "),
          fullPath ("Datei nicht gefunden: ") },
        { "folder", child ("sub"), true, core::ErrorCode::nothingToActOn, fullPath ("File not found: "),
          fullPath ("Datei nicht gefunden: ") },
        { "FIFO", child ("pipe.wav"), true, core::ErrorCode::nothingToActOn, fullPath ("File not found: "),
          fullPath ("Datei nicht gefunden: ") },
        { "text", child ("notes.wav"), true, core::ErrorCode::notSupported, nameOnly ("Unreadable audio format: "),
          nameOnly ("Nicht lesbares Audioformat: ") },
        { "4 kHz", child ("slow.wav"), true, core::ErrorCode::notSupported, nameOnly ("Unreadable audio format: "),
          nameOnly ("Nicht lesbares Audioformat: ") },
    };

    for (const bool german : { false, true })
        for (const auto& c : refusals)
        {
            SCOPED_TRACE (juce::String (c.what) + (german ? " (German)" : " (English)"));
            Language language { german };
            language.apply();
            CabModule cab (0);
            std::optional<test::CabHost> host;
            if (c.attached)
            {
                host.emplace (std::initializer_list<CabModule*> { &cab });
                ASSERT_TRUE (cab.setUserImpulseResponse (1, good).has_value());
            }
            const auto file = c.file (folder);
            const auto result = cab.setUserImpulseResponse (1, file);
            ASSERT_FALSE (result.has_value());
            EXPECT_EQ (result.error().code, c.code);
            EXPECT_EQ (juce::String::fromUTF8 (result.error().message.c_str()), (german ? c.german : c.english) (file));
            if (c.attached)
            {
                EXPECT_EQ (cab.getUserImpulseResponseName (1), "good.wav") << "the slot keeps its file";
                EXPECT_EQ (cab.currentRequest().mics[1].irFile, good.getFullPathName());
            }
        }
}

TEST (CabUserFile, ClearingStoresAnEmptyPath)
{
    juce::ScopedJuceInitialiser_GUI gui;
    files::TemporaryFolder folder;
    const auto file = folder.child ("ir.flac");
    files::writeAudioFile (file, AudioFileKind::flac, 48000.0, { files::sampled (48000.0, 0.05, response) });
    CabModule cab (0);
    test::CabHost host { &cab };
    ASSERT_TRUE (cab.setUserImpulseResponse (0, file).has_value());
    EXPECT_EQ (host.state.state.getProperty ("cab.irFile1").toString(), file.getFullPathName());
    EXPECT_EQ (cab.getUserImpulseResponseName (0), "ir.flac");
    ASSERT_TRUE (cab.setUserImpulseResponse (0, juce::File()).has_value());
    EXPECT_TRUE (host.state.state.hasProperty ("cab.irFile1"));
    EXPECT_EQ (host.state.state.getProperty ("cab.irFile1").toString(), "");
    EXPECT_EQ (cab.getUserImpulseResponseName (0), "");
    EXPECT_EQ (cab.currentRequest().mics[0].irFile, "");
}

// Every format at every common rate, played by the module at 48 kHz: microphone 1's output is the
// input convolved with what the loader makes of the file (its own tests prove the loading), then
// the output filters. Float FFTs of 2 x 128 points against a response of up to 9600 taps: rounding
// stays near 1e-6 of the peak; 1e-4 catches a response that is not the file's (the recipe, or the
// file at another rate).
TEST (CabUserFile, EveryFormatAndRatePlaysThroughTheModule)
{
    juce::ScopedJuceInitialiser_GUI gui;
    files::TemporaryFolder folder;
    constexpr double rate = 48000.0;
    const auto input = test::noise (3000, 11);
    const UserImpulseResponse loader;

    for (const auto kind : { AudioFileKind::wav, AudioFileKind::aiff, AudioFileKind::flac, AudioFileKind::ogg })
        for (const double fileRate : { 44100.0, 48000.0, 96000.0 })
        {
            const auto file = folder.child (juce::String ("ir") + juce::String (fileRate) + files::extensionOf (kind));
            SCOPED_TRACE (file.getFileName().toStdString());
            files::writeAudioFile (file, kind, fileRate, { files::sampled (fileRate, 0.05, response) });
            CabModule cab (0);
            test::CabHost host { &cab };
            soloMic1 (host);
            ASSERT_TRUE (cab.setUserImpulseResponse (0, file).has_value());
            cab.setNonRealtime (true);
            cab.prepare (rate, 128);
            EXPECT_EQ (cab.getRenderStatus(), "Cabinet calculated");
            const auto out = test::runCab (cab, input, 128);

            const auto loaded = loader.load (file, rate);
            ASSERT_TRUE (loaded.has_value());
            const auto expected = filtered (test::convolve (input, *loaded), rate);
            float peak = 0.0f;
            for (const float x : expected)
                peak = std::max (peak, std::abs (x));
            ASSERT_GT (peak, 0.1f);
            for (std::size_t n = 0; n < input.size(); ++n)
                ASSERT_NEAR (out[0][n], expected[n], 1e-4f * peak) << "sample " << n;
        }
}

// The recipe's own response written to a file at another level (and at twice the rate) plays at
// the recipe's level: both are brought to unit magnitude between 700 Hz and 1.4 kHz.
TEST (CabUserFile, AFileOfTheRecipePlaysAtTheRecipesLevel)
{
    juce::ScopedJuceInitialiser_GUI gui;
    files::TemporaryFolder folder;
    constexpr double rate = 48000.0;
    const auto input = test::noise (24000, 12);

    CabModule recipeCab (0);
    test::CabHost recipeHost { &recipeCab };
    soloMic1 (recipeHost);
    recipeCab.setNonRealtime (true);
    recipeCab.prepare (rate, 128);
    const auto recipe = recipeCab.renderResponses (recipeCab.currentRequest(), { true, false, false })[0];
    ASSERT_FALSE (recipe.empty());
    const double recipeLevel = rms (test::runCab (recipeCab, input, 128)[0]);

    // The recipe at 96 kHz: every other sample a linear interpolation, good well below 10 kHz.
    std::vector<float> doubled (2 * recipe.size());
    for (std::size_t i = 0; i < recipe.size(); ++i)
    {
        doubled[2 * i] = recipe[i];
        doubled[2 * i + 1] = 0.5f * (recipe[i] + (i + 1 < recipe.size() ? recipe[i + 1] : 0.0f));
    }

    struct Case
    {
        AudioFileKind kind;
        double fileRate;
        float gain;
    };
    for (const auto& c : { Case { AudioFileKind::wav, rate, 0.05f }, Case { AudioFileKind::wav, rate, 3.0f },
                           Case { AudioFileKind::flac, 2.0 * rate, 0.3f } })
    {
        const auto file = folder.child (juce::String ("recipe") + juce::String (c.gain) + files::extensionOf (c.kind));
        SCOPED_TRACE (file.getFileName().toStdString());
        auto samples = c.fileRate == rate ? recipe : doubled;
        for (auto& s : samples)
            s *= c.gain;
        files::writeAudioFile (file, c.kind, c.fileRate, { samples });

        CabModule cab (0);
        test::CabHost host { &cab };
        soloMic1 (host);
        ASSERT_TRUE (cab.setUserImpulseResponse (0, file).has_value());
        cab.setNonRealtime (true);
        cab.prepare (rate, 128);
        const double fileLevel = rms (test::runCab (cab, input, 128)[0]);
        EXPECT_NEAR (20.0 * std::log10 (fileLevel / recipeLevel), 0.0, 0.5);
    }
}

// A file that goes away between choosing it and the render: microphone 1 plays its recipe, sample
// for sample, and the status says so in the player's language.
TEST (CabUserFile, AFileGoneBeforeTheRenderPlaysTheRecipeAndSaysSo)
{
    juce::ScopedJuceInitialiser_GUI gui;
    files::TemporaryFolder folder;
    const auto input = test::noise (2048, 13);

    CabModule recipeCab (0);
    test::CabHost recipeHost { &recipeCab };
    recipeCab.setNonRealtime (true);
    recipeCab.prepare (44100.0, 512);
    const auto recipe = test::runCab (recipeCab, input, 512);

    for (const bool german : { false, true })
    {
        Language language { german };
        language.apply();
        const auto file = folder.child ("gone.wav");
        files::writeAudioFile (file, AudioFileKind::wav, 44100.0, { files::sampled (44100.0, 0.05, response) });
        CabModule cab (0);
        test::CabHost host { &cab };
        ASSERT_TRUE (cab.setUserImpulseResponse (0, file).has_value());
        ASSERT_TRUE (file.deleteFile());
        cab.setNonRealtime (true);
        cab.prepare (44100.0, 512);

        EXPECT_EQ (cab.getRenderStatus(),
                   german ? "Mikro 1: gone.wav ist nicht lesbar; das Rezept spielt"
                          : "Mic 1: gone.wav cannot be read; playing the recipe");
        EXPECT_EQ (cab.getUserImpulseResponseName (0), "gone.wav") << "the path is kept";
        const auto out = test::runCab (cab, input, 512);
        for (std::size_t c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (out[c].data(), recipe[c].data(), input.size() * sizeof (float)), 0);
    }
}

// Through the real processor: the path is part of the saved state and of a user preset, and a
// restored processor plays the file, sample for sample as a cabinet given the file directly.
TEST (CabUserFile, ThePathSurvivesSaveRestoreAndPresetLoad)
{
    juce::ScopedJuceInitialiser_GUI gui;
    talvik::test::TemporaryHome home;
    files::TemporaryFolder folder;
    const auto file = folder.child ("ir.aiff");
    files::writeAudioFile (file, AudioFileKind::aiff, 48000.0, { files::sampled (48000.0, 0.05, response) });
    const auto cabOf = [] (AmpSimProcessor& processor)
    { return dynamic_cast<CabModule*> (processor.getChain().findModule ("cab2")); };

    juce::MemoryBlock saved;
    {
        AmpSimProcessor processor;
        ASSERT_NE (cabOf (processor), nullptr);
        ASSERT_TRUE (cabOf (processor)->setUserImpulseResponse (1, file).has_value());
        processor.getStateInformation (saved);
        ASSERT_TRUE (processor.getPresetManager().saveUserPreset ("With file").has_value());
    }

    AmpSimProcessor restored;
    auto* cab = cabOf (restored);
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (cab->getUserImpulseResponseName (1), "ir.aiff");
    EXPECT_EQ (cab->currentRequest().mics[1].irFile, file.getFullPathName());

    // The restored cabinet plays the file: the same output as a cabinet given the file directly.
    // The second cabinet is in no plan of the default routing, so it is prepared here.
    cab->setNonRealtime (true);
    cab->prepare (48000.0, 256);
    CabModule direct (1);
    test::CabHost host { &direct };
    ASSERT_TRUE (direct.setUserImpulseResponse (1, file).has_value());
    direct.setNonRealtime (true);
    direct.prepare (48000.0, 256);
    CabModule recipeOnly (1);
    test::CabHost recipeHost { &recipeOnly };
    recipeOnly.setNonRealtime (true);
    recipeOnly.prepare (48000.0, 256);
    const auto input = test::noise (1024, 14);
    const auto played = test::runCab (*cab, input, 256);
    const auto expected = test::runCab (direct, input, 256);
    const auto recipe = test::runCab (recipeOnly, input, 256);
    EXPECT_EQ (std::memcmp (played[1].data(), expected[1].data(), input.size() * sizeof (float)), 0);
    EXPECT_NE (std::memcmp (played[1].data(), recipe[1].data(), input.size() * sizeof (float)), 0);

    // A preset brings the path back after the slot was cleared.
    ASSERT_TRUE (cab->setUserImpulseResponse (1, juce::File()).has_value());
    auto& presets = restored.getPresetManager();
    int index = 0;
    while (index < static_cast<int> (presets.getPresets().size())
           && presets.getPresets()[static_cast<std::size_t> (index)].name != "With file")
        ++index;
    ASSERT_TRUE (presets.load (index).has_value());
    EXPECT_EQ (cab->getUserImpulseResponseName (1), "ir.aiff");
    EXPECT_EQ (cab->currentRequest().mics[1].irFile, file.getFullPathName());
}
} // namespace
} // namespace talvik::ampsim
