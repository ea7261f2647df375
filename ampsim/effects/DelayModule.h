#pragma once

#include "ampsim/module/Module.h"
#include "dsp/filters/OnePole.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace talvik::ampsim
{

// Feedback echo of up to two seconds, digital or tape-style (a soft clipper in the loop), with a
// low-pass on the repeats and ping-pong cross-feedback on a two-channel path.
//
// Threads: process and reset on the audio thread; prepare, which sizes the lines, and the rest on
// the message thread.
class DelayModule : public Module
{
public:
    explicit DelayModule (int instance);
    ~DelayModule() override;

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;

private:
    struct Line
    {
        std::vector<float> samples;
        std::uint64_t writePosition = 0;
    };

    float targetDelaySamples() const noexcept;

    ModuleInfo info;
    std::atomic<float>* timeValue = nullptr;
    std::atomic<float>* feedbackValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* toneValue = nullptr;
    std::atomic<float>* pingPongValue = nullptr;
    double sampleRate = 48000.0;
    float smoothedDelay = 0.0f; // samples
    std::array<Line, 2> lines;
    std::array<dsp::filters::OnePole, 2> toneFilters;
    std::array<float, 2> lastOutputs {};
    float lastTone = -1.0f; // Hz; -1 until the first block applies the knob
};

} // namespace talvik::ampsim
