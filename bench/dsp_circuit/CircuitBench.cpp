/*
 * Measures the nonlinear circuit solver on a fixed list of netlists, once for running samples and
 * once for its reset. Each netlist is read from the test data directory by name, prepared at the
 * oversampled rate and then driven in the timed loop. The sample benchmark plays the netlist's own
 * reference sine and reports solver statistics next to the time. Both benchmarks are registered by
 * a static initialiser rather than by macros, because they are run over a list of names.
 */
#include "tools/circuit-run/NetlistFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

// ns per solver sample and Newton iterations per sample at 4x 44.1 kHz, and the time of reset() (the
// operating-point search), for every fixture netlist.
namespace
{
using talvik::dsp::circuit::NonlinearCircuit;
using talvik::tools::NetlistFile;

// 176400 samples a second.
constexpr double rate = 4.0 * 44100.0;
// Base names of the netlist files; load adds the .json ending, and the names also become part of
// the benchmark names.
const char* const fixtures[] = { "diode_clipper",  "common_emitter",       "pnp_booster",
                                 "jfet_follower",  "opamp_diode_feedback", "ota_stage",
                                 "two_stage_fuzz", "rlc_pot_filter",       "opamp_active_filter" };

// A netlist that can't be loaded comes back as an empty one instead of an error, so it is up to
// the caller to check the circuit after prepare.
NetlistFile load (const char* name)
{
    auto netlist = NetlistFile::load (
        juce::File (PELLARO_TEST_DATA_DIR).getChildFile ("circuit").getChildFile (juce::String (name) + ".json"));
    return netlist ? std::move (*netlist) : NetlistFile {};
}

void processSample (benchmark::State& state, const char* name)
{
    const auto netlist = load (name);
    auto circuit = std::make_unique<NonlinearCircuit>();
    circuit->prepare (rate, netlist.topology);
    if (! circuit->isValid())
    {
        state.SkipWithError ("netlist not valid");
        return;
    }

    // The fixture's own sine (its level and frequency), played continuously.
    const auto& ref = netlist.json["reference"];
    const double amplitude = ref["amplitude"], frequency = ref["frequency"];
    // A tenth of a second, 17640 samples, computed ahead so that the sine's cost stays out of the
    // loop. The wrap is seamless when the frequency is a multiple of 10 Hz: 1000 Hz fits 100 whole
    // periods.
    std::vector<double> signal ((size_t)(rate / 10.0));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = amplitude * std::sin (2.0 * std::numbers::pi * frequency * (double)i / rate);

    size_t i = 0;
    // The solver's count is cumulative, so its value before the loop is subtracted afterwards.
    const auto iterationsBefore = circuit->getIterationCount();
    for (auto _ : state)
    {
        const double in[1] = { signal[i] };
        benchmark::DoNotOptimize (circuit->processSample (std::span<const double> (in, 1)));
        if (++i == signal.size())
            i = 0;
    }
    // One benchmark iteration is one sample, so averaging over iterations gives Newton iterations
    // per sample.
    state.counters["newton_per_sample"] = benchmark::Counter ((double)(circuit->getIterationCount() - iterationsBefore),
                                                              benchmark::Counter::kAvgIterations);
    // These two are plain totals, not averages, so they grow with the number of samples run.
    state.counters["unconverged"] = circuit->getUnconvergedSamples();
    state.counters["retried"] = circuit->getRetriedSamples();
    state.counters["ports"] = circuit->getPortCount();
    state.counters["groups"] = circuit->getGroupCount();
    int largest = 0;
    for (int g = 0; g < circuit->getGroupCount(); ++g)
        largest = std::max (largest, circuit->getGroupSize (g));
    state.counters["largest_group"] = largest;
}

void reset (benchmark::State& state, const char* name)
{
    const auto netlist = load (name);
    auto circuit = std::make_unique<NonlinearCircuit>();
    circuit->prepare (rate, netlist.topology);
    for (auto _ : state)
    {
        circuit->reset();
        benchmark::DoNotOptimize (circuit->getOperatingPoint (1));
    }
    // Shown as 1 or 0, since counters hold numbers.
    state.counters["power_on"] = circuit->startsFromPowerOn() ? 1.0 : 0.0;
}

// The constant exists for its initialiser, which registers the benchmarks before main runs.
const bool registered = []
{
    for (const char* name : fixtures)
    {
        auto* b = benchmark::RegisterBenchmark ((std::string ("ProcessSample/") + name).c_str(), processSample, name);
        // A fixed count makes instruction counts of two builds comparable (e.g. under callgrind).
        if (const char* fixed = std::getenv ("PELLARO_BENCH_SAMPLES"))
            b->Iterations (std::atoll (fixed));
        benchmark::RegisterBenchmark ((std::string ("Reset/") + name).c_str(), reset, name)
            ->Unit (benchmark::kMicrosecond);
    }
    return true;
}();
} // namespace
