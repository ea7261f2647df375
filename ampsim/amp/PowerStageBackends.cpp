/*
 * Keeps one function-local list of back ends, seeded with the two built-in ones and shared by
 * lookup and registration. The pointer from find aims into that vector, so an add that makes it
 * grow leaves earlier pointers dangling.
 */
#include "ampsim/amp/PowerStageBackends.h"

#include "ampsim/amp/CoupledPowerBackend.h"
#include "ampsim/amp/LegacyPowerStage.h"

namespace talvik::ampsim
{

std::vector<PowerStageBackendInfo>& PowerStageBackends::registry()
{
    static std::vector<PowerStageBackendInfo> list {
        { "legacy", 1, "Classic",
          [] { return std::unique_ptr<PowerStageBackend> (std::make_unique<LegacyPowerStage>()); } },
        { "coupled", 1, "Coupled (experimental)",
          [] { return std::unique_ptr<PowerStageBackend> (std::make_unique<CoupledPowerBackend>()); } },
    };
    return list;
}

const std::vector<PowerStageBackendInfo>& PowerStageBackends::all() { return registry(); }

const PowerStageBackendInfo* PowerStageBackends::find (const juce::String& id)
{
    for (const auto& entry : registry())
        if (entry.id == id)
            return &entry;
    return nullptr;
}

void PowerStageBackends::add (PowerStageBackendInfo info)
{
    // The first entry with an id wins; appending at the end keeps existing choice indices valid.
    if (find (info.id) == nullptr)
        registry().push_back (std::move (info));
}

} // namespace talvik::ampsim
