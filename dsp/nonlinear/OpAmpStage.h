#pragma once

#include "dsp/filters/OnePole.h"
#include "dsp/nonlinear/DiodeClipper.h"

namespace talvik::dsp::nonlinear
{

/** A non-inverting op-amp gain stage: the gain above unity passes a one-pole low-pass at the
    gain-bandwidth limit (optionally through feedback diodes), and the output is limited softly to
    the supply rail.

    `prepare` runs where the owner is prepared (it may build the clipper's table); `setGainDb`,
    `reset` and `processSample` run on the audio thread. */
class OpAmpStage
{
public:
    struct Design
    {
        double gainDb = 0.0;
        double gainBandwidth = 1.0e6; // Hz
        double rail = 4.5; // V, the output swing
        bool clipping = false; // diodes in the feedback act on the amplified part
        DiodeClipper::Design clipper;
    };

    void prepare (double sampleRate, const Design& design);

    /** New closed-loop gain; the low-pass state is kept so that a gain sweep does not click. A
        value that is not finite is ignored, and the gain is held within +-200 dB so that the
        amplified part stays finite. */
    void setGainDb (double gainDb) noexcept;

    void reset() noexcept;

    /** One sample; NaN counts as 0 and the input is held within +-1e6 V, so the low-pass state
        stays finite. */
    float processSample (float input) noexcept;

    float getGain() const noexcept { return gain; }
    float getLowPassCoefficient() const noexcept { return lowPass.g; }

private:
    double sampleRate = 48000.0;
    double gainBandwidth = 1.0e6;
    float gain = 1.0f;
    float rail = 4.5f;
    bool clipping = false;
    DiodeClipper clipper;
    // The closed loop's pole. Its coefficient is set here, as the corner follows the gain.
    filters::OnePole lowPass;
};

} // namespace talvik::dsp::nonlinear
