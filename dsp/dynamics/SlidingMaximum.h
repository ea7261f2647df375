#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvik::dsp::dynamics
{

// The largest of the last W values pushed (values at or above 0, finite), in constant time per value on
// average: a scan of the window per sample cost the look-ahead limiter W comparisons a sample (97 at 48 kHz).
// It keeps the window's candidates in the order they came, each smaller than the one before: a value that a
// later, larger one outlives can never be the largest again and is dropped (D. Lemire, "Streaming
// maximum-minimum filter using no more than three comparisons per element", 2006). Each value is kept and dropped at
// most once, so n pushes cost at most 2n + W steps: bounded per block, as the audio thread needs. Threads: prepare on
// the message thread; the rest on the audio thread, which it never allocates on.
class SlidingMaximum
{
public:
    // Message thread: room for a window of `length` values (at least 1), empty.
    void prepare (std::size_t length);
    // The window holds only zeros.
    void reset() noexcept;

    // Adds a value; the one pushed `length` values before leaves the window.
    void push (float value) noexcept;

    // The largest value in the window, 0 when nothing was pushed since reset.
    float largest() const noexcept { return count > 0 ? values[head] : 0.0f; }

private:
    // A ring of candidates: `count` from `head` on, their values falling, their ages rising from the front.
    std::vector<float> values;
    std::vector<std::uint64_t> times;
    std::size_t head = 0;
    std::size_t count = 0;
    std::size_t window = 1;
    std::uint64_t pushed = 0;
};

} // namespace talvik::dsp::dynamics
