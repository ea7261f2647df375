#pragma once

#include "ampsim/module/Module.h"
#include "dsp/filters/OnePole.h"
#include "dsp/reverb/CombReverb.h"

#include <array>
#include <atomic>

namespace talvik::ampsim
{

// Reverb in two voicings on a comb and all-pass reverb: "Room" maps the knobs onto its whole range;
// "Spring" keeps it small and dark and takes the lows off the mixed output with a 300 Hz high-pass.
//
// Threads: process and reset on the audio thread; prepare, which sizes the reverb's lines, and the
// rest on the message thread.
class ReverbModule : public Module
{
public:
    explicit ReverbModule (int instance);
    ~ReverbModule() override;

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;

private:
    // What the knobs hand the reverb for a block of one or two channels.
    dsp::reverb::CombReverb::Settings settingsFor (size_t channels) const noexcept;
    bool springVoicing() const noexcept;

    ModuleInfo info;
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* sizeValue = nullptr;
    std::atomic<float>* dampingValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    dsp::reverb::CombReverb reverb;
    bool prepared = false;
    size_t playedChannels = 1; // of the last block, for the ramps reset settles
    std::array<dsp::filters::OnePole, 2> highPasses;
};

} // namespace talvik::ampsim
