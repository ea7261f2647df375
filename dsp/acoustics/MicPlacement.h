#pragma once

namespace talvik::dsp::acoustics
{

// Where a close microphone stands in front of one speaker of the cabinet.
struct MicPlacement
{
    int speaker = 0; // index into the cabinet's speakers
    double offset = 0.0; // m, sideways from the speaker's centre, positive toward +x
    double distance = 0.02; // m, from the front plane
    double angle = 0.0; // degrees, axis tilted toward the speaker's centre

    friend bool operator== (const MicPlacement&, const MicPlacement&) = default;
};

} // namespace talvik::dsp::acoustics
