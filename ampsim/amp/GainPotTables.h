#pragma once

#include "core/VersionSwap.h"
#include "dsp/nonlinear/GridClampTable.h"
#include "dsp/nonlinear/UnbypassedStartTable.h"

#include <array>
#include <cstdint>
#include <memory>

namespace talvik::ampsim
{

struct AmpEngine;

// The grid-node tables of the stages behind the gain pots, for the pots where they rest. A stage behind
// a pot has a grid node whose resistance moves with the wiper, so the table built with the stage cannot
// answer it; once the dial holds still for an update, the message thread builds the table for the node's
// resistance there (GridClampTable, shared with every stage built for the same one; where the cathode
// follows the grid, the UnbypassedStartTable its solve starts from) and publishes it. The stage reads it
// only while its resistance is the one it was built for: while the pot moves, and until the new tables
// arrive, the node is solved by Newton from the last step's tangent.
//
// Threads: update and publishNow on the message thread, which builds and frees; acquire and acknowledge on
// the audio thread, which does neither.
class GainPotTables
{
public:
    struct Published
    {
        std::uint64_t version = 0;
        // Per gain pot, the first and the second: the node's answer, or where the stage behind it solves its
        // node with its cathode, the start of that solve; null where there is no such pot.
        std::array<std::shared_ptr<const dsp::nonlinear::GridClampTable>, 2> byPot;
        std::array<std::shared_ptr<const dsp::nonlinear::UnbypassedStartTable>, 2> startByPot;
    };

    // Message thread: the gain dial's raw value as the audio thread reads it. When it is the one the last
    // update saw (the pot rests) and the published tables are not this engine's for it, builds and
    // publishes them.
    void update (const AmpEngine& engine, float gainDial);
    // Message thread: the same at once, pot at rest or not (a new engine or a fresh prepare).
    void publishNow (const AmpEngine& engine, float gainDial);

    // Audio thread: the tables to hand this block's stages, or null.
    const Published* acquire() const noexcept { return swap.acquire(); }
    // Audio thread: the block that used them is done.
    void acknowledge (const Published* tables) noexcept
    {
        if (tables != nullptr)
            swap.acknowledge (tables->version);
    }

private:
    core::VersionSwap<Published> swap;
    float lastDial = -1.0f;
    bool lastSeen = false;
};

} // namespace talvik::ampsim
