#include "tools/amp-aliasing/AliasingMeter.h"
#include "tools/amp-aliasing/AliasingTable.h"
#include "tools/amp-aliasing/StageAliasing.h"

#include "ampsim/amp/AmpModel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <numbers>
#include <vector>

using talvik::tools::AliasingMeter;

TEST (AliasingMeter, StretchHoldsWholePeriods)
{
    // 2.5 kHz at 48 kHz repeats every 96 samples (5 periods).
    EXPECT_EQ (AliasingMeter::lengthFor (48000.0, 2500.0, 9600), 9600);
    EXPECT_EQ (AliasingMeter::lengthFor (48000.0, 2500.0, 9601), 9696);
    EXPECT_EQ (AliasingMeter::lengthFor (44100.0, 1000.0, 1), 441);
    EXPECT_EQ (AliasingMeter::lengthFor (48000.0, 0.0, 100), 0);
}

// A tone of nine harmonics (amplitudes 1/k) plus one inharmonic tone of known level: the meter
// must give that level back. The tone on the 500 Hz grid stands where an alias of 2.5 kHz at
// 48 kHz lands; the one off every bin and the slowly drifting one show that leakage and slow
// modulation stay near their harmonic and below the levels measured on the amps (20-60 dB).
TEST (AliasingMeter, FindsAnInharmonicToneAtItsLevel)
{
    const double rate = 48000.0, f0 = 2500.0;
    const int n = AliasingMeter::lengthFor (rate, f0, 9600);
    struct Case
    {
        double otherHz, otherDb, drift, toleranceDb;
    } cases[] = {
        { 3000.0, -30.0, 0.0, 0.01 }, { 21500.0, -60.0, 0.0, 0.01 }, { 3137.3, -50.0, 0.0, 0.1 },
        { 3137.3, -70.0, 0.0, 0.5 },  { 0.0, -200.0, 0.0, 0.0 },     { 0.0, -200.0, 0.002, 0.0 },
    };
    for (const auto& c : cases)
    {
        std::vector<float> signal (static_cast<std::size_t> (n));
        double harmonicPower = 0.0;
        for (int k = 1; k <= 9; ++k)
            harmonicPower += 0.5 / double (k * k);
        const double otherAmplitude = std::sqrt (2.0 * harmonicPower) * std::pow (10.0, c.otherDb / 20.0);
        for (int i = 0; i < n; ++i)
        {
            // A level drift of 0.2 % over the stretch: slow modulation, no aliasing.
            const double gain = 1.0 + c.drift * double (i) / double (n);
            double x = 0.0;
            for (int k = 1; k <= 9; ++k)
                x += gain / double (k) * std::sin (2.0 * std::numbers::pi * f0 * k * i / rate + 0.3 * k);
            x += otherAmplitude * std::sin (2.0 * std::numbers::pi * c.otherHz * i / rate);
            signal[std::size_t (i)] = float (0.1 * x);
        }
        const double db = AliasingMeter::measure (signal, rate, f0).ratioDb();
        if (c.otherDb > -100.0)
            EXPECT_NEAR (db, -c.otherDb, c.toleranceDb) << c.otherHz;
        else
            EXPECT_GT (db, 90.0) << "leakage floor, drift " << c.drift; // float rounding alone: about 130 dB
    }
}

// At an oversampled rate only what a decimator to the base rate keeps counts: a tone above the band
// is left out, one inside it is measured as at the base rate.
TEST (AliasingMeter, LeavesOutWhatLiesAboveTheBand)
{
    const double rate = 96000.0, f0 = 2500.0;
    const int n = AliasingMeter::lengthFor (rate, f0, 19200);
    std::vector<float> signal (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        const double t = double (i) / rate;
        signal[std::size_t (i)] = float (0.1
                                         * (std::sin (2.0 * std::numbers::pi * f0 * t)
                                            + 0.01 * std::sin (2.0 * std::numbers::pi * 31000.0 * t)
                                            + 0.001 * std::sin (2.0 * std::numbers::pi * 3000.0 * t)));
    }
    EXPECT_NEAR (AliasingMeter::measure (signal, rate, f0).ratioDb(), 40.0, 0.05);
    EXPECT_NEAR (AliasingMeter::measure (signal, rate, f0, 24000.0).ratioDb(), 60.0, 0.05);
}

// The stage walk plays the renderer's chain: its last row, behind the engine's own decimator, gives
// the table's figure for the design, and the reference at sixteen times the rate stands far above it
// where the power stage folds what the treble boost hands it.
TEST (StageAliasing, WalkAgreesWithTheTableAndItsReferenceWithoutAliasing)
{
    using talvik::tools::AliasingTable;
    using talvik::tools::StageAliasing;
    const auto designs = talvik::ampsim::AmpModel::loadBundled();
    const auto found = std::find_if (designs.begin(), designs.end(),
                                     [] (const auto& d) { return d.id == "class-a-30"; });
    ASSERT_NE (found, designs.end());
    const int model = int (found - designs.begin());
    ASSERT_EQ (found->channels[0].name, "Treble boost");
    const auto rows = StageAliasing::measure (model, 0);
    ASSERT_EQ (rows.size(), found->channels[0].stages.size() + 3);
    EXPECT_NEAR (rows.back().standardDb, AliasingTable::designDb (model, 0, 1, 0), 0.2);
    EXPECT_GT (rows.back().referenceDb, rows.back().standardDb + 20.0);
    // The preamp hands the power stage a clean tone: the fold is the power stage's own.
    const auto& powerInput = rows[rows.size() - 3];
    const auto& powerOutput = rows[rows.size() - 2];
    EXPECT_GT (powerInput.standardDb, powerOutput.standardDb + 20.0);
}

// An amp design that clips hard folds harmonics back: the table's measurement must see more of
// it at Eco (no oversampling) than at High.
TEST (AliasingTable, OversamplingLowersTheAliasingOfAHighGainDesign)
{
    using talvik::tools::AliasingTable;
    const auto designs = talvik::ampsim::AmpModel::loadBundled();
    const auto found = std::find_if (designs.begin(), designs.end(),
                                     [] (const auto& d) { return d.id == "rectified"; });
    ASSERT_NE (found, designs.end());
    const int model = int (found - designs.begin());
    const int modern = 2;
    ASSERT_EQ (found->channels[modern].name, "Modern");
    const double eco = AliasingTable::designDb (model, modern, 0, 0);
    const double high = AliasingTable::designDb (model, modern, 2, 0);
    EXPECT_GT (high, eco + 3.0);
    EXPECT_LT (eco, 60.0);
}

// Every design-channel keeps its aliasing 40 dB under its harmonics at Standard; the class A
// channel with the treble boost, whose preamp drives the power tubes more than five times past
// clipping, is the one nearest that line.
TEST (AliasingTable, TheTrebleBoostedClassAStaysFortyDecibelsClearAtStandard)
{
    using talvik::tools::AliasingTable;
    const auto designs = talvik::ampsim::AmpModel::loadBundled();
    const auto found = std::find_if (designs.begin(), designs.end(),
                                     [] (const auto& d) { return d.id == "class-a-30"; });
    ASSERT_NE (found, designs.end());
    ASSERT_EQ (found->channels[0].name, "Treble boost");
    EXPECT_GE (AliasingTable::designDb (int (found - designs.begin()), 0, 1, 0), 40.0);
}
