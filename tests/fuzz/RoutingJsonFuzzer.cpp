// The routing graph (JSON) that a saved state carries under "routing": loaded by the rig chain
// from the state, compiled into a plan and played; then one node of each kind added, as a user
// would next, which reads the loaded nodes' instances.
#include "tests/fuzz/FuzzRig.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& rig = talvik::fuzz::fuzzRig();
    auto state = rig.get().getDefaultState().createCopy();
    state.setProperty ("routing", talvik::fuzz::textOf (data, size), nullptr);
    rig.get().getParameterState().replaceState (state);
    rig.playBlock();

    auto& chain = rig.get().getChain();
    for (const auto& type : chain.getRoutingDocument().getCatalog().getTypes())
        (void)chain.addRoutingNode (type.id, { 0.0f, 0.0f });
    rig.playBlock();
    return 0;
}
