#pragma once

#include "ampsim/module/Module.h"

#include <atomic>

namespace talvik::ampsim
{

// Chorus or flanger: the framework's modulated delay, a centre delay per mode and feedback only
// for the flanger. Stands among the stomps (one channel) or behind the cab (two).
//
// Threads: process and reset on the audio thread; the rest on the message thread.
class ModulationModule : public Module
{
public:
    explicit ModulationModule (int instance);
    ~ModulationModule() override;

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;

private:
    void applySettings (juce::dsp::Chorus<float>& chorus) const noexcept;

    ModuleInfo info;
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* rateValue = nullptr;
    std::atomic<float>* depthValue = nullptr;
    std::atomic<float>* feedbackValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    // The facility asserts on a block of another channel count than it was prepared for, so each
    // count has one of its own.
    juce::dsp::Chorus<float> mono;
    juce::dsp::Chorus<float> stereo;
    // The facilities' scratch holds this many samples; longer blocks go through in pieces.
    size_t preparedBlockSize = 1;
};

} // namespace talvik::ampsim
