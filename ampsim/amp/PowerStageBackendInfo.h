#pragma once

#include "ampsim/amp/PowerStageBackend.h"

#include <functional>
#include <memory>

namespace talvik::ampsim
{

// One entry of the power-stage back-end registry.
struct PowerStageBackendInfo
{
    juce::String id; // stored by the power engine choice; compared exactly
    int number = 1; // revision of the model behind the id
    juce::String displayName; // English; translated where shown
    std::function<std::unique_ptr<PowerStageBackend>()> factory; // a new, unprepared back end
};

} // namespace talvik::ampsim
