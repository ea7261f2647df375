#pragma once

#include "ampsim/module/Module.h"
#include "ampsim/rig/PanGains.h"

#include <atomic>

namespace talvik::ampsim
{

// The pan device of the free routing: places one path in the stereo image and sets its level.
// It does nothing in process(); the plan's pan step calls pan() on the step's pair.
class PanModule : public Module
{
public:
    explicit PanModule (int index);

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;

    // Audio thread. Rewrites both channels in place; afterwards the pair carries stereo. The
    // gains glide linearly across the block from those of the previous block.
    void pan (float* left, float* right, bool stereo, int numSamples) noexcept;

private:
    ModuleInfo info;
    std::atomic<float>* panValue = nullptr;
    std::atomic<float>* levelValue = nullptr;
    PanGains gains;
    bool hasGains = false;
};

} // namespace talvik::ampsim
