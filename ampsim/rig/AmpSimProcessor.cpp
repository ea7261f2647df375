#include "ampsim/rig/AmpSimProcessor.h"

#include "ampsim/amp/AmpModule.h"
#include "ampsim/builders/AmpCatalog.h"
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/CustomPedalModule.h"
#include "ampsim/builders/PedalCatalog.h"
#include "ampsim/builders/PedalTemplates.h"
#include "ampsim/cab/CabModule.h"
#include "ampsim/effects/CompressorModule.h"
#include "ampsim/effects/DelayModule.h"
#include "ampsim/effects/GraphicEqModule.h"
#include "ampsim/effects/ModulationModule.h"
#include "ampsim/effects/NoiseGateModule.h"
#include "ampsim/effects/PhaserModule.h"
#include "ampsim/effects/ReverbModule.h"
#include "ampsim/effects/WahModule.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "ampsim/rig/FactoryPresets.h"
#include "ampsim/rig/InputModule.h"
#include "ampsim/rig/MixModule.h"
#include "ampsim/rig/OutputModule.h"
#include "ampsim/rig/PanModule.h"
#include "ampsim/views/AmpSimEditor.h"

#include "plugins/BoundedJson.h"
#include "plugins/FormatVersion.h"

#include <cmath>

namespace talvik::ampsim
{

AmpSimProcessor::AmpSimProcessor() : AmpSimProcessor (createChain()) {}

AmpSimProcessor::AmpSimProcessor (std::unique_ptr<RigChain> rigChain)
    : products::ProductProcessor (info(), "pellaro", layoutFor (*rigChain)),
      chain (std::move (rigChain)),
      presetManager (getParameterState(), userPresetDirectory()),
      ampCircuit ("talvik.amp-circuit", circuit::catalog(), &ampCircuitUndo),
      pedalCircuit ("talvik.pedal-circuit", pedal::catalog(), &pedalCircuitUndo)
{
    defaultState = getParameterState().state.createCopy();
    chain->attach (getParameterState());
    input = dynamic_cast<InputModule*> (chain->findModule ("input"));
    output = dynamic_cast<OutputModule*> (chain->findModule ("output"));
    firstAmp = dynamic_cast<AmpModule*> (chain->findModule ("amp"));
    for (const auto& module : chain->getModules())
        if (auto* cab = dynamic_cast<CabModule*> (module.get()))
            cab->setSourceImpedance ([this, cab] { return sourceImpedanceFor (*cab); });
    // The quality is a setting of this machine (its processor's headroom), not of the sound.
    presetManager.setInstanceParameters ({ qualityParameterId() });
    registerFactoryPresets();
    customPedal = dynamic_cast<CustomPedalModule*> (chain->findModule ("custom-pedal"));
    if (firstAmp != nullptr && ! firstAmp->getModels().empty())
        circuit::buildFromModel (ampCircuit, firstAmp->getModels().front(), 0);
    pedal::buildTemplate (pedalCircuit, 0);
    // The state's listener comes after the chain's: the framework calls redirect listeners
    // last-added first, so `valueTreeRedirected` reloads routing, circuits and edits in that order.
    getParameterState().state.addListener (this);
    startTimerHz (10);
}

void AmpSimProcessor::registerFactoryPresets() { FactoryPresets::registerAll (presetManager, defaultState); }

AmpSimProcessor::~AmpSimProcessor()
{
    stopTimer();
    getParameterState().state.removeListener (this);
}

//==============================================================================
namespace
{
// Restored edits are outside input: the framework's JSON parser recurses per level, and a
// device's edits need no more than three.
constexpr int maximumEditsTextBytes = 1024 * 1024;
constexpr int maximumEditsNesting = 8;
} // namespace

EditableCircuit* AmpSimProcessor::getEditableCircuit (const juce::String& moduleId) const
{
    return dynamic_cast<EditableCircuit*> (chain->findModule (moduleId));
}

void AmpSimProcessor::storeCircuitEdits()
{
    auto* devices = new juce::DynamicObject();
    juce::var devicesVar (devices);
    for (const auto& module : chain->getModules())
        if (auto* circuit = dynamic_cast<EditableCircuit*> (module.get()))
            if (const auto edits = circuit->getCircuitEdits(); ! edits.isEmpty())
                devices->setProperty (juce::Identifier (module->getInfo().id), edits.toVar());

    auto& root = getParameterState().state;
    if (devices->getProperties().isEmpty())
    {
        // Edits of a newer version stay for a version that can read them until the user edits a
        // part here; a store without any edit (applying an amp, a refused value) is none.
        if (newerCircuitEdits)
            return;
        lastCircuitEditsText = {};
        root.removeProperty (circuitEditsProperty, nullptr);
        return;
    }
    auto* object = new juce::DynamicObject();
    juce::var objectVar (object);
    object->setProperty ("schema", circuitEditsSchema);
    object->setProperty ("version", 1);
    object->setProperty ("devices", devicesVar);
    lastCircuitEditsText = juce::JSON::toString (objectVar, true, 15);
    newerCircuitEdits = false;
    root.setProperty (circuitEditsProperty, lastCircuitEditsText, nullptr);
}

void AmpSimProcessor::loadCircuitEditsFromState()
{
    const auto text = getParameterState().state.getProperty (circuitEditsProperty).toString();
    if (text == lastCircuitEditsText)
        return;
    lastCircuitEditsText = text;

    juce::var root;
    if (text.isNotEmpty() && text.getNumBytesAsUTF8() <= static_cast<size_t> (maximumEditsTextBytes)
        && plugins::jsonNestsWithin (text, maximumEditsNesting))
        root = juce::JSON::parse (text);
    const auto* object = root.getDynamicObject();
    const bool ours = object != nullptr && object->getProperty ("schema").toString() == circuitEditsSchema;
    newerCircuitEdits = ours && plugins::isNewerVersion (object->getProperty ("version"), 1);
    const bool accepted = ours && ! newerCircuitEdits;
    const auto devices = accepted ? object->getProperty ("devices") : juce::var();

    for (const auto& module : chain->getModules())
        if (auto* circuit = dynamic_cast<EditableCircuit*> (module.get()))
        {
            CircuitEdits edits;
            if (const auto* all = devices.getDynamicObject())
                edits.fromVar (all->getProperty (juce::Identifier (module->getInfo().id)));
            circuit->setCircuitEdits (edits);
        }
}

plugins::InternalPlugin::Info AmpSimProcessor::info()
{
    plugins::InternalPlugin::Info result;
    result.name = "Pellaro";
    result.category = "Gitarre";
    result.uniqueId = 0x506c6c72; // "Pllr", the plug-in code the host knows us by
    result.instrument = false;
    result.sidechain = false;
    result.outputBuses = 1;
    result.midi = false;
    return result;
}

std::unique_ptr<RigChain> AmpSimProcessor::createChain()
{
    // The order is part of the saved state's meaning (parameter order, chain options), so each
    // device has a fixed place: the input; the first instance's stomps, custom pedal, modulation
    // and time effects, amp and cab; the output; the second instance's devices; the mixers and
    // the panners. Devices that are not built yet leave their places empty.
    std::vector<std::unique_ptr<Module>> modules;
    modules.push_back (std::make_unique<InputModule>());
    for (int index = 0; index < 2; ++index)
    {
        modules.push_back (std::make_unique<NoiseGateModule> (index));
        modules.push_back (std::make_unique<CompressorModule> (index));
        modules.push_back (std::make_unique<WahModule> (index));
        for (const auto setup : CircuitPedalModule::familySetups())
            modules.push_back (std::make_unique<CircuitPedalModule> (setup(), index));
        modules.push_back (std::make_unique<GraphicEqModule> (index));
        if (index == 0)
            modules.push_back (std::make_unique<CustomPedalModule>());
        modules.push_back (std::make_unique<ModulationModule> (index));
        modules.push_back (std::make_unique<PhaserModule> (index));
        modules.push_back (std::make_unique<DelayModule> (index));
        modules.push_back (std::make_unique<ReverbModule> (index));
        modules.push_back (std::make_unique<AmpModule> (index));
        modules.push_back (std::make_unique<CabModule> (index));
        if (index == 0)
            modules.push_back (std::make_unique<OutputModule>());
    }
    for (int index = 0; index < 3; ++index)
        modules.push_back (std::make_unique<MixModule> (index));
    for (int index = 0; index < 4; ++index)
        modules.push_back (std::make_unique<PanModule> (index));
    return std::make_unique<RigChain> (std::move (modules));
}

juce::AudioProcessorValueTreeState::ParameterLayout AmpSimProcessor::layoutFor (RigChain& rigChain)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    rigChain.addParameters (layout);
    return layout;
}

juce::File AmpSimProcessor::userPresetDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Halvora")
        .getChildFile ("Pellaro")
        .getChildFile ("presets");
}

juce::File AmpSimProcessor::userAmpDirectory()
{
    return userPresetDirectory().getParentDirectory().getChildFile ("amps");
}

juce::File AmpSimProcessor::userPedalDirectory()
{
    return userPresetDirectory().getParentDirectory().getChildFile ("pedals");
}

void AmpSimProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // The amps build their first engines in prepare, so they must hold the current loads by then.
    updateSpeakerLoads();
    chain->prepare (sampleRate, maximumBlockSize);
    chain->reset();
    setLatencySamples (chain->getLatencySamples());
}

void AmpSimProcessor::releaseResources() { chain->reset(); }

void AmpSimProcessor::reset() { chain->reset(); }

void AmpSimProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) PELLARO_NONBLOCKING
{
    const juce::ScopedNoDenormals noDenormals;
    chain->process (buffer);
}

void AmpSimProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    ProductProcessor::setNonRealtime (isNonRealtime);
    chain->setNonRealtime (isNonRealtime);
}

void AmpSimProcessor::timerCallback()
{
    // Loads first, so that an amp whose cabinets changed rebuilds in this very tick.
    updateSpeakerLoads();
    chain->updateOnMessageThread();
    // A routing change that moves the latency reaches the host within one tick.
    if (const auto latency = chain->getLatencySamples(); latency != getLatencySamples())
        setLatencySamples (latency);
}

bool AmpSimProcessor::waitForCabinets (int timeoutMs)
{
    bool rendered = true;
    if (const auto* plan = chain->getPublishedPlan())
        for (int i = 0; i < plan->moduleCount; ++i)
            if (auto* cab = dynamic_cast<CabModule*> (plan->modules[static_cast<std::size_t> (i)]))
                rendered = cab->waitUntilRendered (timeoutMs) && rendered;
    return rendered;
}

void AmpSimProcessor::updateSpeakerLoads()
{
    // The loads do not depend on bypass switches: the speaker stays connected. An unchanged list
    // costs the amp nothing.
    for (const auto& module : chain->getModules())
        if (auto* amp = dynamic_cast<AmpModule*> (module.get()))
            amp->setSpeakerLoads (speakerLoadsFor (*amp));
}

std::vector<SpeakerLoadSpec> AmpSimProcessor::speakerLoadsFor (const AmpModule& amp) const
{
    std::vector<SpeakerLoadSpec> loads;
    for (const auto* fed : chain->getCabsFor (&amp))
        if (const auto* cab = dynamic_cast<const CabModule*> (fed))
            loads.push_back (playableLoad (cab->getSpeakerLoad()));
    return loads;
}

SpeakerLoadSpec AmpSimProcessor::playableLoad (const SpeakerLoadSpec& load)
{
    // A load with a value that is not a number would poison the coupled power stage; the amp plays
    // into the load it assumes without a cabinet instead.
    for (const double value :
         { load.coilOhms, load.coilHenry, load.resonanceHz, load.mechanicalQ, load.electricalQ, load.nominalOhms })
        if (! std::isfinite (value))
            return {};
    return load;
}

double AmpSimProcessor::sourceImpedanceFor (const CabModule& cab)
{
    // A bypassed amp leaves the cabinet on an ideal source, as does a cabinet fed by no amp.
    const auto* amp = dynamic_cast<const AmpModule*> (chain->getAmpFor (&cab));
    if (amp == nullptr)
        return 0.0;
    if (const auto* bypass = getParameterState().getRawParameterValue (amp->getInfo().id + ".bypass");
        bypass != nullptr && bypass->load() > 0.5f)
        return 0.0;
    const double ratio = amp->getOutputImpedanceRatio();
    return std::isfinite (ratio) ? ratio : 0.0;
}

juce::AudioProcessorEditor* AmpSimProcessor::createProductEditor() { return new AmpSimEditor (*this); }

} // namespace talvik::ampsim
