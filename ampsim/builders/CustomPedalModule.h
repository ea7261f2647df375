#pragma once

#include "ampsim/builders/PedalEngine.h"
#include "ampsim/module/Module.h"
#include "core/VersionSwap.h"
#include "dsp/nonlinear/Oversampler.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace talvik::ampsim
{

// The rig device that plays the pedal built in the effect builder: six generic knobs, a pedal
// engine at twice the host rate, engines handed to the audio thread by a version swap.
//
// Threads: process, processBypassed and reset on the audio thread (no allocation, lock or free);
// everything else, engine building and freeing included, on the message thread.
class CustomPedalModule : public Module
{
public:
    static constexpr int numKnobs = PedalEngine::numKnobs;

    CustomPedalModule();
    ~CustomPedalModule() override;

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    void processBypassed (juce::dsp::AudioBlock<float> block) override;
    int getLatencySamples() const override;
    plugins::ui::PanelDescription describe() override;
    void updateOnMessageThread() override;

    // The knob parameters move to the model's default positions when asked (a pedal applied
    // from the builder), and keep their values otherwise (a state restored).
    void setModel (PedalModel model, bool applyKnobDefaults);
    const PedalModel& getModel() const noexcept { return model; }
    static juce::String knobParameterId (int slot);

    std::function<void()> onOpenBuilder;

    // Heard peaks above this, or a sample that is not finite, mean a runaway chain.
    static constexpr float runawayLimit = 60.0f;

private:
    struct Engine
    {
        PedalEngine engine;
        std::uint64_t version = 0;
    };

    std::unique_ptr<Engine> buildEngine() const;

    ModuleInfo info;
    juce::AudioProcessorValueTreeState* parameters = nullptr;
    std::array<std::atomic<float>*, numKnobs> knobValues {};
    PedalModel model;
    double sampleRate = 48000.0;
    int maxBlock = 512;
    dsp::nonlinear::Oversampler oversampler;
    core::VersionSwap<Engine> engines;
};

} // namespace talvik::ampsim
