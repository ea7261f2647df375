// Built-in artwork cost, cold: writing the SVG text, parsing it to a drawable, rasterising at 2x.
// Per kind (its first asset), and every picture in each state with the slowest ten printed.
#include "ampsim/RigAssets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
using talvik::ampsim::RigAssetStore;

juce::Image render (const talvik::plugins::ui::AssetLibrary& library, const juce::String& id, const juce::String& state)
{
    auto drawable = talvik::ampsim::createAssetDrawable (library, id, state);
    const auto [w, h] = library.logicalSize (id);
    juce::Image image (juce::Image::ARGB, 2 * w, 2 * h, true);
    juce::Graphics g (image);
    if (drawable != nullptr)
        drawable->draw (g, 1.0f, juce::AffineTransform::scale (2.0f));
    return image;
}

void registerPerKind()
{
    static juce::SharedResourcePointer<RigAssetStore> store;
    juce::StringArray seen;
    for (const auto& id : store->library.getAssetIds())
    {
        const auto kind = store->library.kindOf (id);
        if (! kind || seen.contains (kind->name))
            continue;
        seen.add (kind->name);
        const auto state = kind->states.isEmpty() ? juce::String() : kind->states[0];
        benchmark::RegisterBenchmark (("write/" + kind->name).toRawUTF8(),
                                      [id, state] (benchmark::State& s)
                                      {
                                          for (auto _ : s)
                                              benchmark::DoNotOptimize (
                                                  talvik::ampsim::createAssetVector (store->library, id, state));
                                      })
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("write-parse/" + kind->name).toRawUTF8(),
                                      [id, state] (benchmark::State& s)
                                      {
                                          for (auto _ : s)
                                              benchmark::DoNotOptimize (
                                                  talvik::ampsim::createAssetDrawable (store->library, id, state));
                                      })
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("write-parse-raster/" + kind->name).toRawUTF8(),
                                      [id, state] (benchmark::State& s)
                                      {
                                          for (auto _ : s)
                                              benchmark::DoNotOptimize (render (store->library, id, state));
                                      })
            ->Unit (benchmark::kMillisecond);
    }
}

// All pictures once each; prints the total and the ten slowest.
void BM_AllPictures (benchmark::State& s)
{
    const juce::SharedResourcePointer<RigAssetStore> store;
    for (auto _ : s)
    {
        std::vector<std::pair<double, juce::String>> times;
        double total = 0.0;
        for (const auto& id : store->library.getAssetIds())
        {
            auto states = store->library.kindOf (id)->states;
            if (states.isEmpty())
                states.add ({});
            for (const auto& state : states)
            {
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize (render (store->library, id, state));
                const double ms =
                    std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
                total += ms;
                times.emplace_back (ms, id + (state.isEmpty() ? "" : " " + state));
            }
        }
        std::sort (times.rbegin(), times.rend());
        s.counters["pictures"] = static_cast<double> (times.size());
        s.counters["total_ms"] = total;
        s.counters["slowest_ms"] = times.front().first;
        static bool printed = false;
        if (! printed)
        {
            printed = true;
            for (size_t i = 0; i < std::min<size_t> (10, times.size()); ++i)
                std::printf ("slowest %zu: %s %.1f ms\n", i + 1, times[i].second.toRawUTF8(), times[i].first);
        }
    }
}
BENCHMARK (BM_AllPictures)->Unit (benchmark::kMillisecond)->Iterations (1);

const int registered = (registerPerKind(), 0);
} // namespace
