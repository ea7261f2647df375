#pragma once

#include <limits>
#include <span>

namespace talvik::tools
{

// How far a steady tone's harmonics stand above everything else in its spectrum: the folded
// products of a nonlinearity (and any noise) against the harmonics they came with. The stretch
// analysed holds a whole number of the tone's periods, so every harmonic, and every alias of
// one, falls on a bin; a 4-term Blackman-Harris window (sidelobes 92 dB down) keeps what drifts
// or modulates slowly within a few bins of its harmonic.
class AliasingMeter
{
public:
    // Bins either side of a harmonic that count as the harmonic: the window's main lobe.
    static constexpr int mainLobeBins = 4;

    struct Result
    {
        double harmonicEnergy = 0.0; // the fundamental and its harmonics below half the rate
        double otherEnergy = 0.0; // every other bin but those around DC
        [[nodiscard]] double ratioDb() const noexcept;
    };

    // The shortest stretch of at least `minimumSamples` that holds a whole number of the tone's
    // periods (0 when none of up to a million samples does).
    [[nodiscard]] static int lengthFor (double rate, double fundamentalHz, int minimumSamples) noexcept;

    // The signal must be lengthFor (rate, fundamentalHz, n) long for some n. Bins at or above bandHz
    // are left out: at an oversampled rate, what a decimator to twice bandHz would keep.
    [[nodiscard]] static Result measure (std::span<const float> signal, double rate, double fundamentalHz,
                                         double bandHz = std::numeric_limits<double>::infinity());
};

} // namespace talvik::tools
