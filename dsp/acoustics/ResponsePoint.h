#pragma once

namespace talvik::dsp::acoustics
{

// One point of a measured curve: a frequency and a level in dB, or a pressure share for a
// polar pattern. Lists of points are kept sorted by ascending frequency.
struct ResponsePoint
{
    double hz = 0.0;
    double value = 0.0;

    friend bool operator== (const ResponsePoint&, const ResponsePoint&) = default;
};

} // namespace talvik::dsp::acoustics
