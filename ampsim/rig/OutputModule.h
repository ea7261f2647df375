#pragma once

#include "ampsim/module/Module.h"
#include "dsp/dynamics/Limiter.h"

#include <atomic>

namespace talvik::ampsim
{

// The rig's output device and the last node of every routing: output level, a look-ahead limiter
// that keeps the peaks below full scale, and the level and gain-reduction readings for the meters.
// The plan runs it on the stereo pair; its latency is the limiter's look-ahead.
class OutputModule : public Module
{
public:
    OutputModule();

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    // The same with the limiter switched on or off: the limiter always runs, so the plan's
    // alignment does not change with the switch.
    int getLatencySamples() const override;
    plugins::ui::PanelDescription describe() override;

    // Any thread: the peak after the limiter of the last block in dB, -100 at the floor.
    float getLevelDb() const noexcept { return levelDb.load (std::memory_order_relaxed); }
    // Any thread: 0 while the limiter does not act, negative while it reduces, -100 at the floor.
    float getGainReductionDb() const noexcept { return gainReductionDb.load (std::memory_order_relaxed); }

    static constexpr double lookAheadMs = 2.0;
    static constexpr float ceilingDb = -0.3f;
    // With the switch off the ceiling moves out of reach of any real signal.
    static constexpr float ceilingOffDb = 60.0f;
    static constexpr double releaseMs = 80.0;

private:
    ModuleInfo info;
    std::atomic<float>* gainValue = nullptr;
    std::atomic<float>* limiterValue = nullptr;
    dsp::dynamics::Limiter limiter;
    std::atomic<float> levelDb { -100.0f };
    std::atomic<float> gainReductionDb { 0.0f };
};

} // namespace talvik::ampsim
