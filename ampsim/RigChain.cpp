/*
 * Keeps the routing document, the stored plug-in state and the plan run by the audio thread in
 * step. Document edits come back as value tree callbacks; each one stores and compiles at once, or
 * a Batch gathers them into a single pass at its end. rebuildPlan() compiles the document,
 * prepares modules that enter and publishes the plan. process() acquires that plan, runs its steps
 * in order and acknowledges its version. addParameters() has to run before attach(), and nothing
 * is compiled until attach() has supplied the parameter state.
 */
#include "ampsim/RigChain.h"

#include "ampsim/MixModule.h"
#include "ampsim/ModuleParameters.h"
#include "ampsim/PanModule.h"
#include "ampsim/routing/RoutingCatalog.h"
#include "ampsim/routing/SimpleChain.h"

#include <algorithm>
#include <set>

namespace talvik::ampsim
{
namespace
{
const juce::Identifier routingProperty ("routing");
const juce::Identifier stompsProperty ("stomps");
const juce::Identifier postProperty ("post");
const juce::Identifier xProperty ("x");
const juce::Identifier yProperty ("y");
const juce::String routingSchema ("pellaro-routing");
const juce::String stompGroup ("+stomps");
const juce::String postGroup ("+post");

// Alignment lines are a power of two long so that positions wrap with a mask.
constexpr int lineMask = routing::RoutingPlan::delayLineLength - 1;
static_assert ((routing::RoutingPlan::delayLineLength & lineMask) == 0);

// Pair 0 is the host's own buffer, so the scratch holds the pairs from 1 upward, with two channels
// each.
constexpr int scratchChannels = 2 * routing::RoutingPlan::scratchPairs;

bool isEffectType (ModuleType type) { return type == ModuleType::effect || type == ModuleType::postEffect; }

// The catalogue gets a single entry per kind of device. Further instances are told apart by the
// "instance" parameter of their nodes, which addRoutingNode() sets.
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
RigChain::Batch::Batch (RigChain& owner) : chain (owner) { ++chain.batchDepth; }

RigChain::Batch::~Batch()
{
    // Only the outermost batch acts, so methods that open their own can call each other freely.
    // pending is cleared first: storeAndRebuild() ends in onRoutingChanged, and a batch opened
    // from there would otherwise rebuild once more for a change already handled.
    if (--chain.batchDepth == 0 && chain.pending)
    {
        chain.pending = false;
        chain.storeAndRebuild();
    }
}

//==============================================================================
RigChain::RigChain (std::vector<std::unique_ptr<Module>> moduleList)
    : modules (std::move (moduleList)),
      catalog (routing::makeCatalog (firstInstancesOf (modules))),
      document (routingSchema, catalog, &routingUndo)
{
    document.getState().addListener (this);
}

RigChain::~RigChain()
{
    // Value trees keep plain pointers to their listeners, so both registrations have to end here.
    // The parameter state given to attach() must therefore still exist at this point.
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
    // attach() later looks these parameters up by id, so the condition for a bypass parameter must
    // stay the same in both places.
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
    // bypassValues runs parallel to modules: a module without a bypass parameter still gets a null
    // entry, because bypassFor() uses the position in one list to read the other.
    bypassValues.clear();
    for (const auto& module : modules)
    {
        module->attach (state);
        const auto& info = module->getInfo();
        bypassValues.push_back (
            hasBypassParameter (info.type) ? state.getRawParameterValue (bypassParameterId (info.id)) : nullptr);
    }
    // The state is loaded before this object starts listening to it, so the defaults written
    // during the load do not come back as changes.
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

routing::ModuleAccess RigChain::moduleAccess() const
{
    // The lambdas hold this, so the returned access must not outlive the chain. It is made afresh
    // for each use and is not stored here.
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
    // Gives the first node that stands for the module, or an empty text when the routing does not
    // contain it.
    for (const auto& node : document.getNodes())
        if (routing::moduleIdFor (document, node) == moduleId)
            return node.id;
    return {};
}

Module* RigChain::getAmpFor (const Module* cab) const
{
    // cabAmps changes only when a new plan is published. While an edited document fails to
    // compile, this still answers for the plan that is running.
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

//==============================================================================
routing::EdgeDescription RigChain::describeEdge (const plugins::graph::Edge& edge) const
{
    return routing::describeEdge (document, moduleAccess(), edge);
}

bool RigChain::isSimpleChain() const { return routing::asSimpleChain (document).has_value(); }

juce::String RigChain::addRoutingNode (const juce::String& type, juce::Point<float> position)
{
    // Adding a node, setting its instance and renaming it are three document changes. The batch
    // keeps the states in between from being compiled, such as a node that does not have its
    // instance yet.
    Batch batch (*this);
    const auto kind = routing::moduleKindFor (type);
    if (kind.isEmpty())
        return document.addNode (type, position);

    std::set<int> taken;
    for (const auto& node : document.getNodes())
        if (node.type == type)
            taken.insert (static_cast<int> (document.getParameter (node.id, "instance")));
    // Finds the lowest free instance, so gaps left by removed nodes are filled: with 0 and 2 taken
    // this stops at 1.
    int instance = 0;
    while (taken.contains (instance))
        ++instance;

    const auto* module = findModule (makeModuleId (kind, instance));
    // The modules are fixed at construction, so a kind runs out once each of its instances has a
    // node. The empty id tells the caller that nothing was added.
    if (module == nullptr)
        return {};
    const auto id = document.addNode (type, position);
    if (id.isEmpty())
        return {};
    document.setParameter (id, "instance", instance);
    document.renameNode (id, module->getInfo().name);
    return id;
}

juce::String RigChain::duplicateRoutingNode (const juce::String& nodeId)
{
    const auto node = document.findNode (nodeId);
    if (! node.has_value())
        return {};

    Batch batch (*this);
    // Both lookups may fail, for instance when no instance is free and newId is empty. No values
    // are copied then, and the id is returned as it is.
    const auto* source = moduleForNode (nodeId);
    const auto newId = addRoutingNode (node->type, node->position + juce::Point<float> (0.0f, 130.0f));
    const auto* target = moduleForNode (newId);
    if (source != nullptr && target != nullptr && parameterState != nullptr)
    {
        // The dot is part of the prefix so that a longer module id is not taken for this one:
        // "delay." matches "delay.time" but would not match "delay2.time". The rest of the id
        // behind the prefix is then joined to the target's id.
        const auto prefix = source->getInfo().id + ".";
        for (auto* parameter : parameterState->processor.getParameters())
        {
            const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
            if (withId == nullptr || ! withId->paramID.startsWith (prefix))
                continue;
            if (auto* copy = parameterState->getParameter (target->getInfo().id + "."
                                                           + withId->paramID.substring (prefix.length())))
                copy->setValueNotifyingHost (parameter->getValue());
        }
    }
    return newId;
}

void RigChain::undoRouting()
{
    // One undo step can raise many tree callbacks; the batch turns them into one store and one
    // rebuild.
    Batch batch (*this);
    routingUndo.undo();
}

void RigChain::redoRouting()
{
    Batch batch (*this);
    routingUndo.redo();
}

void RigChain::resetRoutingToSimpleChain()
{
    Batch batch (*this);
    // Set by hand so that the batch stores and rebuilds even if the document already was this
    // chain and raises no callback.
    pending = true;
    routing::buildSimpleChain (document, sanitised (defaultStomps(), Group::stomps), {});
}

//==============================================================================
void RigChain::storeRouting()
{
    if (parameterState == nullptr)
        return;
    // Marks the writes below as this object's own. Without it, setting the routing property would
    // call back into loadFromState(), which would load the document again and clear the undo
    // history.
    const juce::ScopedValueSetter<bool> ownChange (storing, true);
    auto& root = parameterState->state;
    root.setProperty (routingProperty, document.toJson(), nullptr);
    // The two short lists follow the document only while it is a simple chain. For a freer routing
    // they keep their last values, and the JSON alone describes it.
    if (const auto simple = routing::asSimpleChain (document))
    {
        root.setProperty (stompsProperty, simple->stomps.joinIntoString (","), nullptr);
        root.setProperty (postProperty, simple->post.joinIntoString (","), nullptr);
    }
}

void RigChain::loadFromState()
{
    if (parameterState == nullptr)
        return;
    Batch batch (*this);
    // Forces the rebuild at the end of the batch, since the first load after attach() needs a plan
    // even if the document itself does not change.
    pending = true;

    auto& root = parameterState->state;
    const auto text = root.getProperty (routingProperty).toString();
    // The full routing takes precedence over the lists. If the text is empty or cannot be loaded,
    // the lists below are used instead.
    if (text.isNotEmpty() && document.loadJson (text).has_value())
    {
        // The loaded document is a new starting point: an undo must not lead back into the routing
        // of the state before it.
        routingUndo.clearUndoHistory();
        return;
    }

    {
        const juce::ScopedValueSetter<bool> ownChange (storing, true);
        // Only absent lists are filled in. An empty stomps list that is present means a chain
        // without stomps and stays empty.
        if (! root.hasProperty (stompsProperty))
            root.setProperty (stompsProperty, defaultStomps().joinIntoString (","), nullptr);
        if (! root.hasProperty (postProperty))
            root.setProperty (postProperty, juce::String(), nullptr);
    }
    rebuildSimpleChainFromState();
}

void RigChain::rebuildSimpleChainFromState()
{
    Batch batch (*this);
    pending = true;
    const auto post = sanitised (readGroup ("post"), Group::post);
    const auto stomps = sanitised (readGroup ("stomps"), Group::stomps);
    routing::buildSimpleChain (document, stomps, post);
}

juce::StringArray RigChain::readGroup (const juce::String& name) const
{
    juce::StringArray result;
    if (parameterState == nullptr)
        return result;
    const auto text = parameterState->state.getProperty (juce::Identifier (name)).toString();
    int start = 0;
    // The comparison includes the length so that the entry behind the last comma is looked at too.
    // Blank entries are dropped: "gate,,delay," gives "gate" and "delay", and an empty text gives
    // an empty list after one turn.
    while (start <= text.length())
    {
        auto end = text.indexOfChar (start, ',');
        if (end < 0)
            end = text.length();
        const auto entry = text.substring (start, end);
        if (entry.trim().isNotEmpty())
            result.add (entry);
        start = end + 1;
    }
    return result;
}

juce::StringArray RigChain::sanitised (const juce::StringArray& ids, Group group) const
{
    // Keeps the order of the input and drops ids that are unknown, repeated, not a first instance
    // or of the wrong type for the group. The limit counts accepted entries, so a refused id does
    // not use up a place.
    juce::StringArray result;
    const auto limit = group == Group::stomps ? maxStomps : maxPost;
    for (const auto& id : ids)
    {
        const auto* module = findModule (id);
        if (module == nullptr || result.size() >= limit || result.contains (id))
            continue;
        const auto& info = module->getInfo();
        const bool fits = group == Group::stomps ? info.type == ModuleType::effect
                                                 : (info.type == ModuleType::postEffect || info.postCapable);
        if (info.index == 0 && fits)
            result.add (id);
    }
    return result;
}

void RigChain::rebuildPlan()
{
    if (parameterState == nullptr)
        return;

    // Compiles a document; a module that enters a plan is prepared first when audio is set up, and
    // the document compiled again, since preparing can change a module's latency.
    const auto compileDocument = [this] (const plugins::graph::GraphDocument& graph)
    {
        auto result = routing::compile (graph, moduleAccess());
        // Before the first prepare() the sample rate is not known. Plans are compiled all the
        // same, and prepare() catches up on their modules.
        if (result.plan != nullptr && sampleRate > 0.0)
        {
            bool preparedAny = false;
            for (int i = 0; i < result.plan->moduleCount; ++i)
            {
                auto* module = result.plan->modules[static_cast<size_t> (i)];
                if (module != nullptr && ! preparedModules.contains (module))
                {
                    prepareModule (*module);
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
                // The whole plan is dropped, not just the step, as the steps after it would read
                // buffers that were not filled. The added issue shows why there is no plan.
                if (! fits)
                {
                    result.plan.reset();
                    result.issues.push_back ({ {}, TRANS ("This device is not available") });
                    break;
                }
            }
        }
        return result;
    };

    auto result = compileDocument (document);
    // Taken before the fallback is tried, so that they describe the user's document even when the
    // default chain is what plays.
    issues = result.issues;
    idleNodes = result.idleNodes;
    cycle = result.cycle;

    // Applies only while no plan has been published. Later, a document that does not compile
    // leaves the published plan running, so sound goes on while the user is halfway through an
    // edit.
    if (result.plan == nullptr && plans.published() == nullptr)
    {
        // Nothing runs yet and the stored routing does not compile: run the default chain (or
        // at least input to output) and keep the issues to show, rather than leave the host's
        // input running to the output unprocessed.
        plugins::graph::GraphDocument fallback (routingSchema, catalog, nullptr);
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
        result.plan = std::move (fallbackResult.plan);
        result.cabAmps = std::move (fallbackResult.cabAmps);
    }

    if (result.plan != nullptr)
    {
        cabAmps = std::move (result.cabAmps);
        // Records the latencies this plan was compiled with; updateOnMessageThread() compares them
        // with the modules' current ones.
        moduleLatencies.clear();
        for (int i = 0; i < result.plan->moduleCount; ++i)
        {
            auto* module = result.plan->modules[static_cast<size_t> (i)];
            if (module != nullptr)
                moduleLatencies.emplace_back (module, module->getLatencySamples());
        }
        const auto* published = plans.published();
        // Has to be worked out before publish(), while the old plan is still the published one. A
        // changed plan fades in; the very first plan, or one with the same steps, does not.
        result.plan->changed = published != nullptr && ! result.plan->hasSameSteps (*published);
        plans.publish (std::move (result.plan));
    }

    // Called after a failed compile as well, so that listeners can show the new issues.
    if (onRoutingChanged)
        onRoutingChanged();
}

void RigChain::storeAndRebuild()
{
    // Stores first and regardless of the outcome: a routing that does not compile yet is still
    // kept in the state.
    storeRouting();
    rebuildPlan();
}

void RigChain::updateOnMessageThread()
{
    if (const auto* plan = plans.published())
        for (int i = 0; i < plan->moduleCount; ++i)
            if (auto* module = plan->modules[static_cast<size_t> (i)])
                module->updateOnMessageThread();

    plans.collect();

    // The loop has to end right after the rebuild, because rebuildPlan() clears and refills the
    // list being walked. One rebuild covers all modules, as it reads each latency anew.
    for (const auto& [module, latency] : moduleLatencies)
        if (module->getLatencySamples() != latency)
        {
            rebuildPlan();
            break;
        }
}

//==============================================================================
bool RigChain::isInRoutingDocument (const juce::ValueTree& tree) const
{
    return tree == document.getState() || tree.isAChildOf (document.getState());
}

void RigChain::routingChanged (bool rebuild)
{
    // Inside a batch even a mere move of a node leads to a rebuild. The resulting plan has the
    // same steps, so it is not marked as changed and does not fade.
    if (batchDepth > 0)
        pending = true;
    else if (rebuild)
        storeAndRebuild();
    else
        storeRouting();
}

void RigChain::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (isInRoutingDocument (tree))
    {
        // Moving a node changes where it is drawn, not what is played.
        routingChanged (property != xProperty && property != yProperty);
        return;
    }
    // storing filters out the writes made by storeRouting() and loadFromState(); what remains was
    // set from elsewhere.
    if (parameterState == nullptr || storing || tree != parameterState->state)
        return;

    // A routing text from outside replaces the document. The lists are followed only while the
    // document is a simple chain or empty, since rebuilding from them would otherwise overwrite a
    // freer routing they cannot express.
    if (property == routingProperty)
        loadFromState();
    else if ((property == stompsProperty || property == postProperty)
             && (isSimpleChain() || document.getNodes().empty()))
        rebuildSimpleChainFromState();
}

void RigChain::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    if (isInRoutingDocument (parent))
        routingChanged (true);
}

void RigChain::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    // The parent is tested and not the child, which no longer belongs to the document once it has
    // been removed.
    if (isInRoutingDocument (parent))
        routingChanged (true);
}

void RigChain::valueTreeRedirected (juce::ValueTree& tree)
{
    if (parameterState == nullptr || tree != parameterState->state)
        return;
    // The parameter state now points to another tree, as happens when a whole state is replaced,
    // so the routing is read again. The load's batch has ended by the next line, which lets the
    // check below see the new chain; a selected module missing from it gives way to the amp.
    loadFromState();
    const auto ordered = orderedModules();
    const bool shown = std::any_of (ordered.begin(), ordered.end(),
                                    [this] (const Module* module) { return module->getInfo().id == selectedModuleId; });
    if (! shown)
        selectChainItem ("amp");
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
    if (buffer.getNumChannels() < 2 || maximumBlockSize < 1)
        return;

    // The version tells a new plan from the one already started, so the start work is done once
    // per plan and before its first step.
    if (plan->version != startedVersion)
        startNewModules (*plan);

    // Write pointers also tell the buffer it holds signal: the steps write through raw pointers.
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto total = buffer.getNumSamples();
    // A host may send more samples than it announced, but the scratch buffers hold only
    // maximumBlockSize. With a maximum of 512, a block of 1000 runs as 512 and then 488.
    for (int offset = 0; offset < total; offset += maximumBlockSize)
        runSteps (*plan, left + offset, right + offset, std::min (maximumBlockSize, total - offset));

    // Comes last, when no step of this block is left to run.
    plans.acknowledge (plan->version);
}

void RigChain::startNewModules (const routing::RoutingPlan& plan) noexcept
{
    // startedVersion is 0 until a plan has been started.
    const bool firstStart = startedVersion == 0;
    const auto count = std::clamp (plan.moduleCount, 0, routing::RoutingPlan::maxModules);
    for (int i = 0; i < count; ++i)
    {
        auto* module = plan.modules[static_cast<size_t> (i)];
        if (module == nullptr)
            continue;
        const auto type = module->getInfo().type;
        if (type == ModuleType::input || type == ModuleType::output)
            continue;
        // At the very first start only the effects are cleared: amps, cabinets and routing devices
        // come fresh from prepare.
        const bool entering = firstStart
            ? isEffectType (type)
            : std::find (runningModules.begin(), runningModules.end(), module) == runningModules.end();
        if (entering)
            module->reset();
    }

    // Emptied first, as a shorter plan would otherwise leave modules of the old one at the end of
    // the list, and they would count as running.
    runningModules.fill (nullptr);
    std::copy_n (plan.modules.begin(), count, runningModules.begin());

    // A line belongs to a path of the plan that fills it. Under a new plan the same line may serve
    // another path, so its old samples must not be heard there.
    for (auto& line : lines)
    {
        line.samples.clear();
        line.writePosition = 0;
    }

    fadeRemaining = plan.changed && ! firstStart ? fadeLength : 0;
    startedVersion = plan.version;
}

void RigChain::runSteps (const routing::RoutingPlan& plan, float* left, float* right, int numSamples) noexcept
{
    using routing::StepKind;

    auto* const* scratchPointers = scratch.getArrayOfWritePointers();
    // Maps a pair and a side to a channel: pair 0 is the host's left and right, pair 1 uses
    // scratch channels 0 and 1, pair 2 uses 2 and 3. An unknown pair gives null for both sides,
    // which is why the steps below test only the left pointer.
    const auto pairChannel = [&] (int pair, int side) -> float*
    {
        if (pair == 0)
            return side == 0 ? left : right;
        if (pair < 1 || pair > routing::RoutingPlan::scratchPairs || scratch.getNumChannels() < scratchChannels)
            return nullptr;
        return scratchPointers[2 * pair - 2 + side];
    };

    const auto count = std::clamp (plan.stepCount, 0, routing::RoutingPlan::maxSteps);
    for (int i = 0; i < count; ++i)
    {
        const auto& step = plan.steps[static_cast<size_t> (i)];
        auto* l = pairChannel (step.buffer, 0);
        auto* r = pairChannel (step.buffer, 1);
        const int channels = std::clamp<int> (step.channels, 0, 2);

        switch (step.kind)
        {
            case StepKind::FoldInput:
            case StepKind::FoldToMono:
                // Averages into the left channel, so 0.8 and 0.2 become 0.5. The right channel
                // keeps its old samples and has to be filled by a later step if it is used.
                if (l != nullptr)
                    for (int s = 0; s < numSamples; ++s)
                        l[s] = (l[s] + r[s]) * 0.5f;
                break;

            case StepKind::Process:
            {
                if (l == nullptr || step.module == nullptr)
                    break;
                float* pointers[] = { l, r };
                // The block covers at least one channel, even if the step asks for none. For a
                // mono step the module does not see the right channel.
                juce::dsp::AudioBlock<float> block (pointers, static_cast<size_t> (std::max (channels, 1)),
                                                    static_cast<size_t> (numSamples));
                // A module that keeps the default bypass leaves the block as it is.
                if (step.bypass != nullptr && step.bypass->load (std::memory_order_relaxed) > 0.5f)
                    step.module->processBypassed (block);
                else
                    step.module->process (block);
                break;
            }

            case StepKind::CopyLeftToRight:
                if (l != nullptr)
                    std::copy_n (l, numSamples, r);
                break;

            case StepKind::Copy:
                for (int c = 0; c < channels; ++c)
                {
                    const auto* from = pairChannel (step.buffer, c);
                    auto* to = pairChannel (step.secondBuffer, c);
                    // Channels that cannot be resolved are skipped, and so is copying a pair onto
                    // itself.
                    if (from != nullptr && to != nullptr && from != to)
                        std::copy_n (from, numSamples, to);
                }
                break;

            case StepKind::Mix:
            {
                auto* outLeft = pairChannel (step.outputBuffer, 0);
                if (outLeft == nullptr || step.module == nullptr)
                    break;
                // An input without a cable arrives as two null pointers, a mono one with a null
                // right side, which lets the mixer tell the three cases apart.
                const auto source = [&] (int pair, int sourceChannels) -> MixModule::Source
                {
                    if (pair == routing::noPair)
                        return { nullptr, nullptr };
                    return { pairChannel (pair, 0), sourceChannels == 2 ? pairChannel (pair, 1) : nullptr };
                };
                static_cast<MixModule*> (step.module)
                    ->mix (source (step.buffer, step.channels), source (step.secondBuffer, step.secondChannels),
                           outLeft, pairChannel (step.outputBuffer, 1), numSamples);
                break;
            }

            case StepKind::Pan:
                if (l != nullptr && step.module != nullptr)
                    static_cast<PanModule*> (step.module)->pan (l, r, step.channels == 2, numSamples);
                break;

            case StepKind::Delay:
            {
                if (step.delayLine >= lines.size())
                    break;
                auto& line = lines[step.delayLine];
                const int delay = step.delaySamples;
                // Both channels start from the same position; the line moves on once, after the
                // loop. Advancing it per channel would put the right channel out of step with the
                // left.
                const int start = line.writePosition;
                if (l != nullptr && line.samples.getNumChannels() >= 2)
                    for (int c = 0; c < channels; ++c)
                    {
                        auto* signal = c == 0 ? l : r;
                        auto* memory = line.samples.getWritePointer (c);
                        int w = start;
                        for (int s = 0; s < numSamples; ++s)
                        {
                            // The old sample is read before the new one is written, and the mask
                            // wraps positions that fall below zero: writing at 2 with a delay of 5
                            // reads at -3, which is the third sample from the end of the line.
                            const float delayed = memory[(w - delay) & lineMask];
                            memory[w] = signal[s];
                            signal[s] = delayed;
                            w = (w + 1) & lineMask;
                        }
                    }
                line.writePosition = (start + numSamples) & lineMask;
                break;
            }
        }
    }

    // The fade works on pair 0, the buffer handed back to the host, so it has to come after the
    // last step.
    applyFade (left, right, numSamples);
}

void RigChain::applyFade (float* left, float* right, int numSamples) noexcept
{
    // Nothing to do unless a changed plan has just started. fadeRemaining is kept between calls,
    // so a fade longer than one block goes on in the next.
    if (fadeRemaining <= 0)
        return;
    const float perSample = 1.0f / static_cast<float> (fadeLength);
    for (int s = 0; s < numSamples && fadeRemaining > 0; ++s, --fadeRemaining)
    {
        // Rises in a straight line from silence: with a fadeLength of 480 the first gain is 1 -
        // 480/480 = 0, it is 0.5 when 240 samples remain, and 479/480 for the last one.
        const float gain = 1.0f - static_cast<float> (fadeRemaining) * perSample;
        left[s] *= gain;
        right[s] *= gain;
    }
}

//==============================================================================
void RigChain::prepare (double newSampleRate, int newMaximumBlockSize)
{
    // Must not overlap with process(): the buffers resized below are the ones runSteps() writes
    // to.
    sampleRate = newSampleRate;
    maximumBlockSize = std::max (1, newMaximumBlockSize);
    // Ten milliseconds, which is 480 samples at 48 kHz. The minimum of 1 keeps applyFade() from
    // dividing by zero.
    fadeLength = std::max (1, static_cast<int> (sampleRate * 0.01));

    if (scratch.getNumSamples() != maximumBlockSize || scratch.getNumChannels() != scratchChannels)
    {
        scratch.setSize (scratchChannels, maximumBlockSize);
        scratch.clear();
    }
    for (auto& line : lines)
    {
        // Memory is allocated again only if the size is wrong, but the contents are cleared each
        // time, as they belong to the audio before this call.
        if (line.samples.getNumChannels() != 2 || line.samples.getNumSamples() != routing::RoutingPlan::delayLineLength)
            line.samples.setSize (2, routing::RoutingPlan::delayLineLength);
        line.samples.clear();
        line.writePosition = 0;
    }

    // Earlier preparation was for the old rate and block size, so it no longer counts. The
    // published plan's modules are prepared right here because that plan keeps running if the
    // document does not compile; others follow when they enter a plan.
    preparedModules.clear();
    if (const auto* plan = plans.published())
        for (int i = 0; i < plan->moduleCount; ++i)
            if (auto* module = plan->modules[static_cast<size_t> (i)])
                prepareModule (*module);

    plans.freeAllRetired();
    // Compiles again because the modules' latencies may have changed with the sample rate.
    rebuildPlan();
}

void RigChain::prepareModule (Module& module)
{
    module.prepare (sampleRate, maximumBlockSize);
    preparedModules[&module] = true;
}

void RigChain::reset()
{
    for (const auto& module : modules)
        if (preparedModules.contains (module.get()))
            module->reset();
    for (auto& line : lines)
    {
        line.samples.clear();
        line.writePosition = 0;
    }
    fadeRemaining = 0;
}

int RigChain::getLatencySamples() const
{
    const auto* plan = plans.published();
    // Refers to the published plan, not to a document that failed to compile, and is 0 before the
    // first plan.
    return plan != nullptr ? plan->latency : 0;
}

void RigChain::setNonRealtime (bool offline)
{
    for (const auto& module : modules)
        module->setNonRealtime (offline);
}

//==============================================================================
juce::StringArray RigChain::getStomps() const
{
    const auto simple = routing::asSimpleChain (document);
    // An empty list can mean two things: a simple chain without stomps, or a routing that is not a
    // simple chain at all.
    return simple.has_value() ? sanitised (simple->stomps, Group::stomps) : juce::StringArray();
}

juce::StringArray RigChain::getPost() const
{
    const auto simple = routing::asSimpleChain (document);
    return simple.has_value() ? sanitised (simple->post, Group::post) : juce::StringArray();
}

void RigChain::setStomps (const juce::StringArray& ids)
{
    const auto simple = routing::asSimpleChain (document);
    // A freer routing is left alone, since building a simple chain here would discard it.
    if (! simple.has_value())
        return;
    Batch batch (*this);
    pending = true;
    routing::buildSimpleChain (document, sanitised (ids, Group::stomps), simple->post);
}

void RigChain::setPost (const juce::StringArray& ids)
{
    const auto simple = routing::asSimpleChain (document);
    if (! simple.has_value())
        return;
    Batch batch (*this);
    pending = true;
    // The stomps are taken over from the document, so the two groups can be set one after the
    // other without undoing each other.
    routing::buildSimpleChain (document, simple->stomps, sanitised (ids, Group::post));
}

std::vector<Module*> RigChain::orderedModules() const
{
    std::vector<Module*> result;
    const auto simple = routing::asSimpleChain (document);
    if (! simple.has_value())
    {
        // For a freer routing the order is that of the published plan, so nodes the plan does not
        // use are missing here.
        if (const auto* plan = plans.published())
            for (int i = 0; i < plan->moduleCount; ++i)
                if (auto* module = plan->modules[static_cast<size_t> (i)])
                    result.push_back (module);
        return result;
    }

    // A simple chain has this fixed frame, with the two groups in between. moveChainItem() counts
    // on it.
    juce::StringArray ids { "input" };
    ids.addArray (sanitised (simple->stomps, Group::stomps));
    ids.add ("amp");
    ids.add ("cab");
    ids.addArray (sanitised (simple->post, Group::post));
    ids.add ("output");
    for (const auto& id : ids)
        if (auto* module = findModule (id))
            result.push_back (module);
    return result;
}

std::vector<plugins::ui::ChainItem> RigChain::getChainItems() const
{
    std::vector<plugins::ui::ChainItem> items;
    const bool simple = isSimpleChain();
    for (auto* module : orderedModules())
    {
        const auto& info = module->getInfo();
        // Puts an insertion slot at the end of each group, right before the amp and the output.
        // With one stomp and one post effect the items are input, stomp, "+stomps", amp, cab, post
        // effect, "+post", output.
        if (simple && (info.type == ModuleType::amp || info.type == ModuleType::output))
        {
            plugins::ui::ChainItem insert;
            insert.id = info.type == ModuleType::amp ? stompGroup : postGroup;
            insert.compact = true;
            items.push_back (std::move (insert));
        }

        plugins::ui::ChainItem item;
        item.id = info.id;
        item.name = info.name;
        item.hint = info.description;
        item.bypass = getBypassParameter (info.id);
        item.removable = item.movable = simple && isEffectType (info.type);
        item.selected = info.id == selectedModuleId;
        if (moduleIconPainter)
            item.iconPainter = [this, id = info.id] (juce::Graphics& g, juce::Rectangle<float> area)
            {
                if (moduleIconPainter)
                    moduleIconPainter (id, g, area);
            };
        items.push_back (std::move (item));
    }
    return items;
}

std::vector<plugins::ui::ChainOption> RigChain::getChainOptions (const juce::String& group) const
{
    const bool post = group == postGroup;
    const auto stomps = getStomps();
    const auto postList = getPost();
    std::vector<plugins::ui::ChainOption> options;
    for (const auto& module : modules)
    {
        const auto& info = module->getInfo();
        const bool candidate = info.index == 0
            && (post ? (info.type == ModuleType::postEffect || info.postCapable) : info.type == ModuleType::effect);
        // One module can stand in only one place, so a post-capable effect already used in either
        // group is not offered for the other.
        if (candidate && ! stomps.contains (info.id) && ! postList.contains (info.id))
            options.push_back ({ info.id, info.name });
    }
    return options;
}

void RigChain::addChainItem (const juce::String& group, const juce::String& id)
{
    if (group == postGroup)
    {
        // The new entry goes to the end of its group. setPost() and setStomps() filter the list,
        // so an id that does not fit the group does not reach the document.
        auto post = getPost();
        post.add (id);
        setPost (post);
    }
    else
    {
        auto stomps = getStomps();
        stomps.add (id);
        setStomps (stomps);
    }
    selectChainItem (id);
}

void RigChain::removeChainItem (const juce::String& id)
{
    auto stomps = getStomps();
    auto post = getPost();
    stomps.removeString (id);
    post.removeString (id);
    {
        // Joins the two changes into one rebuild. setPost() reads the stomps from the document
        // again and so keeps the list set just before it.
        Batch batch (*this);
        setStomps (stomps);
        setPost (post);
    }
    if (id == selectedModuleId)
        selectModule ("amp");
}

void RigChain::moveChainItem (const juce::String& id, int index)
{
    auto stomps = getStomps();
    auto post = getPost();
    const auto count = stomps.size();
    if (stomps.contains (id))
    {
        stomps.removeString (id);
        // index counts the items of getChainItems(), where the input comes first, so the first
        // stomp is at 1. The size is read after the removal, so the clamp allows one place behind
        // the remaining stomps.
        stomps.insert (std::clamp (index - 1, 0, stomps.size()), id);
        setStomps (stomps);
    }
    else if (post.contains (id))
    {
        post.removeString (id);
        // Ahead of the post effects stand the input, the stomps, the "+stomps" slot, the amp and
        // the cab, which makes count + 4 items. With two stomps the first post effect is at 6, and
        // 6 - (2 + 4) = 0.
        post.insert (std::clamp (index - (count + 4), 0, post.size()), id);
        setPost (post);
    }
}

void RigChain::selectChainItem (const juce::String& id) { selectModule (id); }

void RigChain::selectModule (const juce::String& id)
{
    // Unknown ids and the present selection change nothing, so the callback below runs only for a
    // real change.
    if (findModule (id) == nullptr || id == selectedModuleId)
        return;
    selectedModuleId = id;
    if (onSelectionChanged)
        onSelectionChanged();
}

} // namespace talvik::ampsim
