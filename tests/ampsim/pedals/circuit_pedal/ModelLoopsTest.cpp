#include "BundledRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace talvik::ampsim::test
{
namespace
{
// A decaying chord at guitar level, long enough for the delays' repeats and the divider's flip-flops to turn.
std::vector<float> chord (double rate)
{
    std::vector<float> samples ((std::size_t)(0.3 * rate));
    for (std::size_t n = 0; n < samples.size(); ++n)
    {
        const double t = (double)n / rate;
        samples[n] = static_cast<float> (std::exp (-t / 0.08)
                                         * (0.3 * std::sin (2.0 * std::numbers::pi * 110.0 * t)
                                            + 0.2 * std::sin (2.0 * std::numbers::pi * 659.0 * t)));
    }
    return samples;
}

// The delays' and the octave divider's loops take processModel's steps with its tests made once a block (and the
// linear-step netlists' entries inline), so that they must play what processModel plays, to the bit: an input read
// from the wrong circuit, a feedback or a probe left out, a clock or a flip-flop stepped out of turn parts them within
// the first repeat or note. Each record at its knobs' middles, oversampled twice as the Standard quality plays them.
TEST (ModelLoops, PlayAsProcessModelPlays)
{
    constexpr double rate = 48000.0;
    const CircuitControls controls { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
    for (const char* id : { "brown-octave", "pink-delay", "violet-flanger", "blue-chorus" })
    {
        std::vector<CircuitPedal> stock { bundledRecord (id) };
        CircuitPedalEngine::Settings settings;
        settings.sampleRate = rate;
        settings.oversamplingFactor = 2;
        settings.controls = controls;
        settings.selectedModel = 0;
        const auto looped = CircuitPedalEngine::build (stock, stock, settings);
        const auto modelled = CircuitPedalEngine::build (stock, stock, settings);
        modelled->modelLoops = false;
        ASSERT_TRUE (looped->models[0].divider || looped->models[0].delay) << id;

        auto a = chord (rate), b = a;
        constexpr std::size_t block = 128;
        for (std::size_t start = 0; start < a.size(); start += block)
        {
            const std::size_t count = std::min (block, a.size() - start);
            looped->render (std::span<float> (a).subspan (start, count), 0, controls);
            modelled->render (std::span<float> (b).subspan (start, count), 0, controls);
        }
        int parted = 0;
        float loudest = 0.0f;
        for (std::size_t n = 0; n < a.size(); ++n)
        {
            parted += std::bit_cast<std::uint32_t> (a[n]) != std::bit_cast<std::uint32_t> (b[n]) ? 1 : 0;
            loudest = std::max (loudest, std::abs (b[n]));
        }
        EXPECT_EQ (parted, 0) << id;
        EXPECT_GT (loudest, 0.01f) << id;
    }
}

} // namespace
} // namespace talvik::ampsim::test
