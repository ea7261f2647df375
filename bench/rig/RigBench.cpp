// The whole rig as a host plays it live: the real processor in real-time mode at 48 kHz in 128-frame blocks,
// the cabinet's responses rendered before the clock starts, and the CPU time of the audio thread for every block
// (CLOCK_THREAD_CPUTIME_ID, so that another process taking the core does not count). A block has 2.67 ms; the
// target for the worst block is a quarter of that, 667 us, so that a rig with other plug-ins never drops out.
//
// Cases: the default rig fresh from prepare, and the same rig with four circuit pedals before the amp (a drive, a
// fuzz, a phaser and a compressor), each over three passes of a plucked phrase; and on each of the two rigs, after a
// pass played in, the three passes that follow a change of amp model, of the drive pedal's model, of quality, and
// a turn of the drive knob over 0.3 s. The 10 Hz message-thread tick runs between blocks as the host's timer
// would, outside the clock. Each case runs three times, each block counting its least time of the three. Counters
// in microseconds: mean, p99, p99.9 and the worst block, the worst of the first 64 blocks after the change, and
// the block number of the worst; and the page faults of the audio thread.
//
// Run pinned: taskset -c N build/bench/rig/rig_bench. With PELLARO_RIG_BLOCK_TIMES=prefix, each case writes
// every block's time, the page faults the audio thread took in it and the time of the timer tick before it (each the
// least of the runs) to prefix-<case>.txt.
// To see what one block does: PELLARO_RIG_RUNS=1 PELLARO_RIG_COLLECT=first-last valgrind --tool=callgrind
// --collect-atstart=no build/bench/rig/rig_bench --benchmark_filter=<case>, which collects only those blocks
// (numbered as in the times, from the change on) and writes a profile for each (one for all when they are more than
// 64, unless PELLARO_RIG_DUMP_EACH=1 asks for one a block); PELLARO_RIG_PASSES=1 plays one pass after the change
// instead of three.
// PELLARO_RIG_PEDALS=overdrive,fuzz (any of the four, comma-separated; a lone comma for none) plays the four-pedal
// cases with only those pedals before the amp: one pedal's cost in the rig is then the case with it less the case with
// none. A host plays the blocks on an audio thread of its own and builds engines on its message thread, which runs on
// another core: with PELLARO_RIG_AUDIO_CORE=N each block plays on a thread pinned to core N while the rest (prepare,
// the ticks, the changes and the cabinets' renders) stays on the cores the bench was started on (taskset -c M, M not
// N). With PELLARO_RIG_OUTPUT=prefix, the first run of each case writes every block's output (the left channel's
// samples, then the right's, as raw 32-bit floats) to prefix-<case>.raw, to tell whether a change moved any output bit.
// Pinned to one core, a change's build and renders leave that core's caches full of their own data, which the
// first block after the change then pays for.
#include "ampsim/cab/CabModule.h"
#include "ampsim/module/DialParameter.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/routing/SimpleChain.h"
#include "tests/plugins/TestEnvironment.h"

#include "bench/PluckedPhrase.h"

#include <benchmark/benchmark.h>

#if __has_include(<valgrind/callgrind.h>)
    #include <valgrind/callgrind.h>
#else
    #define CALLGRIND_TOGGLE_COLLECT
    #define CALLGRIND_DUMP_STATS_AT(name)
#endif
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <numeric>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace
{
using talvik::ampsim::AmpSimProcessor;

constexpr double rate = 48000.0;
constexpr int blockSize = 128;
const int passes = []
{
    const char* text = std::getenv ("PELLARO_RIG_PASSES");
    return text != nullptr ? std::max (1, std::atoi (text)) : 3;
}();
const int runs = []
{
    const char* text = std::getenv ("PELLARO_RIG_RUNS");
    return text != nullptr ? std::max (1, std::atoi (text)) : 3;
}();
// Where the blocks of the run under way write their output, or null.
std::FILE* outputFile = nullptr;

// The host's timer: every 100 ms, 37.5 blocks.
constexpr int blocksPerTick = 37;
constexpr int firstBlocks = 64;

const std::vector<float>& phrase()
{
    static const auto samples = pellaro_bench::pluckedPhrase (rate);
    return samples;
}

// The blocks PELLARO_RIG_COLLECT names ("first-last"), or none.
struct CollectRange
{
    int first = -1;
    int last = -2;
};

const bool dumpEachBlock = []
{
    const char* text = std::getenv ("PELLARO_RIG_DUMP_EACH");
    return text != nullptr && std::atoi (text) != 0;
}();

const CollectRange collectRange = []
{
    CollectRange range;
    if (const char* text = std::getenv ("PELLARO_RIG_COLLECT"))
        if (std::sscanf (text, "%d-%d", &range.first, &range.last) != 2)
            range = {};
    return range;
}();

// The core PELLARO_RIG_AUDIO_CORE names, or -1 to play on the calling thread.
const int audioCore = []
{
    const char* text = std::getenv ("PELLARO_RIG_AUDIO_CORE");
    return text != nullptr ? std::atoi (text) : -1;
}();

// The host's audio thread: runs each job it is given on its own core and waits for the next.
class AudioThread
{
public:
    explicit AudioThread (int core)
        : thread (
              [this, core]
              {
                  cpu_set_t set;
                  CPU_ZERO (&set);
                  CPU_SET (core, &set);
                  pthread_setaffinity_np (pthread_self(), sizeof (set), &set);
                  for (;;)
                  {
                      go.acquire();
                      if (! job)
                          return;
                      job();
                      done.release();
                  }
              })
    {
    }

    ~AudioThread()
    {
        job = {};
        go.release();
        thread.join();
    }

    void run (std::function<void()> work)
    {
        job = std::move (work);
        go.release();
        done.acquire();
    }

private:
    std::function<void()> job;
    std::binary_semaphore go { 0 };
    std::binary_semaphore done { 0 };
    std::thread thread;
};

// The four-pedal rig's chain, or the pedals of it that PELLARO_RIG_PEDALS names.
juce::StringArray fourPedalChain()
{
    const juce::StringArray pedals { "overdrive", "fuzz", "vintage-phaser", "vintage-comp" };
    juce::StringArray chosen = pedals;
    if (const char* text = std::getenv ("PELLARO_RIG_PEDALS"))
    {
        const auto named = juce::StringArray::fromTokens (text, ",", {});
        chosen.clear();
        for (const auto& id : pedals)
            if (named.contains (id))
                chosen.add (id);
    }
    juce::StringArray chain { "gate" };
    chain.addArray (chosen);
    chain.addArray (juce::StringArray { "delay", "reverb" });
    return chain;
}

long threadPageFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return double (now.tv_sec) + 1e-9 * double (now.tv_nsec);
}

class LiveRig
{
public:
    explicit LiveRig (bool fourPedals)
    {
        auto& chain = processor.getChain();
        if (fourPedals)
            talvik::ampsim::routing::buildSimpleChain (chain.getRoutingDocument(), fourPedalChain(), {});
        processor.setNonRealtime (false);
        processor.prepareToPlay (rate, blockSize);
        settle();
    }

    // The message thread's tick, then the cabinets' renders finished.
    void settle()
    {
        processor.timerCallback();
        for (const auto* id : { "cab", "cab2" })
            if (auto* cab = dynamic_cast<talvik::ampsim::CabModule*> (processor.getChain().findModule (id)))
                cab->waitUntilRendered (20000);
        processor.timerCallback();
    }

    void set (const juce::String& id, float value)
    {
        if (auto* parameter = processor.getParameterState().getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::String knobOf (const juce::String& moduleId, int control)
    {
        auto* pedal = dynamic_cast<talvik::ampsim::CircuitPedalModule*> (processor.getChain().findModule (moduleId));
        if (pedal == nullptr)
            return {};
        return pedal->getModelParameterId().upToLastOccurrenceOf (".", true, false)
            + pedal->getSetup().controls[(size_t)control].id;
    }

    // One block of the phrase: its CPU time in seconds, the page faults taken in it and the CPU time of the timer tick
    // that ran before it (0 without one). perBlock runs before the
    // block, off the clock; collect toggles callgrind's collection around it.
    struct Cost
    {
        double seconds = 0.0;
        long faults = 0;
        double tickSeconds = 0.0;
    };

    Cost block (const std::function<void (int)>& perBlock = {}, bool collect = false)
    {
        const auto& source = phrase();
        double tick = 0.0;
        if (blocksPlayed % blocksPerTick == 0)
        {
            const double tickStart = threadSeconds();
            processor.timerCallback();
            tick = threadSeconds() - tickStart;
        }
        if (perBlock)
            perBlock (blocksPlayed);
        for (int s = 0; s < blockSize; ++s)
        {
            const float x = source[position];
            buffer.setSample (0, s, x);
            buffer.setSample (1, s, x);
            position = (position + 1) % source.size();
        }
        if (collect)
            CALLGRIND_TOGGLE_COLLECT;
        double spent = 0.0;
        long faulted = 0;
        const auto play = [&]
        {
            const long faults = threadPageFaults();
            const double start = threadSeconds();
            processor.processBlock (buffer, midi);
            spent = threadSeconds() - start;
            faulted = threadPageFaults() - faults;
        };
        if (audioThread)
            audioThread->run (play);
        else
            play();
        if (collect)
        {
            CALLGRIND_TOGGLE_COLLECT;
            if (dumpEachBlock || collectRange.last - collectRange.first < firstBlocks)
            {
                const auto name = "block " + std::to_string (blocksPlayed);
                CALLGRIND_DUMP_STATS_AT (name.c_str());
            }
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        if (outputFile != nullptr)
            for (int channel = 0; channel < 2; ++channel)
                std::fwrite (buffer.getReadPointer (channel), sizeof (float), size_t (blockSize), outputFile);
        ++blocksPlayed;
        return { spent, faulted, tick };
    }

    int blocksPerPass() const { return int (phrase().size() / blockSize); }

    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;

private:
    std::unique_ptr<AudioThread> audioThread = audioCore >= 0 ? std::make_unique<AudioThread> (audioCore) : nullptr;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
    std::size_t position = 0;
    int blocksPlayed = 0;
};

using Costs = std::vector<LiveRig::Cost>;

void report (benchmark::State& state, std::string name, const Costs& costs)
{
    std::vector<double> seconds;
    for (const auto& cost : costs)
        seconds.push_back (cost.seconds);
    // Every block's time in microseconds, a line each, for a look at where the slow ones fall.
    if (const char* file = std::getenv ("PELLARO_RIG_BLOCK_TIMES"))
    {
        std::replace (name.begin(), name.end(), '/', '_');
        if (auto* out = std::fopen ((std::string (file) + "-" + name + ".txt").c_str(), "w"))
        {
            for (const auto& cost : costs)
                std::fprintf (out, "%.1f %ld %.1f\n", 1e6 * cost.seconds, cost.faults, 1e6 * cost.tickSeconds);
            std::fclose (out);
        }
    }
    const auto worstAt = std::max_element (seconds.begin(), seconds.end());
    state.counters["worst_block"] = double (worstAt - seconds.begin());
    state.counters["worst_us"] = 1e6 * *worstAt;
    const auto first = std::min<std::ptrdiff_t> (firstBlocks, std::ssize (seconds));
    state.counters["first_worst_us"] = 1e6 * *std::max_element (seconds.begin(), seconds.begin() + first);
    state.counters["mean_us"] = 1e6 * std::accumulate (seconds.begin(), seconds.end(), 0.0) / double (seconds.size());
    std::sort (seconds.begin(), seconds.end());
    const auto quantile = [&] (double q)
    { return 1e6 * seconds[std::min (seconds.size() - 1, size_t (q * double (seconds.size())))]; };
    state.counters["p99_us"] = quantile (0.99);
    state.counters["p999_us"] = quantile (0.999);
    state.counters["blocks"] = double (seconds.size());
    // Page faults the audio thread took over the case (each block's least of the runs): a table or buffer touched
    // first on the audio thread shows here.
    long faults = 0;
    for (const auto& cost : costs)
        faults += cost.faults;
    state.counters["faults"] = double (faults);
}

// The change, made on the message thread between two blocks; perBlock for changes that go on while it plays.
struct Change
{
    std::function<void (LiveRig&)> once;
    std::function<void (LiveRig&, int)> perBlock;
};

// The blocks of one run of the case on a rig of its own.
Costs playOnce (bool fourPedals, const Change* change)
{
    LiveRig rig (fourPedals);
    int first = -1;
    std::function<void (int)> perBlock;
    if (change != nullptr)
    {
        for (int b = 0; b < rig.blocksPerPass(); ++b)
            rig.block();
        if (change->once)
            change->once (rig);
        rig.settle();
        if (change->perBlock)
            perBlock = [&rig, &first, change] (int played)
            {
                if (first < 0)
                    first = played;
                change->perBlock (rig, played - first);
            };
    }
    Costs costs;
    costs.reserve (size_t (passes * rig.blocksPerPass()));
    for (int b = 0; b < passes * rig.blocksPerPass(); ++b)
        costs.push_back (rig.block (perBlock, b >= collectRange.first && b <= collectRange.last));
    return costs;
}

// Each block's least time of three runs: the same block does the same work in every run, while a core shared with
// other processes adds to a random few (cache and memory traffic that the thread's own clock counts too).
void play (benchmark::State& state, const std::string& name, bool fourPedals, const Change* change)
{
    for (auto _ : state)
    {
        if (const char* prefix = std::getenv ("PELLARO_RIG_OUTPUT"))
        {
            auto file = name;
            std::replace (file.begin(), file.end(), '/', '_');
            outputFile = std::fopen ((std::string (prefix) + "-" + file + ".raw").c_str(), "wb");
        }
        auto least = playOnce (fourPedals, change);
        if (outputFile != nullptr)
        {
            std::fclose (outputFile);
            outputFile = nullptr;
        }
        for (int run = 1; run < runs; ++run)
        {
            const auto costs = playOnce (fourPedals, change);
            for (size_t b = 0; b < least.size(); ++b)
            {
                least[b].seconds = std::min (least[b].seconds, costs[b].seconds);
                least[b].faults = std::min (least[b].faults, costs[b].faults);
                least[b].tickSeconds = std::min (least[b].tickSeconds, costs[b].tickSeconds);
            }
        }
        report (state, name, least);
    }
}

const Change ampModel { [] (LiveRig& rig) { rig.set ("amp.model", 2.0f); }, {} };
const Change drivePedalModel { [] (LiveRig& rig)
                               {
                                   if (auto* pedal = dynamic_cast<talvik::ampsim::CircuitPedalModule*> (
                                           rig.processor.getChain().findModule ("overdrive")))
                                       rig.set (pedal->getModelParameterId(), 1.0f);
                               },
                               {} };
const Change quality { [] (LiveRig& rig) { rig.set (talvik::ampsim::qualityParameterId(), 2.0f); }, {} };
// The drive from 5 to 8 by hand: a step every block for 0.3 s (112 blocks), then left there.
const Change driveTurn { {},
                         [] (LiveRig& rig, int block)
                         {
                             if (block <= 112)
                                 rig.set (rig.knobOf ("overdrive", 0), 5.0f + 3.0f * float (block) / 112.0f);
                         } };

void registerCase (const std::string& name, bool fourPedals, const Change* change)
{
    benchmark::RegisterBenchmark (name.c_str(), [=] (benchmark::State& s) { play (s, name, fourPedals, change); })
        ->Unit (benchmark::kMillisecond)
        ->Iterations (1);
}

const bool registered = []
{
    registerCase ("rig/fresh", false, nullptr);
    registerCase ("rig/fresh/amp-model", false, &ampModel);
    registerCase ("rig/fresh/pedal-model", false, &drivePedalModel);
    registerCase ("rig/fresh/quality-high", false, &quality);
    registerCase ("rig/fresh/knob-turn", false, &driveTurn);
    registerCase ("rig/four-pedals", true, nullptr);
    registerCase ("rig/four-pedals/amp-model", true, &ampModel);
    registerCase ("rig/four-pedals/pedal-model", true, &drivePedalModel);
    registerCase ("rig/four-pedals/quality-high", true, &quality);
    registerCase ("rig/four-pedals/knob-turn", true, &driveTurn);
    return true;
}();
} // namespace
