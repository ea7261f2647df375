#include "dsp/nonlinear/Oversampler.h"

#include "tests/dsp/TestSignals.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using pellaro_test::uniformNoise;
using talvik::dsp::nonlinear::Oversampler;

namespace
{
constexpr double pi = std::numbers::pi;

// One line of the scipy reference (tools/reference/halfband_reference.py).
struct ReferenceDesign
{
    double attenuationDb = 0.0;
    double width = 0.0;
    int e = 0;
    double stopBandDb = 0.0;
    double passBandDeviation = 0.0;
    std::vector<double> coefficients;
};

std::vector<ReferenceDesign> loadReference()
{
    std::ifstream file (std::string (PELLARO_TEST_DATA_DIR) + "/dsp/oversampler/halfband_reference.txt");
    std::vector<ReferenceDesign> designs;
    std::string line;
    while (std::getline (file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in (line);
        ReferenceDesign d;
        in >> d.attenuationDb >> d.width >> d.e >> d.stopBandDb >> d.passBandDeviation;
        for (double c; in >> c;)
            d.coefficients.push_back (c);
        designs.push_back (d);
    }
    return designs;
}

const ReferenceDesign& referenceFor (const std::vector<ReferenceDesign>& designs, double a, double width)
{
    for (const auto& d : designs)
        if (d.attenuationDb == a && d.width == width)
            return d;
    throw std::runtime_error ("missing reference design");
}

// Full 4e + 1 tap impulse response from the stored odd taps.
std::vector<double> fullTaps (const Oversampler::HalfBandStage& stage)
{
    const int e = stage.getDelayLowRate();
    std::vector<double> h (static_cast<size_t> (4 * e + 1), 0.0);
    h[static_cast<size_t> (2 * e)] = 0.5;
    const auto c = stage.getCoefficients();
    for (size_t k = 0; k < c.size(); ++k)
        h[2 * k + 1] = c[k];
    return h;
}

// Smallest stop-band attenuation by a dense DFT of the taps (frequencies as fractions of the
// stage's higher rate).
double stopBandDb (const std::vector<double>& h, double from)
{
    double worst = 0.0;
    for (int i = 0; i <= 8192; ++i)
    {
        const double f = from + (0.5 - from) * i / 8192.0;
        std::complex<double> sum;
        for (size_t n = 0; n < h.size(); ++n)
            sum += h[n] * std::polar (1.0, -2.0 * pi * f * static_cast<double> (n));
        worst = std::max (worst, std::abs (sum));
    }
    return -20.0 * std::log10 (worst);
}

std::vector<float> roundTrip (Oversampler& os, const std::vector<float>& input, size_t block)
{
    std::vector<float> output (input.size());
    for (size_t start = 0; start < input.size(); start += block)
    {
        const size_t n = std::min (block, input.size() - start);
        os.upsample (std::span (input).subspan (start, n));
        os.downsample (std::span (output).subspan (start, n));
    }
    return output;
}

struct Config
{
    int factor;
    double attenuationDb;
    int latency;
    std::vector<int> delays;
};

const std::vector<Config>& configs()
{
    static const std::vector<Config> table = {
        { 1, 60.0, 0, {} },
        { 1, 90.0, 0, {} },
        { 2, 60.0, 20, { 10 } },
        { 2, 90.0, 30, { 15 } },
        { 4, 60.0, 24, { 10, 4 } },
        { 4, 90.0, 36, { 15, 6 } },
        { 8, 60.0, 26, { 10, 4, 4 } },
        { 8, 90.0, 39, { 15, 6, 6 } },
    };
    return table;
}
} // namespace

TEST (Oversampler, StageDelaysAndLatencyFollowTheDesignTable)
{
    for (const auto& c : configs())
    {
        Oversampler os;
        os.prepare (c.factor, 64, c.attenuationDb);
        EXPECT_EQ (os.getFactor(), c.factor);
        EXPECT_EQ (os.getLatencySamples(), c.latency) << c.factor << "x " << c.attenuationDb;
        ASSERT_EQ (os.getUpStages().size(), c.delays.size());
        for (size_t i = 0; i < c.delays.size(); ++i)
            EXPECT_EQ (os.getUpStages()[i].getDelayLowRate(), c.delays[i]);
    }
}

TEST (Oversampler, CoefficientsMatchScipyKaiserDesign)
{
    const auto reference = loadReference();
    ASSERT_EQ (reference.size(), 4u);
    for (const auto& ref : reference)
    {
        Oversampler::HalfBandStage stage;
        stage.design (ref.width, ref.attenuationDb, 0); // the taps only
        ASSERT_EQ (stage.getDelayLowRate(), ref.e);
        const auto c = stage.getCoefficients();
        ASSERT_EQ (c.size(), ref.coefficients.size());
        for (size_t k = 0; k < c.size(); ++k)
            // Stored as float: rounding is below 3e-8 for taps up to 0.31; the series for I0
            // agrees with scipy's to ~1e-15.
            EXPECT_NEAR (c[k], ref.coefficients[k], 5e-8) << ref.attenuationDb << " " << ref.width << " k " << k;
    }
}

TEST (Oversampler, StopBandAttenuationMeasuredFromTheTaps)
{
    const auto reference = loadReference();
    for (const auto& c : configs())
    {
        Oversampler os;
        os.prepare (c.factor, 16, c.attenuationDb);
        for (size_t i = 0; i < os.getUpStages().size(); ++i)
        {
            const double width = i == 0 ? 0.1 : 0.25;
            const auto& ref = referenceFor (reference, c.attenuationDb, width);
            const double measured = stopBandDb (fullTaps (os.getUpStages()[i]), 0.25 + width / 2.0);
            // Float taps move the response by less than 0.05 dB at these depths.
            EXPECT_NEAR (measured, ref.stopBandDb, 0.05);
            // Kaiser's order estimate is approximate: the wide stages fall up to 2.2 dB short.
            EXPECT_GT (measured, c.attenuationDb - 2.5);
        }
    }
}

TEST (Oversampler, ImpulseComesBackAtTheReportedLatency)
{
    for (const auto& c : configs())
    {
        Oversampler os;
        os.prepare (c.factor, 32, c.attenuationDb);
        std::vector<float> input (256, 0.0f);
        input[0] = 1.0f;
        const auto output = roundTrip (os, input, 32);
        const auto peak = std::max_element (output.begin(), output.end(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - output.begin(), c.latency) << c.factor << "x " << c.attenuationDb;
    }
}

TEST (Oversampler, SinesInThePassBandComeBackAtUnityAfterTheLatency)
{
    const auto reference = loadReference();
    const double rate = 48000.0;
    // Up to 0.4 x rate the base-rate stage is inside its pass band.
    for (const double f : { 0.0, 100.0, 5000.0, 15000.0, 19000.0 })
    {
        for (const auto& c : configs())
        {
            Oversampler os;
            os.prepare (c.factor, 512, c.attenuationDb);
            std::vector<float> input (8192);
            for (size_t n = 0; n < input.size(); ++n)
                input[n] = static_cast<float> (0.8 * std::cos (2.0 * pi * f / rate * static_cast<double> (n) + 0.3));
            const auto output = roundTrip (os, input, 512);

            // Each stage is passed twice; its gain stays within its pass-band deviation each
            // time. 2e-6 covers float rounding of sums of up to 30 taps.
            double tolerance = 2e-6;
            for (size_t i = 0; i < c.delays.size(); ++i)
                tolerance += 2.0 * 0.8
                    * referenceFor (reference, c.attenuationDb, i == 0 ? 0.1 : 0.25).passBandDeviation;

            double worst = 0.0;
            for (size_t n = 1024; n < output.size(); ++n)
                worst = std::max (
                    worst, std::abs (static_cast<double> (output[n]) - input[n - static_cast<size_t> (c.latency)]));
            EXPECT_LT (worst, tolerance) << f << " Hz " << c.factor << "x " << c.attenuationDb;
        }
    }
}

TEST (Oversampler, BlockLengthsDoNotChangeTheOutput)
{
    // Each stage carries its filter history from block to block, also across blocks shorter than the
    // history and of a single sample: any split of the signal gives the samples of one long block.
    const auto input = uniformNoise (600, 7);
    for (const auto& c : configs())
    {
        Oversampler whole;
        whole.prepare (c.factor, input.size(), c.attenuationDb);
        const auto expected = roundTrip (whole, input, input.size());

        Oversampler split;
        split.prepare (c.factor, 64, c.attenuationDb);
        std::vector<float> output (input.size());
        const size_t lengths[] = { 1, 3, 64, 2, 17, 1, 40, 5 };
        for (size_t start = 0, i = 0; start < input.size(); start += lengths[i % 8], ++i)
        {
            const size_t n = std::min (lengths[i % 8], input.size() - start);
            split.upsample (std::span (input).subspan (start, n));
            split.downsample (std::span (output).subspan (start, n));
        }
        for (size_t n = 0; n < input.size(); ++n)
            ASSERT_EQ (output[n], expected[n]) << c.factor << "x " << c.attenuationDb << " sample " << n;
    }
}

TEST (Oversampler, TheAvx2BuildGivesTheSse2BuildsSamples)
{
    // Both builds take each output's products and sums in the same order: the raised blocks and the samples brought
    // back must agree to the bit, also in blocks that end within a group of outputs, with the raised samples bent
    // between the two as a nonlinear stage bends them and a few not finite.
    const auto input = uniformNoise (1000, 11);
    for (const auto& c : configs())
    {
        Oversampler wide, plain;
        wide.prepare (c.factor, 128, c.attenuationDb);
        plain.prepare (c.factor, 128, c.attenuationDb);
        if (! wide.setWideKernels (true))
            GTEST_SKIP() << "no AVX2 build of the stages here";
        plain.setWideKernels (false);
        std::vector<float> wideOut (input.size()), plainOut (input.size());
        const size_t lengths[] = { 128, 37, 1, 100, 64, 5, 128, 33 };
        int differing = 0;
        for (size_t start = 0, i = 0; start < input.size(); start += lengths[i % 8], ++i)
        {
            const size_t n = std::min (lengths[i % 8], input.size() - start);
            const auto block = std::span (input).subspan (start, n);
            auto a = wide.upsample (block), e = plain.upsample (block);
            ASSERT_EQ (a.size(), e.size());
            for (size_t k = 0; k < a.size(); ++k)
            {
                differing += a[k] == e[k] ? 0 : 1;
                a[k] = std::tanh (4.0f * a[k]);
                e[k] = std::tanh (4.0f * e[k]);
                // Now and then a sample no stage can take, as a failing stage would leave it.
                if (k % 97 == 3)
                    a[k] = e[k] = std::numeric_limits<float>::quiet_NaN();
                else if (k % 89 == 5)
                    a[k] = e[k] = (k % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
            }
            wide.downsample (std::span (wideOut).subspan (start, n));
            plain.downsample (std::span (plainOut).subspan (start, n));
        }
        // To the bit: a factor of 1 hands its samples back as they were left, NaN included.
        for (size_t n = 0; n < input.size(); ++n)
            differing += std::bit_cast<std::uint32_t> (wideOut[n]) == std::bit_cast<std::uint32_t> (plainOut[n]) ? 0
                                                                                                                 : 1;
        EXPECT_EQ (differing, 0) << c.factor << "x " << c.attenuationDb;
    }
}

TEST (Oversampler, FactorOneCopiesTheBlock)
{
    Oversampler os;
    os.prepare (1, 16, 90.0);
    const auto input = uniformNoise (16, 1);
    auto raised = os.upsample (input);
    ASSERT_EQ (raised.size(), 16u);
    EXPECT_TRUE (std::equal (raised.begin(), raised.end(), input.begin()));
    raised[3] = 5.0f;
    std::vector<float> output (16);
    os.downsample (output);
    EXPECT_EQ (output[3], 5.0f);
    EXPECT_EQ (output[4], input[4]);
}

TEST (Oversampler, EmptyBlockReturnsEmptyAndWritesNothing)
{
    Oversampler os;
    os.prepare (4, 16, 60.0);
    EXPECT_TRUE (os.upsample ({}).empty());
    std::vector<float> output (4, 7.0f);
    os.downsample (output);
    EXPECT_EQ (output, std::vector<float> (4, 7.0f));
}

TEST (Oversampler, NeverWritesPastTheCapacityOrTheOutputSpan)
{
    Oversampler os;
    os.prepare (8, 16, 60.0);
    const auto input = uniformNoise (40, 2);
    EXPECT_EQ (os.upsample (input).size(), 16u * 8u);

    // The output span is shorter than the recorded block: the samples behind it stay.
    std::vector<float> output (32, 9.0f);
    os.downsample (std::span (output).first (5));
    EXPECT_TRUE (std::all_of (output.begin() + 5, output.end(), [] (float x) { return x == 9.0f; }));
}

TEST (Oversampler, NonFiniteSamplesAreTreatedAsSilence)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        Oversampler clean, dirty;
        clean.prepare (4, 64, 90.0);
        dirty.prepare (4, 64, 90.0);
        auto input = uniformNoise (512, 3);
        auto spoiled = input;
        spoiled[10] = bad;
        input[10] = std::isnan (bad) ? 0.0f : 1.0e30f;
        // A NaN input sample is silence; infinity is held at the sanitising limit.
        const auto a = roundTrip (clean, input, 64);
        const auto b = roundTrip (dirty, spoiled, 64);
        for (size_t n = 0; n < a.size(); ++n)
            ASSERT_TRUE (std::isfinite (b[n]) && a[n] == b[n]) << n;
    }

    // NaN produced by the caller's processing at the high rate leaves no trace after one filter length.
    Oversampler os;
    os.prepare (2, 64, 60.0);
    auto raised = os.upsample (uniformNoise (64, 4));
    raised[7] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> out (64);
    os.downsample (out);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x); }));
}

TEST (Oversampler, PrepareAgainAndResetLeaveNoState)
{
    std::vector<float> impulse (128, 0.0f);
    impulse[0] = 1.0f;
    Oversampler fresh;
    fresh.prepare (2, 32, 90.0);
    const auto expected = roundTrip (fresh, impulse, 32);

    Oversampler reused;
    reused.prepare (8, 32, 60.0);
    roundTrip (reused, uniformNoise (128, 5), 32);
    reused.prepare (2, 32, 90.0);
    EXPECT_EQ (roundTrip (reused, impulse, 32), expected);

    roundTrip (reused, uniformNoise (128, 6), 32);
    reused.reset();
    EXPECT_EQ (roundTrip (reused, impulse, 32), expected);
}

TEST (Oversampler, FactorThatIsNotAPowerOfTwoRunsAsItsStages)
{
    Oversampler os;
    os.prepare (6, 16, 60.0);
    EXPECT_EQ (os.getFactor(), 4);
    EXPECT_EQ (os.upsample (uniformNoise (16, 7)).size(), 64u);
}

TEST (Oversampler, UpDownAndResetDoNotAllocate)
{
    Oversampler os;
    os.prepare (8, 256, 90.0);
    const auto input = uniformNoise (256, 8);
    std::vector<float> output (256);
    pellaro_test::AllocationScope scope;
    os.upsample (input);
    os.downsample (output);
    os.reset();
    EXPECT_EQ (scope.count(), 0);
}

namespace
{
// Amplitude of the component at DFT bin `bin` of x (a whole number of periods, so no window).
double amplitudeAtBin (std::span<const float> x, double bin)
{
    std::complex<double> sum;
    const double length = static_cast<double> (x.size());
    for (size_t n = 0; n < x.size(); ++n)
        sum += static_cast<double> (x[n]) * std::polar (1.0, -2.0 * pi * bin * static_cast<double> (n) / length);
    return 2.0 * std::abs (sum) / length;
}

// |H(f)| of the full half-band filter, f a fraction of its higher rate, summed from its taps.
double magnitudeAt (const std::vector<double>& h, double f)
{
    std::complex<double> sum;
    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar (1.0, -2.0 * pi * f * static_cast<double> (n));
    return std::abs (sum);
}
} // namespace

TEST (Oversampler, EachStageFiltersAsTheTransferFunctionOfItsTaps)
{
    // Pass band, transition band and stop band of each design, up and down. Up: a low-rate cosine
    // at bin k of `length` gives the tone at bin k and its image at bin length - k of the 2 x length
    // high-rate samples, with the amplitudes |H| at both (the interpolation gain 2 makes up for the
    // half amplitude of each after zero-stuffing). Down: a high-rate cosine at bin b of 2 x length
    // comes out at |H (b / 2 length)|, folded to bin length - b when b is above length / 2.
    // Rounding: the float cosine is off by up to 3e-8 a sample and each output sum of at most
    // e + 2 terms below 1 by a few 1e-8. These errors repeat with the tone, so they may add up on
    // its own bins rather than spread: up to 2.6e-8 was seen. 1e-7 allows for that and still
    // resolves a 90 dB stop band (3e-5) to 0.03 dB; one tap off by 1e-4 fails it.
    constexpr size_t length = 1000;
    constexpr double tolerance = 1e-7;
    for (const double attenuation : { 60.0, 90.0 })
        for (const double width : { 0.1, 0.25 })
        {
            Oversampler::HalfBandStage stage;
            stage.design (width, attenuation, length);
            const auto h = fullTaps (stage);
            for (const int k : { 3, 97, 180, 230, 260, 330, 444, 497 })
            {
                std::vector<float> input (length);
                for (size_t n = 0; n < length; ++n)
                    input[n] = static_cast<float> (std::cos (2.0 * pi * k * static_cast<double> (n) / length + 0.4));
                // The first block fills the filter; the second, with whole periods, is measured.
                std::vector<float> raised (2 * length);
                stage.reset();
                stage.upsample (input, raised.data());
                stage.upsample (input, raised.data());
                const double f = k / (2.0 * length);
                EXPECT_NEAR (amplitudeAtBin (raised, k), magnitudeAt (h, f), tolerance)
                    << attenuation << " dB, width " << width << ", bin " << k;
                EXPECT_NEAR (amplitudeAtBin (raised, static_cast<double> (length - k)), magnitudeAt (h, 0.5 - f),
                             tolerance)
                    << "image: " << attenuation << " dB, width " << width << ", bin " << k;

                const int b = 2 * k;
                std::vector<float> high (2 * length);
                for (size_t n = 0; n < high.size(); ++n)
                    high[n] = static_cast<float> (
                        std::cos (2.0 * pi * b * static_cast<double> (n) / (2.0 * length) + 0.4));
                std::vector<float> lowered (length);
                stage.reset();
                stage.downsample (high.data(), lowered);
                stage.downsample (high.data(), lowered);
                const double folded = b <= static_cast<int> (length) / 2 ? b : static_cast<double> (length) - b;
                EXPECT_NEAR (amplitudeAtBin (lowered, std::abs (folded)), magnitudeAt (h, b / (2.0 * length)),
                             tolerance)
                    << "down: " << attenuation << " dB, width " << width << ", bin " << b;
            }
        }
}

TEST (Oversampler, BandLimitedRoundTripKeepsEachToneWithinATenthOfADecibelAtTheReportedDelay)
{
    // Tones up to 18 kHz through up and down at both common rates. At 44.1 kHz 18 kHz lies just
    // inside the sharp stage's transition band (0.204 of its higher rate, the band starting at 0.2);
    // the designs lose at most 0.01 dB there, so a tenth of a decibel is the requirement, not a
    // bound on the design. Each tone's phase delay equals the reported latency: the filters are
    // linear-phase, so rounding alone moves it (by under 1e-5 samples at the lowest tone).
    for (const double rate : { 44100.0, 48000.0 })
        for (const auto& c : configs())
        {
            // Bins of a 1 s measurement: the tones fall on whole periods.
            const auto length = static_cast<size_t> (rate);
            const std::vector<int> tones = { 50, 440, 2500, 7919, 12000, 16001, 18000 };
            const std::vector<double> phases = { 0.1, 2.0, 4.1, 1.3, 5.5, 3.3, 0.7 };
            std::vector<float> input (2 * length);
            for (size_t n = 0; n < input.size(); ++n)
            {
                double sum = 0.0;
                for (size_t i = 0; i < tones.size(); ++i)
                    sum += 0.1 * std::cos (2.0 * pi * tones[i] * static_cast<double> (n) / rate + phases[i]);
                input[n] = static_cast<float> (sum);
            }
            Oversampler os;
            os.prepare (c.factor, 512, c.attenuationDb);
            const auto output = roundTrip (os, input, 512);
            const std::span<const float> measured (output.begin() + static_cast<std::ptrdiff_t> (length), length);

            for (size_t i = 0; i < tones.size(); ++i)
            {
                std::complex<double> sum;
                for (size_t n = 0; n < length; ++n)
                    sum += static_cast<double> (measured[n])
                        * std::polar (1.0, -2.0 * pi * tones[i] * static_cast<double> (n + length) / rate);
                const double gainDb = 20.0 * std::log10 (2.0 * std::abs (sum) / static_cast<double> (length) / 0.1);
                EXPECT_LT (std::abs (gainDb), 0.1)
                    << rate << " Hz, " << tones[i] << " Hz, " << c.factor << "x " << c.attenuationDb;

                const double omega = 2.0 * pi * tones[i] / rate;
                // Phase lag of the tone, unwrapped around the lag the reported latency gives.
                const double expectedLag = omega * c.latency;
                double lag = phases[i] - std::arg (sum);
                lag += 2.0 * pi * std::round ((expectedLag - lag) / (2.0 * pi));
                EXPECT_NEAR (lag / omega, c.latency, 1e-3)
                    << rate << " Hz, " << tones[i] << " Hz, " << c.factor << "x " << c.attenuationDb;
            }
        }
}
