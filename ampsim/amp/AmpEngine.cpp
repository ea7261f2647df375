/*
 * Clears the signal chain's memory, then refills the preamp supply ring, which comes last because
 * it reads the drop from the freshly reset back end.
 */
#include "ampsim/amp/AmpEngine.h"

#include <algorithm>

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
    // Only the state slots are zeroed; the coefficients before them must survive.
    brightShelf[5] = brightShelf[6] = 0.0f;
    brightCap[3] = 0.0f;
    tightFilter.reset();
    primePreampSupply();
}

void AmpEngine::primePreampSupply() noexcept
{
    // Without a back end the supply counts as undropped.
    const float supply = backend != nullptr ? 1.0f - backend->preampSupplyDrop() : 1.0f;
    std::fill (preampSupplies.begin(), preampSupplies.end(), supply);
    preampSupplyBase = 0;
}

} // namespace talvik::ampsim
