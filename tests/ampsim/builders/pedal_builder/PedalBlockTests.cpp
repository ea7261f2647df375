#include "ampsim/builders/PedalEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace talvik::ampsim
{
namespace
{
constexpr double blockRate = 96000.0;

PedalEngine engineOf (std::vector<PedalModel::Block> blocks, int maximumBlock = 4096)
{
    PedalModel model;
    model.blocks = std::move (blocks);
    PedalEngine engine;
    engine.prepare (blockRate, maximumBlock, model);
    return engine;
}

void run (PedalEngine& engine, std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); i += 4096)
        engine.process (std::span<float> (x).subspan (i, std::min<size_t> (4096, x.size() - i)));
}

double magnitudeAt (const std::vector<float>& x, size_t begin, size_t end, double f)
{
    std::complex<double> h;
    for (size_t n = begin; n < end; ++n)
        h += static_cast<double> (x[n])
            * std::polar (1.0, -2.0 * std::numbers::pi * f * static_cast<double> (n) / blockRate);
    return std::abs (h);
}

double db (double gain) { return 20.0 * std::log10 (gain); }

TEST (PedalBlocks, OutputLevelByTheDecibelRule)
{
    // -100 dB lies outside the catalogue's -30 ... 12 and is held at -30.
    for (const auto& [levelDb, gain] :
         { std::pair { -6.0, 0.501 }, std::pair { -100.0, 0.0316 }, std::pair { 12.0, 3.981 } })
    {
        auto engine = engineOf ({ { "output", { { "levelDb", levelDb } } } });
        std::vector<float> x (16, 1.0f);
        run (engine, x);
        EXPECT_NEAR (x[7], gain, 5e-4) << levelDb;
    }
}

TEST (PedalBlocks, TransistorSaturationLaw)
{
    // First sample after prepare: the coupling high-pass passes x (1 - g), g = t / (1 + t).
    const double t = std::tan (std::numbers::pi * 10.0 / blockRate);
    const double pass = 1.0 - t / (1.0 + t);
    struct Case
    {
        int type;
        double bias, input, expected; // expected as a function of u filled below
    };
    const double bias = 0.3, p = 4.5 * (1 + bias), n = 4.5 * (1 - bias);
    for (const int type : { 0, 1 })
        for (const double input : { 2.0, 20.0, 1000.0, -2.0, -20.0, -1000.0 })
        {
            const double u = input * pass;
            const double expected = u > 0 ? (type == 1 ? p * u / (p + u) : p * std::tanh (u / p))
                                          : -n * std::tanh (-u / n * (type == 1 ? 0.7 : 1.3));
            auto engine = engineOf (
                { { "transistor", { { "type", type }, { "gainDb", 0 }, { "bias", bias }, { "couplingHz", 10 } } } });
            std::vector<float> x { static_cast<float> (input) };
            run (engine, x);
            EXPECT_NEAR (x[0], expected, 1e-4 * std::abs (expected)) << type << " " << input;
        }
}

TEST (PedalBlocks, PhaserAtDepthZeroNotchesWhereFourStagesTurnByPiAndThreePi)
{
    // Four first-order all-passes at 200 Hz turn by -pi at 200 tan(pi/8) = 82.8 Hz and by -3 pi at
    // 200 tan(3 pi/8) = 482.8 Hz, where (A + 1) / 2 vanishes (feedback 0). The bilinear warp at
    // 96 kHz moves them by under 0.01 %; the 0.05 Hz grid and the 2 % tolerance are far wider.
    auto engine = engineOf (
        { { "phaser", { { "stages", 0 }, { "rateHz", 0.5 }, { "depth", 0 }, { "feedback", 0 } } } });
    std::vector<float> h (1 << 15, 0.0f);
    h[0] = 1.0f;
    run (engine, h);
    for (const auto& [low, high, notch] : { std::tuple { 50.0, 150.0, 82.84 }, std::tuple { 300.0, 700.0, 482.84 } })
    {
        double best = low, smallest = 1e9;
        for (double f = low; f <= high; f += 0.05)
            if (const double m = magnitudeAt (h, 0, h.size(), f); m < smallest)
            {
                smallest = m;
                best = f;
            }
        EXPECT_NEAR (best, notch, 0.02 * notch);
        EXPECT_LT (smallest, 1e-3);
    }
}

TEST (PedalBlocks, OptoCompressorOnItsSoftKneeCurve)
{
    // Sustain 0.5: threshold -30 dB; Opto ratio 4, knee 12 dB; make-up (1 - 1/4) 30 / 2 = 11.25 dB.
    // Static gain by Giannoulis et al. (JAES 2012, eq. 4) plus make-up, for a steady level L:
    // below -36 dB +11.25; at -30 dB 11.25 - 0.75 * 6^2 / 24 = 10.125; above -24 dB
    // 11.25 - 0.75 (L + 30). Three seconds settle the 400 ms release to far below 0.01 dB.
    for (const auto& [levelDb, gainDb] :
         { std::pair { -40.0, 11.25 }, std::pair { -30.0, 10.125 }, std::pair { -20.0, 3.75 } })
    {
        auto engine = engineOf ({ { "compressor", { { "type", 0 }, { "sustain", 0.5 } } } });
        const auto level = static_cast<float> (std::pow (10.0, levelDb / 20.0));
        std::vector<float> x (static_cast<size_t> (3 * blockRate), level);
        run (engine, x);
        EXPECT_NEAR (db (x.back() / level), gainDb, 0.01) << levelDb;
    }
}

TEST (PedalBlocks, BlendMixesAgainstThePedalInput)
{
    auto engine = engineOf ({ { "output", { { "levelDb", 6 } } }, { "blend", { { "mix", 0.25 } } } });
    std::vector<float> x { 0.5f, -0.25f, 1.0f };
    const auto dry = x;
    run (engine, x);
    const float gain = std::pow (10.0f, 0.3f);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR (x[i], 0.75f * dry[i] + 0.25f * gain * dry[i], 1e-6f);
}

TEST (PedalBlocks, DigitalEchoesThroughTheOnePoleAtNineKilohertz)
{
    // Echo n of an impulse has passed the repeat filter n times and the feedback n - 1 times:
    // mix k^(n-1) |H|^n, |H| = 1 / sqrt(1 + (tan(pi f / fs) / tan(pi 9000 / fs))^2) (bilinear
    // one-pole; "Digital" lifts the tone to at least 9 kHz). 100 ms at 96 kHz is 9600 samples, an
    // integer delay the interpolation reads exactly; each echo window ends well before the next.
    const double k = 0.5, mix = 0.8;
    auto engine = engineOf (
        { { "delay", { { "kind", 0 }, { "timeMs", 100 }, { "feedback", k }, { "mix", mix }, { "toneHz", 3000 } } } });
    std::vector<float> h (static_cast<size_t> (0.45 * blockRate), 0.0f);
    h[0] = 1.0f;
    run (engine, h);
    const size_t period = 9600;
    for (int n = 1; n <= 3; ++n)
        for (const double f : { 1000.0, 5000.0, 9000.0 })
        {
            const double r = std::tan (std::numbers::pi * f / blockRate)
                / std::tan (std::numbers::pi * 9000.0 / blockRate);
            const double expected = mix * std::pow (k, n - 1) * std::pow (1.0 / std::sqrt (1.0 + r * r), n);
            const size_t begin = static_cast<size_t> (n) * period - 200;
            EXPECT_NEAR (db (magnitudeAt (h, begin, begin + period - 400, f)), db (expected), 0.1) << n << " " << f;
        }
}

} // namespace
} // namespace talvik::ampsim
