#pragma once

#include "ampsim/amp/PowerStageBackend.h"
#include "dsp/nonlinear/CoupledPowerStage.h"
#include "dsp/nonlinear/RectifierType.h"

namespace talvik::ampsim
{

// The coupled back end: the power stage solved together with its rectifier and supply, the
// output transformer and the speakers of the cabinets the amp feeds. It refuses designs without
// a power tube and single-ended designs.
class CoupledPowerBackend : public PowerStageBackend
{
public:
    bool prepare (double sampleRate, const PowerStageSpec& spec) override;
    void reset() noexcept override { stage.reset(); }
    void setPresence (float position) noexcept override { stage.setPresence (position); }
    void setResonance (float position) noexcept override { stage.setResonance (position); }
    float processSample (float input) noexcept override { return stage.processSample (input); }
    float preampSupplyDrop() noexcept override { return stage.preampSupplyDrop(); }
    float driveFor (float peak) const noexcept override { return stage.driveFor (peak); }
    float getSagAmount() const noexcept override { return stage.getSagAmount(); }
    bool modelsSpeakerLoad() const noexcept override { return true; }
    void readTelemetry (PowerStageTelemetry& out) const noexcept override;
    std::unique_ptr<PowerStageBackend> clone() const override { return std::make_unique<CoupledPowerBackend> (*this); }

    static dsp::nonlinear::RectifierType rectifierFor (const PowerStageSpec& spec);
    // The circuit handed to the coupled stage for a spec.
    static dsp::nonlinear::CoupledDesign coupledDesignFor (const PowerStageSpec& spec);

    // Substeps per sample are 2 to this power; more at High and Render quality.
    static constexpr int standardSubstepExponent = 2;
    static constexpr int highSubstepExponent = 3;
    static constexpr std::size_t maxModelledLoads = 2;

    const dsp::nonlinear::CoupledPowerStage& getStage() const noexcept { return stage; }

private:
    dsp::nonlinear::CoupledPowerStage stage;
};

} // namespace talvik::ampsim
