#include "tools/amp-aliasing/AliasingMeter.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace talvik::tools
{

double AliasingMeter::Result::ratioDb() const noexcept
{
    return 10.0 * std::log10 (harmonicEnergy / std::max (otherEnergy, 1.0e-300));
}

int AliasingMeter::lengthFor (double rate, double fundamentalHz, int minimumSamples) noexcept
{
    if (! (rate > 0.0) || ! (fundamentalHz > 0.0) || minimumSamples < 1)
        return 0;
    for (int period = 1; period <= 1'000'000; ++period)
    {
        const double cycles = double (period) * fundamentalHz / rate;
        if (std::abs (cycles - std::round (cycles)) < 1.0e-9 * cycles)
        {
            const long long repeats = (minimumSamples + period - 1) / period;
            return repeats * period <= 1'000'000 ? int (repeats * period) : 0;
        }
    }
    return 0;
}

AliasingMeter::Result AliasingMeter::measure (std::span<const float> signal, double rate, double fundamentalHz,
                                              double bandHz)
{
    const auto n = signal.size();
    Result result;
    if (n < 8)
        return result;

    // Periodic 4-term Blackman-Harris.
    std::vector<double> windowed (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = 2.0 * std::numbers::pi * double (i) / double (n);
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        windowed[i] = w * double (signal[i]);
    }

    // A plain DFT over a table of the n roots of unity: the lengths this takes (whole periods of
    // a tone at an audio rate) are seldom powers of two, and a table row of ten thousand bins is
    // a fraction of a second.
    std::vector<std::complex<double>> roots (n);
    for (std::size_t i = 0; i < n; ++i)
        roots[i] = std::polar (1.0, -2.0 * std::numbers::pi * double (i) / double (n));

    const double spacing = rate / double (n);
    const double harmonicBin = fundamentalHz / spacing;
    for (std::size_t k = 0; k <= n / 2 && double (k) * spacing < bandHz; ++k)
    {
        std::complex<double> sum;
        std::size_t index = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            sum += windowed[i] * roots[index];
            index += k;
            if (index >= n)
                index -= n;
        }
        // One-sided energy: bins other than DC and half the rate stand for their mirror too.
        const double energy = std::norm (sum) * (k == 0 || 2 * k == n ? 1.0 : 2.0);
        const double harmonic = double (k) / harmonicBin;
        const double nearest = std::round (harmonic);
        const bool onHarmonic = std::abs (double (k) - nearest * harmonicBin) <= double (mainLobeBins);
        if (onHarmonic && nearest == 0.0)
            continue; // DC and what settles slowly
        (onHarmonic ? result.harmonicEnergy : result.otherEnergy) += energy;
    }
    return result;
}

} // namespace talvik::tools
