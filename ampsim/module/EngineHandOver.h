#pragma once

#include "ampsim/module/CrossfadeTurn.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <concepts>
#include <memory>
#include <span>
#include <vector>

namespace talvik::ampsim
{

// An engine the hand-over can number: the serial is the hand-over's to set.
template <typename Engine>
concept SerialEngine = requires (Engine e) {
    { e.serial } -> std::convertible_to<int>;
};

// Hands engines from the message thread to the audio thread by one atomic pointer. The audio
// thread crossfades from the engine it played to a new one over 15 ms and acknowledges the new
// engine's serial when the fade is over; only then does the message thread free the old engine.
// At most one engine waits to be freed: no new one is published before it is. Hand-overs that
// share a CrossfadeTurn fade one at a time; until its turn comes, the engine played before plays on.
//
// Threads: install, collect, canPublish, publish and the getters named "message thread" on the
// message thread, while install only when the audio callback is not running; the rest on the
// audio thread, where nothing allocates, locks or frees.
template <SerialEngine Engine>
class EngineHandOver
{
public:
    static constexpr double crossfadeSeconds = 0.015;

    // Any thread: true when a sample is not finite or beyond the limit in magnitude.
    static bool ranAway (std::span<const float> samples, float limit) noexcept
    {
        // NaN fails every comparison.
        return std::any_of (samples.begin(), samples.end(), [limit] (float x) { return ! (std::abs (x) <= limit); });
    }

    // Message thread, audio stopped: plays this engine at once, with no fade, at this rate.
    void install (std::unique_ptr<Engine> engine, double rate, int maximumBlockSize)
    {
        sampleRate = rate;
        engine->serial = ++serialCounter;
        playingEngine.store (engine.get(), std::memory_order_release);
        retired.reset();
        current = std::move (engine);

        audioEngine = nullptr;
        fadeOutEngine = nullptr;
        fadeRemaining = 0;
        fadeLength = 0;
        fadeScratch.assign (static_cast<std::size_t> (std::max (maximumBlockSize, 1)), 0.0f);
    }

    // Message thread, audio stopped: fades take this turn from now on (null: fade at once, alone).
    void shareTurn (CrossfadeTurn* turn) noexcept { crossfadeTurn = turn; }

    // Message thread: frees the retired engine once the audio thread has acknowledged the newer.
    void collect()
    {
        auto* engine = playing();
        if (retired != nullptr && engine != nullptr
            && acknowledgedSerial.load (std::memory_order_acquire) == engine->serial)
            retired.reset();
    }

    bool canPublish() const noexcept { return retired == nullptr; }

    // Message thread: the next engine; the one published before is retired.
    void publish (std::unique_ptr<Engine> engine)
    {
        engine->serial = ++serialCounter;
        retired = std::move (current);
        current = std::move (engine);
        playingEngine.store (current.get(), std::memory_order_release);
    }

    // Message thread: the engine published last, or null.
    const Engine* published() const noexcept { return current.get(); }
    bool hasRetired() const noexcept { return retired != nullptr; }
    int getAcknowledgedSerial() const noexcept { return acknowledgedSerial.load (std::memory_order_acquire); }

    // Any thread: the engine published last as the audio thread sees it, or null.
    Engine* playing() const noexcept { return playingEngine.load (std::memory_order_acquire); }

    // Audio thread: this engine plays from this block on; true when it is new, which starts
    // the crossfade from the engine played before (if any). While the shared turn is another's,
    // nothing changes and false is returned: sounding() is still the engine played before.
    bool follow (Engine& engine) noexcept
    {
        if (&engine == audioEngine)
        {
            if (fadeOutEngine != nullptr && crossfadeTurn != nullptr)
                crossfadeTurn->take (this);
            return false;
        }
        if (audioEngine != nullptr && crossfadeTurn != nullptr && ! crossfadeTurn->take (this))
            return false;
        fadeOutEngine = audioEngine;
        audioEngine = &engine;
        fadeLength = fadeRemaining = fadeOutEngine != nullptr
            ? std::max (1, static_cast<int> (std::lround (crossfadeSeconds * sampleRate)))
            : 0;
        return true;
    }

    // Audio thread: the engine this block plays (the one followed last), or the published one
    // before the first follow.
    Engine* sounding() const noexcept { return audioEngine != nullptr ? audioEngine : playing(); }

    // Audio thread: the engine fading out and room for its output, for a block of n samples; null
    // when none fades or the block is longer than prepared.
    Engine* fadingOut (std::size_t n) const noexcept { return fadeScratch.size() >= n ? fadeOutEngine : nullptr; }
    std::span<float> fadeBuffer (std::size_t n) noexcept { return { fadeScratch.data(), n }; }

    // Audio thread: mixes the fading engine's block into the playing one's and acknowledges the
    // playing engine once the fade is over.
    void crossfade (std::span<float> samples, std::span<const float> fading, const Engine& engine) noexcept
    {
        const float step = 1.0f / static_cast<float> (fadeLength);
        for (std::size_t i = 0; i < samples.size(); ++i)
        {
            const float g = static_cast<float> (fadeRemaining) * step;
            samples[i] = g * fading[i] + (1.0f - g) * samples[i];
            fadeRemaining = std::max (fadeRemaining - 1, 0);
        }
        if (fadeRemaining == 0)
        {
            fadeOutEngine = nullptr;
            giveTurn();
            acknowledgedSerial.store (engine.serial, std::memory_order_release);
        }
    }

    // Audio thread: the engine plays alone from now on (any fade is cut short) and is acknowledged.
    void playAlone (const Engine& engine) noexcept
    {
        fadeOutEngine = nullptr;
        giveTurn();
        acknowledgedSerial.store (engine.serial, std::memory_order_release);
    }

    // Audio thread: a running fade stops at once, and the engine is acknowledged if one ran.
    void stopFade (const Engine& engine) noexcept
    {
        if (fadeOutEngine == nullptr)
            return;
        fadeOutEngine = nullptr;
        fadeRemaining = 0;
        giveTurn();
        acknowledgedSerial.store (engine.serial, std::memory_order_release);
    }

private:
    void giveTurn() noexcept
    {
        if (crossfadeTurn != nullptr)
            crossfadeTurn->give (this);
    }

    std::atomic<Engine*> playingEngine { nullptr };
    std::unique_ptr<Engine> current;
    std::unique_ptr<Engine> retired;
    std::atomic<int> acknowledgedSerial { 0 };
    int serialCounter = 0;
    double sampleRate = 48000.0;

    // Audio thread (install aside).
    Engine* audioEngine = nullptr;
    Engine* fadeOutEngine = nullptr;
    int fadeRemaining = 0;
    int fadeLength = 0;
    std::vector<float> fadeScratch;
    CrossfadeTurn* crossfadeTurn = nullptr;
};

} // namespace talvik::ampsim
