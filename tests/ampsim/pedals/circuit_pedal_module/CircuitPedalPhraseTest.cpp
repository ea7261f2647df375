#include "PedalPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

// Every built-in record plays ten seconds of a hard-picked phrase at its knobs' extremes and middle
// without the solver failing: no runaway trip, no sample left unconverged, no recovery reset.
namespace talvik::ampsim
{
namespace
{
using test::PedalPlayer;
using Setup = CircuitPedalModule::Setup;

struct Record
{
    const char* id;
    Setup (*setup)();
    int model;
};

std::ostream& operator<< (std::ostream& out, const Record& record) { return out << record.id; }

// Twenty plucked notes of half a second over the guitar's range, scaled to 2 V peak: a humbucker
// dug in hard, the loudest a pedal meets.
std::vector<float> phrase()
{
    constexpr double notes[] = { 82.4, 110.0, 146.8, 196.0, 246.9, 329.6, 392.0, 659.3, 164.8, 123.5 };
    std::vector<float> x;
    for (unsigned i = 0; i < 20; ++i)
    {
        const auto note = test::pluck (notes[i % 10], PedalPlayer::rate, (std::size_t)(0.5 * PedalPlayer::rate), 1.0,
                                       i + 1);
        x.insert (x.end(), note.begin(), note.end());
    }
    float peak = 0.0f;
    for (const float v : x)
        peak = std::max (peak, std::abs (v));
    for (auto& v : x)
        v *= 2.0f / peak;
    return x;
}

struct Counts
{
    int unconverged = 0;
    int resets = 0;
};

// Over every circuit the record's model plays: main, control, delay path and divider.
Counts countsOf (const CircuitPedalEngine::Model& model)
{
    Counts counts;
    auto add = [&counts] (const dsp::circuit::NonlinearCircuit* circuit)
    {
        if (circuit == nullptr)
            return;
        counts.unconverged += circuit->getUnconvergedSamples();
        counts.resets += circuit->getRecoveryResets();
    };
    add (model.main.get());
    if (model.control)
        add (model.control->circuit.get());
    if (model.delay)
    {
        add (model.delay->send.get());
        add (model.delay->post.get());
        add (model.delay->mixer.get());
    }
    if (model.divider)
    {
        add (model.divider->detector.get());
        add (model.divider->voice.get());
        add (model.divider->mixer.get());
    }
    return counts;
}

class CircuitPedalPhrase : public ::testing::TestWithParam<Record>
{
};

TEST_P (CircuitPedalPhrase, PlaysAHardPickedPhraseAtEveryKnobSettingWithoutSolverFailures)
{
    const auto& record = GetParam();
    static const auto input = phrase();
    for (const float knobs : { 0.0f, 5.0f, 10.0f })
    {
        PedalPlayer player (record.setup, record.model);
        ASSERT_EQ (player.pedal().getModels()[(std::size_t)record.model].id, juce::String (record.id));
        player.setAll (knobs);
        const auto output = player.play (input);
        const auto counts = countsOf (player.pedal().getPublishedEngine()->models[(std::size_t)record.model]);
        std::cout << record.id << " knobs " << knobs << ": unconverged " << counts.unconverged << ", resets "
                  << counts.resets << "\n";
        EXPECT_FALSE (player.pedal().isCircuitTripped()) << "knobs " << knobs;
        EXPECT_EQ (counts.unconverged, 0) << "knobs " << knobs;
        EXPECT_EQ (counts.resets, 0) << "knobs " << knobs;
        EXPECT_TRUE (std::all_of (output.begin(), output.end(), [] (float v) { return std::isfinite (v); }));
    }
}

const Record records[] = {
    { "round-fuzz", &CircuitPedalModule::fuzzSetup, 0 },
    { "mk-fuzz", &CircuitPedalModule::fuzzSetup, 1 },
    { "treble-booster", &CircuitPedalModule::fuzzSetup, 2 },
    { "green-drive", &CircuitPedalModule::overdriveSetup, 0 },
    { "gold-drive", &CircuitPedalModule::overdriveSetup, 1 },
    { "blues-drive", &CircuitPedalModule::overdriveSetup, 2 },
    { "clear-drive", &CircuitPedalModule::overdriveSetup, 3 },
    { "yellow-drive", &CircuitPedalModule::overdriveSetup, 4 },
    { "opamp-distortion", &CircuitPedalModule::distortionSetup, 0 },
    { "orange-distortion", &CircuitPedalModule::distortionSetup, 1 },
    { "pi-fuzz", &CircuitPedalModule::muffSetup, 0 },
    { "pink-delay", &CircuitPedalModule::vintageDelaySetup, 0 },
    { "brown-octave", &CircuitPedalModule::vintageOctaveSetup, 0 },
    // The oscillators' Schmitt triggers switch within a sample, the faster the more often; the compressors'
    // detector saturates its transistor under a diode on loud notes.
    { "phase-block", &CircuitPedalModule::vintagePhaserSetup, 0 },
    { "phase-script", &CircuitPedalModule::vintagePhaserSetup, 1 },
    { "phase-stone", &CircuitPedalModule::vintagePhaserSetup, 2 },
    { "opto-tremolo", &CircuitPedalModule::tremoloSetup, 0 },
    { "blue-chorus", &CircuitPedalModule::vintageChorusSetup, 0 },
    { "violet-flanger", &CircuitPedalModule::vintageFlangerSetup, 0 },
    { "red-comp", &CircuitPedalModule::vintageCompSetup, 0 },
    { "grey-comp", &CircuitPedalModule::vintageCompSetup, 1 },
    { "deep-vibe", &CircuitPedalModule::vintageVibeSetup, 0 },
};

auto nameOf = [] (const auto& row) { return juce::String (row.param.id).replace ("-", "_").toStdString(); };

INSTANTIATE_TEST_SUITE_P (Records, CircuitPedalPhrase, ::testing::ValuesIn (records), nameOf);

} // namespace
} // namespace talvik::ampsim
