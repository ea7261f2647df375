#pragma once

#include "ampsim/module/Module.h"
#include "ampsim/rig/Tuner.h"
#include "dsp/filters/OnePole.h"

#include <atomic>

namespace talvik::ampsim
{

// The rig's input device and the first node of every routing: input gain, DC blocking, the
// input level for the meters, the tuner feed and a mute for tuning. Runs on the folded mono
// signal; only the first channel is filtered, measured and passed to the tuner.
class InputModule : public Module
{
public:
    InputModule();

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;

    // The tuner view polls it on the message thread.
    Tuner& getTuner() noexcept { return tuner; }
    // Any thread: the peak of the last block in dB, -100 at the floor.
    float getLevelDb() const noexcept { return levelDb.load (std::memory_order_relaxed); }

    // Corner of the DC-blocking high-pass: well below the low E (82 Hz) and its drop tunings.
    static constexpr double dcBlockHz = 25.0;

private:
    ModuleInfo info;
    std::atomic<float>* gainValue = nullptr;
    std::atomic<float>* muteValue = nullptr;
    dsp::filters::OnePole dcBlocker; // high-pass; its coefficient stays 0 until prepare
    Tuner tuner;
    std::atomic<float> levelDb { -100.0f };
};

} // namespace talvik::ampsim
