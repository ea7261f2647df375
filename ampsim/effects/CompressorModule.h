#pragma once

#include "ampsim/module/Module.h"
#include "dsp/dynamics/Compressor.h"

#include <atomic>
#include <vector>

namespace talvik::ampsim
{

// The rig's compressor pedal, a sustainer with four knobs: sustain sets both the threshold and
// an automatic make-up gain, attack the follower's rise, level a trim, blend the parallel mix
// with the untouched input. Ratio, knee and release are fixed. A stomp: it works on the first
// channel.
//
// Threads: process on the audio thread; the meter value may be read from any thread.
class CompressorModule : public Module
{
public:
    explicit CompressorModule (int index);

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    // Sizes the scratch buffers: allocates.
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    // A block longer than the prepared size is worked in pieces of that size.
    void process (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;

    // The reduction after the last block in dB, 0 or negative.
    float getGainReductionDb() const noexcept { return gainReductionDb.load (std::memory_order_relaxed); }

    static constexpr float ratio = 4.0f;
    static constexpr float kneeDb = 6.0f;
    static constexpr double releaseMs = 150.0;

private:
    void processPiece (float* x, std::size_t n, float blend) noexcept;

    ModuleInfo info;
    std::atomic<float>* sustainValue = nullptr;
    std::atomic<float>* attackValue = nullptr;
    std::atomic<float>* levelValue = nullptr;
    std::atomic<float>* blendValue = nullptr;
    dsp::dynamics::Compressor compressor;
    std::vector<float> dry;
    std::vector<float> key;
    std::atomic<float> gainReductionDb { 0.0f };
};

} // namespace talvik::ampsim
