#pragma once

#include "ampsim/module/Module.h"
#include "dsp/dynamics/EnvelopeFollower.h"
#include "dsp/filters/StateVariableFilter.h"

#include <atomic>

namespace talvik::ampsim
{

// The rig's wah: a resonant band-pass swept from 400 Hz to 2200 Hz by the pedal knob or, as an
// auto-wah, by the playing's envelope. The band-pass output is doubled to make up for the
// level it takes away. A stomp: it filters the first channel.
//
// Threads: process on the audio thread.
class WahModule : public Module
{
public:
    explicit WahModule (int index);

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;

    // The centre frequency for a pedal position 0..1: an exponential sweep.
    static double centreHz (double position) noexcept;

    static constexpr double lowestHz = 400.0;
    static constexpr double sweepRatio = 5.5; // 2200 Hz / 400 Hz
    static constexpr double envelopeAttackMs = 5.0;
    static constexpr double envelopeReleaseMs = 120.0;

private:
    ModuleInfo info;
    std::atomic<float>* pedalValue = nullptr;
    std::atomic<float>* resonanceValue = nullptr;
    std::atomic<float>* autoValue = nullptr;
    std::atomic<float>* sensitivityValue = nullptr;
    dsp::filters::StateVariableFilter filter;
    dsp::dynamics::EnvelopeFollower envelope;
};

} // namespace talvik::ampsim
