#pragma once

#include "dsp/filters/DividerComponents.h"
#include "dsp/filters/OnePole.h"

namespace talvik::dsp::filters
{

// The grid divider of DividerComponents as a first-order filter: the exact response
// Rsh (1 + s Rs Cs) / (Rs + Rsh + s Rs Rsh (Cs + Csh)) written as a DC gain times a low-pass
// that blends towards its input by the ratio of the high-frequency to the DC gain.
// prepare on the message thread; processSample and reset on the audio thread, allocation-free.
class DividerNetwork
{
public:
    OnePole lowPass;
    float dcGain = 1.0f;
    float highRatio = 0.0f; // high-frequency gain over the DC gain
    bool active = false; // false: a plain gain of dcGain

    void prepare (double rate, const DividerComponents& components) noexcept;

    void reset() noexcept { lowPass.reset(); }

    float processSample (float x) noexcept
    {
        if (! active)
            return dcGain * x;
        const float l = lowPass.processLowPass (x); // prepare sets it a low-pass
        return dcGain * (l + highRatio * (x - l));
    }

    // The analog magnitude of the network at a frequency (linear), for checks and views.
    static double analogMagnitude (const DividerComponents& components, double hz) noexcept;
};

} // namespace talvik::dsp::filters
