#include "AcousticsTestSupport.h"
#include "RecordFiles.h"
#include "dsp/acoustics/CabinetAcoustics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace talvik::dsp::acoustics;

// What a player hears when moving the close microphone, checked on rendered responses.
namespace
{
CabinetAcoustics britLeadIn2x12()
{
    return { test::readSpeaker ("brit-lead-60"), test::readCabinet ("2x12-closed"), RoomSpec {} };
}

double thirdOctaveDb (const std::vector<float>& ir, double rate, double centre)
{
    return test::bandLevelDb (ir, rate, centre * std::pow (2.0, -1.0 / 6.0), centre * std::pow (2.0, 1.0 / 6.0));
}
} // namespace

// Off the dust cap toward the rim the cone's outer parts, decoupled above 1 kHz, dominate and the
// top end falls away: the brightness a player dials with the axis.
TEST (CabinetListening, MovingOffAxisDarkensTheTop)
{
    const auto cab = britLeadIn2x12();
    const auto mic = test::readMic ("dynamic");
    const double rate = 44100.0, radius = 0.125;
    const auto settings = test::qualitySettings (1, rate);
    const auto centre = cab.renderCloseMic (mic, MicPlacement { 0, 0.0, 0.02, 0.0 }, settings);
    const auto edge = cab.renderCloseMic (mic, MicPlacement { 0, radius, 0.02, 0.0 }, settings);

    const auto presence = [rate] (const std::vector<float>& ir)
    { return test::bandLevelDb (ir, rate, 3000.0, 6000.0) - thirdOctaveDb (ir, rate, 500.0); };
    EXPECT_LE (presence (edge) - presence (centre), -3.0);
}

// A pressure-gradient capsule's near-field lift grows as the capsule nears the cone; a pressure
// capsule has none, so moving it changes only the level, which the mid-band reference removes.
// One speaker: beside a second cone 34 cm across, every capsule hears that cone's bass add in
// phase at 30 cm while its mid band partly cancels (path difference 0.14 m), which moves an omni
// by 4.6 dB too; that is the cabinet's sound, not the capsule's.
TEST (CabinetListening, ProximityLiftsTheBassOfAGradientMicOnly)
{
    const CabinetAcoustics cab (test::readSpeaker ("brit-lead-60"), test::readCabinet ("1x12-closed"), RoomSpec {});
    const double rate = 44100.0;
    const auto settings = test::qualitySettings (2, rate);
    const auto bassAt = [&] (const MicSpec& mic, double distance)
    { return thirdOctaveDb (cab.renderCloseMic (mic, MicPlacement { 0, 0.0, distance, 0.0 }, settings), rate, 100.0); };

    const auto ribbon = test::readMic ("ribbon");
    const auto omni = test::readMic ("measurement");
    EXPECT_GE (bassAt (ribbon, 0.03) - bassAt (ribbon, 0.30), 6.0);
    EXPECT_LT (std::abs (bassAt (omni, 0.03) - bassAt (omni, 0.30)), 3.0);
}

TEST (CabinetListening, CloseResponsesStartAtTheShortestConePath)
{
    const auto speaker = test::readSpeaker ("brit-lead-60");
    const auto cab = britLeadIn2x12();
    const auto mic = test::readMic ("condenser");
    const double radius = speaker.coneRadius;
    struct Case
    {
        double rate, offset, distance, angle;
    };

    for (const auto c :
         { Case { 44100.0, 0.0, 0.02, 0.0 }, Case { 44100.0, 0.06, 0.05, 30.0 }, Case { 48000.0, radius, 0.01, 0.0 },
           Case { 96000.0, -0.04, 0.1, 45.0 }, Case { 96000.0, 0.0, 0.005, 0.0 } })
    {
        const auto ir = cab.renderCloseMic (mic, MicPlacement { 0, c.offset, c.distance, c.angle },
                                            test::qualitySettings (1, c.rate));
        float peak = 0.0f;

        for (const float v : ir)
            peak = std::max (peak, std::abs (v));

        std::size_t onset = 0;

        while (std::abs (ir[onset]) < 0.1f * peak)
            ++onset;

        // The capsule sits c.distance in front of the baffle, c.offset across from the centre.
        double shortest = 1.0e9;

        for (int i = 0; i <= 400; ++i)
        {
            const double r = radius * i / 400.0;
            const double depth = 0.012 + (1.0 - r / radius) * speaker.coneDepth + std::max (0.002, c.distance);
            const double across = std::abs (c.offset) - r; // nearest point of the ring lies on the same side
            shortest = std::min (shortest, std::sqrt (across * across + depth * depth));
        }

        const double arrival = shortest / 343.0 * c.rate;
        EXPECT_NEAR (static_cast<double> (onset), arrival, 2.0) << c.rate << " " << c.offset << " " << c.distance;

        // Nothing ahead of the arrival either: what remains there is the minimum-phase cepstrum's
        // time aliasing, measured at -59 dB or less; band-limited delays ringing ahead gave -20 dB.
        for (std::size_t i = 0; static_cast<double> (i) + 2.0 < arrival; ++i)
            EXPECT_LT (std::abs (ir[i]), 1.8e-3f * peak) << c.rate << " " << c.offset << " sample " << i;
    }
}

// The model is continuous in frequency; only the grids differ (2048 points at 44.1 kHz, 4096 at
// 48 and 96 kHz). 1 dB per third octave from 100 Hz up to 16 kHz.
TEST (CabinetListening, SampleRatesAgreePerThirdOctave)
{
    const auto cab = britLeadIn2x12();
    const auto mic = test::readMic ("dynamic");
    const MicPlacement placement { 0, 0.03, 0.025, 0.0 };
    const auto base = cab.renderCloseMic (mic, placement, test::qualitySettings (1, 44100.0));

    for (const double rate : { 48000.0, 96000.0 })
    {
        const auto other = cab.renderCloseMic (mic, placement, test::qualitySettings (1, rate));

        for (double centre = 100.0; centre <= 16000.0; centre *= std::pow (2.0, 1.0 / 3.0))
            EXPECT_NEAR (thirdOctaveDb (other, rate, centre), thirdOctaveDb (base, 44100.0, centre), 1.0)
                << rate << " Hz, band " << centre;
    }
}

// Every cabinet with its own speaker, the microphones in turn, every quality and rate: loads and
// responses are finite and non-empty. Room pairs take the rooms in turn, the hall included.
TEST (CabinetListening, EveryRecordRendersFiniteAtEveryQualityAndRate)
{
    const auto cabinets = test::readIndex ("cabs");
    const auto mics = test::readIndex ("mics");
    const auto rooms = test::rooms();
    std::size_t turn = 0;

    for (const auto& id : cabinets)
    {
        const auto speaker = test::readSpeaker (test::defaultSpeakerOf (id));
        const auto load = CabinetAcoustics (speaker, test::readCabinet (id), RoomSpec {}).electricalLoad();

        for (const double v :
             { load.reOhms, load.leHenry, load.resonanceHz, load.mechanicalQ, load.electricalQ, load.nominalOhms })
            EXPECT_TRUE (std::isfinite (v) && v > 0.0) << id;

        for (int quality = 0; quality < 4; ++quality)
            for (const double rate : { 44100.0, 48000.0, 96000.0 })
            {
                const auto room = rooms[turn % rooms.size()];
                const auto mic = test::readMic (mics[turn % mics.size()]);
                ++turn;
                const CabinetAcoustics cab (speaker, test::readCabinet (id), room);
                auto settings = test::qualitySettings (quality, rate);
                settings.sourceImpedance = 0.05 * static_cast<double> (turn % 40);
                const auto close = cab.renderCloseMic (mic, MicPlacement { 3, 0.05, 0.03, 20.0 }, settings);
                ASSERT_FALSE (close.empty());

                for (const float v : close)
                    ASSERT_TRUE (std::isfinite (v)) << id << " q" << quality << " " << rate;

                if (! room.enabled || quality > 1)
                    continue; // High and Render rooms take seconds each; the benchmark runs them

                const auto [left, right] = cab.renderRoomPair (mic, 3.0, 0.6, settings);
                ASSERT_FALSE (left.empty());

                for (std::size_t i = 0; i < left.size(); ++i)
                    ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << id << " q" << quality;
            }
    }
}
