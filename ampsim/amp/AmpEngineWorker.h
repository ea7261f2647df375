#pragma once

#include "ampsim/amp/AmpEngine.h"
#include "ampsim/amp/AmpEngineBuilder.h"
#include "ampsim/amp/AmpModel.h"
#include "ampsim/module/SpeakerLoadSpec.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace talvik::ampsim
{

// Builds amp engines away from the message thread while a part value is dragged, so that the
// view follows the mouse while a build (tens of milliseconds) runs. One build at a time from a
// one-request mailbox: a newer request replaces one not yet taken, so the steps of a drag that
// come during a build collapse into the latest. Builds start at most once per minimumInterval.
//
// Threads: post, take, isBusy and the counts on the message thread; the builds on the worker's
// own thread, with its own builder (the module's builder stays the message thread's). The mailbox
// lock is held only to move a request or an engine in or out, never during a build.
class AmpEngineWorker : private juce::Thread
{
public:
    // Everything a build needs, copied so the worker reads nothing the message thread changes.
    struct Request
    {
        AmpModel design;
        int channel = 0;
        bool tubeRectifier = true;
        AmpQuality quality = AmpQuality::standard;
        int backendIndex = 0;
        std::vector<SpeakerLoadSpec> speakerLoads;
        double sampleRate = 48000.0;
        int maxBlockSize = 512;
        int serial = 0; // the poster's number; the engine comes back with it
        // Written into the engine, as AmpModule::buildEngine does for its own builds.
        int modelIndex = 0;
        int speakerLoadsVersion = 0;
        int customVersion = 0;
        int editVersion = 0;
        bool playsEdits = true;
    };

    struct Result
    {
        std::unique_ptr<AmpEngine> engine;
        int serial = 0;
    };

    // At most ten builds a second: each costs up to a few tens of milliseconds of one core and is
    // crossfaded in over 15 ms, so a faster series would be neither heard nor affordable.
    static constexpr int minimumIntervalMs = 100;

    AmpEngineWorker();
    // Waits for a build under way to finish.
    ~AmpEngineWorker() override;

    // Message thread: the request the worker builds next, replacing one it has not taken yet.
    void post (Request request);
    // Message thread: the engine finished last (with the serial of its request), or none; never
    // waits for a build.
    Result take();
    // Message thread: a request waits, a build runs or a finished engine waits to be taken.
    bool isBusy() const;
    // Any thread: builds finished (and ready to be taken) since construction.
    int getBuildCount() const noexcept { return builds.load (std::memory_order_acquire); }

private:
    void run() override;

    mutable juce::CriticalSection lock;
    std::unique_ptr<Request> pending;
    Result finished;
    bool building = false;

    AmpEngineBuilder builder; // worker thread only
    double lastStartMs = -1.0e9;
    std::atomic<int> builds { 0 };
    // Set as run() ends and read once the framework saw the thread go: the framework's own exit
    // handshake is not compiled for ThreadSanitizer, so this is the order the tool can see.
    std::atomic<bool> ended { false };

    JUCE_DECLARE_NON_COPYABLE (AmpEngineWorker)
};

} // namespace talvik::ampsim
