#include "ampsim/amp/AmpModule.h"
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/CustomPedalModule.h"
#include "ampsim/builders/PedalCircuit.h"
#include "ampsim/rig/AmpSimProcessor.h"

namespace talvik::ampsim
{
namespace
{
const juce::Identifier ampCircuitKey ("ampCircuit");
const juce::Identifier pedalCircuitKey ("pedalCircuit");
} // namespace

std::expected<void, core::Error> AmpSimProcessor::applyAmpCircuit()
{
    auto model = circuit::compile (ampCircuit);
    if (! model)
        return std::unexpected (model.error());
    const auto text = ampCircuit.toJson();
    // Before the store, so that the listener call the store makes finds nothing new.
    lastAmpCircuitText = text;
    getParameterState().state.setProperty (ampCircuitKey, text, nullptr);
    setCustomAmpModel (*model);
    // The new design dropped the edits of the old custom one; the state must not bring them back.
    storeCircuitEdits();
    if (firstAmp != nullptr)
        if (auto* parameter = getParameterState().getParameter (AmpModule::modelParameterId()))
            parameter->setValueNotifyingHost (
                parameter->convertTo0to1 (static_cast<float> (firstAmp->getCustomModelIndex())));
    return {};
}

std::expected<AmpSimProcessor::PedalPlacement, core::Error> AmpSimProcessor::applyPedalCircuit()
{
    auto model = pedal::compile (pedalCircuit);
    if (! model)
        return std::unexpected (model.error());
    const auto text = pedalCircuit.toJson();
    lastPedalCircuitText = text;
    getParameterState().state.setProperty (pedalCircuitKey, text, nullptr);
    if (customPedal != nullptr)
        customPedal->setModel (std::move (*model), true);

    auto stomps = chain->getStomps();
    if (! stomps.contains ("custom-pedal"))
    {
        stomps.add ("custom-pedal");
        chain->setStomps (stomps);
    }
    return chain->getStomps().contains ("custom-pedal") ? PedalPlacement::inStomps : PedalPlacement::notPlaced;
}

void AmpSimProcessor::setCustomAmpModel (const AmpModel& model)
{
    for (const auto& module : chain->getModules())
        if (auto* each = dynamic_cast<AmpModule*> (module.get()))
            each->setCustomModel (model);
}

void AmpSimProcessor::loadAmpCircuitFromState()
{
    auto& state = getParameterState().state;
    const auto text = state[ampCircuitKey].toString();
    if (text.isEmpty())
    {
        // A state or preset without a custom amp leaves the one that plays; writing its text back
        // keeps the next save from losing it.
        if (lastAmpCircuitText.isNotEmpty())
            state.setProperty (ampCircuitKey, lastAmpCircuitText, nullptr);
        return;
    }
    if (text == lastAmpCircuitText)
        return;
    lastAmpCircuitText = text;
    if (! ampCircuit.loadJson (text))
        return;
    if (const auto model = circuit::compile (ampCircuit))
        setCustomAmpModel (*model);
}

void AmpSimProcessor::loadPedalCircuitFromState()
{
    auto& state = getParameterState().state;
    const auto text = state[pedalCircuitKey].toString();
    if (text.isEmpty())
    {
        if (lastPedalCircuitText.isNotEmpty())
            state.setProperty (pedalCircuitKey, lastPedalCircuitText, nullptr);
        return;
    }
    if (text == lastPedalCircuitText)
        return;
    lastPedalCircuitText = text;
    if (! pedalCircuit.loadJson (text))
        return;
    if (auto model = pedal::compile (pedalCircuit); model && customPedal != nullptr)
        customPedal->setModel (std::move (*model), false);
}

void AmpSimProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != getParameterState().state)
        return;
    if (property == ampCircuitKey)
        loadAmpCircuitFromState();
    else if (property == pedalCircuitKey)
        loadPedalCircuitFromState();
    else if (property == juce::Identifier (circuitEditsProperty))
        loadCircuitEditsFromState();
}

void AmpSimProcessor::valueTreeRedirected (juce::ValueTree& tree)
{
    if (tree != getParameterState().state)
        return;
    // JUCE 7 calls the listener added last first, so the chain, which listens too, would reload
    // its routing only after this: do it here, in the order the state needs (routing, amp, pedal,
    // then the part edits, which name the devices those made).
    chain->loadFromState();
    loadAmpCircuitFromState();
    loadPedalCircuitFromState();
    loadCircuitEditsFromState();
}

} // namespace talvik::ampsim
