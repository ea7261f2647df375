/*
 * Owns the modules and the routing document, compiles the document into a plan on the message
 * thread and hands the plan to the audio thread. Edits end in rebuildPlan, which prepares newly
 * used modules, checks the steps and publishes; process acquires the published plan, lets the
 * runner execute it and acknowledges its version. addParameters must precede attach, and no plan
 * is built before attach. Modules are prepared only once a plan uses them, with preparedModules
 * recording which ones are ready for the current sample rate and block size.
 */
#include "ampsim/rig/RigChain.h"

#include "ampsim/module/ModuleParameters.h"
#include "ampsim/rig/MixModule.h"
#include "ampsim/rig/PanModule.h"
#include "ampsim/rig/routing/RoutingCatalog.h"
#include "ampsim/rig/routing/SimpleChain.h"

#include <algorithm>

namespace talvik::ampsim
{
namespace
{
const juce::String routingSchema ("pellaro-routing");

// Later instances of a kind share its catalogue entry, so only index 0 is taken.
std::vector<ModuleInfo> firstInstancesOf (const std::vector<std::unique_ptr<Module>>& modules)
{
    std::vector<ModuleInfo> result;
    for (const auto& module : modules)
        if (module->getInfo().index == 0)
            result.push_back (module->getInfo());
    return result;
}
} // namespace

//==============================================================================
RigChain::RigChain (std::vector<std::unique_ptr<Module>> moduleList)
    : modules (std::move (moduleList)),
      catalog (routing::makeCatalog (firstInstancesOf (modules))),
      document (routingSchema, catalog, &routingUndo)
{
    // The catalogue is read from modules, which has taken over moduleList, and the document in
    // turn uses the catalogue. Members are initialised in the order of their declaration, so the
    // class must declare them in that order.
    document.getState().addListener (this);
    for (const auto& module : modules)
        module->shareCrossfadeTurn (crossfadeTurn);
}

// An attached parameter state has to outlive the chain, because the listener is taken off it here.
RigChain::~RigChain()
{
    document.getState().removeListener (this);
    if (parameterState != nullptr)
        parameterState->state.removeListener (this);
}

const juce::StringArray& RigChain::defaultStomps()
{
    static const juce::StringArray stomps { "gate", "overdrive", "delay", "reverb" };
    return stomps;
}

//==============================================================================
void RigChain::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    for (const auto& module : modules)
    {
        module->addParameters (layout);
        if (hasBypassParameter (module->getInfo().type))
            layout.add (bypassParameter (module->getInfo()));
    }
}

void RigChain::attach (juce::AudioProcessorValueTreeState& state)
{
    parameterState = &state;
    // This list runs parallel to modules, with null for a module that has no bypass. Skipping such
    // modules would shift the later entries, and bypassFor would return another module's value.
    bypassValues.clear();
    for (const auto& module : modules)
    {
        module->attach (state);
        const auto& info = module->getInfo();
        bypassValues.push_back (
            hasBypassParameter (info.type) ? state.getRawParameterValue (bypassParameterId (info.id)) : nullptr);
    }
    // Loading comes before the listener is added, so changes it may make to the state do not call
    // back into the chain.
    loadFromState();
    state.state.addListener (this);
}

std::atomic<float>* RigChain::bypassFor (const Module& module) const
{
    for (size_t i = 0; i < bypassValues.size() && i < modules.size(); ++i)
        if (modules[i].get() == &module)
            return bypassValues[i];
    return nullptr;
}

juce::RangedAudioParameter* RigChain::getBypassParameter (const juce::String& moduleId) const
{
    const auto* module = findModule (moduleId);
    if (parameterState == nullptr || module == nullptr || ! hasBypassParameter (module->getInfo().type))
        return nullptr;
    return parameterState->getParameter (bypassParameterId (moduleId));
}

// The callbacks capture this, so the returned object must not be used after the chain is gone.
routing::ModuleAccess RigChain::moduleAccess() const
{
    return { [this] (const juce::String& id) { return findModule (id); },
             [this] (const Module& module) { return bypassFor (module); }, [] (const Module& module)
             { return module.getInfo().postCapable || module.getInfo().type == ModuleType::postEffect; } };
}

//==============================================================================
Module* RigChain::findModule (const juce::String& id) const
{
    for (const auto& module : modules)
        if (module->getInfo().id == id)
            return module.get();
    return nullptr;
}

Module* RigChain::moduleForNode (const juce::String& nodeId) const
{
    const auto node = document.findNode (nodeId);
    return node.has_value() ? findModule (routing::moduleIdFor (document, *node)) : nullptr;
}

juce::String RigChain::nodeForModule (const juce::String& moduleId) const
{
    for (const auto& node : document.getNodes())
        if (routing::moduleIdFor (document, node) == moduleId)
            return node.id;
    return {};
}

// cabAmps changes only when a plan is published. After an edit that does not compile, this still
// answers for the plan that is running.
Module* RigChain::getAmpFor (const Module* cab) const
{
    for (const auto& [cabModule, amp] : cabAmps)
        if (cabModule == cab)
            return amp;
    return nullptr;
}

std::vector<Module*> RigChain::getCabsFor (const Module* amp) const
{
    std::vector<Module*> result;
    for (const auto& [cab, ampModule] : cabAmps)
        if (ampModule == amp)
            result.push_back (cab);
    return result;
}

// Safe to call with a document that does not compile: the published plan stays in use, while
// issues, idle nodes and cycle describe the failed document. onRoutingChanged is called in both
// cases, so the display can show them.
void RigChain::rebuildPlan()
{
    if (parameterState == nullptr)
        return;

    // Compiles a document; a module that enters a plan is prepared first when audio is set up, and
    // the document compiled again, since preparing can change a module's latency.
    const auto compileDocument = [this] (const plugins::graph::GraphDocument& graph)
    {
        auto result = routing::compile (graph, moduleAccess());
        // The runner's sample rate is 0 until prepare has run. Until then a plan is compiled with
        // unprepared modules, and prepare calls back here to make up for it.
        if (result.plan != nullptr && runner.getSampleRate() > 0.0)
        {
            bool preparedAny = false;
            for (int i = 0; i < result.plan->moduleCount; ++i)
            {
                auto* module = result.plan->modules[static_cast<size_t> (i)];
                if (module != nullptr && ! preparedModules.contains (module))
                {
                    // It has not run since it was prepared, so it is reset here too: a first plan
                    // that starts after the chain's reset resets nothing on the audio thread.
                    prepareModule (*module);
                    module->reset();
                    preparedAny = true;
                }
            }
            if (preparedAny)
                result = routing::compile (graph, moduleAccess());
        }
        if (result.plan != nullptr)
        {
            // The audio thread casts without checking: a plan that names another kind of module
            // for a mix or pan step never reaches it.
            for (int i = 0; i < result.plan->stepCount; ++i)
            {
                const auto& step = result.plan->steps[static_cast<size_t> (i)];
                const bool fits = (step.kind != routing::StepKind::Mix
                                   || dynamic_cast<MixModule*> (step.module) != nullptr)
                    && (step.kind != routing::StepKind::Pan || dynamic_cast<PanModule*> (step.module) != nullptr);
                if (! fits)
                {
                    // Dropping the plan turns the mismatch into an ordinary compile failure, so
                    // the code below needs no case of its own for it.
                    result.plan.reset();
                    result.issues.push_back ({ {}, TRANS ("This device is not available") });
                    break;
                }
            }
        }
        return result;
    };

    auto result = compileDocument (document);
    issues = result.issues;
    if (routingNotRead.has_value())
        issues.insert (issues.begin(), *routingNotRead);
    idleNodes = result.idleNodes;
    cycle = result.cycle;

    if (result.plan == nullptr && plans.published() == nullptr)
    {
        // Nothing runs yet and the stored routing does not compile: run the default chain (or
        // at least input to output) and keep the issues to show, rather than leave the host's
        // input running to the output unprocessed.
        plugins::graph::GraphDocument fallback (routingSchema, catalog, nullptr);
        // A separate document without undo keeps the stored routing and its history untouched.
        routing::buildSimpleChain (fallback, sanitised (defaultStomps(), Group::stomps), {});
        auto fallbackResult = compileDocument (fallback);
        if (fallbackResult.plan == nullptr)
        {
            fallback.clear();
            const auto input = fallback.addNode ("input", { 40.0f, 40.0f });
            const auto output = fallback.addNode ("output", { 206.0f, 40.0f });
            fallback.connect ({ input, "out", output, "in" });
            fallbackResult = compileDocument (fallback);
        }
        // Only the plan and its cabinet pairs are taken over; the issues of the fallback are
        // dropped, as the user needs those of the stored routing.
        result.plan = std::move (fallbackResult.plan);
        result.cabAmps = std::move (fallbackResult.cabAmps);
    }

    if (result.plan != nullptr)
    {
        cabAmps = std::move (result.cabAmps);
        // These are the latencies the plan was compiled with, noted so that updateOnMessageThread
        // can notice a later change.
        moduleLatencies.clear();
        for (int i = 0; i < result.plan->moduleCount; ++i)
        {
            auto* module = result.plan->modules[static_cast<size_t> (i)];
            if (module != nullptr)
                moduleLatencies.emplace_back (module, module->getLatencySamples());
        }
        const auto* published = plans.published();
        // The comparison must precede publish, which replaces the plan compared against and takes
        // this one away. PlanRunner fades in when the flag is set; a first plan leaves it false.
        result.plan->changed = published != nullptr && ! result.plan->hasSameSteps (*published);
        plans.publish (std::move (result.plan));
    }

    if (onRoutingChanged)
        onRoutingChanged();
}

void RigChain::storeAndRebuild()
{
    storeRouting();
    rebuildPlan();
}

void RigChain::updateOnMessageThread()
{
    if (const auto* plan = plans.published())
        for (int i = 0; i < plan->moduleCount; ++i)
            if (auto* module = plan->modules[static_cast<size_t> (i)])
                module->updateOnMessageThread();

    // Modules update before the latencies are compared, so a change made in this call is picked up
    // at once.
    plans.collect();

    for (const auto& [module, latency] : moduleLatencies)
        if (module->getLatencySamples() != latency)
        {
            // rebuildPlan refills the list this loop walks, so the loop has to end here. One
            // rebuild covers every changed module, as it reads all latencies anew.
            rebuildPlan();
            break;
        }
}

//==============================================================================
void RigChain::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto* plan = plans.acquire();
    if (plan == nullptr)
    {
        // Without a plan nothing has processed the input; it must not reach the speakers raw.
        buffer.clear();
        return;
    }
    if (buffer.getNumChannels() < 2 || ! runner.isPrepared())
        return;

    crossfadeTurn.beginBlock();
    runner.run (*plan, buffer);
    // Acknowledged only after the run, when this block no longer reads the plan.
    plans.acknowledge (plan->version);
}

void RigChain::prepare (double sampleRate, int maximumBlockSize)
{
    // The runner comes first because prepareModule takes the sample rate and block size from it.
    runner.prepare (sampleRate, maximumBlockSize);

    // Modules outside the published plan lose their mark too, so they are prepared with the new
    // settings when a plan next takes them in.
    preparedModules.clear();
    if (const auto* plan = plans.published())
        for (int i = 0; i < plan->moduleCount; ++i)
            if (auto* module = plan->modules[static_cast<size_t> (i)])
                prepareModule (*module);

    plans.freeAllRetired();
    // Compiled last, since the modules just prepared may report other latencies.
    rebuildPlan();
}

void RigChain::prepareModule (Module& module)
{
    module.prepare (runner.getSampleRate(), runner.getMaximumBlockSize());
    preparedModules[&module] = true;
}

void RigChain::reset()
{
    // An unprepared module is skipped; rebuildPlan resets it right after preparing it. The runner
    // follows last, as its reset records that the modules are done.
    for (const auto& module : modules)
        if (preparedModules.contains (module.get()))
            module->reset();
    runner.reset();
}

int RigChain::getLatencySamples() const
{
    const auto* plan = plans.published();
    return plan != nullptr ? plan->latency : 0;
}

void RigChain::setNonRealtime (bool offline)
{
    // Idle modules are told as well, so one that enters a plan later already has the mode.
    for (const auto& module : modules)
        module->setNonRealtime (offline);
}

} // namespace talvik::ampsim
