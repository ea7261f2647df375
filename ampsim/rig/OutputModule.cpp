/*
 * Applies the output gain, runs the stereo limiter and publishes the peak and gain reduction for
 * the meters. prepare() must give the limiter its sample rate and look-ahead before process() runs
 * or the latency is asked for. The readings pass from the audio thread to their readers through
 * relaxed atomics, each a separate number, so level and reduction may come from different blocks.
 */
#include "ampsim/rig/OutputModule.h"

#include "ampsim/module/ModuleParameters.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace talvik::ampsim
{

OutputModule::OutputModule()
{
    info.id = "output";
    info.kind = {};
    info.index = 0;
    info.name = TRANS ("Output");
    info.description = TRANS ("Output level and limiter");
    info.type = ModuleType::output;
    info.postCapable = false;
}

void OutputModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    layout.add (floatParameter (info.id, "gain", TRANS ("Output"), { -36.0f, 12.0f, 0.1f }, -3.0f, "dB"));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "output.limiter", 1 },
                                                            TRANS ("Limiter"), true));
}

void OutputModule::attach (juce::AudioProcessorValueTreeState& state)
{
    gainValue = state.getRawParameterValue ("output.gain");
    limiterValue = state.getRawParameterValue ("output.limiter");
}

void OutputModule::prepare (double sampleRate, int)
{
    limiter.prepare (sampleRate, lookAheadMs);
    // process() sets the ceiling again for each block from the switch, so this value holds only
    // until the first one.
    limiter.setCeilingDb (ceilingDb);
    limiter.setReleaseMs (releaseMs);
    limiter.reset();
    levelDb.store (-100.0f, std::memory_order_relaxed);
    gainReductionDb.store (0.0f, std::memory_order_relaxed);
}

// Clears the limiter and both readings but keeps the look-ahead, release and ceiling from
// prepare().
void OutputModule::reset()
{
    limiter.reset();
    levelDb.store (-100.0f, std::memory_order_relaxed);
    gainReductionDb.store (0.0f, std::memory_order_relaxed);
}

int OutputModule::getLatencySamples() const { return static_cast<int> (limiter.getLatencySamples()); }

void OutputModule::process (juce::dsp::AudioBlock<float> block)
{
    const auto numChannels = block.getNumChannels();
    const auto numSamples = block.getNumSamples();
    if (numChannels == 0)
        return;

    // Before attach() the pointer is null and the gain is 1. The default of -3 dB gives a factor
    // of about 0.71.
    const float gain = gainValue != nullptr
        ? juce::Decibels::decibelsToGain (gainValue->load (std::memory_order_relaxed), -100.0f)
        : 1.0f;
    // The gain must come before the limiter: applied after it, a setting of +12 dB would lift the
    // limited peaks to about four times the ceiling.
    block.multiplyBy (gain);

    // A bool parameter is read as a float, hence the threshold of 0.5. Unattached, the limiter
    // counts as on.
    const bool limiting = limiterValue == nullptr || limiterValue->load (std::memory_order_relaxed) > 0.5f;
    limiter.setCeilingDb (limiting ? ceilingDb : ceilingOffDb);

    // The plan always hands over the stereo pair; a lone channel is limited as both sides.
    float* left = block.getChannelPointer (0);
    float* right = numChannels > 1 ? block.getChannelPointer (1) : left;
    limiter.process (std::span<float> (left, numSamples), std::span<float> (right, numSamples));
    gainReductionDb.store (limiter.getCurrentGainReductionDb(), std::memory_order_relaxed);

    float peak = 0.0f;
    // Takes the larger of both sides, so the meter shows one reading for the pair: peaks of 0.5
    // left and 0.25 right read about -6 dB.
    for (size_t i = 0; i < numSamples; ++i)
        peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
    levelDb.store (juce::Decibels::gainToDecibels (peak, -100.0f), std::memory_order_relaxed);
}

plugins::ui::PanelDescription OutputModule::describe()
{
    plugins::ui::Section section;
    section.title = TRANS ("Output");

    plugins::ui::Control gain;
    gain.parameterId = "output.gain";
    section.controls.push_back (gain);

    plugins::ui::Control limiterSwitch;
    limiterSwitch.parameterId = "output.limiter";
    section.controls.push_back (limiterSwitch);

    plugins::ui::Control reduction;
    reduction.kind = plugins::ui::Control::reductionMeter;
    reduction.label = "GR";
    // This callback and the level one below hold a pointer to the module, so the panel must not
    // call them once the module is gone.
    reduction.value = [this] { return getGainReductionDb(); };
    section.controls.push_back (reduction);

    plugins::ui::Control level;
    level.kind = plugins::ui::Control::levelMeter;
    level.label = TRANS ("Level");
    level.value = [this] { return getLevelDb(); };
    section.controls.push_back (level);

    return { info.name, { section } };
}

} // namespace talvik::ampsim
