#pragma once

namespace talvik::ampsim
{

// The electrical load of one speaker in its cabinet, as a cabinet hands it to the amp that
// feeds it. The defaults are the load an amp assumes when no cabinet tells it better.
struct SpeakerLoadSpec
{
    double coilOhms = 6.5; // voice-coil resistance Re
    double coilHenry = 6.0e-4; // voice-coil inductance Le
    double resonanceHz = 100.0; // resonance in the box
    double mechanicalQ = 8.0; // in the box
    double electricalQ = 0.8; // in the box
    double nominalOhms = 8.0;

    friend bool operator== (const SpeakerLoadSpec&, const SpeakerLoadSpec&) = default;
};

} // namespace talvik::ampsim
