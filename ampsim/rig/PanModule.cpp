/*
 * Turns a position and a level in dB into channel gains and rewrites a pair of buffers with them.
 * The constructor fixes the id under which addParameters declares both values, and attach later
 * looks them up under the same id. The gains of the last block are kept so that the next one
 * glides on from them; prepare and reset forget them, which makes the following block start at its
 * target.
 */
#include "ampsim/rig/PanModule.h"

#include "ampsim/module/ModuleParameters.h"

#include <cmath>

namespace talvik::ampsim
{

PanModule::PanModule (int index)
{
    info.id = makeModuleId ("pan", index);
    info.kind = "pan";
    info.index = index;
    info.name = makeModuleName (TRANS ("Pan"), index);
    info.description = TRANS ("Places a path in the stereo image");
    info.type = ModuleType::routing;
    info.postCapable = false;
}

void PanModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    layout.add (
        floatParameter (info.id, "pan", info.name + " " + TRANS ("Position"), { -1.0f, 1.0f, 0.01f }, 0.0f, {}));
    layout.add (
        floatParameter (info.id, "level", info.name + " " + TRANS ("Level"), { -60.0f, 12.0f, 0.1f }, 0.0f, "dB"));
}

void PanModule::attach (juce::AudioProcessorValueTreeState& state)
{
    panValue = state.getRawParameterValue (info.id + ".pan");
    levelValue = state.getRawParameterValue (info.id + ".level");
}

void PanModule::prepare (double, int) { hasGains = false; }

void PanModule::reset() { hasGains = false; }

void PanModule::process (juce::dsp::AudioBlock<float>) {}

plugins::ui::PanelDescription PanModule::describe()
{
    plugins::ui::Section section;
    section.title = TRANS ("Pan");

    plugins::ui::Control position;
    position.parameterId = info.id + ".pan";
    position.help = TRANS ("Position in the stereo image: left, centre, right");
    section.controls.push_back (position);

    plugins::ui::Control level;
    level.parameterId = info.id + ".level";
    section.controls.push_back (level);

    return { info.name, { section } };
}

void PanModule::pan (float* left, float* right, bool stereo, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Unity gain and the centre stand in until attach has supplied the values. At -6 dB the gain
    // is 10^(-0.3), about 0.5.
    const float gain = levelValue != nullptr ? PanGains::levelGain (levelValue->load (std::memory_order_relaxed))
                                             : 1.0f;
    const float position = panValue != nullptr ? panValue->load (std::memory_order_relaxed) : 0.0f;

    const auto target = PanGains::make (gain, position, stereo);
    // With 4 samples and a gain going from 1 to 0, the samples get 0.75, 0.5, 0.25 and 0.
    const auto start = hasGains ? gains : target;
    gains = target;
    hasGains = true;

    if (! stereo)
    {
        PanGains::glide (start, target, numSamples,
                         [&] (int i, const PanGains& g)
                         {
                             // Both outputs come from the left input, so it is read before the
                             // first write; what right held is overwritten unread.
                             const float x = left[i];
                             left[i] = g.leftToLeft * x;
                             right[i] = g.leftToRight * x;
                         });
        return;
    }

    PanGains::glide (start, target, numSamples,
                     [&] (int i, const PanGains& g)
                     {
                         // Both inputs are read first because each output needs the two of them.
                         const float l = left[i];
                         const float r = right[i];
                         left[i] = g.leftToLeft * l + g.rightToLeft * r;
                         right[i] = g.leftToRight * l + g.rightToRight * r;
                     });
}

} // namespace talvik::ampsim
