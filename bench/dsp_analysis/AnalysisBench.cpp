// Cost of the pitch detector (per analysed window and per input sample at the tuner's hop of
// 2048) and, per audio sample, of the bucket-brigade delay, the diode clipper and the op-amp stage.
#include "dsp/analysis/PitchDetector.h"
#include "dsp/delay/BucketBrigade.h"
#include "dsp/nonlinear/DiodeClipper.h"
#include "dsp/nonlinear/OpAmpStage.h"

#include "bench/PerSampleCounter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
// Used both as the length of the input tones and as the sample count handed to reportPerSample, so
// the two have to stay equal for the per-sample figure to hold.
constexpr int block = 512;

// Each phase is worked out from the index in double precision and only the finished value is
// narrowed to float, so no rounding error builds up along the tone.
std::vector<float> tone (double frequency, std::size_t length, double amplitude)
{
    std::vector<float> x (length);

    for (std::size_t i = 0; i < length; ++i)
        x[i] = float (amplitude * std::sin (2.0 * std::numbers::pi * frequency * double (i) / rate));

    return x;
}
} // namespace

static void pitchDetection (benchmark::State& state)
{
    talvik::dsp::analysis::PitchDetector detector;
    detector.prepare (rate, 4096, 30.0, 1200.0);
    // The length matches the 4096 given to prepare, and 110 Hz lies inside the 30 to 1200 Hz range
    // given there. The window holds about 9.4 periods (110 * 4096 / 48000).
    const auto window = tone (110.0, 4096, 0.5);

    for (auto _ : state)
        benchmark::DoNotOptimize (detector.detect (window));

    // The tuner analyses a 4096-sample window every 2048 input samples.
    pellaro_bench::reportPerSample (state, 2048.0);
}
BENCHMARK (pitchDetection)->Unit (benchmark::kMicrosecond);

static void bucketBrigade (benchmark::State& state)
{
    talvik::dsp::delay::BucketBrigade line;
    line.prepare (rate, { 1024, 0.0, 9.0, 1.0 });
    // An amplitude of 2 around the 4.5 added below keeps the line's input between 2.5 and 6.5.
    const auto input = tone (440.0, block, 2.0);
    const double clock = double (state.range (0));

    for (auto _ : state)
    {
        double sum = 0.0;

        // Summing the outputs and handing over the sum makes every call's result count, so the
        // compiler can't drop the work.
        for (const float x : input)
            sum += line.process (4.5 + x, clock);

        benchmark::DoNotOptimize (sum);
    }

    pellaro_bench::reportPerSample (state, block);
}
// One clock lies below the 48000 sample rate and one above it: 20000 / 48000 is about 0.42, 144000
// / 48000 is 3.
BENCHMARK (bucketBrigade)->Arg (20000)->Arg (144000);

static void diodeClipper (benchmark::State& state)
{
    talvik::dsp::nonlinear::DiodeClipper clipper;
    clipper.build ({});
    const auto input = tone (440.0, block, 6.0);

    for (auto _ : state)
    {
        float sum = 0.0f;

        for (const float x : input)
            sum += clipper.processSample (x);

        benchmark::DoNotOptimize (sum);
    }

    pellaro_bench::reportPerSample (state, block);
}
BENCHMARK (diodeClipper);

static void opAmpStage (benchmark::State& state)
{
    talvik::dsp::nonlinear::OpAmpStage stage;
    talvik::dsp::nonlinear::OpAmpStage::Design design;
    design.gainDb = 40.0;
    // The argument switches only the clipping, so the gap between the two runs is what clipping
    // adds.
    design.clipping = state.range (0) != 0;
    design.clipper.seriesOhms = 10000.0;
    stage.prepare (rate, design);
    // 40 dB is a gain of 100, so a peak of 0.1 asks for 10 at the output before any clipping.
    const auto input = tone (440.0, block, 0.1);

    for (auto _ : state)
    {
        float sum = 0.0f;

        for (const float x : input)
            sum += stage.processSample (x);

        benchmark::DoNotOptimize (sum);
    }

    pellaro_bench::reportPerSample (state, block);
}
BENCHMARK (opAmpStage)->Arg (0)->Arg (1);
