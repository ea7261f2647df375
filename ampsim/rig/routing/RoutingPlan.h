#pragma once

#include "ampsim/rig/routing/PlanStep.h"

#include <array>

namespace talvik::ampsim::routing
{

// The compiled routing program the audio thread runs. Fixed size and without owned memory, so
// that it can be published by one pointer, run without allocating and freed on the message
// thread later. Never changed after compile, except `changed` and `version` on publishing.
struct RoutingPlan
{
    static constexpr int maxSteps = 128;
    static constexpr int maxModules = 48;
    // Alignment delay lines hold this many samples per channel; a gap must stay below it.
    static constexpr int delayLineLength = 8192;
    static constexpr int maxDelayLines = 6;
    static constexpr int scratchPairs = 8;

    std::array<PlanStep, maxSteps> steps {};
    std::int32_t stepCount = 0;
    std::array<Module*, maxModules> modules {}; // every module used, once, in order of first use
    std::int32_t moduleCount = 0;
    std::int32_t latency = 0; // samples from the host input to the host output
    bool changed = false;
    std::uint64_t version = 0;

    bool hasSameSteps (const RoutingPlan& other) const
    {
        if (stepCount != other.stepCount)
            return false;
        for (int i = 0; i < stepCount; ++i)
            if (! steps[static_cast<size_t> (i)].sameAs (other.steps[static_cast<size_t> (i)]))
                return false;
        return true;
    }
};

} // namespace talvik::ampsim::routing
