#pragma once

#include "ampsim/rig/routing/RoutingPlan.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace talvik::ampsim
{

// Runs a published routing plan on a stereo buffer: the scratch pairs the steps read and write,
// the alignment delay lines, the resets of modules that enter a new plan and the fade-in that
// hides the switch.
//
// Threads: run is the audio thread's and never locks or allocates; prepare and reset run on the
// message thread while audio is stopped.
class PlanRunner
{
public:
    void prepare (double sampleRate, int maximumBlockSize);
    // Also tells the runner that every module was reset after it was prepared, so the first plan
    // starts without resetting any on the audio thread.
    void reset() noexcept;

    // Whether prepare has sized the buffers; run does nothing before.
    bool isPrepared() const noexcept { return maximumBlockSize >= 1; }

    // Processes the first two channels of the buffer in chunks of at most the prepared block size.
    void run (const routing::RoutingPlan& plan, juce::AudioBuffer<float>& buffer) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

private:
    struct AlignmentLine
    {
        juce::AudioBuffer<float> samples;
        int writePosition = 0;
    };

    void startNewModules (const routing::RoutingPlan& plan) noexcept;
    void runSteps (const routing::RoutingPlan& plan, float* left, float* right, int numSamples) noexcept;
    void applyFade (float* left, float* right, int numSamples) noexcept;

    // The sizes and buffers are set by prepare only; the rest belongs to the audio thread.
    double sampleRate = 0.0;
    int maximumBlockSize = 0;
    juce::AudioBuffer<float> scratch;
    std::array<AlignmentLine, routing::RoutingPlan::maxDelayLines> lines;
    std::array<Module*, routing::RoutingPlan::maxModules> runningModules {};
    std::uint64_t startedVersion = 0;
    bool modulesReset = false;
    int fadeRemaining = 0;
    int fadeLength = 480;
};

} // namespace talvik::ampsim
