#pragma once

#include "dsp/acoustics/CabinetSpec.h"
#include "dsp/acoustics/MicPlacement.h"
#include "dsp/acoustics/MicSpec.h"
#include "dsp/acoustics/RenderSettings.h"
#include "dsp/acoustics/RoomSpec.h"
#include "dsp/acoustics/SpeakerSpec.h"
#include "dsp/nonlinear/SpeakerLoad.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvik::dsp::acoustics
{

/** One speaker type in one cabinet in one room: the electrical load the speakers present to the
    amp, and the impulse responses a close microphone or a room pair hears.

    Frame: x across the room, y up from the floor, z forward from the back wall (m); the cabinet's
    front is at z = room.sourceZ and its speakers face +z. Every operation is const; build one object
    per thread (renders run on the cabinet's renderer thread, loads on the message thread). The
    renders take an optional abort flag, polled between paths and blocks of samples; an aborted
    render returns empty responses. */
class CabinetAcoustics
{
public:
    static constexpr double speedOfSound = 343.0; // m/s

    struct Receiver
    {
        std::array<double, 3> position {};
        std::array<double, 3> direction { 0.0, 0.0, -1.0 }; // unit vector along the mic's axis
    };

    CabinetAcoustics (SpeakerSpec speaker, CabinetSpec cabinet, RoomSpec room);

    const CabinetSpec& getCabinet() const noexcept { return cabinet; }
    const RoomSpec& getRoom() const noexcept { return room; }

    /** The factor k = sqrt(1 + Vas/Vb) by which the box's air spring raises resonance and Q
        (Small, "Closed-Box Loudspeaker Systems", JAES 1972, eqs. 8 and 9); 1 for an open back. */
    double boxCompliance() const noexcept;

    /** How strongly the cones drive the box's first standing wave along its width, height and
        depth: 0 for a layout symmetric about the centre, 1 for cones at an antinode. */
    std::array<double, 3> modeCoupling() const noexcept;

    /** Voice coil in series with the motional parallel resonance, in ohm at f Hz. */
    std::complex<double> impedance (double f) const noexcept;

    /** The load as the amp's power stage models it; a record that gives non-finite, zero or
        negative values (a zero Qts or Re) gives the default load instead. */
    nonlinear::SpeakerLoad electricalLoad() const noexcept;

    /** The terminal level through an amp output impedance of ratio x nominal, relative to 1 kHz;
        1 for ratio <= 0. */
    double loadGain (double f, double sourceImpedance) const noexcept;

    /** The speaker's measured on-axis response at f as a factor; 1 for an empty curve. */
    double measuredGain (double f) const noexcept;

    /** The half spectrum (n/2 + 1 bins) one microphone receives from all paths, with the cabinet's
        box and standing-wave filter applied. Empty when aborted. */
    std::vector<std::complex<double>> spectrum (const MicSpec& mic, const Receiver& receiver,
                                                const RenderSettings& settings, std::size_t n, bool roomMode,
                                                const std::atomic<bool>* abort = nullptr) const;

    /** The impulse response of a close microphone: nextPowerOfTwo(length x rate) samples, unit
        average magnitude in 700..1400 Hz. */
    std::vector<float> renderCloseMic (const MicSpec& mic, const MicPlacement& placement,
                                       const RenderSettings& settings, const std::atomic<bool>* abort = nullptr) const;

    /** Left and right room microphones `distance` m in front of the cabinet, `spacing` m apart. */
    std::pair<std::vector<float>, std::vector<float>> renderRoomPair (const MicSpec& mic, double distance,
                                                                      double spacing, const RenderSettings& settings,
                                                                      const std::atomic<bool>* abort = nullptr) const;

private:
    struct QualityFactors
    {
        double mechanical = 0.0; // Qms', kept at least 5 % above Qts
        double electrical = 0.0; // Qes
    };

    QualityFactors qualityFactors() const noexcept;

    /** `spectrum`, also giving the length of the shortest direct path (m) that reached it. */
    std::vector<std::complex<double>> pathSpectrum (const MicSpec& mic, const Receiver& receiver,
                                                    const RenderSettings& settings, std::size_t n, bool roomMode,
                                                    const std::atomic<bool>* abort, double& shortestPath) const;

    /** With `onsetSamples` >= 0 the response is built with minimum phase and delayed by that many
        whole samples, so that nothing precedes the first arrival; below 0 the paths keep their own
        phases (the room pair, whose echoes must stay where they are). */
    std::vector<float> toImpulse (const std::vector<std::complex<double>>& spectrumBins, const MicSpec& mic,
                                  const RenderSettings& settings, std::size_t n, double roomLength, std::uint64_t seed,
                                  double onsetSamples, const std::atomic<bool>* abort) const;

    SpeakerSpec speaker;
    CabinetSpec cabinet;
    RoomSpec room;
};

} // namespace talvik::dsp::acoustics
