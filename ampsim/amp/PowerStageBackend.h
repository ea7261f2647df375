#pragma once

#include "ampsim/amp/PowerStageSpec.h"
#include "ampsim/amp/PowerStageTelemetry.h"

#include <memory>

namespace talvik::ampsim
{

// The power amplifier of an amp engine, exchangeable: output tubes, inverter, supply sag,
// presence and resonance, output transformer.
// Created by a registry factory and prepared once on the message thread, then cloned into
// engines; a clone runs on the audio thread only, where nothing of it allocates or locks.
class PowerStageBackend
{
public:
    virtual ~PowerStageBackend() = default;

    // For the oversampled rate; false when this back end cannot play the design.
    virtual bool prepare (double sampleRate, const PowerStageSpec& spec) = 0;
    virtual void reset() noexcept = 0;
    virtual void setPresence (float position) noexcept = 0;
    virtual void setResonance (float position) noexcept = 0;
    // One oversampled sample at the phase-inverter input in, one out.
    virtual float processSample (float input) noexcept = 0;
    // Relative drop of the preamp supply, 0..1; called once per oversampled sample.
    virtual float preampSupplyDrop() noexcept = 0;
    // How hard a block peak at the input drives the output tubes relative to clipping.
    virtual float driveFor (float peak) const noexcept = 0;
    virtual float getSagAmount() const noexcept = 0;
    virtual bool modelsSpeakerLoad() const noexcept { return false; }
    virtual void readTelemetry (PowerStageTelemetry& out) const noexcept { juce::ignoreUnused (out); }
    // Message thread: a copy with the prepared tables and the present signal state.
    virtual std::unique_ptr<PowerStageBackend> clone() const = 0;
};

} // namespace talvik::ampsim
