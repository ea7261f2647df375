#pragma once

#include "ampsim/module/Module.h"
#include "ampsim/rig/PanGains.h"

#include <atomic>

namespace talvik::ampsim
{

// The mixer of the free routing: brings inputs A and B together into one stereo path, with a
// level, a pan position and a mute switch per input. It does nothing in process(); the plan's
// mix step calls mix() with the step's pairs.
class MixModule : public Module
{
public:
    // One input's channels: left is the first or only channel (null: the input has no signal),
    // right is null for a mono signal.
    struct Source
    {
        const float* left = nullptr;
        const float* right = nullptr;
    };

    explicit MixModule (int index);

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;

    // Audio thread. Writes the sum of both inputs, each with its gains gliding linearly across the
    // block from those of the previous block, to both output channels. The output pair may be the
    // pair of input A or B.
    void mix (Source a, Source b, float* outLeft, float* outRight, int numSamples) noexcept;

    // Samples per pass over the stack scratch channels.
    static constexpr int chunkSize = 256;

private:
    struct Input
    {
        std::atomic<float>* level = nullptr;
        std::atomic<float>* pan = nullptr;
        std::atomic<float>* mute = nullptr;
        PanGains gains;
        bool hasGains = false;
    };

    // Sets the input's glide for this block from its parameters and the source's channel count.
    static void updateGains (Input& input, bool stereo, PanGains& start, PanGains& target) noexcept;

    ModuleInfo info;
    Input inputs[2];
};

} // namespace talvik::ampsim
