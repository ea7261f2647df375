#include "dsp/nonlinear/OpAmpStage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::nonlinear
{

void OpAmpStage::prepare (double newSampleRate, const Design& design)
{
    sampleRate = newSampleRate;
    gainBandwidth = design.gainBandwidth;
    rail = static_cast<float> (design.rail);
    clipping = design.clipping;

    if (clipping)
        clipper.build (design.clipper);

    setGainDb (design.gainDb);
    reset();
}

void OpAmpStage::setGainDb (double gainDb) noexcept
{
    if (! std::isfinite (gainDb))
        return;

    gainDb = std::clamp (gainDb, -200.0, 200.0);
    gain = static_cast<float> (std::pow (10.0, gainDb / 20.0));

    // A closed loop of gain A on an op-amp of gain-bandwidth GBW has its pole near GBW / A.
    const double bandwidth = gain > 1.0f ? gainBandwidth / static_cast<double> (gain) : gainBandwidth;
    const double cutoff = std::min (0.45 * sampleRate, bandwidth);

    // Without a usable rate or bandwidth the coefficient would be NaN or unstable; the excess gain
    // is then shut off instead.
    if (! (cutoff > 0.0 && std::isfinite (cutoff)))
    {
        lowPass.g = 0.0f;
        return;
    }

    // Trapezoidal (TPT) one-pole, prewarped: Zavalishin, The Art of VA Filter Design, ch. 3.
    const double g = std::tan (std::numbers::pi * cutoff / sampleRate);
    lowPass.g = static_cast<float> (g / (1.0 + g));
}

void OpAmpStage::reset() noexcept { lowPass.reset(); }

float OpAmpStage::processSample (float x) noexcept
{
    x = std::isnan (x) ? 0.0f : std::clamp (x, -1.0e6f, 1.0e6f);

    float y = lowPass.processSample ((gain - 1.0f) * x);

    if (clipping)
        y = clipper.processSample (y);

    return rail * std::tanh ((y + x) / rail);
}

} // namespace talvik::dsp::nonlinear
