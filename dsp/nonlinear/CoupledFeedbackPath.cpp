/*
 * Splits presence and resonance gains between reduced feedback and input shelves, then forms the
 * one-pole filter coefficients that realise the feedback part. setDesign supplies the limits,
 * update computes the split, and coefficientsFor reads it, so coefficients must be formed again
 * after either changes. Resetting clears signal history but keeps the settings and the split.
 */
#include "dsp/nonlinear/CoupledFeedbackPath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvik::dsp::nonlinear
{

void CoupledFeedbackPath::setDesign (double newRate, const PushPullDesign& design) noexcept
{
    rate = newRate;
    presenceHz = design.presenceHz;
    presenceMaxDb = design.presenceMaxDb;
    resonanceHz = design.resonanceHz;
    resonanceMaxDb = design.resonanceMaxDb;
    feedbackDb = std::max (design.feedbackDb, 0.0);
}

void CoupledFeedbackPath::update (float presence, float resonance) noexcept
{
    const double g = std::pow (10.0, feedbackDb / 20.0);
    const double presenceDb = double (presence) * presenceMaxDb;
    const double resonanceDb = double (resonance) * resonanceMaxDb;

    presenceFeedbackDb = resonanceFeedbackDb = 0.0;
    presenceFraction = resonanceFraction = 1.0;

    // At g = 1 the fractions would divide by zero, so the shelves carry everything. With 6 dB of
    // feedback and an 8 dB boost, 6 dB come from the feedback (fraction 0) and 2 dB from the
    // shelf; a cut clamps to 0 dB here and stays wholly in the shelf.
    if (g > 1.0)
    {
        presenceFeedbackDb = std::clamp (presenceDb, 0.0, feedbackDb);
        resonanceFeedbackDb = std::clamp (resonanceDb, 0.0, feedbackDb);
        presenceFraction = (g / std::pow (10.0, presenceFeedbackDb / 20.0) - 1.0) / (g - 1.0);
        resonanceFraction = (g / std::pow (10.0, resonanceFeedbackDb / 20.0) - 1.0) / (g - 1.0);
    }

    presenceShelf.setShelf (true, presenceHz, rate, presenceDb - presenceFeedbackDb);
    resonanceShelf.setShelf (false, resonanceHz, rate, resonanceDb - resonanceFeedbackDb);
}

CoupledFeedbackPath::Coefficients CoupledFeedbackPath::coefficientsFor (double h) const noexcept
{
    const double presenceCorner = std::min (
        0.45 * rate, std::max (5.0, presenceHz / std::sqrt (std::pow (10.0, presenceFeedbackDb / 20.0))));
    const double resonanceCorner = std::min (
        0.45 * rate, std::max (5.0, resonanceHz * std::sqrt (std::pow (10.0, resonanceFeedbackDb / 20.0))));
    const double wp = 2.0 * std::numbers::pi * presenceCorner * h;
    const double wr = 2.0 * std::numbers::pi * resonanceCorner * h;

    Coefficients k;
    k.bp = wp / (wp + 2.0);
    k.ap = (2.0 - wp) / (wp + 2.0);
    k.br = wr / (wr + 2.0);
    k.ar = (2.0 - wr) / (wr + 2.0);
    // Full feedback less presenceRest of what the first low-pass rejects and resonanceRest of what
    // the second passes, counting only the present output's weights bp and br. Both fractions at 1
    // give d = 1.
    k.d = 1.0 - (1.0 - k.bp) * (1.0 - presenceFraction) - (1.0 - resonanceFraction) * k.br;
    k.presenceRest = 1.0 - presenceFraction;
    k.resonanceRest = 1.0 - resonanceFraction;
    return k;
}

void CoupledFeedbackPath::reset() noexcept
{
    states = CoupledLanes {};
    previousOutput = 0.0;
    presenceShelf.reset();
    resonanceShelf.reset();
}

} // namespace talvik::dsp::nonlinear
