/*
 * Swaps the playing amp engine under a running audio callback and tracks when the old one is out
 * of use. publish retires the current engine; follow then sees a changed pointer and sets the fade
 * length, fadingOut and crossfade run the mix, and the serial stored at its end is what collect
 * waits for. crossfade divides by the fade length, so it may run only while follow has left an
 * engine to fade.
 */
#include "ampsim/AmpEngineHandOver.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{

void AmpEngineHandOver::install (std::unique_ptr<AmpEngine> engine, double rate, int maximumBlockSize)
{
    sampleRate = rate;
    engine->serial = ++serialCounter;
    // Switched before the old engines are freed, so the pointer does not name a destroyed engine
    // at any moment.
    playingEngine.store (engine.get(), std::memory_order_release);
    retired.reset();
    current = std::move (engine);

    audioEngine = nullptr;
    fadeOutEngine = nullptr;
    fadeRemaining = 0;
    fadeLength = 0;
    fadeScratch.assign (static_cast<std::size_t> (std::max (maximumBlockSize, 1)), 0.0f);
}

void AmpEngineHandOver::collect()
{
    auto* engine = playing();
    if (retired != nullptr && engine != nullptr
        && acknowledgedSerial.load (std::memory_order_acquire) == engine->serial)
        retired.reset();
}

void AmpEngineHandOver::publish (std::unique_ptr<AmpEngine> engine)
{
    engine->serial = ++serialCounter;
    // This assignment destroys whatever retired still held, so canPublish has to be true before
    // the call.
    retired = std::move (current);
    current = std::move (engine);
    playingEngine.store (current.get(), std::memory_order_release);
}

bool AmpEngineHandOver::follow (AmpEngine& engine) noexcept
{
    if (&engine == audioEngine)
        return false;
    fadeOutEngine = audioEngine;
    audioEngine = &engine;
    // At 48 kHz the fade lasts 0.015 x 48000 = 720 samples; the first engine after install has
    // nothing to fade from.
    fadeLength = fadeRemaining = fadeOutEngine != nullptr
        ? std::max (1, static_cast<int> (std::lround (crossfadeSeconds * sampleRate)))
        : 0;
    return true;
}

AmpEngine* AmpEngineHandOver::fadingOut (std::size_t n) const noexcept
{
    return fadeScratch.size() >= n ? fadeOutEngine : nullptr;
}

void AmpEngineHandOver::crossfade (std::span<float> samples, std::span<const float> fading,
                                   const AmpEngine& engine) noexcept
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
        acknowledgedSerial.store (engine.serial, std::memory_order_release);
    }
}

void AmpEngineHandOver::playAlone (const AmpEngine& engine) noexcept
{
    fadeOutEngine = nullptr;
    acknowledgedSerial.store (engine.serial, std::memory_order_release);
}

void AmpEngineHandOver::stopFade (const AmpEngine& engine) noexcept
{
    if (fadeOutEngine == nullptr)
        return;
    fadeOutEngine = nullptr;
    fadeRemaining = 0;
    acknowledgedSerial.store (engine.serial, std::memory_order_release);
}

} // namespace talvik::ampsim
