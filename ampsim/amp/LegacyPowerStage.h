#pragma once

#include "ampsim/amp/PowerStageBackend.h"
#include "dsp/filters/OnePole.h"
#include "dsp/filters/TwoStepResampler.h"
#include "dsp/nonlinear/PushPullStage.h"

namespace talvik::ampsim
{

// The classic back end: the push-pull power stage, with the preamp supply following the power
// supply's sag through an 8 Hz low-pass (the filter chain between B+ and the preamp). With two
// substeps the stage runs at twice the rate between half-band filters.
class LegacyPowerStage : public PowerStageBackend
{
public:
    bool prepare (double sampleRate, const PowerStageSpec& spec) override;
    void reset() noexcept override;
    void setPresence (float position) noexcept override { stage.setPresence (position); }
    void setResonance (float position) noexcept override { stage.setResonance (position); }
    // The common path stays one jump into the stage.
    float processSample (float input) noexcept override
    {
        return twoSteps ? processTwoSteps (input) : stage.processSample (input);
    }
    float preampSupplyDrop() noexcept override { return supplyFilter.processLowPass (stage.getSagAmount()); }
    float driveFor (float peak) const noexcept override { return stage.driveFor (peak); }
    float getSagAmount() const noexcept override { return stage.getSagAmount(); }
    std::unique_ptr<PowerStageBackend> clone() const override { return std::make_unique<LegacyPowerStage> (*this); }

    // A silicon rectifier behind a rectifier switch sags this much of the tube rectifier.
    static constexpr double siliconSagShare = 0.3;
    static constexpr double preampSupplyHz = 8.0;

    const dsp::nonlinear::PushPullStage& getStage() const noexcept { return stage; }
    double getPreparedSagAmount() const noexcept { return preparedSagAmount; }
    int getSubsteps() const noexcept { return twoSteps ? 2 : 1; }

private:
    float processTwoSteps (float input) noexcept;

    dsp::nonlinear::PushPullStage stage;
    dsp::filters::OnePole supplyFilter;
    dsp::filters::TwoStepResampler resampler;
    bool twoSteps = false;
    double preparedSagAmount = 0.0;
};

} // namespace talvik::ampsim
