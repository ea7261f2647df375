#include "ampsim/amp/AmpModule.h"
#include "ampsim/amp/PowerStageBackends.h"

#include "AmpHost.h"
#include "TestDesigns.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace talvik::ampsim;
using Quality = AmpModule::Quality;

namespace
{
const std::vector<test::NamedDesign>& designs()
{
    static const auto list = test::designsUnderTest();
    return list;
}

// Plucks on the low E, the G and the high E, each decaying for most of its 1.25 s, at a hot
// humbucker's level (0.5 V peak at 1 V full scale).
std::vector<float> pluckedPhrase (double rate)
{
    const auto length = static_cast<std::size_t> (5.0 * rate);
    std::vector<float> out (length, 0.0f);
    const double notes[] = { 82.41, 196.0, 329.63, 82.41 };
    const auto stride = length / 4;
    for (std::size_t n = 0; n < 4; ++n)
    {
        const auto pluck = test::pluck (notes[n], rate, stride, 0.5, static_cast<unsigned> (n + 1));
        std::copy (pluck.begin(), pluck.end(), out.begin() + static_cast<std::ptrdiff_t> (n * stride));
    }
    return out;
}

int expectedLatency (const AmpModule::Engine& engine)
{
    // An oversampler of the same factor and stop band, prepared on its own.
    talvik::dsp::nonlinear::Oversampler reference;
    reference.prepare (engine.oversampler.getFactor(), 128, engine.quality == Quality::eco ? 60.0 : 90.0);
    return reference.getLatencySamples();
}
} // namespace

class AmpSweep : public testing::TestWithParam<int>
{
};

// Every channel at every quality with every back end, all dials up: sound, no block that the
// runaway guard had to silence, and the oversampler's latency reported, bypassed or not.
TEST_P (AmpSweep, EveryChannelQualityAndBackEndPlaysSafely)
{
    constexpr double rate = 48000.0;
    const auto phrase = pluckedPhrase (rate);
    const auto& design = designs()[static_cast<std::size_t> (GetParam())].design;

    for (int channel = 0; channel < int (design.channels.size()); ++channel)
        for (int quality = 0; quality < 4; ++quality)
            for (int backend = 0; backend < int (PowerStageBackends::all().size()); ++backend)
            {
                AmpModule amp (0);
                test::AmpHost host { &amp };
                amp.setCustomModel (design);
                host.set ("amp.model", float (amp.getCustomModelIndex()));
                host.set ("amp.channel", float (channel));
                host.set ("amp.powerEngine", float (backend));
                for (const char* dial :
                     { "amp.gain", "amp.bass", "amp.mid", "amp.treble", "amp.presence", "amp.resonance", "amp.master" })
                    host.set (dial, 10.0f);
                host.set ("amp.bright", 1.0f);
                // Render is what every amp plays while the host renders offline.
                host.set ("amp.quality", float (std::min (quality, 2)));
                amp.setNonRealtime (quality == 3);
                amp.prepare (rate, 128);

                const auto* engine = amp.getPublishedEngine();
                ASSERT_EQ (static_cast<int> (engine->quality), quality);
                const auto name = (design.id + " ch" + juce::String (channel) + " q" + juce::String (quality) + " "
                                   + PowerStageBackends::all()[std::size_t (backend)].id)
                                      .toStdString();
                EXPECT_EQ (amp.getLatencySamples(), expectedLatency (*engine)) << name;

                auto signal = phrase;
                test::run (amp, signal, 128);
                float peak = 0.0f;
                for (const float x : signal)
                    peak = std::max (peak, std::abs (x));
                // The guard zeroes any block that is not finite or passes the runaway limit, so the
                // output itself cannot show a runaway: count what the guard caught.
                EXPECT_EQ (amp.getSilencedBlockCount(), 0) << name;
                EXPECT_GT (peak, 1.0e-3f) << name;

                std::vector<float> block (128, 0.1f);
                test::run (amp, block, 128, true);
                EXPECT_EQ (amp.getLatencySamples(), expectedLatency (*engine)) << name << " bypassed";
            }
}

INSTANTIATE_TEST_SUITE_P (
    Designs, AmpSweep, testing::Range (0, static_cast<int> (designs().size())),
    [] (const testing::TestParamInfo<int>& param)
    { return designs()[static_cast<std::size_t> (param.param)].design.id.replaceCharacter ('-', '_').toStdString(); });
