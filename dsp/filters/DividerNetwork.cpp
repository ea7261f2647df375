#include "dsp/filters/DividerNetwork.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace talvik::dsp::filters
{

void DividerNetwork::prepare (double rate, const DividerComponents& c) noexcept
{
    const double rs = c.seriesOhms, rsh = c.shuntOhms, cs = c.seriesBypassFarads, csh = c.shuntBypassFarads;
    lowPass.prepare (rate);
    lowPass.setMode (OnePole::lowPass);
    dcGain = 1.0f;
    highRatio = 0.0f;
    active = false;

    // "! (x > 0)" also keeps NaN parts out of the arithmetic below.
    if (! (rs > 0.0) || ! (rsh > 0.0))
        return;

    dcGain = static_cast<float> (rsh / (rs + rsh));
    const double capacitance = (cs > 0.0 ? cs : 0.0) + (csh > 0.0 ? csh : 0.0);
    if (! (capacitance > 0.0))
        return;

    // Pole of the divider; the series bypass puts a zero at 1 / (2 pi Rs Cs), which the blend
    // towards the input reproduces: high-frequency gain over DC gain = f / fz = 2 pi f Rs Cs.
    const double corner = 1.0 / (2.0 * std::numbers::pi * (rs * rsh / (rs + rsh)) * capacitance);
    highRatio = cs > 0.0 ? static_cast<float> (2.0 * std::numbers::pi * corner * rs * cs) : 0.0f;
    lowPass.setCutoff (corner);
    active = true;
}

double DividerNetwork::analogMagnitude (const DividerComponents& c, double hz) noexcept
{
    const double rs = c.seriesOhms, rsh = c.shuntOhms;
    if (! (rs > 0.0) || ! (rsh > 0.0))
        return 1.0;
    const double cs = std::fmax (c.seriesBypassFarads, 0.0), csh = std::fmax (c.shuntBypassFarads, 0.0);
    const std::complex<double> s (0.0, 2.0 * std::numbers::pi * hz);
    return std::abs (rsh * (1.0 + s * rs * cs) / (rs + rsh + s * rs * rsh * (cs + csh)));
}

} // namespace talvik::dsp::filters
