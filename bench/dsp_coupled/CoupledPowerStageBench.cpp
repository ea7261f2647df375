/*
 * Measures the coupled power stage at a small and a large substep cap: under a loud sine, under
 * the hardest input, and while being prepared. All three share one push-pull design and differ by
 * the cap exponent passed as the benchmark argument. The two processing benchmarks keep one stage
 * running across passes and add up its substep count after every sample, so that time can be read
 * against the work done.
 */
#include "bench/PerSampleCounter.h"
#include "dsp/nonlinear/CoupledPowerStage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace talvik::dsp::nonlinear;

namespace
{
PushPullDesign heavyDesign()
{
    PushPullDesign design;
    design.hasPowerTubes = true;
    design.hasPhaseInverter = true;
    design.feedbackDb = 6.0;
    return design;
}

// The exponent is a power of two: 2 caps the substeps at 4 and 6 caps them at 64.
CoupledDesign coupledDesign (int exponent)
{
    CoupledDesign coupled;
    coupled.maxSubstepExponent = exponent;
    coupled.loads = { SpeakerLoad {}, SpeakerLoad {} };
    return coupled;
}
} // namespace

// Nanoseconds per sample under heavy drive (a 110 Hz sine far into grid conduction and
// clipping), so that the substep count sits at or near the design's cap.
static void coupledStageHeavyDrive (benchmark::State& state)
{
    const int exponent = int (state.range (0));
    CoupledPowerStage stage;
    stage.prepare (48000.0, heavyDesign(), coupledDesign (exponent));

    // 4800 samples are 0.1 s at 48 kHz, which is exactly 11 periods of 110 Hz, so the sine runs on
    // without a jump when the block repeats.
    std::vector<float> input (4800);

    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float (4.0 * std::sin (2.0 * M_PI * 110.0 * double (i) / 48000.0));

    std::vector<float> block (input.size());
    long substeps = 0;

    for (auto _ : state)
    {
        // The loop below overwrites the block with the output, so the input is copied in afresh
        // for each pass.
        block = input;

        for (auto& sample : block)
        {
            sample = stage.processSample (sample);
            // The stage reports only the latest sample's count, so it has to be read after each
            // call.
            substeps += stage.getLastSubstepCount();
        }

        benchmark::DoNotOptimize (block.data());
    }

    pellaro_bench::reportPerSample (state, double (input.size()));
    state.counters["mean_substeps"] = double (substeps) / (double (state.iterations()) * double (input.size()));
    // The lower bound of 1 keeps the division defined if no substeps were counted.
    state.counters["trials_per_substep"] = double (stage.getPrimaryTrialCount()) / double (std::max (substeps, 1L));
}
BENCHMARK (coupledStageHeavyDrive)->Arg (2)->Arg (6)->Unit (benchmark::kMillisecond);

// The worst case: an input jumping by its full swing every sample keeps the substep count at
// the cap (4 or 64).
static void coupledStageAtCap (benchmark::State& state)
{
    CoupledPowerStage stage;
    stage.prepare (48000.0, heavyDesign(), coupledDesign (int (state.range (0))));
    std::vector<float> block (4800);
    long substeps = 0;

    for (auto _ : state)
    {
        for (size_t i = 0; i < block.size(); ++i)
        {
            // The length is even, so a block ends on -8 and the next starts on 8: the jump of 16
            // also holds across the seam.
            block[i] = stage.processSample (i % 2 == 0 ? 8.0f : -8.0f);
            substeps += stage.getLastSubstepCount();
        }

        benchmark::DoNotOptimize (block.data());
    }

    pellaro_bench::reportPerSample (state, double (block.size()));
    state.counters["mean_substeps"] = double (substeps) / (double (state.iterations()) * double (block.size()));
}
BENCHMARK (coupledStageAtCap)->Arg (2)->Arg (6)->Unit (benchmark::kMillisecond);

static void coupledStagePrepare (benchmark::State& state)
{
    const auto design = heavyDesign();
    const auto coupled = coupledDesign (int (state.range (0)));

    for (auto _ : state)
    {
        // Built inside the loop so that each prepare starts from a new stage; constructing and
        // destroying it is therefore part of the time.
        CoupledPowerStage stage;
        benchmark::DoNotOptimize (stage.prepare (48000.0, design, coupled));
    }
}
BENCHMARK (coupledStagePrepare)->Arg (2)->Arg (6)->Unit (benchmark::kMillisecond);
