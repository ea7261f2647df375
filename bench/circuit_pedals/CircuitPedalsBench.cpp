// Every circuit pedal record through its family's module at every quality (48 kHz, 128-sample
// blocks, one thread, a plucked phrase at guitar level): "core_pct" is the share of one core the
// module takes in real time, "worst_block_us" its slowest block; "newton_per_sample" and "ns_per_solver_sample" count
// per sample of the main circuit at its oversampled rate. Also the message-thread engine build, the operating point of
// a main circuit, the audio-thread reset and one crossfade block; the build also the engine's memory.
//
// Timing is noisy on a shared machine: run pinned (taskset) and compare instruction counts under
// callgrind with a fixed block count (PELLARO_BENCH_BLOCKS=400, for the knob turns too) and
// --toggle-collect='talvik::ampsim::CircuitPedalModule::process*'. With PELLARO_BENCH_DUMP=folder as
// well, each play benchmark writes its output (raw 32-bit floats) there, to compare two builds of the
// solver sample by sample. With PELLARO_BENCH_BLOCK_DUMPS set as well, under callgrind with --collect-atstart=no, each
// block's instructions go to a dump of their own: the worst block against the mean, free of the machine's noise.

#include "ampsim/amp/AmpModule.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "plugins/ParameterStateHost.h"

#include "bench/PluckedPhrase.h"

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <new>
#include <string>
#include <time.h>
#include <vector>

using namespace talvik::ampsim;

// Bytes allocated and not yet freed, for the engines' memory. GCC pairs the standard new with this free() where it
// inlines containers and warns; the replacement below is the matching pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace
{
std::atomic<long long> liveBytes { 0 };
}

void* operator new (std::size_t size)
{
    void* p = std::malloc (size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    liveBytes += (long long)malloc_usable_size (p);
    return p;
}

void operator delete (void* p) noexcept
{
    if (p != nullptr)
        liveBytes -= (long long)malloc_usable_size (p);
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept { operator delete (p); }

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
const char* const qualityNames[] = { "Eco", "Standard", "High", "Render" };

// The amp quality choice, which every circuit pedal reads.
juce::AudioProcessorValueTreeState::ParameterLayout layoutFor (CircuitPedalModule& pedal)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { qualityParameterId(), 1 }, "Quality",
                                                              juce::StringArray { "Eco", "Standard", "High", "Render" },
                                                              1));
    pedal.addParameters (layout);
    return layout;
}

struct Rig
{
    Rig (const std::function<CircuitPedalModule::Setup()>& setup, int model, int quality)
        : pedal (setup(), 0), host (layoutFor (pedal))
    {
        pedal.attach (host.state);
        set (pedal.getModelParameterId(), float (model));
        setQuality (quality);
        pedal.prepare (rate, blockSize);
    }

    void set (const juce::String& id, float value)
    {
        auto* parameter = host.state.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void setQuality (int quality)
    {
        set (qualityParameterId(), float (std::min (quality, 2)));
        pedal.setNonRealtime (quality == 3);
    }

    void play (float* samples)
    {
        float* channels[] = { samples };
        pedal.process (juce::dsp::AudioBlock<float> (channels, 1, blockSize));
    }

    CircuitPedalModule pedal;
    talvik::plugins::ParameterStateHost host;
};

const std::vector<float>& phrase()
{
    static const auto samples = pellaro_bench::pluckedPhrase (rate);
    return samples;
}

struct Record
{
    std::string id;
    std::function<CircuitPedalModule::Setup()> setup;
    int model = 0;
};

void playRecord (benchmark::State& state, const Record& record, int quality)
{
    Rig rig (record.setup, record.model, quality);
    const auto& source = phrase();
    std::vector<float> block (blockSize);
    std::size_t position = 0;
    auto& circuit = *rig.pedal.getPublishedEngine()->models[std::size_t (record.model)].main;
    const auto factor = rig.pedal.getActiveOversampling();
    const auto iterationsBefore = circuit.getIterationCount();
    const auto unconvergedBefore = circuit.getUnconvergedSamples();
    const char* dumpFolder = std::getenv ("PELLARO_BENCH_DUMP");
    std::ofstream dump;
    if (dumpFolder != nullptr)
        dump.open (std::string (dumpFolder) + "/" + record.id + "-" + qualityNames[quality] + ".f32", std::ios::binary);
    // The slowest block beside the mean, in the thread's own time (a shared machine's preemption is not the
    // solver's): a solver whose mean is low may still miss a block's deadline.
    double worstBlockSeconds = 0.0;
    const bool dumpsBlocks = std::getenv ("PELLARO_BENCH_BLOCK_DUMPS") != nullptr;
    auto threadSeconds = []
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return double (now.tv_sec) + 1e-9 * double (now.tv_nsec);
    };
    for (auto _ : state)
    {
        std::copy_n (source.begin() + static_cast<std::ptrdiff_t> (position), blockSize, block.begin());
        position = (position + blockSize) % (source.size() - blockSize);
        const double blockStart = threadSeconds();
        if (dumpsBlocks)
            CALLGRIND_TOGGLE_COLLECT;
        rig.play (block.data());
        if (dumpsBlocks)
        {
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS;
        }
        worstBlockSeconds = std::max (worstBlockSeconds, threadSeconds() - blockStart);
        benchmark::DoNotOptimize (block.data());
        if (dump.is_open())
            dump.write (reinterpret_cast<const char*> (block.data()), std::streamsize (blockSize * sizeof (float)));
    }
    const double audioSeconds = double (state.iterations()) * blockSize / rate;
    const double solverSamples = double (state.iterations()) * blockSize * factor;
    state.counters["core_pct"] = benchmark::Counter (audioSeconds / 100.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_solver_sample"] = benchmark::Counter (
        solverSamples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_block_us"] = worstBlockSeconds * 1e6;
    state.counters["newton_per_sample"] = double (circuit.getIterationCount() - iterationsBefore) / solverSamples;
    state.counters["unconverged"] = circuit.getUnconvergedSamples() - unconvergedBefore;
    state.counters["factor"] = factor;
    state.counters["retried"] = circuit.getRetriedSamples();
    state.counters["halved"] = circuit.getHalvedSamples();
    state.counters["damped"] = circuit.getDampedSamples();
    state.counters["linear_starts"] = double (circuit.getLinearStarts());
    // The main circuit's start-table points solved since the build, and the lookups refused past a block's budget of
    // points (each costs its sample a Newton solve): with PELLARO_BENCH_BLOCKS=N, what the first N blocks fill.
    state.counters["points_solved"] = double (circuit.getPointSolves());
    state.counters["points_refused"] = double (circuit.getPointSolveRefusals());
    // And the switch tables' of every circuit the model plays (an octave divider's voice holds them).
    std::int64_t switchSolved = 0, switchRefused = 0;
    const auto& played = rig.pedal.getPublishedEngine()->models[std::size_t (record.model)];
    for (const auto* each : { played.main.get(), played.divider ? played.divider->voice.get() : nullptr })
        if (each != nullptr)
        {
            switchSolved += each->getSwitchPointSolves();
            switchRefused += each->getSwitchPointSolveRefusals();
        }
    state.counters["switch_points_solved"] = double (switchSolved);
    state.counters["switch_points_refused"] = double (switchRefused);
    state.counters["ports"] = circuit.getPortCount();
    int largest = 0;
    for (int g = 0; g < circuit.getGroupCount(); ++g)
        largest = std::max (largest, circuit.getGroupSize (g));
    state.counters["largest_group"] = largest;
}

// The engine's memory: the bytes its build leaves allocated ("engine_kib", every model of the family with its
// start tables), and of those the start tables' ("tables_kib").
void buildEngine (benchmark::State& state, const Record& record)
{
    Rig rig (record.setup, record.model, 1);
    const int factor = rig.pedal.requestedOversampling();
    for (auto _ : state)
    {
        auto engine = rig.pedal.buildEngine (factor);
        benchmark::DoNotOptimize (engine.get());
    }
    const auto before = liveBytes.load();
    auto engine = rig.pedal.buildEngine (factor);
    state.counters["engine_kib"] = double (liveBytes.load() - before) / 1024.0;
    std::size_t tables = 0;
    for (const auto& model : engine->models)
        for (const auto* circuit :
             { model.main.get(), model.control ? model.control->circuit.get() : nullptr,
               model.divider ? model.divider->detector.get() : nullptr,
               model.divider ? model.divider->voice.get() : nullptr,
               model.divider ? model.divider->mixer.get() : nullptr, model.delay ? model.delay->send.get() : nullptr,
               model.delay ? model.delay->post.get() : nullptr, model.delay ? model.delay->mixer.get() : nullptr,
               model.lamp ? model.lamp->circuit.get() : nullptr })
            if (circuit != nullptr)
                tables += circuit->getStartTableBytes();
    state.counters["tables_kib"] = double (tables) / 1024.0;
}

// The DC operating point of the record's main circuit (its reset), at Standard.
void operatingPoint (benchmark::State& state, const Record& record)
{
    Rig rig (record.setup, record.model, 1);
    auto& circuit = *rig.pedal.getPublishedEngine()->models[std::size_t (record.model)].main;
    for (auto _ : state)
    {
        circuit.reset();
        benchmark::DoNotOptimize (circuit.getOperatingPoint (1));
    }
    state.counters["power_on"] = circuit.startsFromPowerOn() ? 1.0 : 0.0;
}

// The module's reset as the audio thread calls it: every model of the family to rest.
void audioReset (benchmark::State& state, const Record& record)
{
    Rig rig (record.setup, record.model, 1);
    for (auto _ : state)
        rig.pedal.reset();
}

// The first block after a new engine (Standard and Eco in turn) is published: both engines play.
void crossfadeBlock (benchmark::State& state, const Record& record)
{
    Rig rig (record.setup, record.model, 1);
    std::vector<float> block (blockSize);
    const auto& source = phrase();
    int quality = 1;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 8; ++i)
        {
            std::copy_n (source.begin() + i * blockSize, blockSize, block.begin());
            rig.play (block.data());
        }
        rig.pedal.updateOnMessageThread(); // frees the engine faded out
        quality = 1 - quality;
        rig.setQuality (quality);
        rig.pedal.updateOnMessageThread();
        std::copy_n (source.begin() + 8 * blockSize, blockSize, block.begin());
        state.ResumeTiming();
        rig.play (block.data());
        benchmark::DoNotOptimize (block.data());
    }
}

// The first knob (or the one PELLARO_BENCH_KNOB counts from 0) turned all the time, a step of 0.1 every block from 0 to
// 10 and back: the solver's tables change with every block, the worst case of what it keeps between samples.
void knobTurn (benchmark::State& state, const Record& record)
{
    Rig rig (record.setup, record.model, 1);
    const auto& controls = rig.pedal.getSetup().controls;
    const char* const chosen = std::getenv ("PELLARO_BENCH_KNOB");
    const auto knob = chosen != nullptr ? (std::size_t)std::atoll (chosen) : std::size_t { 0 };
    if (knob >= controls.size())
    {
        state.SkipWithError ("no such knob");
        return;
    }
    const auto id = rig.pedal.getModelParameterId().upToLastOccurrenceOf (".", true, false) + controls[knob].id;
    const auto& source = phrase();
    std::vector<float> block (blockSize);
    std::size_t position = 0;
    int tenths = 0, direction = 1;
    for (auto _ : state)
    {
        tenths += direction;
        if (tenths == 0 || tenths == 100)
            direction = -direction;
        rig.set (id, float (tenths) * 0.1f);
        std::copy_n (source.begin() + static_cast<std::ptrdiff_t> (position), blockSize, block.begin());
        position = (position + blockSize) % (source.size() - blockSize);
        rig.play (block.data());
        benchmark::DoNotOptimize (block.data());
    }
    const double audioSeconds = double (state.iterations()) * blockSize / rate;
    state.counters["core_pct"] = benchmark::Counter (audioSeconds / 100.0,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<Record> records()
{
    std::vector<Record> list;
    for (const auto& setup : CircuitPedalModule::familySetups())
    {
        CircuitPedalModule module (setup(), 0);
        for (std::size_t m = 0; m < module.getModels().size(); ++m)
            list.push_back ({ module.getModels()[m].id.toStdString(), setup, int (m) });
    }
    return list;
}

const int registered = []
{
    static const auto all = records();
    const char* fixed = std::getenv ("PELLARO_BENCH_BLOCKS");
    for (const auto& record : all)
        for (int quality = 0; quality < 4; ++quality)
        {
            auto* b = benchmark::RegisterBenchmark (("play/" + record.id + "/" + qualityNames[quality]).c_str(),
                                                    [&record, quality] (benchmark::State& s)
                                                    { playRecord (s, record, quality); })
                          ->Unit (benchmark::kMicrosecond);
            if (fixed != nullptr)
                b->Iterations (std::atoll (fixed));
            else
                b->MinTime (0.3);
        }
    for (const auto& record : all)
    {
        benchmark::RegisterBenchmark (("build/" + record.id).c_str(),
                                      [&record] (benchmark::State& s) { buildEngine (s, record); })
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("operating-point/" + record.id).c_str(),
                                      [&record] (benchmark::State& s) { operatingPoint (s, record); })
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("reset/" + record.id).c_str(),
                                      [&record] (benchmark::State& s) { audioReset (s, record); })
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("crossfade-block/" + record.id).c_str(),
                                      [&record] (benchmark::State& s) { crossfadeBlock (s, record); })
            ->Unit (benchmark::kMicrosecond)
            ->Iterations (30);
        auto* knob = benchmark::RegisterBenchmark (("knob-turn/" + record.id).c_str(),
                                                   [&record] (benchmark::State& s) { knobTurn (s, record); })
                         ->Unit (benchmark::kMicrosecond);
        if (fixed != nullptr)
            knob->Iterations (std::atoll (fixed));
    }
    return 0;
}();
} // namespace
