#pragma once

#include "ampsim/module/Module.h"

#include <atomic>

namespace talvik::ampsim
{

// Phaser: the framework's six first-order all-passes swept by a sine around a centre frequency.
// Stands among the stomps (one channel) or behind the cab (two).
//
// Threads: process and reset on the audio thread; the rest on the message thread.
class PhaserModule : public Module
{
public:
    explicit PhaserModule (int instance);
    ~PhaserModule() override;

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;

private:
    void applySettings (juce::dsp::Phaser<float>& phaser) const noexcept;

    ModuleInfo info;
    std::atomic<float>* rateValue = nullptr;
    std::atomic<float>* depthValue = nullptr;
    std::atomic<float>* centreValue = nullptr;
    std::atomic<float>* feedbackValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    // The facility asserts on a block of another channel count than it was prepared for, so each
    // count has one of its own.
    juce::dsp::Phaser<float> mono;
    juce::dsp::Phaser<float> stereo;
    // The facilities' scratch holds this many samples; longer blocks go through in pieces.
    size_t preparedBlockSize = 1;
};

} // namespace talvik::ampsim
