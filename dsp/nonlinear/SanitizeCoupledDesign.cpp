/*
 * Repairs a pair of design records in place, field by field, before they are used. Two small
 * helpers do the work: one replaces only NaN and infinities, the other also replaces zero and
 * negative numbers. Fallbacks come from default-constructed records, or are a literal 0 or 1 where
 * that is the neutral value. Some fields are then clamped, after their finite check. Values that
 * pass are left untouched, so a second run changes nothing.
 */
#include "dsp/nonlinear/SanitizeCoupledDesign.h"

#include <algorithm>
#include <cmath>

namespace talvik::dsp::nonlinear
{

namespace
{
// Zero and negative values pass, so this suits fields where they carry a meaning or are clamped
// afterwards.
void finiteOr (double& value, double fallback) noexcept
{
    if (! std::isfinite (value))
        value = fallback;
}

void positiveOr (double& value, double fallback) noexcept
{
    // Zero fails too: a capacitance of 0 takes the fallback, where finiteOr would keep it.
    if (! (std::isfinite (value) && value > 0.0))
        value = fallback;
}
} // namespace

void sanitizeCoupledDesign (PushPullDesign& d, CoupledDesign& c) noexcept
{
    const PushPullDesign dd;
    const CoupledDesign cd;

    finiteOr (d.driverGain, dd.driverGain);
    finiteOr (d.presenceHz, dd.presenceHz);
    finiteOr (d.presenceMaxDb, dd.presenceMaxDb);
    finiteOr (d.resonanceHz, dd.resonanceHz);
    finiteOr (d.resonanceMaxDb, dd.resonanceMaxDb);
    finiteOr (d.transformerLowHz, dd.transformerLowHz);
    finiteOr (d.transformerHighHz, dd.transformerHighHz);
    finiteOr (d.feedbackDb, dd.feedbackDb);
    // Must follow the finite check, since std::min would hand a NaN in its first argument straight
    // back. So 75 becomes 60, while an infinity has already become the default.
    d.feedbackDb = std::min (d.feedbackDb, 60.0);

    auto& p = d.power;
    positiveOr (p.tube.mu, dd.power.tube.mu);
    positiveOr (p.tube.ex, dd.power.tube.ex);
    positiveOr (p.tube.kG1, dd.power.tube.kG1);
    positiveOr (p.tube.kG2, dd.power.tube.kG2);
    positiveOr (p.tube.kp, dd.power.tube.kp);
    positiveOr (p.tube.kvb, dd.power.tube.kvb);
    finiteOr (p.plateVolts, dd.power.plateVolts);
    finiteOr (p.screenVolts, dd.power.screenVolts);
    finiteOr (p.biasVolts, dd.power.biasVolts);
    finiteOr (p.idleAmps, dd.power.idleAmps);
    finiteOr (p.plateLoadOhms, dd.power.plateLoadOhms);
    positiveOr (p.gridKneeVolts, dd.power.gridKneeVolts);

    for (auto& t : p.deviations)
    {
        // A scale of 1 and an offset of 0 leave a tube at its nominal law.
        positiveOr (t.currentScale, 1.0);
        finiteOr (t.biasOffsetVolts, 0.0);
        positiveOr (t.muScale, 1.0);
    }

    auto& i = d.inverter;
    positiveOr (i.supplyVolts, dd.inverter.supplyVolts);
    positiveOr (i.plateResistorOhms, dd.inverter.plateResistorOhms);
    // Zero is a setting here: TriodeStage::longTailedPair takes 0 or less as a second plate
    // resistor equal to the first.
    finiteOr (i.otherPlateResistorOhms, 0.0);
    positiveOr (i.cathodeResistorOhms, dd.inverter.cathodeResistorOhms);
    positiveOr (i.tailResistorOhms, dd.inverter.tailResistorOhms);
    finiteOr (i.loadOhms, 0.0);

    auto& t = d.inverterTube;
    // Koren's law divides by mu, kp and kG1, and a positive kvb keeps its square root real and
    // above zero.
    positiveOr (t.mu, dd.inverterTube.mu);
    positiveOr (t.ex, dd.inverterTube.ex);
    positiveOr (t.kG1, dd.inverterTube.kG1);
    positiveOr (t.kp, dd.inverterTube.kp);
    positiveOr (t.kvb, dd.inverterTube.kvb);

    auto& s = c.supply;
    const auto& sd = cd.supply;
    finiteOr (s.rectifierOhms, sd.rectifierOhms);
    positiveOr (s.reservoirFarads, sd.reservoirFarads);
    finiteOr (s.screenFilterOhms, sd.screenFilterOhms);
    finiteOr (s.chokeHenries, 0.0);
    positiveOr (s.screenFarads, sd.screenFarads);
    positiveOr (s.firstDropOhms, sd.firstDropOhms);
    positiveOr (s.firstFarads, sd.firstFarads);
    positiveOr (s.preampDropOhms, sd.preampDropOhms);
    positiveOr (s.preampFarads, sd.preampFarads);
    finiteOr (s.firstLoadAmps, sd.firstLoadAmps);
    finiteOr (s.preampLoadAmps, sd.preampLoadAmps);
    s.firstLoadAmps = std::max (s.firstLoadAmps, 0.0);
    s.preampLoadAmps = std::max (s.preampLoadAmps, 0.0);

    finiteOr (c.tubeKG1, 0.0);
    finiteOr (c.tubeKG2, 0.0);
    finiteOr (c.plateResistanceOhms, 0.0);
    finiteOr (c.screenResistorOhms, cd.screenResistorOhms);
    // Zero ohms is allowed, so a negative value becomes 0 rather than the default.
    c.screenResistorOhms = std::max (c.screenResistorOhms, 0.0);
    positiveOr (c.gridResistorOhms, cd.gridResistorOhms);
    finiteOr (c.gridStopperOhms, cd.gridStopperOhms);
    c.gridStopperOhms = std::max (c.gridStopperOhms, 0.0);
    finiteOr (c.couplingFarads, cd.couplingFarads);
    positiveOr (c.driverOhms, cd.driverOhms);
    finiteOr (c.cathodeBypassFarads, cd.cathodeBypassFarads);
    finiteOr (c.windingFraction, cd.windingFraction);
    finiteOr (c.coreLossFactor, cd.coreLossFactor);
    finiteOr (c.saturationHz, cd.saturationHz);
    finiteOr (c.windingFarads, 0.0);
    finiteOr (c.leakageHenries, 0.0);

    for (auto& load : c.loads)
    {
        const SpeakerLoad ld;
        positiveOr (load.reOhms, ld.reOhms);
        finiteOr (load.leHenry, ld.leHenry);
        finiteOr (load.resonanceHz, ld.resonanceHz);
        finiteOr (load.mechanicalQ, ld.mechanicalQ);
        finiteOr (load.electricalQ, ld.electricalQ);
        finiteOr (load.nominalOhms, ld.nominalOhms);
        // Zero selects five times reOhms, 32.5 ohms at the default 6.5.
        finiteOr (load.leShuntOhms, 0.0);
    }
}

} // namespace talvik::dsp::nonlinear
