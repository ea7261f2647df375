#pragma once

namespace talvik::dsp::nonlinear
{

// One speaker in its cabinet as seen at the amp's output, in Thiele-Small terms.
struct SpeakerLoad
{
    double reOhms = 6.5; // voice-coil resistance
    double leHenry = 6.0e-4; // voice-coil inductance
    double resonanceHz = 100.0; // resonance in the box
    double mechanicalQ = 8.0;
    double electricalQ = 0.8;
    double nominalOhms = 8.0; // sets the transformer's turns ratio
    double leShuntOhms = 0.0; // across the voice-coil inductance; 0 or less = 5 * reOhms

    friend bool operator== (const SpeakerLoad&, const SpeakerLoad&) = default;
};

} // namespace talvik::dsp::nonlinear
