/*
 * Feeds a stereo signal to a libebur128 meter block by block and reads loudness and peak back as
 * decibel values. State owns the library handle for the meter's lifetime, and add may be called
 * repeatedly before either result is read.
 */
#include "tools/pellaro-render/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace talvik::tools
{

struct LoudnessMeter::State
{
    explicit State (double sampleRate)
        : meter (ebur128_init (2, static_cast<unsigned long> (std::lround (sampleRate)),
                               EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK))
    {
        if (meter == nullptr)
            throw std::bad_alloc();
    }
    // ebur128_destroy frees the handle, so State must not be copied, or two copies would free it
    // twice.
    ~State() { ebur128_destroy (&meter); }
    State (const State&) = delete;
    State& operator= (const State&) = delete;

    ebur128_state* meter;
};

LoudnessMeter::LoudnessMeter (double sampleRate) : state (std::make_unique<State> (sampleRate)) {}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const float* left, const float* right, int count)
{
    // The library takes frames as L R L R, so two samples per channel become four values, passed
    // on with a count of 2.
    interleaved.resize (2 * static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
    {
        interleaved[2 * static_cast<size_t> (i)] = left[i];
        interleaved[2 * static_cast<size_t> (i) + 1] = right[i];
    }
    if (ebur128_add_frames_float (state->meter, interleaved.data(), static_cast<size_t> (count)) != EBUR128_SUCCESS)
        throw std::bad_alloc(); // the library fails only when its history cannot grow
}

double LoudnessMeter::integratedLufs() const
{
    double loudness = 0.0;
    if (ebur128_loudness_global (state->meter, &loudness) != EBUR128_SUCCESS)
        return -std::numeric_limits<double>::infinity();
    return loudness;
}

double LoudnessMeter::samplePeakDb() const
{
    double peak = 0.0;
    for (unsigned int channel = 0; channel < 2; ++channel)
    {
        double channelPeak = 0.0;
        if (ebur128_sample_peak (state->meter, channel, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max (peak, channelPeak);
    }
    // A peak of 0.5 gives -6.02 dB; zero takes the explicit -inf branch.
    return peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity();
}

} // namespace talvik::tools
