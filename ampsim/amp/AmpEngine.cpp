#include "ampsim/amp/AmpEngine.h"

namespace talvik::ampsim
{

void AmpEngine::reset() noexcept
{
    oversampler.reset();
    for (auto& stage : stages)
        stage.reset();
    for (auto& network : stageNetworks)
        network.reset();
    inverterInputNetwork.reset();
    preampCoupling.reset();
    driverCoupling.reset();
    toneStackCoupling.reset();
    toneStack.reset();
    toneNetwork.reset();
    if (backend != nullptr)
        backend->reset();
    brightShelf[5] = brightShelf[6] = 0.0f;
    brightCap[3] = 0.0f;
    tightFilter.reset();
}

} // namespace talvik::ampsim
