#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <limits>

namespace talvik::dsp::circuit
{

// One-root proofs of groups wider than maxOneRootPorts (a vibe's six transistors and four photocells: sixteen
// functions, 2^17 sets). The groups are built on the audio thread when a knob turns, and the walk cannot run whole
// there: it runs a slice a block, and until it ends the group keeps its departure check, as a group without a proof
// does. A matrix proven before (the same group and couplings: a reset, a knob that leaves the group's couplings as
// they were) is known at once.

bool NonlinearCircuit::findsWideRoot (int group, int rule)
{
    if (! wideRootProofs)
        return false;
    auto& proofs = *wideRootProofs;
    RootProofWalk::Minors minors;
    if (oneRootMinors (group, reductions[(size_t)rule], minors) != RootMinors::found)
        return false;
    std::uint32_t members = 0;
    for (int k = 0; k < groupSize[(size_t)group]; ++k)
        members |= 1u << groupPorts[(size_t)group][(size_t)k];
    for (int k = 0; k < proofs.knownCount[(size_t)rule]; ++k)
        if (const auto& known = proofs.known[(size_t)rule][(size_t)k]; known.ports == members && known.minors == minors)
            return known.proven;
    if (proofs.pendingCount < (int)proofs.pending.size())
        proofs.pending[(size_t)proofs.pendingCount++] = { rule, group };
    return false;
}

void NonlinearCircuit::advanceWideRoots (std::int64_t sets)
{
    if (! wideRootProofs)
        return;
    auto& proofs = *wideRootProofs;
    while (proofs.pendingCount > 0 && sets > 0)
    {
        const auto [rule, group] = proofs.pending[0];
        const auto r = (size_t)rule;
        if (! proofs.walking)
        {
            RootProofWalk::Minors minors;
            oneRootMinors (group, reductions[r], minors);
            proofs.walk.begin (minors);
            proofs.walking = true;
        }
        const auto progress = proofs.walk.advance (sets);
        if (progress == RootProofWalk::Progress::running)
            break;
        proofs.walking = false;

        std::uint32_t members = 0;
        for (int k = 0; k < groupSize[(size_t)group]; ++k)
            members |= 1u << groupPorts[(size_t)group][(size_t)k];
        int slot = 0;
        while (slot < proofs.knownCount[r] && proofs.known[r][(size_t)slot].ports != members)
            ++slot;
        if (slot == (int)proofs.known[r].size())
            slot = 0;
        proofs.knownCount[r] = std::max (proofs.knownCount[r], slot + 1);
        proofs.known[r][(size_t)slot] = { members, proofs.walk.minors(), progress == RootProofWalk::Progress::proven };

        groupOneRoot[r][(size_t)group] = progress == RootProofWalk::Progress::proven;
        listWatchedPorts (rule);
        std::copy (proofs.pending.begin() + 1, proofs.pending.begin() + proofs.pendingCount, proofs.pending.begin());
        --proofs.pendingCount;
    }
}

void NonlinearCircuit::settleRootProofs() { advanceWideRoots (RootProofWalk::unbounded); }

void NonlinearCircuit::listWatchedPorts (int rule)
{
    const auto r = (size_t)rule;
    watchedPortCount[r] = 0;
    watchedMayRetry[r] = false;
    forgetPathChecks();
    for (int g = 0; g < groupCount; ++g)
        if (! groupOneRoot[r][(size_t)g] || (groupSize[(size_t)g] > 1 && groupBendsWithoutKnee[(size_t)g]))
        {
            watchedMayRetry[r] = watchedMayRetry[r] || ! groupOneRoot[r][(size_t)g];
            for (int k = 0; k < groupSize[(size_t)g]; ++k)
                watchedPorts[r][(size_t)watchedPortCount[r]++] = groupPorts[(size_t)g][(size_t)k];
        }
    if (rule != trapezoidal)
        return;
    watchedReach.fill (std::numeric_limits<double>::infinity());
    for (int k = 0; k < watchedPortCount[r]; ++k)
        watchedReach[(size_t)watchedPorts[r][(size_t)k]] = predictionReach;
}

} // namespace talvik::dsp::circuit
