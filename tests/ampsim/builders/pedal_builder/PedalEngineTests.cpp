/*
 * Plays hand-built models through the engine and measures what comes out. The tests bypass
 * document validation and compilation, so they can hand the engine unknown blocks, knobs aimed at
 * nothing and values far out of range. Each one prepares an engine with a rate, a longest block
 * and a model, sets knobs if it needs them, and then processes a buffer in place. With a lone
 * output block and an input of ones, the samples read directly as the gain.
 */
#include "ampsim/builders/PedalEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace talvik::ampsim
{
namespace
{
using Values = std::map<juce::String, double>;

// Nothing is checked here. A knob's block number is an index into the blocks as passed, including
// those the engine will skip.
PedalModel modelOf (std::vector<PedalModel::Block> blocks, std::vector<PedalModel::Knob> knobs = {})
{
    PedalModel model;
    model.blocks = std::move (blocks);
    model.knobs = std::move (knobs);
    return model;
}

// The fixed seed gives the same samples on each run, so a failure can be repeated.
std::vector<float> noise (size_t n, unsigned seed = 1)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = d (random);
    return x;
}

// Runs a buffer through the engine in blocks of the prepared size.
void run (PedalEngine& engine, std::vector<float>& x, size_t block = 256)
{
    // The last piece may be shorter: 48000 samples in blocks of 512 make 93 full ones and a rest
    // of 384. The block must not exceed the prepared length, or the end of each piece stays
    // unprocessed.
    for (size_t i = 0; i < x.size(); i += block)
        engine.process (std::span<float> (x).subspan (i, std::min (block, x.size() - i)));
}

TEST (PedalModel, KnobLaw)
{
    // Linear: 0 + 0.5 * 60 = 30. Geometric: 0.05 * (10 / 0.05)^0.5 = 0.7071. A logarithmic knob
    // that starts at 0 has no usable ratio and runs linearly. Positions outside 0 to 1 are held to
    // the ends, and NaN counts as 0.
    const PedalModel::Knob linear { "", 0, "", 0, 60, false, 0 };
    const PedalModel::Knob geometric { "", 0, "", 0.05, 10, true, 0 };
    const PedalModel::Knob logFromZero { "", 0, "", 0, 1, true, 0 };
    const PedalModel::Knob flat { "", 0, "", 3, 3, true, 0 };
    EXPECT_DOUBLE_EQ (PedalModel::knobValue (linear, 0.5), 30.0);
    EXPECT_DOUBLE_EQ (PedalModel::knobValue (linear, -0.3), 0.0);
    EXPECT_DOUBLE_EQ (PedalModel::knobValue (linear, 1.7), 60.0);
    EXPECT_DOUBLE_EQ (PedalModel::knobValue (linear, std::nan ("")), 0.0);
    EXPECT_NEAR (PedalModel::knobValue (geometric, 0.5), 0.7071, 5e-5);
    EXPECT_DOUBLE_EQ (PedalModel::knobValue (geometric, 0.0), 0.05);
    EXPECT_DOUBLE_EQ (PedalModel::knobValue (geometric, 1.0), 10.0);
    EXPECT_DOUBLE_EQ (PedalModel::knobValue (logFromZero, 0.25), 0.25);
    EXPECT_DOUBLE_EQ (PedalModel::knobValue (flat, 0.8), 3.0);

    const PedalModel fresh;
    EXPECT_TRUE (fresh.name.isEmpty() && fresh.blocks.empty() && fresh.knobs.empty());
    EXPECT_EQ (fresh.colour.getARGB(), 0xff4f8cffu);
    EXPECT_EQ (fresh.face, "pedal-template/standard");
}

TEST (PedalEngine, DefaultModelIsATenHertzHighPass)
{
    // The one-pole TPT high-pass: |H| = t / sqrt(1 + t^2) with t = tan(pi f / fs) / tan(pi fc / fs).
    constexpr double fs = 96000.0;
    PedalEngine engine;
    // The impulse response lasts 131072 samples, about 1.4 s, while a 10 Hz one-pole decays with a
    // time constant near 16 ms, so cutting it off there costs nothing measurable. The output block
    // at 0 dB leaves the response alone.
    engine.prepare (fs, 4096, modelOf ({ { "input", { { "highPassHz", 10 } } }, { "output", { { "levelDb", 0 } } } }));
    std::vector<float> impulse (1 << 17, 0.0f);
    impulse[0] = 1.0f;
    run (engine, impulse, 4096);
    for (const double f : { 5.0, 10.0, 40.0, 1000.0 })
    {
        // Sums the Fourier transform of the response at this one frequency, so f need not fall on
        // an FFT bin.
        std::complex<double> h;
        for (size_t n = 0; n < impulse.size(); ++n)
            h += static_cast<double> (impulse[n])
                * std::polar (1.0, -2.0 * std::numbers::pi * f * static_cast<double> (n) / fs);
        // At the 10 Hz corner t is 1 and the expected level -3.01 dB; at 5 Hz t is about 0.5,
        // which gives -6.99 dB.
        const double t = std::tan (std::numbers::pi * f / fs) / std::tan (std::numbers::pi * 10.0 / fs);
        EXPECT_NEAR (20.0 * std::log10 (std::abs (h)), 20.0 * std::log10 (t / std::sqrt (1.0 + t * t)), 0.01) << f;
    }
}

TEST (PedalEngine, SkipsUnknownBlocksAndAimsKnobsAtTheRightOne)
{
    // The unknown block precedes the knob's block: the knob must still reach the output block.
    PedalEngine engine;
    engine.prepare (48000.0, 64,
                    modelOf ({ { "flux-capacitor", {} }, { "output", { { "levelDb", 0 } } } },
                             { { "Level", 1, "levelDb", -30, 12, false, 0.5 } }));
    // The skipped block is not counted, so the model's block 1 is the engine's first. Using the
    // knob's number without translating it would miss the output block.
    EXPECT_EQ (engine.getNumBlocks(), 1);
    engine.setKnob (0, 0.0f); // -30 dB
    std::vector<float> x (64, 1.0f);
    engine.process (x);
    EXPECT_NEAR (x[10], std::pow (10.0f, -1.5f), 1e-6f);
}

TEST (PedalEngine, KnobSlotsAndRepeatedPositions)
{
    PedalEngine engine;
    engine.prepare (
        48000.0, 64,
        modelOf ({ { "output", { { "levelDb", 0 } } } },
                 { { "Level", 0, "levelDb", -30, 12, false, 0.5 }, { "Lost", 9, "levelDb", -30, 12, false, 0 } }));
    // The engine keeps its gain between calls, so the expectations below build on each other.
    // Reading the first sample also requires the new gain to apply from the start of the buffer,
    // not after a fade.
    const auto gainAfter = [&] (int slot, float position)
    {
        engine.setKnob (slot, position);
        std::vector<float> x (8, 1.0f);
        engine.process (x);
        return x[0];
    };
    EXPECT_NEAR (gainAfter (0, 0.0f), std::pow (10.0f, -1.5f), 1e-6f); // first call after prepare takes effect
    EXPECT_NEAR (gainAfter (1, 1.0f), std::pow (10.0f, -1.5f), 1e-6f); // block 9 of one: drives nothing
    // Slots 6 and -1 lie outside the model's two knobs and must change nothing; the gain stays at
    // the -30 dB set first.
    EXPECT_NEAR (gainAfter (6, 1.0f), std::pow (10.0f, -1.5f), 1e-6f);
    EXPECT_NEAR (gainAfter (-1, 1.0f), std::pow (10.0f, -1.5f), 1e-6f);
    // Slot 0 still works after the ignored calls: 12 dB is a factor of 10^0.6, about 3.98.
    EXPECT_NEAR (gainAfter (0, 1.0f), std::pow (10.0f, 0.6f), 1e-5f);
}

TEST (PedalEngine, LongBufferProcessesOnlyThePreparedLength)
{
    PedalEngine engine;
    engine.prepare (48000.0, 256, modelOf ({ { "output", { { "levelDb", -30 } } } }));
    std::vector<float> x (300, 1.0f);
    // Calls the engine directly, since run would split the buffer and process the last 44 samples
    // too.
    engine.process (x);
    EXPECT_NEAR (x[255], 0.0316f, 1e-4f);
    EXPECT_EQ (x[256], 1.0f);
    EXPECT_EQ (x[299], 1.0f);
}

TEST (PedalEngine, ValuesHeldToTheCatalogueRange)
{
    // A file may carry any number: 5 for a bias would turn the negative limit into -18 and invert it.
    PedalEngine engine;
    // Held to their own ranges, lowHz becomes 1000 and highHz 800, so the two sweep limits are
    // still crossed and the filter has to cope with that. The NaN level has no nearest limit at
    // all.
    engine.prepare (
        48000.0, 512,
        modelOf ({ { "transistor", { { "type", 0 }, { "gainDb", 1e30 }, { "bias", 5 }, { "couplingHz", -1e30 } } },
                   { "envelope-filter",
                     { { "sensitivity", 1e12 }, { "lowHz", 5000 }, { "highHz", 10 }, { "resonance", 5 } } },
                   { "output", { { "levelDb", std::nan ("") } } } }));
    auto x = noise (48000);
    // Raises the noise to peaks of 50, far above normal level, to press the limits of the
    // transistor stage.
    for (auto& v : x)
        v *= 100.0f;
    run (engine, x, 512);
    for (const float v : x)
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 100.0f) << v;
}

} // namespace
} // namespace talvik::ampsim
