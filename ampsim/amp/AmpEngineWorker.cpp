/*
 * Turns posted requests into finished amp engines on a background thread, through two one-place
 * slots. post fills pending and wakes the thread; run moves the request out, builds with no lock
 * held and swaps the engine into finished; take empties that slot. Both slots and the building
 * flag change only under the lock.
 */
#include "ampsim/amp/AmpEngineWorker.h"

#include <cmath>
#include <utility>

namespace talvik::ampsim
{

AmpEngineWorker::AmpEngineWorker() : juce::Thread ("Pellaro amp builder") {}

AmpEngineWorker::~AmpEngineWorker()
{
    // The exit flag goes up before the wake-up: a worker asleep in wait (-1) must find it set when
    // it tests the loop condition, or it would go back to sleep.
    signalThreadShouldExit();
    notify();
    // No time limit: a build always ends, and the framework's kill would leave it half done.
    waitForThreadToExit (-1);
    [[maybe_unused]] const bool done = ended.load (std::memory_order_acquire);
}

void AmpEngineWorker::post (Request request)
{
    auto next = std::make_unique<Request> (std::move (request));
    std::unique_ptr<Request> replaced;
    {
        const juce::ScopedLock scoped (lock);
        replaced = std::move (pending);
        pending = std::move (next);
    }
    // Started with the first drag: most modules never need the thread.
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::normal);
    notify();
}

AmpEngineWorker::Result AmpEngineWorker::take()
{
    const juce::ScopedLock scoped (lock);
    return std::exchange (finished, {});
}

bool AmpEngineWorker::isBusy() const
{
    const juce::ScopedLock scoped (lock);
    return pending != nullptr || building || finished.engine != nullptr;
}

void AmpEngineWorker::run()
{
    while (! threadShouldExit())
    {
        const double sinceStart = juce::Time::getMillisecondCounterHiRes() - lastStartMs;
        // lastStartMs begins far in the past, so the first request is not delayed. Example: 30.5
        // ms after a start 69.5 remain and the wait is 70; rounding up keeps a rest of 0.4 ms from
        // becoming a zero wait that spins.
        if (sinceStart < minimumIntervalMs)
        {
            // Requests that come meanwhile replace each other; the latest is built.
            wait (static_cast<int> (std::ceil (minimumIntervalMs - sinceStart)));
            continue;
        }

        std::unique_ptr<Request> request;
        {
            const juce::ScopedLock scoped (lock);
            request = std::move (pending);
            // Set in the same locked step that empties pending, and cleared in the one that fills
            // finished, so isBusy has no gap in which a request under way looks idle.
            building = request != nullptr;
        }
        if (request == nullptr)
        {
            wait (-1);
            continue;
        }

        lastStartMs = juce::Time::getMillisecondCounterHiRes();
        builder.prepare (request->sampleRate, request->maxBlockSize);
        auto engine = builder.build (request->design, request->channel, request->tubeRectifier, request->quality,
                                     request->backendIndex, request->speakerLoads);
        engine->modelIndex = request->modelIndex;
        engine->channelIndex = request->channel;
        engine->backendIndex = request->backendIndex;
        engine->tubeRectifier = request->tubeRectifier;
        engine->speakerLoadsVersion = request->speakerLoadsVersion;
        engine->customVersion = request->customVersion;
        engine->editVersion = request->editVersion;
        engine->playsEdits = request->playsEdits;

        Result stale;
        {
            const juce::ScopedLock scoped (lock);
            stale = std::exchange (finished, Result { std::move (engine), request->serial });
            building = false;
        }
        builds.fetch_add (1, std::memory_order_release);
        // An engine the message thread never took is freed here, outside the lock.
    }
    ended.store (true, std::memory_order_release);
}

} // namespace talvik::ampsim
