#include "dsp/acoustics/CabinetAcoustics.h"

#include "dsp/acoustics/AcousticCurves.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::acoustics
{

CabinetAcoustics::CabinetAcoustics (SpeakerSpec speakerSpec, CabinetSpec cabinetSpec, RoomSpec roomSpec)
    : speaker (std::move (speakerSpec)), cabinet (std::move (cabinetSpec)), room (std::move (roomSpec))
{
    if (cabinet.speakers.empty())
        cabinet.speakers.push_back ({});

    // The back panel stays 5 cm clear of the back wall, so the rear source never sits in the wall.
    room.sourceZ = std::max (room.sourceZ, cabinet.depth + 0.05);
}

double CabinetAcoustics::boxCompliance() const noexcept
{
    if (cabinet.openBack)
        return 1.0;

    const double volume = std::max (
        0.002, 0.75 * cabinet.width * cabinet.height * cabinet.depth / static_cast<double> (cabinet.speakers.size()));
    return std::sqrt (1.0 + 0.001 * speaker.vasLitres / volume);
}

std::array<double, 3> CabinetAcoustics::modeCoupling() const noexcept
{
    // The first axial mode along a side of length L has the shape sin (pi p / L) at p from the
    // baffle's centre: a node in the middle, antinodes at the walls. The cones move together, so a
    // mode is driven by the mean of its shape over them, and the cones hear it back there
    // (reciprocity): the square. Cones placed symmetrically about the centre leave it silent
    // (Kinsler et al., Fundamentals of Acoustics, 4th ed., sec. 9.3 and 9.4). Every cone sits on
    // the front panel, an antinode of the front-to-back mode.
    const auto along = [this] (double size, auto position)
    {
        double sum = 0.0;

        for (const auto& s : cabinet.speakers)
            sum += std::sin (std::numbers::pi * position (s) / std::max (1.0e-3, size));

        const double mean = sum / static_cast<double> (cabinet.speakers.size());
        return mean * mean;
    };

    return { along (cabinet.width, [] (const CabinetSpec::Point& s) { return s.x; }),
             along (cabinet.height, [] (const CabinetSpec::Point& s) { return s.y; }), 1.0 };
}

CabinetAcoustics::QualityFactors CabinetAcoustics::qualityFactors() const noexcept
{
    const double total = speaker.totalQ;
    const double mechanical = std::max (1.05 * total, speaker.mechanicalQ);
    return { mechanical, total * mechanical / (mechanical - total) };
}

std::complex<double> CabinetAcoustics::impedance (double f) const noexcept
{
    const double k = boxCompliance();
    const double fc = k * speaker.resonanceHz;
    const auto [qms, qes] = qualityFactors();
    const double motional = speaker.reOhms * qms / qes;
    const std::complex<double> detuning { 1.0, qms * k * (f / fc - fc / std::max (0.001, f)) };
    return std::complex<double> { speaker.reOhms, 2.0 * std::numbers::pi * f * speaker.leHenry } + motional / detuning;
}

nonlinear::SpeakerLoad CabinetAcoustics::electricalLoad() const noexcept
{
    const double k = boxCompliance();
    const auto [qms, qes] = qualityFactors();
    const nonlinear::SpeakerLoad load {
        speaker.reOhms, speaker.leHenry, k * speaker.resonanceHz, qms * k, qes * k, 1.15 * speaker.reOhms, 0.0
    };

    // A zero Qts or Re gives zero or non-finite values that no power stage can model.
    const auto positive = [] (double x) { return std::isfinite (x) && x > 0.0; };
    const bool usable = positive (load.reOhms) && std::isfinite (load.leHenry) && load.leHenry >= 0.0
        && positive (load.resonanceHz) && positive (load.mechanicalQ) && positive (load.electricalQ)
        && positive (load.nominalOhms);
    return usable ? load : nonlinear::SpeakerLoad {};
}

double CabinetAcoustics::loadGain (double f, double sourceImpedance) const noexcept
{
    if (! (sourceImpedance > 0.0))
        return 1.0;

    const double source = sourceImpedance * 1.15 * speaker.reOhms;
    const auto divider = [this, source] (double x)
    {
        const auto z = impedance (x);
        return std::abs (z / (z + source));
    };

    return divider (f) / divider (1000.0);
}

double CabinetAcoustics::measuredGain (double f) const noexcept
{
    return std::pow (10.0, interpolateDb (speaker.response, std::max (1.0, f)) / 20.0);
}

} // namespace talvik::dsp::acoustics
