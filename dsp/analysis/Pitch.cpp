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

    // Every positive finite float maps to a note within about +-2000, so the conversion is safe.
    const float noteNumber = 69.0f + 12.0f * std::log2 (frequency / 440.0f);
    pitch.note = static_cast<int> (std::round (noteNumber));
    pitch.cents = (noteNumber - static_cast<float> (pitch.note)) * 100.0f;
    return pitch;
}

} // namespace talvik::dsp::analysis
