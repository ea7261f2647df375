/*
 * Translates a power stage spec into the circuit the coupled stage solves, and its telemetry back
 * into meter readings. prepare builds the circuit through coupledDesignFor, which asks
 * rectifierFor for the supply type and then lays the spec's own values over it. Both helpers are
 * static and depend on the spec alone, so a circuit can be derived without a prepared stage.
 */
#include "ampsim/amp/CoupledPowerBackend.h"

namespace talvik::ampsim
{

using dsp::nonlinear::RectifierType;

RectifierType CoupledPowerBackend::rectifierFor (const PowerStageSpec& spec)
{
    // Amps with a rectifier switch pair a 5U4GB with silicon (the usual dual-rectifier layout).
    if (spec.hasRectifierSwitch)
        return spec.tubeRectifier ? RectifierType::fiveU4 : RectifierType::silicon;

    // An unknown name passes all comparisons and is treated like a missing one: a sag amount of
    // 0.3 then gives a GZ34, 0.1 silicon.
    const auto& name = spec.rectifier;
    if (name.equalsIgnoreCase ("GZ34") || name.equalsIgnoreCase ("5AR4"))
        return RectifierType::gz34;
    if (name.equalsIgnoreCase ("5U4GB") || name.equalsIgnoreCase ("5U4"))
        return RectifierType::fiveU4;
    if (name.equalsIgnoreCase ("5Y3GT") || name.equalsIgnoreCase ("5Y3"))
        return RectifierType::fiveY3;
    if (name.equalsIgnoreCase ("silicon"))
        return RectifierType::silicon;
    // Unnamed: a design voiced with noticeable sag was meant to have a tube rectifier.
    return spec.design.sagAmount >= 0.25 ? RectifierType::gz34 : RectifierType::silicon;
}

dsp::nonlinear::CoupledDesign CoupledPowerBackend::coupledDesignFor (const PowerStageSpec& spec)
{
    dsp::nonlinear::CoupledDesign coupled;
    // The rectifier type fills the whole supply first; the record's values replace single fields
    // only when positive, so this assignment has to precede them.
    coupled.supply = dsp::nonlinear::PowerSupplyDesign::forRectifier (rectifierFor (spec));
    if (spec.supplyOhms > 0.0)
        coupled.supply.rectifierOhms = spec.supplyOhms;
    if (spec.reservoirFarads > 0.0)
        coupled.supply.reservoirFarads = spec.reservoirFarads;

    coupled.tubeKG1 = spec.kG1Override;
    coupled.tubeKG2 = spec.kG2Override;
    coupled.plateResistanceOhms = spec.tubePlateOhms;
    coupled.screenResistorOhms = spec.screenResistorOhms;

    for (const auto& load : spec.speakerLoads)
    {
        // Loads beyond the second are dropped, in the order the spec lists them.
        if (coupled.loads.size() == maxModelledLoads)
            break;
        coupled.loads.push_back ({ load.coilOhms, load.coilHenry, load.resonanceHz, load.mechanicalQ, load.electricalQ,
                                   load.nominalOhms, 0.0 });
    }
    // The stage is handed at least one load, here with the default values of SpeakerLoadSpec.
    if (coupled.loads.empty())
    {
        const SpeakerLoadSpec fallback;
        coupled.loads.push_back ({ fallback.coilOhms, fallback.coilHenry, fallback.resonanceHz, fallback.mechanicalQ,
                                   fallback.electricalQ, fallback.nominalOhms, 0.0 });
    }

    // The exponents mean 2^3 = 8 substeps per sample at high accuracy and 2^2 = 4 otherwise.
    if (spec.highAccuracy)
    {
        coupled.maxSubstepExponent = highSubstepExponent;
        coupled.antialias = true;
    }
    else
    {
        coupled.maxSubstepExponent = standardSubstepExponent;
    }
    return coupled;
}

bool CoupledPowerBackend::prepare (double sampleRate, const PowerStageSpec& spec)
{
    // The stage's refusal of a design is passed on as false.
    return stage.prepare (sampleRate, spec.design, coupledDesignFor (spec));
}

void CoupledPowerBackend::readTelemetry (PowerStageTelemetry& out) const noexcept
{
    const auto t = stage.getTelemetry();
    out.valid = true;
    // The order is that of the readings record. Currents are summed over both sides, while the
    // bias shift is their mean: shifts of 2 V and 4 V read as 3 V.
    out.readings = { static_cast<float> (t.plateSupplyVolts),
                     static_cast<float> (t.screenSupplyVolts),
                     static_cast<float> (t.plateAmps[0] + t.plateAmps[1]),
                     static_cast<float> (t.screenAmps[0] + t.screenAmps[1]),
                     static_cast<float> (t.gridAmps[0] + t.gridAmps[1]),
                     static_cast<float> (0.5 * (t.biasShiftVolts[0] + t.biasShiftVolts[1])),
                     static_cast<float> (t.primaryVolts) };
}

} // namespace talvik::ampsim
