#include "dsp/analysis/Fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using talvik::dsp::analysis::Fft;
using Complex = std::complex<double>;
using Vector = std::vector<Complex>;

namespace
{
// Blocks of "name count" followed by count lines of "re im", written by tools/reference/fft_reference.py.
// Named blocks of complex values written by the numpy scripts: "name count" then count pairs.
std::map<std::string, Vector> readReference (const std::string& file = "fft_reference.txt")
{
    std::ifstream in (std::string (PELLARO_TEST_DATA_DIR) + "/dsp/analysis/" + file);
    std::map<std::string, Vector> blocks;
    std::string name;
    std::size_t count = 0;

    while (in >> name >> count)
    {
        Vector values (count);

        for (auto& v : values)
        {
            double re = 0.0, im = 0.0;
            in >> re >> im;
            v = { re, im };
        }

        blocks[name] = values;
    }

    return blocks;
}

double maxDifference (const Vector& a, const Vector& b)
{
    double worst = 0.0;

    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));

    return worst;
}

Vector spectrumOf (const std::vector<double>& taps, std::size_t n)
{
    Vector x (n);

    for (std::size_t i = 0; i < taps.size(); ++i)
        x[i] = taps[i];

    Fft (n).forward (x);
    return x;
}

std::vector<double> magnitudesOf (const Vector& spectrum)
{
    std::vector<double> m (spectrum.size() / 2 + 1);

    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = std::abs (spectrum[i]);

    return m;
}
} // namespace

TEST (Fft, NextPowerOfTwo)
{
    constexpr std::size_t largest = std::size_t { 1 } << 63;
    const std::pair<std::size_t, std::size_t> cases[] = {
        { 0, 1 },
        { 1, 1 },
        { 2, 2 },
        { 3, 4 },
        { 5, 8 },
        { 4096, 4096 },
        { 4097, 8192 },
        { largest, largest },
        { ~std::size_t { 0 }, largest },
    };

    for (const auto& [n, expected] : cases)
        EXPECT_EQ (Fft::nextPowerOfTwo (n), expected) << n;
}

// Rounding of a 16-point transform of unit-scale data stays near 1e-15; 1e-12 leaves headroom
// while still catching a wrong twiddle or permutation (errors of order 1).
TEST (Fft, ForwardAndInverseMatchNumpy)
{
    auto reference = readReference();
    ASSERT_EQ (reference["forward_input"].size(), 16u);
    ASSERT_EQ (reference["inverse_input"].size(), 16u);
    const Fft fft (16);

    auto x = reference["forward_input"];
    fft.forward (x);
    EXPECT_LT (maxDifference (x, reference["forward_output"]), 1e-12);

    auto spectrum = reference["inverse_input"];
    fft.inverse (spectrum);
    EXPECT_LT (maxDifference (spectrum, reference["inverse_output"]), 1e-12);
}

TEST (Fft, SignConventionAndScaling)
{
    const Fft fft (8);

    Vector impulse (8);
    impulse[0] = 1.0;
    fft.forward (impulse);
    EXPECT_LT (maxDifference (impulse, Vector (8, 1.0)), 1e-15);

    Vector ones (8, 1.0);
    fft.forward (ones);
    Vector expectedOnes (8);
    expectedOnes[0] = 8.0;
    EXPECT_LT (maxDifference (ones, expectedOnes), 1e-14);

    // A delay of one sample is e^(-2 pi i k / N): the forward sign is negative.
    Vector delayed (8);
    delayed[1] = 1.0;
    fft.forward (delayed);

    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_LT (std::abs (delayed[k] - std::polar (1.0, -2.0 * std::numbers::pi * double (k) / 8.0)), 1e-15) << k;

    // The inverse carries the 1/N: eight ones come back as a unit impulse.
    Vector flat (8, 1.0);
    fft.inverse (flat);
    Vector expectedImpulse (8);
    expectedImpulse[0] = 1.0;
    EXPECT_LT (maxDifference (flat, expectedImpulse), 1e-15);
}

TEST (Fft, InverseUndoesForward)
{
    std::mt19937 random (7);
    std::normal_distribution<double> normal;

    for (const std::size_t n : { 1u, 2u, 4u, 32u, 4096u })
    {
        Vector original (n);

        for (auto& v : original)
            v = { normal (random), normal (random) };

        auto x = original;
        const Fft fft (n);
        fft.forward (x);
        fft.inverse (x);
        EXPECT_LT (maxDifference (x, original), 1e-12) << n;
    }
}

TEST (Fft, SizeThatIsNotAPowerOfTwoIsRoundedUpAndShortSpansAreLeftAlone)
{
    const Fft fft (6);
    EXPECT_EQ (fft.getSize(), 8u);

    Vector shortData (6, 1.0);
    fft.forward (shortData);
    fft.inverse (shortData);
    EXPECT_EQ (shortData, Vector (6, 1.0));
}

// Both sides use the same construction in double precision with different FFTs, so they agree
// to rounding of the log/exp chain (about 1e-13 here); 1e-10 gives headroom.
TEST (Fft, MinimumPhaseMatchesNumpyCepstrum)
{
    auto reference = readReference();
    const auto& magnitudeBlock = reference["minphase_magnitude"];
    const auto& expected = reference["minphase_output"];
    ASSERT_EQ (magnitudeBlock.size(), 65u);
    ASSERT_EQ (expected.size(), 128u);

    std::vector<double> magnitude;

    for (const auto& m : magnitudeBlock)
        magnitude.push_back (m.real());

    const auto result = Fft (128).minimumPhase (magnitude);
    ASSERT_EQ (result.size(), 128u);
    EXPECT_LT (maxDifference (result, expected), 1e-10);

    for (std::size_t k = 0; k < 128; ++k)
    {
        const double m = magnitude[k <= 64 ? k : 128 - k];
        EXPECT_NEAR (std::abs (result[k]), m, 1e-12 * std::max (1.0, m)) << k;
    }
}

// A minimum-phase filter is its own minimum-phase version, and a mixed-phase one becomes the
// filter with its outside zeros reflected inside: 1 - 2.5 z^-1 + z^-2 = (1 - 2 z^-1)(1 - 0.5 z^-1)
// turns into 2 (1 - 0.5 z^-1)^2. The cepstral aliasing error is of order 0.5^256, so what remains
// is rounding.
TEST (Fft, MinimumPhaseOfKnownFilters)
{
    constexpr std::size_t n = 256;
    const Fft fft (n);

    const auto minimumFilter = spectrumOf ({ 1.0, -0.5 }, n);
    EXPECT_LT (maxDifference (fft.minimumPhase (magnitudesOf (minimumFilter)), minimumFilter), 1e-12);

    auto impulse = fft.minimumPhase (magnitudesOf (spectrumOf ({ 1.0, -2.5, 1.0 }, n)));
    fft.inverse (impulse);
    Vector expected (n);
    expected[0] = 2.0;
    expected[1] = -2.0;
    expected[2] = 0.5;
    EXPECT_LT (maxDifference (impulse, expected), 1e-12);
}

TEST (Fft, MinimumPhaseEdgeCases)
{
    const Fft fft (16);
    EXPECT_LT (maxDifference (fft.minimumPhase (std::vector<double> (9, 1.0)), Vector (16, 1.0)), 1e-14);

    // Zero, negative and missing magnitudes are all floored to 1e-9.
    for (const auto& magnitude :
         { std::vector<double> (9, 0.0), std::vector<double> (9, -3.0), std::vector<double> (2, 0.0) })
        for (const auto& z : fft.minimumPhase (magnitude))
            EXPECT_NEAR (z.real(), 1e-9, 1e-20);

    const Fft single (1);
    const auto one = single.minimumPhase (std::vector<double> { 0.25 });
    ASSERT_EQ (one.size(), 1u);
    EXPECT_NEAR (one[0].real(), 0.25, 1e-15);
    EXPECT_EQ (one[0].imag(), 0.0);

    Vector x { { 3.0, -1.0 } };
    single.forward (x);
    single.inverse (x);
    EXPECT_EQ (x[0], Complex (3.0, -1.0));
}

namespace
{
// Higham, Accuracy and Stability of Numerical Algorithms (2nd ed.), Thm. 24.2: a radix-2 FFT
// computed with unit roundoff u and twiddles accurate to u has a relative 2-norm error of at most
// log2(N) * eta, eta = u + gamma_4 (sqrt 2 + u) ~ 6.7 u. The real transform adds one butterfly-like
// level to the half-size complex one, so log2(N) levels in all; the reference itself (double, or
// numpy's) adds at most as much again, hence 2 * 7 * log2(N) * u.
template <typename T>
double realTransformBound (std::size_t n)
{
    return 14.0 * std::max (1.0, std::log2 (double (n))) * double (std::numeric_limits<T>::epsilon()) / 2.0;
}

double relativeError (const Vector& result, const Vector& reference)
{
    double difference = 0.0, norm = 0.0;

    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        difference += std::norm (result[i] - reference[i]);
        norm += std::norm (reference[i]);
    }

    return std::sqrt (difference / norm);
}

template <typename T>
Vector forwardRealOf (const Fft& fft, const std::vector<double>& x)
{
    const std::size_t n = fft.getSize();
    std::vector<T> input (x.begin(), x.end()), re (n / 2 + 1), im (n / 2 + 1);
    fft.forwardReal<T> (input, re, im);
    Vector out (n / 2 + 1);

    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = { double (re[k]), double (im[k]) };

    return out;
}

template <typename T>
Vector inverseRealOf (const Fft& fft, const Vector& spectrum)
{
    const std::size_t n = fft.getSize();
    std::vector<T> re (n / 2 + 1), im (n / 2 + 1), output (n);

    for (std::size_t k = 0; k < re.size(); ++k)
    {
        re[k] = T (spectrum[k].real());
        im[k] = T (spectrum[k].imag());
    }

    fft.inverseReal<T> (re, im, output);
    return Vector (output.begin(), output.end());
}

std::vector<double> realParts (const Vector& v)
{
    std::vector<double> r;

    for (const auto& z : v)
        r.push_back (z.real());

    return r;
}

template <typename T>
void checkRealTransformsAgainstNumpy()
{
    auto reference = readReference ("real_fft_reference.txt");

    ASSERT_EQ (reference["real_forward_input"].size(), 32u);
    ASSERT_EQ (reference["real_inverse_input"].size(), 17u);
    const Fft fft (32);
    const double bound = realTransformBound<T> (32);

    EXPECT_LT (relativeError (forwardRealOf<T> (fft, realParts (reference["real_forward_input"])),
                              reference["real_forward_output"]),
               bound);
    EXPECT_LT (
        relativeError (inverseRealOf<T> (fft, reference["real_inverse_input"]), reference["real_inverse_output"]),
        bound);
}
} // namespace

TEST (Fft, RealTransformsMatchNumpyInDouble) { checkRealTransformsAgainstNumpy<double>(); }
TEST (Fft, RealTransformsMatchNumpyInFloat) { checkRealTransformsAgainstNumpy<float>(); }

// Every size from 1 to 4096 against the complex transform of the same data, and back: a wrong
// pairing of bins k and N/2 - k, or a wrong twiddle, shows as an error of order 1.
TEST (Fft, RealTransformsAgreeWithComplexTransformAtEverySize)
{
    std::mt19937 random (11);
    std::normal_distribution<double> normal;

    for (std::size_t n = 1; n <= 4096; n *= 2)
    {
        const Fft fft (n);
        std::vector<double> x (n);

        for (auto& v : x)
            v = normal (random);

        Vector full (x.begin(), x.end());
        fft.forward (full);
        const Vector half (full.begin(), full.begin() + std::ptrdiff_t (n / 2 + 1));

        EXPECT_LT (relativeError (forwardRealOf<double> (fft, x), half), realTransformBound<double> (n)) << n;
        EXPECT_LT (relativeError (forwardRealOf<float> (fft, x), half), realTransformBound<float> (n)) << n;

        const Vector original (x.begin(), x.end());
        EXPECT_LT (relativeError (inverseRealOf<double> (fft, half), original), realTransformBound<double> (n)) << n;
        EXPECT_LT (relativeError (inverseRealOf<float> (fft, half), original), realTransformBound<float> (n)) << n;
    }
}

// A caller that spreads one transform over many calls uses the same object for other transforms in between and
// moves its input on once the first part has read it: the parts must keep their work in the spans alone and read
// the input in part 0 only. The spectrum is then forwardReal's of the input as part 0 saw it, bit for bit.
template <typename T>
void checkPartsSpreadOverCalls()
{
    std::mt19937 random (7);
    std::normal_distribution<T> normal;

    for (const std::size_t n : { 1u, 2u, 8u, 256u, 4096u })
    {
        const Fft fft (n);
        std::vector<T> x (n), other (n);
        for (auto& v : x)
            v = normal (random);
        for (auto& v : other)
            v = normal (random);

        std::vector<T> wholeRe (n / 2 + 1), wholeIm (n / 2 + 1);
        fft.forwardReal<T> (x, wholeRe, wholeIm);

        std::vector<T> re (n / 2 + 1), im (n / 2 + 1), otherRe (n / 2 + 1), otherIm (n / 2 + 1), back (n);
        auto input = x;
        for (std::size_t part = 0; part < fft.forwardRealParts(); ++part)
        {
            fft.forwardRealPart<T> (part, input, re, im);
            std::ranges::fill (input, T (1e3));
            fft.forwardReal<T> (other, otherRe, otherIm);
            fft.inverseReal<T> (otherRe, otherIm, back);
        }
        fft.forwardRealPart<T> (fft.forwardRealParts(), input, re, im);
        EXPECT_EQ (re, wholeRe) << n;
        EXPECT_EQ (im, wholeIm) << n;
    }
}

TEST (Fft, RealTransformInPartsSpreadOverCallsGivesTheWholeTransform)
{
    checkPartsSpreadOverCalls<float>();
    checkPartsSpreadOverCalls<double>();
}

TEST (Fft, RealTransformsIgnoreTheImaginaryPartsOfTheRealBinsAndShortSpans)
{
    const Fft fft (8);
    Vector spectrum (5, Complex (1.0, 0.0));
    const auto plain = inverseRealOf<double> (fft, spectrum);
    spectrum[0] = { 1.0, 5.0 };
    spectrum[4] = { 1.0, -3.0 };
    EXPECT_LT (maxDifference (inverseRealOf<double> (fft, spectrum), plain), 1e-15);

    std::vector<float> input (8, 1.0f), re (4, 7.0f), im (5, 7.0f), output (7, 7.0f);
    fft.forwardReal<float> (input, re, im);
    EXPECT_EQ (re, std::vector<float> (4, 7.0f));
    re.resize (5, 7.0f);
    fft.inverseReal<float> (re, im, output);
    EXPECT_EQ (output, std::vector<float> (7, 7.0f));
}
