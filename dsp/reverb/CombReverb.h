#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace talvik::dsp::reverb
{

// Schroeder-Moorer reverb: per channel eight parallel feedback combs with a one-pole low-pass in
// each loop, summed into four series all-passes (Moorer, "About this reverberation business",
// CMJ 3(2), 1979), at the line lengths of the widely used public-domain tuning (1116 to 1617 and
// 556 to 225 samples at 44.1 kHz, the right channel 23 longer). The loop gain, damping and output
// gains glide linearly to a new setting over 10 ms. Numerically it is the framework reverb the
// rig's reverb module played before, to the bit, but it goes through the lines a run of samples at
// a time instead of a sample through all 24 lines at a time.
//
// Threads: prepare on the message thread (it sizes the lines); setSettings, reset and process on
// the audio thread, which they never make allocate, lock or wait.
class CombReverb
{
public:
    struct Settings
    {
        float roomSize = 0.5f; // 0 to 1: loop gain 0.7 to 0.98
        float damping = 0.5f; // 0 to 1: the loop low-pass's pole 0 to 0.4
        float wetLevel = 0.33f;
        float dryLevel = 0.4f;
        float width = 1.0f; // 0: both channels hear both tanks alike; 1: each hears its own
    };

    static constexpr std::size_t combCount = 8;
    static constexpr std::size_t allpassCount = 4;

    // Sizes the lines for the rate (a rate that is not a positive finite number counts as 44.1 kHz),
    // clears them and settles the glides on the settings held.
    void prepare (double sampleRate);
    // New targets for the glides; the same settings again leave a glide under way alone.
    void setSettings (const Settings& settings) noexcept;
    // Clears the lines and settles the glides on their targets.
    void reset() noexcept;

    // In place. Mono plays the left channel's lines; stereo feeds both tanks left plus right.
    void processMono (std::span<float> samples) noexcept;
    void processStereo (std::span<float> left, std::span<float> right) noexcept;

private:
    // A linear glide of a fixed number of steps to the latest target.
    struct Glide
    {
        float current = 0.0f, target = 0.0f, step = 0.0f;
        int remaining = 0, steps = 0;
        void setTarget (float value) noexcept;
        void settle() noexcept;
        // The next `count` values.
        void fill (float* values, std::size_t count) noexcept;
    };

    // The samples of one run through the tanks: at most this many, so that no line is shorter.
    static constexpr std::size_t maxChunk = 64;
    struct Chunk
    {
        std::array<float, maxChunk> input, damping, feedback, dry, direct, cross;
    };

    // One channel's lines, combs first, each read and written at its own position; and the combs'
    // loop low-pass states, four to a vector.
    struct Tank
    {
        static constexpr std::size_t lineCount = combCount + allpassCount;
        std::array<std::vector<float>, lineCount> lines;
        std::array<std::size_t, lineCount> positions {};
        alignas (16) std::array<float, combCount> lowPass {};
        void clear() noexcept;
        // How many samples every line can take from its position on before it wraps (at most maxChunk).
        std::size_t contiguous() const noexcept;
        // The tank's output for `count` samples, count at most contiguous().
        void play (const Chunk& chunk, std::size_t count, float* out) noexcept;
    };

    std::array<Tank, 2> tanks;
    Glide damping, feedback, dry, wet1, wet2;
};

} // namespace talvik::dsp::reverb
