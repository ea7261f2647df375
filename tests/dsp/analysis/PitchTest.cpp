#include "dsp/analysis/Pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using talvik::dsp::analysis::Pitch;

// Expected cents come from the equal-tempered formula in double precision; the float computation
// of the note number carries about 1e-5 semitones of rounding, so 0.01 cents is a fair bound.
TEST (Pitch, NearestNoteAndCents)
{
    struct Case
    {
        float frequency;
        int note;
    };
    const Case cases[] = {
        { 440.0f, 69 },     { 261.6256f, 60 }, { 453.0f, 70 },    { 82.41f, 40 },   { 27.5f, 21 },
        { 4186.009f, 108 }, { 427.5f, 69 },    { 466.1638f, 70 }, { 16.3516f, 12 },
    };

    for (const auto& c : cases)
    {
        const auto pitch = Pitch::fromFrequency (c.frequency);
        const double expectedCents = 1200.0 * std::log2 (double (c.frequency) / 440.0) - 100.0 * (c.note - 69);
        EXPECT_EQ (pitch.frequency, c.frequency);
        EXPECT_EQ (pitch.note, c.note) << c.frequency;
        EXPECT_NEAR (pitch.cents, expectedCents, 0.01) << c.frequency;
        EXPECT_LE (std::abs (pitch.cents), 50.0f);
    }

    EXPECT_NEAR (Pitch::fromFrequency (453.0f).cents, -49.6f, 0.05f);
}

TEST (Pitch, FrequencyWithoutANoteIsNotConverted)
{
    for (const float f :
         { 0.0f, -440.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        const auto pitch = Pitch::fromFrequency (f);
        EXPECT_EQ (pitch.note, 0) << f;
        EXPECT_EQ (pitch.cents, 0.0f) << f;
    }

    // The extremes of the normal positive floats still give a note; the smallest denormal
    // vanishes when divided by 440 and gets none.
    EXPECT_GT (Pitch::fromFrequency (std::numeric_limits<float>::max()).note, 1000);
    EXPECT_LT (Pitch::fromFrequency (std::numeric_limits<float>::min()).note, -1000);
    EXPECT_EQ (Pitch::fromFrequency (std::numeric_limits<float>::denorm_min()).note, 0);
}
