/*
 * Runs the push-pull stage at the sample rate or at twice that, and prepares the filter that
 * smooths its sag for the preamp.
 */
#include "ampsim/amp/LegacyPowerStage.h"

namespace talvik::ampsim
{

bool LegacyPowerStage::prepare (double sampleRate, const PowerStageSpec& spec)
{
    // A copy, so the spec keeps its own sag: 0.5 becomes 0.15 with silicon.
    auto design = spec.design;
    if (spec.hasRectifierSwitch && ! spec.tubeRectifier)
        design.sagAmount *= siliconSagShare;
    preparedSagAmount = design.sagAmount;
    twoSteps = spec.substeps == 2;
    // At 48 kHz two substeps run the stage at 96 kHz; the supply filter stays at 48.
    stage.prepare (twoSteps ? 2.0 * sampleRate : sampleRate, design);
    resampler.reset();

    supplyFilter.prepare (sampleRate);
    supplyFilter.setMode (dsp::filters::OnePole::lowPass);
    supplyFilter.setCutoff (preampSupplyHz);
    return true;
}

void LegacyPowerStage::reset() noexcept
{
    stage.reset();
    supplyFilter.reset();
    resampler.reset();
}

float LegacyPowerStage::processTwoSteps (float input) noexcept
{
    const auto [earlier, later] = resampler.up (double (input));
    const auto [first, second] = stage.processTwoSamples (float (earlier), float (later));
    return float (resampler.down (double (first), double (second)));
}

} // namespace talvik::ampsim
