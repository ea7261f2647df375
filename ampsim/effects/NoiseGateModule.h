#pragma once

#include "ampsim/module/Module.h"
#include "dsp/dynamics/NoiseGate.h"

#include <atomic>

namespace talvik::ampsim
{

// The rig's noise gate: silences hum and hiss in playing pauses. The player sets threshold and
// release; hysteresis, opening time and hold are fixed. A stomp: it gates the first channel.
//
// Threads: process on the audio thread; the meter value may be read from any thread.
class NoiseGateModule : public Module
{
public:
    explicit NoiseGateModule (int index);

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;

    // The gate's gain after the last block in dB: 0 open, down to -100 closed.
    float getGainDb() const noexcept { return gainDb.load (std::memory_order_relaxed); }

    static constexpr float hysteresisDb = 6.0f;
    static constexpr double attackMs = 0.5;
    static constexpr double holdMs = 40.0;

private:
    ModuleInfo info;
    std::atomic<float>* thresholdValue = nullptr;
    std::atomic<float>* releaseValue = nullptr;
    dsp::dynamics::NoiseGate gate;
    std::atomic<float> gainDb { 0.0f };
};

} // namespace talvik::ampsim
