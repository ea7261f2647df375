#pragma once

#include "ampsim/amp/PowerStageBackendInfo.h"

#include <vector>

namespace talvik::ampsim
{

// The process-wide list of power-stage back ends; its order is the order of the power engine
// choice, so a choice index is an index into it. Built on first use; only read afterwards.
class PowerStageBackends
{
public:
    static const std::vector<PowerStageBackendInfo>& all();
    // The entry with exactly this id, or null.
    static const PowerStageBackendInfo* find (const juce::String& id);
    // Appends unless the id is taken. Message thread, before any amp reads the list.
    static void add (PowerStageBackendInfo info);

private:
    static std::vector<PowerStageBackendInfo>& registry();
};

} // namespace talvik::ampsim
