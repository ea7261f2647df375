/*
 * Sums two mono or stereo sources into one stereo pair, with level, pan and mute per input. For
 * each block mix() first lets updateGains() turn the parameters into start and target gains, then
 * works through the samples in chunks, where accumulate() adds each source to a scratch pair. The
 * gains reached are kept per input as the start of the next block, so parameter changes glide
 * instead of jumping. reset() forgets them, and the following block then starts at its target.
 */
#include "ampsim/rig/MixModule.h"

#include "ampsim/module/ModuleParameters.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{

namespace
{
// Adds the source over one chunk to the scratch pair while its gains glide from `from` to `to`.
void accumulate (MixModule::Source source, int offset, int length, const PanGains& from, const PanGains& to,
                 float* left, float* right) noexcept
{
    const float* l = source.left + offset;
    // A mono source feeds both outputs from its one channel, so only the two gains that start from
    // the left are used.
    if (source.right == nullptr)
    {
        PanGains::glide (from, to, length,
                         [&] (int i, const PanGains& g)
                         {
                             left[i] += g.leftToLeft * l[i];
                             right[i] += g.leftToRight * l[i];
                         });
        return;
    }

    const float* r = source.right + offset;
    PanGains::glide (from, to, length,
                     [&] (int i, const PanGains& g)
                     {
                         // Each output can take from both input channels, so panning a stereo
                         // source can move one side across instead of only turning it down.
                         left[i] += g.leftToLeft * l[i] + g.rightToLeft * r[i];
                         right[i] += g.leftToRight * l[i] + g.rightToRight * r[i];
                     });
}
} // namespace

MixModule::MixModule (int index)
{
    info.id = makeModuleId ("mix", index);
    info.kind = "mix";
    info.index = index;
    info.name = makeModuleName (TRANS ("Mixer"), index);
    info.description = TRANS ("Brings two paths together: level, pan and mute per input");
    info.type = ModuleType::routing;
    info.postCapable = false;
}

void MixModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    for (const char* letter : { "A", "B" })
    {
        // The lower-case letter goes into the parameter id and the capital into the displayed
        // name: input A's level has an id ending in ".aLevel". attach() and describe() build the
        // same ids by hand, so all three must change together.
        const auto prefix = juce::String (letter).toLowerCase();
        const auto displayPrefix = info.name + " " + letter + " ";
        layout.add (floatParameter (info.id, prefix + "Level", displayPrefix + TRANS ("Level"), { -60.0f, 12.0f, 0.1f },
                                    0.0f, "dB"));
        layout.add (
            floatParameter (info.id, prefix + "Pan", displayPrefix + TRANS ("Pan"), { -1.0f, 1.0f, 0.01f }, 0.0f, {}));
        layout.add (std::make_unique<juce::AudioParameterBool> (
            juce::ParameterID { info.id + "." + prefix + "Mute", 1 }, displayPrefix + TRANS ("Mute"), false));
    }
}

void MixModule::attach (juce::AudioProcessorValueTreeState& state)
{
    const char* prefixes[] = { "a", "b" };
    for (int i = 0; i < 2; ++i)
    {
        const auto base = info.id + "." + prefixes[i];
        inputs[i].level = state.getRawParameterValue (base + "Level");
        inputs[i].pan = state.getRawParameterValue (base + "Pan");
        inputs[i].mute = state.getRawParameterValue (base + "Mute");
    }
}

void MixModule::prepare (double, int) { reset(); }

// Only the flag is cleared; the old gains stay stored but are not read until updateGains() has
// replaced them.
void MixModule::reset()
{
    for (auto& input : inputs)
        input.hasGains = false;
}

void MixModule::process (juce::dsp::AudioBlock<float>) {}

plugins::ui::PanelDescription MixModule::describe()
{
    plugins::ui::PanelDescription description;
    description.title = info.name;

    const char* prefixes[] = { "a", "b" };
    const juce::String titles[] = { TRANS ("Input A"), TRANS ("Input B") };
    for (int i = 0; i < 2; ++i)
    {
        plugins::ui::Section section;
        section.title = titles[i];
        const auto base = info.id + "." + prefixes[i];

        plugins::ui::Control level;
        level.parameterId = base + "Level";
        level.help = TRANS ("Level of this path. Two equal signals in the centre add up to +3 dB");
        section.controls.push_back (level);

        plugins::ui::Control pan;
        pan.parameterId = base + "Pan";
        pan.help = TRANS ("Position in the stereo image: left, centre, right");
        section.controls.push_back (pan);

        plugins::ui::Control mute;
        mute.parameterId = base + "Mute";
        section.controls.push_back (mute);

        description.sections.push_back (section);
    }
    return description;
}

void MixModule::updateGains (Input& input, bool stereo, PanGains& start, PanGains& target) noexcept
{
    float gain = 1.0f;
    // Mute overrides the level by setting the target to 0, so it fades out across the block like
    // any other gain change.
    if (input.mute != nullptr && input.mute->load (std::memory_order_relaxed) > 0.5f)
        gain = 0.0f;
    else if (input.level != nullptr)
        gain = PanGains::levelGain (input.level->load (std::memory_order_relaxed));

    const float pan = input.pan != nullptr ? input.pan->load (std::memory_order_relaxed) : 0.0f;

    target = PanGains::make (gain, pan, stereo);
    // With no earlier gains the start equals the target, so the first block after a reset plays at
    // its set level without fading in.
    start = input.hasGains ? input.gains : target;
    input.gains = target;
    input.hasGains = true;
}

void MixModule::mix (Source a, Source b, float* outLeft, float* outRight, int numSamples) noexcept
{
    // Leaves before updateGains(), so an empty block does not use up a glide: the change is still
    // pending for the next block with samples.
    if (numSamples <= 0)
        return;

    const Source sources[2] = { a, b };
    PanGains start[2], target[2];
    // Runs for both inputs, even one without a signal, so its stored gains keep following the
    // parameters and are current when the signal returns.
    for (int i = 0; i < 2; ++i)
        updateGains (inputs[i], sources[i].right != nullptr, start[i], target[i]);

    const float n = static_cast<float> (numSamples);
    // A block of 600 samples runs as chunks of 256, 256 and 88. The second one glides from 256/600
    // to 512/600 of the way, about 0.43 to 0.85, so the chunks join into a single ramp over the
    // block.
    for (int offset = 0; offset < numSamples; offset += chunkSize)
    {
        const int length = std::min (chunkSize, numSamples - offset);
        const int end = offset + length;

        // Both inputs are read into the scratch pair before the chunk is written, so the output
        // may be one of the input pairs.
        float left[chunkSize] = {};
        float right[chunkSize] = {};

        for (int i = 0; i < 2; ++i)
        {
            // An input without a signal adds nothing; if both are missing, the zeroed scratch pair
            // writes silence.
            if (sources[i].left == nullptr)
                continue;
            const auto from = PanGains::between (start[i], target[i], static_cast<float> (offset) / n);
            // The last chunk ends on the target itself rather than on an interpolated value, so it
            // meets exactly the gains that updateGains() stored as the next start.
            const auto to = end == numSamples ? target[i]
                                              : PanGains::between (start[i], target[i], static_cast<float> (end) / n);
            accumulate (sources[i], offset, length, from, to, left, right);
        }

        std::copy (left, left + length, outLeft + offset);
        std::copy (right, right + length, outRight + offset);
    }
}

} // namespace talvik::ampsim
