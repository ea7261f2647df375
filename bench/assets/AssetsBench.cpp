// Built-in artwork cost, cold: writing the SVG text, parsing it to a drawable, rasterising at 2x.
// Per kind (its first asset), every picture in each state with the slowest ten printed, and the set
// of pictures each amp's face needs.
#include "ampsim/amp/AmpModel.h"
#include "ampsim/art/RigAssets.h"
#include "ampsim/art/RigVectors.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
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

struct Timing
{
    double write = 0, parse = 0, raster = 0;
    double total() const { return write + parse + raster; }
};

// The rendering thread's own CPU time: on a shared machine wall time also counts other processes'
// turns, which swings a single picture's figure by a factor of two or more.
double threadMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) * 1.0e3 + static_cast<double> (t.tv_nsec) * 1.0e-6;
}

// One picture cold, split as the library spends it: the SVG tree, the tree adapted and read into a
// drawable, the drawable rasterised at 2x.
Timing timeOne (const talvik::plugins::ui::AssetLibrary& library, const juce::String& id, const juce::String& state)
{
    Timing t;
    auto start = threadMs();
    auto svg = talvik::ampsim::createAssetVector (library, id, state);
    t.write = threadMs() - start;
    start = threadMs();
    talvik::ampsim::vectors::adaptForJuce (*svg);
    auto drawable = juce::Drawable::createFromSVG (*svg);
    t.parse = threadMs() - start;
    start = threadMs();
    const auto [w, h] = library.logicalSize (id);
    juce::Image image (juce::Image::ARGB, 2 * w, 2 * h, true);
    {
        juce::Graphics g (image);
        if (drawable != nullptr)
            drawable->draw (g, 1.0f, juce::AffineTransform::scale (2.0f));
    }
    benchmark::DoNotOptimize (image);
    t.raster = threadMs() - start;
    return t;
}

// All pictures once each; prints the total and the ten slowest with their split.
void BM_AllPictures (benchmark::State& s)
{
    const juce::SharedResourcePointer<RigAssetStore> store;
    for (auto _ : s)
    {
        std::vector<std::pair<Timing, juce::String>> times;
        double total = 0.0;
        for (const auto& id : store->library.getAssetIds())
        {
            auto states = store->library.kindOf (id)->states;
            if (states.isEmpty())
                states.add ({});
            for (const auto& state : states)
            {
                const auto t = timeOne (store->library, id, state);
                total += t.total();
                times.emplace_back (t, id + (state.isEmpty() ? "" : " " + state));
            }
        }
        std::sort (times.begin(), times.end(),
                   [] (const auto& a, const auto& b) { return a.first.total() > b.first.total(); });
        s.counters["pictures"] = static_cast<double> (times.size());
        s.counters["total_ms"] = total;
        s.counters["slowest_ms"] = times.front().first.total();
        static bool printed = false;
        if (! printed)
        {
            printed = true;
            std::printf ("all %zu pictures: %.1f ms\n", times.size(), total);
            for (size_t i = 0; i < std::min<size_t> (10, times.size()); ++i)
            {
                const auto& [t, name] = times[i];
                std::printf ("slowest %zu: %s %.1f ms (write %.1f, parse %.1f, raster %.1f)\n", i + 1, name.toRawUTF8(),
                             t.total(), t.write, t.parse, t.raster);
            }
        }
    }
}
BENCHMARK (BM_AllPictures)->Unit (benchmark::kMillisecond)->Iterations (1);

// One picture in each of its states, cold, as the face shows them all.
double timeAllStates (const talvik::plugins::ui::AssetLibrary& library, const juce::String& id)
{
    const auto kind = library.kindOf (id);
    if (! kind)
        return 0.0;
    auto states = kind->states;
    if (states.isEmpty())
        states.add ({});
    double total = 0.0;
    for (const auto& state : states)
        total += timeOne (library, id, state).total();
    return total;
}

// Everything an amp's face shows, cold (nothing kept between amps): the face, its knob and the
// knob's shadow, its switch and its lamp in every state. Prints each amp's total.
void BM_AmpFaceSets (benchmark::State& s)
{
    const juce::SharedResourcePointer<RigAssetStore> store;
    const auto amps = talvik::ampsim::AmpModel::loadBundled();
    for (auto _ : s)
    {
        std::vector<std::pair<double, juce::String>> sets;
        double sum = 0.0;
        for (const auto& amp : amps)
        {
            double total = 0.0;
            for (const auto& id : { "amp-face/" + amp.id, amp.knob, amp.knob.replace ("knob/", "knob-shadow/"),
                                    amp.switchAsset, amp.lamp })
                total += timeAllStates (store->library, id);
            sum += total;
            sets.emplace_back (total, amp.id);
        }
        std::sort (sets.begin(), sets.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
        s.counters["amps"] = static_cast<double> (sets.size());
        s.counters["slowest_set_ms"] = sets.empty() ? 0.0 : sets.front().first;
        s.counters["sum_ms"] = sum;
        static bool printed = false;
        if (! printed)
        {
            printed = true;
            std::printf ("amp face sets of %zu amps: %.1f ms together\n", sets.size(), sum);
            for (const auto& [total, id] : sets)
                std::printf ("amp face set %s: %.1f ms\n", id.toRawUTF8(), total);
        }
    }
}
BENCHMARK (BM_AmpFaceSets)->Unit (benchmark::kMillisecond)->Iterations (1);

const int registered = (registerPerKind(), 0);
} // namespace
