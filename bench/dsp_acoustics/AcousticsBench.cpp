// Render times of one cabinet (2x12 closed, brit-lead-60): a close microphone, a room pair, and a
// full re-render (two close microphones and the room pair) per quality, at 44.1 kHz; every cabinet at 48 kHz.
#include "AcousticsTestSupport.h"
#include "RecordFiles.h"
#include "dsp/acoustics/CabinetAcoustics.h"

#include <benchmark/benchmark.h>

using namespace talvik::dsp::acoustics;

namespace
{
CabinetAcoustics cabinetIn (int room)
{
    return { test::readSpeaker ("brit-lead-60"), test::readCabinet ("2x12-closed"),
             test::rooms()[static_cast<std::size_t> (room)] };
}

void closeMic (benchmark::State& state)
{
    const auto cab = cabinetIn (0);
    const auto mic = test::readMic ("dynamic");
    const auto settings = test::qualitySettings (static_cast<int> (state.range (0)), 44100.0);

    for (auto _ : state)
        benchmark::DoNotOptimize (cab.renderCloseMic (mic, MicPlacement { 0, 0.03, 0.02, 0.0 }, settings));
}

// Range 1 is the room: 4 the hall.
void fullRender (benchmark::State& state)
{
    const auto cab = cabinetIn (static_cast<int> (state.range (1)));
    const auto dynamic = test::readMic ("dynamic");
    const auto ribbon = test::readMic ("ribbon");
    const auto settings = test::qualitySettings (static_cast<int> (state.range (0)), 44100.0);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (cab.renderCloseMic (dynamic, MicPlacement { 0, 0.03, 0.02, 0.0 }, settings));
        benchmark::DoNotOptimize (cab.renderCloseMic (ribbon, MicPlacement { 0, 0.0, 0.05, 0.0 }, settings));
        benchmark::DoNotOptimize (cab.renderRoomPair (test::readMic ("condenser"), 3.0, 0.6, settings));
    }
}
// Every cabinet with its own speaker in the hall at Standard; range 0 is the cabinet's index, range 1
// the sample rate.
void everyCabinetInHall (benchmark::State& state)
{
    const auto id = test::readIndex ("cabs")[static_cast<std::size_t> (state.range (0))];
    const CabinetAcoustics cab (test::readSpeaker (test::defaultSpeakerOf (id)), test::readCabinet (id),
                                test::rooms()[4]);
    const auto dynamic = test::readMic ("dynamic");
    const auto ribbon = test::readMic ("ribbon");
    const auto condenser = test::readMic ("condenser");
    const auto settings = test::qualitySettings (1, static_cast<double> (state.range (1)));
    state.SetLabel (id);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (cab.renderCloseMic (dynamic, MicPlacement { 0, 0.03, 0.02, 0.0 }, settings));
        benchmark::DoNotOptimize (cab.renderCloseMic (ribbon, MicPlacement { 0, 0.0, 0.05, 0.0 }, settings));
        benchmark::DoNotOptimize (cab.renderRoomPair (condenser, 3.0, 0.6, settings));
    }
}
} // namespace

BENCHMARK (everyCabinetInHall)
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, 11, 1), { 48000 } })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (closeMic)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
BENCHMARK (fullRender)
    ->Args ({ 0, 4 })
    ->Args ({ 1, 4 })
    ->Args ({ 2, 4 })
    ->Args ({ 1, 2 })
    ->Unit (benchmark::kMillisecond);
