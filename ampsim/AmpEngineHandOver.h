#pragma once

#include "ampsim/AmpEngine.h"

#include <atomic>
#include <memory>
#include <span>
#include <vector>

namespace talvik::ampsim
{

// Hands amp engines from the message thread to the audio thread by one atomic pointer. The audio
// thread crossfades from the engine it played to a new one over 15 ms and acknowledges the new
// engine's serial when the fade is over; only then does the message thread free the old engine.
// At most one engine waits to be freed: no new one is published before it is.
//
// Threads: install, collect, canPublish, publish and the getters named "message thread" on the
// message thread, while install only when the audio callback is not running; the rest on the
// audio thread, where nothing allocates, locks or frees.
class AmpEngineHandOver
{
public:
    static constexpr double crossfadeSeconds = 0.015;

    // Message thread, audio stopped: plays this engine at once, with no fade, at this rate.
    void install (std::unique_ptr<AmpEngine> engine, double sampleRate, int maximumBlockSize);
    // Message thread: frees the retired engine once the audio thread has acknowledged the newer.
    void collect();
    bool canPublish() const noexcept { return retired == nullptr; }
    // Message thread: the next engine; the one published before is retired.
    void publish (std::unique_ptr<AmpEngine> engine);

    // Message thread: the engine published last, or null.
    const AmpEngine* published() const noexcept { return current.get(); }
    bool hasRetired() const noexcept { return retired != nullptr; }
    int getAcknowledgedSerial() const noexcept { return acknowledgedSerial.load (std::memory_order_acquire); }

    // Any thread: the engine published last as the audio thread sees it, or null.
    AmpEngine* playing() const noexcept { return playingEngine.load (std::memory_order_acquire); }

    // Audio thread: this engine plays from this block on; true when it is new, which starts
    // the crossfade from the engine played before (if any).
    bool follow (AmpEngine& engine) noexcept;
    // Audio thread: the engine fading out and room for its output, for a block of n samples; null
    // when none fades or the block is longer than prepared.
    AmpEngine* fadingOut (std::size_t n) const noexcept;
    std::span<float> fadeBuffer (std::size_t n) noexcept { return { fadeScratch.data(), n }; }
    // Audio thread: mixes the fading engine's block into the playing one's and acknowledges the
    // playing engine once the fade is over.
    void crossfade (std::span<float> samples, std::span<const float> fading, const AmpEngine& engine) noexcept;
    // Audio thread: the engine plays alone from now on (any fade is cut short) and is acknowledged.
    void playAlone (const AmpEngine& engine) noexcept;
    // Audio thread: a running fade stops at once, and the engine is acknowledged if one ran.
    void stopFade (const AmpEngine& engine) noexcept;

private:
    std::atomic<AmpEngine*> playingEngine { nullptr };
    std::unique_ptr<AmpEngine> current;
    std::unique_ptr<AmpEngine> retired;
    std::atomic<int> acknowledgedSerial { 0 };
    int serialCounter = 0;
    double sampleRate = 48000.0;

    // Audio thread (install aside).
    AmpEngine* audioEngine = nullptr;
    AmpEngine* fadeOutEngine = nullptr;
    int fadeRemaining = 0;
    int fadeLength = 0;
    std::vector<float> fadeScratch;
};

} // namespace talvik::ampsim
