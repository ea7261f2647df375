#include "dsp/acoustics/CabinetAcoustics.h"
#include "dsp/analysis/Fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
