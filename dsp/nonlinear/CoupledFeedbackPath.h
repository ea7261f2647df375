#pragma once

#include "dsp/filters/CookbookShelf.h"
#include "dsp/nonlinear/CoupledLanes.h"
#include "dsp/nonlinear/PushPullDesign.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace talvik::dsp::nonlinear
{

// The global negative feedback of the coupled power stage with its presence and resonance
// controls. A boost first removes feedback in its band (a low-pass in the feedback signal
// keeps the full feedback only where the boost should not act); what the feedback cannot give
// is made up by shelving filters at the stage input.
// update runs off the audio path; the per-substep calls allocate nothing.
class CoupledFeedbackPath
{
public:
    // Coefficients for one substep size.
    struct Coefficients
    {
        // Each pair in two lanes, the presence filter's first: both filters step in one vector.
        double bp = 0.0, br = 0.0, ap = 0.0, ar = 0.0;
        // 1 - each filter's fraction of the feedback, formed here rather than in every substep.
        double presenceRest = 0.0, resonanceRest = 0.0;
        double d = 1.0; // weight of the present output in the feedback signal
    };

    void setDesign (double rate, const PushPullDesign& design) noexcept;
    void update (float presence, float resonance) noexcept;
    Coefficients coefficientsFor (double h) const noexcept;

    // Part of the feedback signal known before the present output; the whole signal is
    // d * output + knownPart.
    double knownPart (const Coefficients& k) const noexcept
    {
        const CoupledLanes parts = lanesAt (&k.bp) * previousOutput + lanesAt (&k.ap) * states;
        return k.presenceRest * parts[0] - k.resonanceRest * parts[1];
    }

    // Inline: every substep pushes its output, and a call costs more than the two filters. Each
    // filter in its lane by the scalar form's operations, flushed as flushed does.
    void push (const Coefficients& k, double output) noexcept
    {
        const CoupledLanes next = lanesAt (&k.bp) * (output + previousOutput) + lanesAt (&k.ap) * states;
        const auto bits = __builtin_bit_cast (CoupledLaneMask, next);
        const auto size = __builtin_bit_cast (CoupledLanes, bits & std::numeric_limits<long long>::max());
        states = __builtin_bit_cast (CoupledLanes, bits & ~(size < 1.0e-25));
        previousOutput = flushed (output);
    }
    void reset() noexcept;

    double getPresenceFraction() const noexcept { return presenceFraction; }
    double getResonanceFraction() const noexcept { return resonanceFraction; }
    double getPresenceFeedbackDb() const noexcept { return presenceFeedbackDb; }
    double getResonanceFeedbackDb() const noexcept { return resonanceFeedbackDb; }

    filters::CookbookShelf presenceShelf;
    filters::CookbookShelf resonanceShelf;

private:
    static double flushed (double x) noexcept { return std::abs (x) < 1.0e-25 ? 0.0 : x; }
    static CoupledLanes lanesAt (const double* pair) noexcept
    {
        CoupledLanes both;
        std::memcpy (&both, pair, sizeof (both));
        return both;
    }

    double rate = 48000.0;
    double presenceHz = 3000.0, presenceMaxDb = 8.0;
    double resonanceHz = 90.0, resonanceMaxDb = 6.0;
    double feedbackDb = 0.0;

    double presenceFraction = 1.0, resonanceFraction = 1.0;
    double presenceFeedbackDb = 0.0, resonanceFeedbackDb = 0.0;

    CoupledLanes states {}; // the presence filter's, then the resonance filter's
    double previousOutput = 0.0;
};

} // namespace talvik::dsp::nonlinear
