/*
 * Executes the steps of a routing plan in order on a stereo buffer. run compares the plan's
 * version with the one last started; a new version first goes through startNewModules, which
 * resets entering modules, clears the delay lines in use and arms a fade. The buffer is then cut
 * into chunks, and runSteps takes each chunk through the whole step list. Steps name channel pairs
 * by number: pair 0 is the caller's buffer, the higher ones are scratch. prepare must come first
 * and reset after it, since prepare withdraws the note that the modules were reset.
 */
#include "ampsim/rig/PlanRunner.h"

#include "ampsim/module/Module.h"
#include "ampsim/module/ParameterIndex.h"
#include "ampsim/rig/MixModule.h"
#include "ampsim/rig/PanModule.h"

#include <algorithm>
#include <limits>

namespace talvik::ampsim
{
namespace
{
// Alignment lines are a power of two long so that positions wrap with a mask.
constexpr int lineMask = routing::RoutingPlan::delayLineLength - 1;
static_assert ((routing::RoutingPlan::delayLineLength & lineMask) == 0);

constexpr int scratchChannels = 2 * routing::RoutingPlan::scratchPairs;

} // namespace

void PlanRunner::prepare (double newSampleRate, int newMaximumBlockSize)
{
    sampleRate = newSampleRate;
    maximumBlockSize = std::max (1, newMaximumBlockSize);
    modulesReset = false;
    // Ten milliseconds, 480 samples at 48 kHz. The lower limit of 1 keeps the division in
    // applyFade defined.
    fadeLength = clampTruncate (sampleRate * 0.01, 1, std::numeric_limits<int>::max());

    // Unchanged sizes keep the buffer and whatever it holds, while the delay lines below are
    // silenced at each call.
    if (scratch.getNumSamples() != maximumBlockSize || scratch.getNumChannels() != scratchChannels)
    {
        scratch.setSize (scratchChannels, maximumBlockSize);
        scratch.clear();
    }
    for (auto& line : lines)
    {
        if (line.samples.getNumChannels() != 2 || line.samples.getNumSamples() != routing::RoutingPlan::delayLineLength)
            line.samples.setSize (2, routing::RoutingPlan::delayLineLength);
        line.samples.clear();
        line.writePosition = 0;
    }
}

void PlanRunner::reset() noexcept
{
    for (auto& line : lines)
    {
        line.samples.clear();
        line.writePosition = 0;
    }
    // A fade under way is dropped, but startedVersion stays, so a plan that has already started
    // goes on without a second start.
    fadeRemaining = 0;
    modulesReset = true;
}

void PlanRunner::run (const routing::RoutingPlan& plan, juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() < 2 || ! isPrepared())
        return;

    if (plan.version != startedVersion)
        startNewModules (plan);

    // Write pointers also tell the buffer it holds signal: the steps write through raw pointers.
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto total = buffer.getNumSamples();
    // Scratch holds only maximumBlockSize samples, so a longer buffer is split: 1200 samples with
    // a maximum of 512 run as 512, 512 and 176.
    for (int offset = 0; offset < total; offset += maximumBlockSize)
        runSteps (plan, left + offset, right + offset, std::min (maximumBlockSize, total - offset));
}

void PlanRunner::startNewModules (const routing::RoutingPlan& plan) noexcept
{
    // Version 0 stands for no plan started yet, so a plan needs a different version to be started
    // at all.
    const bool firstStart = startedVersion == 0;
    const auto count = std::clamp (plan.moduleCount, 0, routing::RoutingPlan::maxModules);
    for (int i = 0; i < count; ++i)
    {
        auto* module = plan.modules[static_cast<size_t> (i)];
        if (module == nullptr)
            continue;
        const auto type = module->getInfo().type;
        if (type == ModuleType::input || type == ModuleType::output)
            continue;
        // At the very first start only the effects are cleared: amps, cabinets and routing devices
        // come fresh from prepare. After a reset on the message thread (the processor's prepare
        // makes one) nothing is: a circuit pedal's reset searches its operating point, a delay
        // clears seconds of memory, and the first block would pay for both.
        const bool entering = firstStart
            ? isEffectType (type) && ! modulesReset
            : std::find (runningModules.begin(), runningModules.end(), module) == runningModules.end();
        if (entering)
            module->reset();
    }

    // Emptied first, so that modules of a longer previous plan do not linger beyond count and pass
    // for running ones at the next start, which would spare them their reset.
    runningModules.fill (nullptr);
    std::copy_n (plan.modules.begin(), count, runningModules.begin());

    // Only the lines this plan delays through: all six are 384 KiB to clear, on every plan start.
    // A line it leaves alone is cleared by the plan that takes it up again.
    std::array<bool, routing::RoutingPlan::maxDelayLines> used {};
    const auto steps = std::clamp (plan.stepCount, 0, routing::RoutingPlan::maxSteps);
    for (int i = 0; i < steps; ++i)
        if (const auto& step = plan.steps[static_cast<size_t> (i)];
            step.kind == routing::StepKind::Delay && step.delayLine < lines.size())
            used[step.delayLine] = true;
    for (size_t l = 0; l < lines.size(); ++l)
        if (used[l])
        {
            lines[l].samples.clear();
            lines[l].writePosition = 0;
        }

    // Steps that stay the same have no jump to hide, and the first plan has no predecessor, so
    // neither fades.
    fadeRemaining = plan.changed && ! firstStart ? fadeLength : 0;
    startedVersion = plan.version;
}

void PlanRunner::runSteps (const routing::RoutingPlan& plan, float* left, float* right, int numSamples) noexcept
{
    using routing::StepKind;

    auto* const* scratchPointers = scratch.getArrayOfWritePointers();
    // Pair 1 maps to scratch channels 0 and 1, pair 2 to 2 and 3. A number out of range gives null
    // for both sides alike, so the steps below need to test only the left pointer.
    const auto pairChannel = [&] (int pair, int side) -> float*
    {
        if (pair == 0)
            return side == 0 ? left : right;
        if (pair < 1 || pair > routing::RoutingPlan::scratchPairs || scratch.getNumChannels() < scratchChannels)
            return nullptr;
        return scratchPointers[2 * pair - 2 + side];
    };

    const auto count = std::clamp (plan.stepCount, 0, routing::RoutingPlan::maxSteps);
    for (int i = 0; i < count; ++i)
    {
        const auto& step = plan.steps[static_cast<size_t> (i)];
        auto* l = pairChannel (step.buffer, 0);
        auto* r = pairChannel (step.buffer, 1);
        const int channels = std::clamp<int> (step.channels, 0, 2);

        switch (step.kind)
        {
            case StepKind::FoldInput:
            case StepKind::FoldToMono:
                // The mean goes to the left channel only; the right keeps its old signal until
                // another step, such as CopyLeftToRight, overwrites it.
                if (l != nullptr)
                    for (int s = 0; s < numSamples; ++s)
                        l[s] = (l[s] + r[s]) * 0.5f;
                break;

            case StepKind::Process:
            {
                if (l == nullptr || step.module == nullptr)
                    break;
                float* pointers[] = { l, r };
                // The block refers to the pair's own memory, so the module works in place. A step
                // with 0 channels still passes one, and the clamp above keeps the count within the
                // two pointers.
                juce::dsp::AudioBlock<float> block (pointers, static_cast<size_t> (std::max (channels, 1)),
                                                    static_cast<size_t> (numSamples));
                // A module that keeps the default bypass leaves the block as it is.
                if (step.bypass != nullptr && step.bypass->load (std::memory_order_relaxed) > 0.5f)
                    step.module->processBypassed (block);
                else
                    step.module->process (block);
                break;
            }

            case StepKind::CopyLeftToRight:
                if (l != nullptr)
                    std::copy_n (l, numSamples, r);
                break;

            case StepKind::Copy:
                for (int c = 0; c < channels; ++c)
                {
                    const auto* from = pairChannel (step.buffer, c);
                    auto* to = pairChannel (step.secondBuffer, c);
                    // A pair copied onto itself is left alone, as is a channel whose pair does not
                    // exist.
                    if (from != nullptr && to != nullptr && from != to)
                        std::copy_n (from, numSamples, to);
                }
                break;

            case StepKind::Mix:
            {
                auto* outLeft = pairChannel (step.outputBuffer, 0);
                if (outLeft == nullptr || step.module == nullptr)
                    break;
                const auto source = [&] (int pair, int sourceChannels) -> MixModule::Source
                {
                    // A missing input is passed as two null pointers, a mono one with only the
                    // right pointer null, which lets mix tell the cases apart.
                    if (pair == routing::noPair)
                        return { nullptr, nullptr };
                    return { pairChannel (pair, 0), sourceChannels == 2 ? pairChannel (pair, 1) : nullptr };
                };
                // The cast is unchecked here. RigChain::rebuildPlan discards a plan whose Mix or
                // Pan step names another kind of module, and any other route to run has to keep
                // that rule.
                static_cast<MixModule*> (step.module)
                    ->mix (source (step.buffer, step.channels), source (step.secondBuffer, step.secondChannels),
                           outLeft, pairChannel (step.outputBuffer, 1), numSamples);
                break;
            }

            case StepKind::Pan:
                if (l != nullptr && step.module != nullptr)
                    static_cast<PanModule*> (step.module)->pan (l, r, step.channels == 2, numSamples);
                break;

            case StepKind::Delay:
            {
                if (step.delayLine >= lines.size())
                    break;
                auto& line = lines[step.delayLine];
                const int delay = step.delaySamples;
                const int start = line.writePosition;
                if (l != nullptr && line.samples.getNumChannels() >= 2)
                    for (int c = 0; c < channels; ++c)
                    {
                        auto* signal = c == 0 ? l : r;
                        auto* memory = line.samples.getWritePointer (c);
                        // Each channel starts from the same position, so left and right stay
                        // aligned; the shared writePosition moves once, after both.
                        int w = start;
                        for (int s = 0; s < numSamples; ++s)
                        {
                            // Read before write, since the slot at w still holds the sample from
                            // one full line ago. The delay must therefore lie between 1 and the
                            // line length; 0 would act as the full length. The mask also wraps
                            // negative positions: w = 2 with a delay of 5 gives -3, which lands on
                            // the length minus 3.
                            const float delayed = memory[(w - delay) & lineMask];
                            memory[w] = signal[s];
                            signal[s] = delayed;
                            w = (w + 1) & lineMask;
                        }
                    }
                line.writePosition = (start + numSamples) & lineMask;
                break;
            }
        }
    }

    // The fade comes after the last step, so it shapes the finished output and not a signal that
    // later steps would still read.
    applyFade (left, right, numSamples);
}

void PlanRunner::applyFade (float* left, float* right, int numSamples) noexcept
{
    if (fadeRemaining <= 0)
        return;
    const float perSample = 1.0f / static_cast<float> (fadeLength);
    for (int s = 0; s < numSamples && fadeRemaining > 0; ++s, --fadeRemaining)
    {
        // With a length of 480 the gain starts at 0, reaches 0.5 when 240 samples remain and ends
        // at 479/480, after which the signal passes untouched. fadeRemaining lives on between
        // calls, so a fade can span several chunks and blocks.
        const float gain = 1.0f - static_cast<float> (fadeRemaining) * perSample;
        left[s] *= gain;
        right[s] *= gain;
    }
}

} // namespace talvik::ampsim
