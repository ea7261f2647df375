#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace pellaro_bench
{
// items = samples; "per_sample" = time per sample, printed with its SI prefix (14.5n = 14.5 ns).
inline void reportPerSample (benchmark::State& state, double samplesPerIteration)
{
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (samplesPerIteration));
    state.counters["per_sample"] = benchmark::Counter (
        samplesPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace pellaro_bench
