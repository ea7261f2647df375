#include "RecordFiles.h"
#include "dsp/acoustics/CabinetAcoustics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

using namespace talvik::dsp::acoustics;

namespace
{
CabinetAcoustics britLeadIn2x12()
{
    return { test::readSpeaker ("brit-lead-60"), test::readCabinet ("2x12-closed"), RoomSpec {} };
}

double db (double x) { return 20.0 * std::log10 (x); }
} // namespace

// Closed box (Small 1972): Vb = 0.75 * 0.72 * 0.5 * 0.28 / 2 = 0.0378 m^3, k = sqrt(1 + 0.040 / 0.0378).
// The figures are worked by hand to four digits, so they are held to half a unit of the last one.
TEST (CabinetElectrical, BritLeadIn2x12ClosedMatchesTheClosedBoxFormulas)
{
    const auto cab = britLeadIn2x12();
    const auto load = cab.electricalLoad();

    EXPECT_NEAR (cab.boxCompliance(), 1.4346, 5e-5);
    EXPECT_NEAR (load.resonanceHz, 107.6, 0.05);
    EXPECT_NEAR (load.mechanicalQ, 7.173, 5e-4);
    EXPECT_NEAR (load.electricalQ, 0.797, 5e-4);
    EXPECT_NEAR (load.nominalOhms, 8.395, 5e-4);
    EXPECT_DOUBLE_EQ (load.reOhms, 7.3);
    EXPECT_DOUBLE_EQ (load.leHenry, 0.0005);
    EXPECT_EQ (load.leShuntOhms, 0.0);
    // At resonance the motional branch is real: Re + Re Qms'/Qes = 7.3 * 10 plus j 2 pi fc Le.
    EXPECT_NEAR (std::abs (cab.impedance (load.resonanceHz)), 73.0, 0.05);
}

TEST (CabinetElectrical, OpenBackKeepsTheFreeAirValues)
{
    const auto speaker = test::readSpeaker ("brit-lead-60");
    const CabinetAcoustics cab (speaker, test::readCabinet ("1x12-open"), RoomSpec {});
    const auto load = cab.electricalLoad();

    EXPECT_EQ (cab.boxCompliance(), 1.0);
    EXPECT_EQ (load.resonanceHz, 75.0);
    EXPECT_EQ (load.mechanicalQ, 5.0);
    EXPECT_NEAR (load.electricalQ, 0.5 * 5.0 / 4.5, 1e-12);
}

TEST (CabinetElectrical, MechanicalQStaysAboveTotalQ)
{
    SpeakerSpec speaker;
    speaker.totalQ = 0.5;
    speaker.mechanicalQ = 0.4;
    CabinetSpec open;
    open.openBack = true;
    const auto load = CabinetAcoustics (speaker, open, RoomSpec {}).electricalLoad();

    EXPECT_NEAR (load.mechanicalQ, 0.525, 1e-12);
    EXPECT_NEAR (load.electricalQ, 0.5 * 0.525 / 0.025, 1e-9);
}

TEST (CabinetElectrical, NonFiniteLoadsBecomeTheDefault)
{
    struct Case
    {
        const char* what;
        double totalQ, reOhms;
    };

    for (const auto& c :
         { Case { "zero Qts", 0.0, 6.7 }, Case { "negative Qts", -0.5, 6.7 }, Case { "zero Re", 0.5, 0.0 },
           Case { "NaN Re", 0.5, NAN }, Case { "infinite Qts", INFINITY, 6.7 } })
    {
        SpeakerSpec speaker;
        speaker.totalQ = c.totalQ;
        speaker.reOhms = c.reOhms;
        const auto load = CabinetAcoustics (speaker, CabinetSpec {}, RoomSpec {}).electricalLoad();
        EXPECT_EQ (load, talvik::dsp::nonlinear::SpeakerLoad {}) << c.what;
    }
}

TEST (CabinetElectrical, ConstructorGuardsSpeakersAndBackWall)
{
    CabinetSpec cabinet;
    cabinet.speakers.clear();
    cabinet.depth = 0.36;
    RoomSpec room;
    room.sourceZ = 0.1;
    const CabinetAcoustics cab (SpeakerSpec {}, cabinet, room);

    ASSERT_EQ (cab.getCabinet().speakers.size(), 1u);
    EXPECT_EQ (cab.getCabinet().speakers[0], CabinetSpec::Point {});
    EXPECT_NEAR (cab.getRoom().sourceZ, 0.41, 1e-12);
}

// The divider |Z / (Z + Rs)| relative to 1 kHz. At the boxed resonance with Rs = 8.395:
// 73.0 / 81.4 = 0.897 against 0.481 at 1 kHz (|Z| 7.62 there), i.e. +5.4 dB.
TEST (CabinetElectrical, LoadGainFollowsTheOutputImpedanceDivider)
{
    const auto cab = britLeadIn2x12();
    const double fc = cab.electricalLoad().resonanceHz;

    for (const double ratio : { 0.1, 1.0, 3.0 })
        EXPECT_NEAR (cab.loadGain (1000.0, ratio), 1.0, 1e-12) << ratio;

    for (const double f : { 20.0, fc, 5000.0 })
    {
        EXPECT_EQ (cab.loadGain (f, 0.0), 1.0) << f;
        EXPECT_EQ (cab.loadGain (f, -1.0), 1.0) << f;
    }

    EXPECT_NEAR (db (cab.loadGain (fc, 1.0)), 5.4, 0.05);
    // Le lifts the top end: at 8 kHz |Z| has grown to about 26 ohm.
    EXPECT_GT (cab.loadGain (8000.0, 1.0), 1.5);
}

// ngspice .ac of the same equivalent circuit (tools/reference/speaker_impedance_ngspice.py). Both
// sides evaluate one closed form in double precision; 0.01 dB (0.12 %) leaves room only for the
// nine digits the fixture prints and ngspice's own rounding.
TEST (CabinetElectrical, ImpedanceMatchesNgspice)
{
    std::ifstream in (std::string (PELLARO_TEST_DATA_DIR) + "/dsp/acoustics/speaker_impedance.txt");
    ASSERT_TRUE (in.good());
    std::string header;
    std::getline (in, header);
    const auto cab = britLeadIn2x12();
    int rows = 0;
    double f = 0.0, magnitude = 0.0, phase = 0.0;

    while (in >> f >> magnitude >> phase)
    {
        const auto z = cab.impedance (f);
        EXPECT_NEAR (db (std::abs (z)), db (magnitude), 0.01) << f;
        EXPECT_NEAR (std::arg (z) * 180.0 / M_PI, phase, 0.05) << f;
        ++rows;
    }

    EXPECT_GE (rows, 60);
}
