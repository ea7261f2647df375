// Cost of the tube stages: ns per sample at 4 x 48 kHz for each drive path, and the time
// their prepare takes (table building runs on the message thread when an amp is built).

#include "bench/PerSampleCounter.h"
#include "dsp/nonlinear/PhaseInverter.h"
#include "dsp/nonlinear/PowerTubeTransfer.h"
#include "dsp/nonlinear/PushPullStage.h"
#include "dsp/nonlinear/TriodeStage.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{
using namespace talvik::dsp::nonlinear;

constexpr double rate = 4.0 * 48000.0;
constexpr std::size_t blockSize = 512;

// A guitar-like test signal: two partials with a slow swell, driving the stages into and out
// of clipping so that the Newton loops and table reads take their usual paths.
std::vector<float> testSignal (float amplitude)
{
    std::vector<float> block (blockSize * 64);
    for (std::size_t n = 0; n < block.size(); ++n)
    {
        const double t = double (n) / rate;
        const double swell = 0.5 + 0.5 * std::sin (2.0 * 3.14159265358979 * 3.0 * t);
        block[n] = float (
            amplitude * swell
            * (std::sin (2.0 * 3.14159265358979 * 110.0 * t) + 0.3 * std::sin (2.0 * 3.14159265358979 * 330.0 * t)));
    }
    return block;
}

// Blocks of the signal, one after the other, through a prepared stage's per-sample path.
template <typename Stage>
void runBlocks (benchmark::State& state, Stage& stage, const std::vector<float>& signal)
{
    std::size_t position = 0;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (std::size_t n = 0; n < blockSize; ++n)
            sum += stage.processSample (signal[position + n]);
        position = (position + blockSize) % signal.size();
        benchmark::DoNotOptimize (sum);
    }
    pellaro_bench::reportPerSample (state, double (blockSize));
}

TriodeStageDesign triodeDesign (int variant)
{
    TriodeStageDesign design;
    design.gridCouplingHz = 20.0;
    design.sourceOhms = 68000.0;
    if (variant == 1)
        design.cathodeBypassed = false;
    if (variant == 2)
        design.cathodeBypassHz = 300.0;
    return design;
}

const char* triodeName (int variant)
{
    return variant == 0 ? "bypassed" : (variant == 1 ? "unbypassed" : "partialBypass");
}

void triodeProcess (benchmark::State& state)
{
    const int variant = int (state.range (0));
    state.SetLabel (triodeName (variant));
    TriodeStage stage;
    stage.prepare (rate, triodeDesign (variant), TriodeParameters {});
    runBlocks (state, stage, testSignal (4.0f));
}
BENCHMARK (triodeProcess)->DenseRange (0, 2);

// The four two-step stages behind a high-gain channel's first (unbypassed, bypassed, unbypassed,
// unbypassed, each behind a coupling capacitor) played as the amp's renderer plays them: one pass
// takes stage j on sample i - j through processEach, with a gain pot's worth of loss between stages.
// Against one of them alone (range 1), per sample: a pass that costs about one stage waits on a
// stage's chain of table reads and divisions; one that costs the sum of its stages waits on issue.
void triodePass (benchmark::State& state)
{
    constexpr std::size_t most = 4;
    const auto count = std::size_t (state.range (0));
    std::array<TriodeStage, most> stages;
    for (std::size_t j = 0; j < count; ++j)
    {
        auto design = triodeDesign (j == 1 ? 0 : 1);
        design.substeps = 2;
        stages[j].prepare (0.5 * rate, design, TriodeParameters {});
    }
    const auto signal = testSignal (20.0f);
    std::array<float, most + 1> carry {};
    std::size_t position = 0;
    for (auto _ : state)
    {
        for (std::size_t n = 0; n < blockSize; ++n)
        {
            carry[0] = signal[position + n];
            for (std::size_t j = 1; j < count; ++j)
                carry[j] *= 0.1f;
            TriodeStage::processEach ({ stages.data(), count }, { carry.data(), count });
            for (std::size_t j = count; j-- > 0;)
                carry[j + 1] = carry[j];
        }
        position = (position + blockSize) % signal.size();
        benchmark::DoNotOptimize (carry);
    }
    pellaro_bench::reportPerSample (state, double (blockSize));
}
BENCHMARK (triodePass)->Arg (1)->Arg (4);

void triodePrepare (benchmark::State& state)
{
    const int variant = int (state.range (0));
    state.SetLabel (triodeName (variant));
    TriodeStage stage;
    const auto design = triodeDesign (variant);
    for (auto _ : state)
    {
        stage.prepare (rate, design, TriodeParameters {});
        benchmark::ClobberMemory();
    }
}
BENCHMARK (triodePrepare)->DenseRange (0, 2)->Unit (benchmark::kMillisecond);

PushPullDesign pushPullDesign (int path)
{
    PushPullDesign design;
    if (path == 1)
        design.feedbackDb = 6.0;
    if (path >= 2)
    {
        design.hasPowerTubes = true;
        design.feedbackDb = 6.0;
    }
    if (path == 3)
        design.power.biasMode = 1;
    if (path == 4)
        design.hasPhaseInverter = true;
    return design;
}

const char* pushPullName (int path)
{
    static const char* names[] { "saturating", "saturatingFeedback", "tubesFixedBias", "tubesCathodeBias",
                                 "inverterClosedLoop" };
    return names[path];
}

void pushPullProcess (benchmark::State& state)
{
    const int path = int (state.range (0));
    state.SetLabel (pushPullName (path));
    PushPullStage stage;
    stage.prepare (rate, pushPullDesign (path));
    runBlocks (state, stage, testSignal (3.0f));
}
BENCHMARK (pushPullProcess)->DenseRange (0, 4);

void pushPullPrepare (benchmark::State& state)
{
    const int path = int (state.range (0));
    state.SetLabel (pushPullName (path));
    PushPullStage stage;
    const auto design = pushPullDesign (path);
    for (auto _ : state)
    {
        stage.prepare (rate, design);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (pushPullPrepare)->DenseRange (0, 4)->Unit (benchmark::kMillisecond);

void phaseInverterBuild (benchmark::State& state)
{
    PhaseInverter inverter;
    for (auto _ : state)
    {
        inverter.build (LongTailedPairDesign {}, TriodeParameters {}, 1.0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (phaseInverterBuild)->Unit (benchmark::kMillisecond);

void powerTubeTransferBuild (benchmark::State& state)
{
    PowerTubeTransfer transfer;
    PowerStageDesign design;
    design.tubesPerSide = int (state.range (0));
    for (auto _ : state)
    {
        transfer.build (design);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (powerTubeTransferBuild)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

} // namespace
