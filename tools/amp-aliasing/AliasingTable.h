#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <ostream>
#include <span>
#include <vector>

namespace talvik::tools
{

// The aliasing of the amp designs and the factory presets as a guitarist hears it on a high note:
// a 2.5 kHz sine at -10 dBFS at 48 kHz, one second to settle, then 0.2 s measured by AliasingMeter.
// A design plays alone at full gain with its other knobs at their defaults (no cabinet, no other
// device); a preset plays whole, cabinet included, with its modulation, delay and reverb bypassed
// (their sidebands and echoes are no aliasing). Message thread only; builds everything it plays.
class AliasingTable
{
public:
    static constexpr double rate = 48000.0;
    static constexpr double toneHz = 2500.0;
    static constexpr double toneDbfs = -10.0;

    // quality: 0 eco, 1 standard, 2 high, 3 render; backend: an index into PowerStageBackends.
    [[nodiscard]] static double designDb (int model, int channel, int quality, int backend);
    [[nodiscard]] static double presetDb (int preset, int quality);

    // The measured stretch of a signal that ran `process` over the tone, block by block.
    [[nodiscard]] static double measureDb (const std::function<void (std::span<float>)>& process);

    // One line per design channel (Standard) and per preset (Standard, High); `filter` keeps the
    // rows whose name contains it.
    static void print (std::ostream& out, const juce::String& filter, int backend, bool designs, bool presets);
};

} // namespace talvik::tools
