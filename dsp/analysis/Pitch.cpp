#include "dsp/analysis/Pitch.h"

#include <cmath>

namespace talvik::dsp::analysis
{

Pitch Pitch::fromFrequency (float frequency) noexcept
{
    Pitch pitch;
    pitch.frequency = frequency;

    if (! (std::isfinite (frequency) && frequency > 0.0f))
        return pitch;

    // The smallest denormals divided by 440 underflow to 0; everything else maps to a note
    // within about +-2000, so the conversion below is safe.
    const float noteNumber = 69.0f + 12.0f * std::log2 (frequency / 440.0f);

    if (! std::isfinite (noteNumber))
        return pitch;

    pitch.note = static_cast<int> (std::round (noteNumber));
    pitch.cents = (noteNumber - static_cast<float> (pitch.note)) * 100.0f;
    return pitch;
}

} // namespace talvik::dsp::analysis
