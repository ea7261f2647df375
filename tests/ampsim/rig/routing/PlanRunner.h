/*
 * Executes the steps of a routing plan on plain float buffers, so tests can look at the signal a
 * plan produces. The buffers are stereo pairs; the steps name pairs by number and work on them in
 * place, each taking up what earlier steps left there. A caller writes and reads samples through
 * channel(), before and after run(). The buffers are cleared only on construction, so a second run
 * starts from what the first one left.
 */
#pragma once

#include "ampsim/module/Module.h"
#include "ampsim/rig/routing/RoutingPlan.h"

#include <array>
#include <vector>

namespace talvik::ampsim::test
{

// Runs a plan once over one block, step by step, the plain way: enough to see where the paths
// of a plan meet. Mixing is a plain sum and panning passes the signal (their laws are the
// modules' own); alignment lines start silent, so a delay is a shift within the block.
class PlanRunner
{
public:
    explicit PlanRunner (int blockSize) : length (blockSize)
    {
        for (auto& channel : channels)
            channel.assign (static_cast<size_t> (length), 0.0f);
    }

    float* channel (int pair, int side) { return channels[static_cast<size_t> (pair * 2 + side)].data(); }

    void run (const routing::RoutingPlan& plan)
    {
        using routing::StepKind;
        for (int i = 0; i < plan.stepCount; ++i)
        {
            const auto& step = plan.steps[static_cast<size_t> (i)];
            // A mixer with nothing on its first input has no pair here. Pair 0 stands in only to
            // keep the index valid; the Mix case reads step.buffer itself and does not use these
            // pointers.
            auto* left = channel (step.buffer == routing::noPair ? 0 : step.buffer, 0);
            auto* right = channel (step.buffer == routing::noPair ? 0 : step.buffer, 1);
            switch (step.kind)
            {
                case StepKind::FoldInput:
                case StepKind::FoldToMono:
                    // Only the left side gets the average, so 0.2 and 0.6 give 0.4 there, and the
                    // right side keeps its old samples until a later step overwrites them.
                    for (int s = 0; s < length; ++s)
                        left[s] = (left[s] + right[s]) * 0.5f;
                    break;
                case StepKind::Process:
                {
                    float* pointers[] = { left, right };
                    // The block refers to the buffers without copying. With one channel the module
                    // does not see the right side at all.
                    juce::dsp::AudioBlock<float> block (pointers, step.channels, static_cast<size_t> (length));
                    if (step.bypass != nullptr && step.bypass->load() > 0.5f)
                        step.module->processBypassed (block);
                    else
                        step.module->process (block);
                    break;
                }
                case StepKind::CopyLeftToRight: std::copy (left, left + length, right); break;
                case StepKind::Copy:
                    for (int side = 0; side < step.channels; ++side)
                        std::copy (channel (step.buffer, side), channel (step.buffer, side) + length,
                                   channel (step.secondBuffer, side));
                    break;
                case StepKind::Mix:
                {
                    // Summed apart from the buffers because the output pair may also be an input,
                    // as in "a=0x2 b=1x2 >0".
                    std::vector<float> sumLeft (static_cast<size_t> (length), 0.0f), sumRight = sumLeft;
                    const auto addInput = [&] (int pair, int inputChannels)
                    {
                        if (pair == routing::noPair)
                            return;
                        for (int s = 0; s < length; ++s)
                        {
                            sumLeft[static_cast<size_t> (s)] += channel (pair, 0)[s];
                            // A mono input adds its left side to both sums. Stereo (1, 2) and mono
                            // 3 give (4, 5).
                            sumRight[static_cast<size_t> (s)] += channel (pair, inputChannels == 2 ? 1 : 0)[s];
                        }
                    };
                    addInput (step.buffer, step.channels);
                    addInput (step.secondBuffer, step.secondChannels);
                    std::copy (sumLeft.begin(), sumLeft.end(), channel (step.outputBuffer, 0));
                    std::copy (sumRight.begin(), sumRight.end(), channel (step.outputBuffer, 1));
                    break;
                }
                case StepKind::Pan:
                    if (step.channels == 1)
                        std::copy (left, left + length, right);
                    break;
                case StepKind::Delay:
                    for (int side = 0; side < step.channels; ++side)
                    {
                        auto* samples = channel (step.buffer, side);
                        // Runs backwards so that each sample is read before it is overwritten. A
                        // delay of 2 turns 1, 2, 3, 4 into 0, 0, 1, 2; a delay as long as the
                        // block leaves silence.
                        for (int s = length; --s >= 0;)
                            samples[s] = s >= step.delaySamples ? samples[s - step.delaySamples] : 0.0f;
                    }
                    break;
            }
        }
    }

private:
    int length;
    // Nine pairs of two sides, so the pair number must lie between 0 and 8.
    std::array<std::vector<float>, 18> channels;
};

} // namespace talvik::ampsim::test
