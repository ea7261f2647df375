#pragma once

#include "ampsim/amp/AmpEngine.h"
#include "ampsim/amp/AmpMeters.h"
#include "ampsim/amp/GainPotTables.h"

#include <atomic>
#include <span>

namespace talvik::ampsim
{

// Plays an amp engine: reads the dials, sets the tone controls and the power stage's presence
// and resonance, and runs the oversampled chain sample by sample.
//
// Threads: attach and prepare on the message thread; everything else on the audio thread, where
// nothing allocates, locks or frees.
class AmpEngineRenderer
{
public:
    // The raw parameter values the audio thread reads; null ones play their default.
    struct Dials
    {
        const std::atomic<float>* gain = nullptr;
        const std::atomic<float>* bass = nullptr;
        const std::atomic<float>* mid = nullptr;
        const std::atomic<float>* treble = nullptr;
        const std::atomic<float>* presence = nullptr;
        const std::atomic<float>* resonance = nullptr;
        const std::atomic<float>* master = nullptr;
        const std::atomic<float>* bright = nullptr;
        const std::atomic<float>* tight = nullptr;
    };

    explicit AmpEngineRenderer (AmpMeters& engineMeters) : meters (engineMeters) {}

    void attach (const Dials& newDials) { dials = newDials; }
    const Dials& getDials() const noexcept { return dials; }
    void prepare (int maximumBlockSize);

    // Hands the tone and power controls to the engine when they moved or the engine is new.
    void updateControls (AmpEngine& engine) noexcept;
    // The next update sets every control again (a new engine plays).
    void forgetControls() noexcept;
    // Plays a block of any length in place.
    void render (AmpEngine& engine, std::span<float> block, bool withActivity) noexcept;

    // The grid-node tables for the gain pots where they rest, as the message thread published them for this
    // block, or null; the renderer hands each to the stage behind its pot, which reads it only while the pot's
    // wiper gives the node the resistance it was built for. The caller keeps them alive through the block.
    void useGainPotTables (const GainPotTables::Published* tables) noexcept { gainPotTables = tables; }

    // The gain pot's position (0 .. 1 along its taper) for the gain dial's raw value, as the audio thread
    // takes it; and the resistance the pot behind stage k presents to the next stage's grid there. Any thread.
    static float gainPosition (const AmpEngine& engine, float gainDial) noexcept;
    static double gainPotSourceOhms (const AmpEngine& engine, int afterStage, float position) noexcept;

    // What a measuring tool sees inside the chain at the inner rate, each point in sample order: every stage's
    // output (points 0 .. stages - 1), the power stage's input (stages) and the amp's output before decimation
    // (stages + 1).
    struct Probe
    {
        virtual ~Probe() = default;
        virtual void take (std::size_t point, float value) = 0;
    };
    // Plays a block as render does and hands the probe every point's samples. For tools, not the audio thread.
    void renderProbed (AmpEngine& engine, std::span<float> block, Probe& probe);

private:
    void renderWith (AmpEngine& engine, std::span<float> block, bool withActivity, Probe* probe) noexcept;
    template <bool withActivity, bool probed, bool gainedPasses = false>
    void processOversampled (AmpEngine& engine, std::span<float> samples, float gain, float master, bool bright,
                             bool tight, Probe* probe) noexcept;
    float dial (const std::atomic<float>* value) const noexcept;

    AmpMeters& meters;
    Dials dials;
    const GainPotTables::Published* gainPotTables = nullptr;
    int maxBlockSize = 512;
    float lastBass = -1.0f;
    float lastMid = -1.0f;
    float lastTreble = -1.0f;
    float lastPresence = -1.0f;
    float lastResonance = -1.0f;
};

} // namespace talvik::ampsim
