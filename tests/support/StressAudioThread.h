#pragma once

#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

namespace pellaro_test
{

// The audio side of a hand-over stress test: plays 64-sample blocks of a 110 Hz sine at 0.2 (48 kHz)
// through `process` until stopped, and notes any output sample that is not finite or exceeds `limit`.
class StressAudioThread
{
public:
    StressAudioThread (std::function<void (std::vector<float>&)> processBlock, float limit)
        : process (std::move (processBlock)), outputLimit (limit), thread ([this] { run(); })
    {
    }
    ~StressAudioThread() { stop(); }

    void stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }
    bool outputSane() const { return sane.load(); }
    long blocks() const { return played.load(); }

private:
    void run()
    {
        std::vector<float> block (64);
        double phase = 0.0;
        while (running.load (std::memory_order_relaxed))
        {
            for (auto& x : block)
            {
                x = static_cast<float> (0.2 * std::sin (phase));
                phase += 2.0 * std::numbers::pi * 110.0 / 48000.0;
            }
            process (block);
            for (const float x : block)
                if (! std::isfinite (x) || std::abs (x) > outputLimit)
                    sane.store (false);
            played.fetch_add (1);
        }
    }

    std::function<void (std::vector<float>&)> process;
    float outputLimit;
    std::atomic<bool> running { true };
    std::atomic<bool> sane { true };
    std::atomic<long> played { 0 };
    std::thread thread; // last: starts once everything it reads is in place
};

} // namespace pellaro_test
