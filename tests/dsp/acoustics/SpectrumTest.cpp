#include "dsp/acoustics/CabinetAcoustics.h"
#include "dsp/analysis/Fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace talvik::dsp::acoustics;

namespace
{
constexpr double rate = 44100.0;

// A source and a floor and nothing else: a pin-point speaker (Phi = 1 to 2e-6 up to 20 kHz) that
// never decouples, no box (Vas 0) and no modes (full damping), an omni microphone without a
// diaphragm, in a room so large that walls and ceiling lie beyond every path's length.
struct FloorScene
{
    double directSamples = 100.0;
    double floorExtraSamples = 70.0; // 2 * source height, in samples

    CabinetAcoustics model() const
    {
        SpeakerSpec speaker;
        speaker.coneRadius = 1.0e-5;
        speaker.dustCapRadius = 0.5e-5;
        speaker.decouplingHz = 1.0e12;
        speaker.vasLitres = 0.0;
        CabinetSpec cabinet;
        cabinet.damping = 1.0;
        cabinet.height = 0.5;
        cabinet.speakers = { { 0.0, sourceHeight() - 0.25 } };
        RoomSpec room;
        room.enabled = true;
        room.width = room.height = room.length = 5000.0;
        room.absorption = { 0.5, 0.5, 0.5 };
        room.floorAbsorption = { 0.36, 0.36, 0.36 }; // pressure factor sqrt(0.64) = 0.8
        room.sourceX = room.sourceZ = 2500.0;
        return { speaker, cabinet, room };
    }

    double sourceHeight() const { return 0.5 * floorExtraSamples * CabinetAcoustics::speedOfSound / rate; }
    double directDistance() const { return directSamples * CabinetAcoustics::speedOfSound / rate; }

    // Straight above the acoustic centre, looking down at it.
    CabinetAcoustics::Receiver receiver() const
    {
        return { { 2500.0, sourceHeight() + directDistance(), 2500.0 - 0.012 }, { 0.0, -1.0, 0.0 } };
    }
};

std::vector<double> impulseOf (const std::vector<std::complex<double>>& bins, std::size_t n)
{
    const talvik::dsp::analysis::Fft fft (n);
    std::vector<double> re (n / 2 + 1), im (n / 2 + 1), out (n);

    for (std::size_t k = 0; k < re.size(); ++k)
    {
        re[k] = bins[k].real();
        im[k] = bins[k].imag();
    }

    fft.inverseReal<double> (re, im, out);
    return out;
}
} // namespace

// The direct sound and the floor's mirror image land on whole samples, so each is one clean
// sample of height weight / distance. Removing the mean (bin 0 is zeroed) shifts them by under
// 1/N of that, so 1 % holds the amplitude; the 65536-point case has bins closer than 1 Hz, where a
// phase step taken from a frequency floored at 1 Hz would put every path in the wrong place.
TEST (CabinetSpectrum, FloorReflectionArrivesLateAndWeaker)
{
    const FloorScene scene;
    const auto model = scene.model();
    MicSpec omni;
    omni.pattern = { { 1000.0, 1.0 } };
    omni.diaphragmRadius = 0.0;
    omni.proximity = 0.0;
    RenderSettings settings;
    settings.sampleRate = rate;
    settings.reflectionOrder = 1;

    for (const std::size_t n : { std::size_t { 4096 }, std::size_t { 65536 } })
    {
        const auto h = impulseOf (model.spectrum (omni, scene.receiver(), settings, n, true), n);
        const double area = std::numbers::pi * 1.0e-10;
        const double direct = area / scene.directDistance();
        const double floorDistance = scene.directDistance() + 2.0 * scene.sourceHeight();
        const double floor = 0.8 * area / floorDistance;

        const auto first = std::max_element (h.begin(), h.begin() + 135,
                                             [] (double a, double b) { return std::abs (a) < std::abs (b); });
        const auto second = std::max_element (h.begin() + 135, h.end(),
                                              [] (double a, double b) { return std::abs (a) < std::abs (b); });
        EXPECT_NEAR (static_cast<double> (first - h.begin()), scene.directSamples, 1.0) << n;
        EXPECT_NEAR (static_cast<double> (second - h.begin()), scene.directSamples + scene.floorExtraSamples, 1.0) << n;
        EXPECT_NEAR (*first / direct, 1.0, 0.01) << n;
        EXPECT_NEAR (*second / floor, 1.0, 0.01) << n;
    }
}

TEST (CabinetSpectrum, BinZeroIsEmptyAndLongPathsAreDropped)
{
    const FloorScene scene;
    const auto model = scene.model();
    RenderSettings settings;
    settings.sampleRate = rate;
    settings.reflectionOrder = 1;
    MicSpec omni;
    omni.pattern = { { 1000.0, 1.0 } };

    // 100 samples of travel fit in 128 (0.9 N = 115) but not in 64 (57.6).
    const auto fits = model.spectrum (omni, scene.receiver(), settings, 128, true);
    const auto dropped = model.spectrum (omni, scene.receiver(), settings, 64, true);
    EXPECT_EQ (fits[0], std::complex<double> {});
    EXPECT_GT (std::abs (fits[10]), 0.0);

    for (const auto& bin : dropped)
        EXPECT_EQ (bin, std::complex<double> {});
}

// The first side-to-side standing wave has a node in the middle of the box: two cones placed
// symmetrically about it drive it in opposite phase and leave it silent, while one cone near a
// side wall drives it with sin^2 (pi 0.3 / 0.76) = 0.90 of the full share. Measured as the change
// an undamped box makes against a fully damped one at the mode (226 Hz), seen from 1.5 m on axis
// with a pin-point source and an omni microphone so that only the box filter differs; the other
// two modes (343 Hz across the height, 476 Hz front to back) add under 0.02 dB there. The
// closed box's high-pass is the same in both and cancels; 1.9 dB is 1 + 0.25 x 0.90 at the peak.
TEST (CabinetSpectrum, StandingWavesFollowWhereTheConesSit)
{
    const double mode = CabinetAcoustics::speedOfSound / (2.0 * 0.76);
    const auto change = [mode] (std::vector<CabinetSpec::Point> speakers)
    {
        SpeakerSpec speaker;
        speaker.coneRadius = 1.0e-5;
        speaker.dustCapRadius = 0.5e-5;
        speaker.decouplingHz = 1.0e12;
        MicSpec omni;
        omni.pattern = { { 1000.0, 1.0 } };
        omni.diaphragmRadius = 1.0e-5;
        const std::size_t n = 1 << 15;
        RenderSettings settings;
        settings.sampleRate = rate;
        const auto bin = static_cast<std::size_t> (std::lround (mode * static_cast<double> (n) / rate));
        double level[2] {};

        for (const double damping : { 0.0, 1.0 })
        {
            CabinetSpec cabinet;
            cabinet.width = 0.76;
            cabinet.height = 0.5;
            cabinet.depth = 0.36;
            cabinet.damping = damping;
            cabinet.speakers = speakers;
            const CabinetAcoustics model (speaker, cabinet, RoomSpec {});
            const auto& s = speakers.front();
            const CabinetAcoustics::Receiver receiver { { 3.0 + s.x, 0.25 + s.y, 1.0 + 1.5 }, { 0.0, 0.0, -1.0 } };
            level[damping > 0.5 ? 1 : 0] = std::abs (model.spectrum (omni, receiver, settings, n, false)[bin]);
        }
        return 20.0 * std::log10 (level[0] / level[1]);
    };

    EXPECT_NEAR (change ({ { -0.17, 0.0 }, { 0.17, 0.0 } }), 0.0, 0.05);
    EXPECT_NEAR (change ({ { 0.3, 0.0 } }),
                 20.0 * std::log10 (1.0 + 0.25 * std::pow (std::sin (std::numbers::pi * 0.3 / 0.76), 2.0)), 0.1);
}
