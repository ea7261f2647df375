#pragma once

#include "dsp/FiniteSample.h"

#include <cstddef>
#include <vector>

namespace talvik::dsp::delay
{

// Power-of-two ring buffer read at fractional delays with 4-point (third-order) Lagrange
// interpolation (Laakso et al., "Splitting the Unit Delay", IEEE SP Magazine 1996, eq. 42).
// prepare() allocates; push/read run on the audio thread.
class FractionalDelayLine
{
public:
    void prepare (std::size_t maxDelay);
    void reset() noexcept;

    void push (float x) noexcept
    {
        // Stored finite, so that neither the feedback loops built on the line nor the
        // interpolation (0 x inf) ever meet a NaN; 1e30 keeps the interpolation sums finite.
        position = (position + 1) & mask;
        buffer[position] = finiteSample (x, 1.0e30f);
    }

    // The sample pushed i pushes before the latest (0 = latest).
    float at (std::size_t i) const noexcept { return buffer[(position - i) & mask]; }

    // Interpolated read; the delay is held to 1 ... the prepared maximum (NaN reads at 1).
    float read (float delay) const noexcept;

    float getMaximumDelay() const noexcept { return maximumDelay; }
    std::size_t getBufferLength() const noexcept { return buffer.size(); }

private:
    std::vector<float> buffer = std::vector<float> (4, 0.0f);
    std::size_t mask = 3;
    std::size_t position = 0;
    float maximumDelay = 1.0f;
};

} // namespace talvik::dsp::delay
