/*
 * Builds the grid tables for the stages behind the two gain pots and publishes them as one
 * immutable set. update waits for a resting dial, then publishNow works out each node's
 * resistance, reuses tables that still fit and swaps the set in only if something changed.
 */
#include "ampsim/amp/GainPotTables.h"

#include "ampsim/amp/AmpEngine.h"
#include "ampsim/amp/AmpEngineRenderer.h"

namespace talvik::ampsim
{

void GainPotTables::update (const AmpEngine& engine, float gainDial)
{
    // Dial values 0.4, 0.4, 0.5 publish on the second call only; the first call has nothing to
    // compare with.
    const bool rests = lastSeen && gainDial == lastDial;
    lastDial = gainDial;
    lastSeen = true;
    if (rests)
        publishNow (engine, gainDial);
}

void GainPotTables::publishNow (const AmpEngine& engine, float gainDial)
{
    swap.collect();
    const float position = AmpEngineRenderer::gainPosition (engine, gainDial);
    const auto stageCount = static_cast<int> (engine.channelStageCount);
    auto tables = std::make_unique<Published>();
    for (const int pot : { 0, 1 })
    {
        const int k = pot == 0 ? engine.gainAfterStage : engine.secondGainAfterStage;
        // A pot needs a stage after it; otherwise its slots stay null.
        if (k < 0 || k + 1 >= stageCount)
            continue;
        const auto& stage = engine.stages[static_cast<std::size_t> (k + 1)];
        const double nodeOhms = stage.nodeOhmsFor (AmpEngineRenderer::gainPotSourceOhms (engine, k, position));
        const auto* current = swap.published();
        const auto slot = static_cast<std::size_t> (pot);
        if (stage.readsClampTables())
        {
            const auto& held = current != nullptr ? current->byPot[slot] : nullptr;
            tables->byPot[slot] = held != nullptr && held->getNodeOhms() == nodeOhms
                ? held
                : dsp::nonlinear::GridClampTable::forNodeOhms (nodeOhms);
        }
        else
        {
            const auto& held = current != nullptr ? current->startByPot[slot] : nullptr;
            tables->startByPot[slot] = held != nullptr && held->getNodeOhms() == nodeOhms
                ? held
                : stage.buildStartTable (nodeOhms);
        }
    }

    // This compares pointers, not contents. Reusing the held tables above is what makes a resting
    // dial end here instead of publishing on each update.
    const auto* current = swap.published();
    if (current != nullptr && current->byPot == tables->byPot && current->startByPot == tables->startByPot)
        return;
    swap.publish (std::move (tables));
}

} // namespace talvik::ampsim
