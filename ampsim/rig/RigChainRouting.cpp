/*
 * Edits the routing graph and keeps it in step with the plug-in state. Edits change the document;
 * tree callbacks from it end in routingChanged, which marks the chain pending inside a Batch and
 * otherwise stores at once, with a rebuild unless only a position changed. In the other direction,
 * a change of the state's own properties loads the stored JSON or rebuilds the simple chain from
 * the two comma-separated lists. The flags storing and followingState tell the chain's own writes
 * from the user's, so neither direction sets off the other.
 */
#include "ampsim/rig/RigChain.h"

#include "ampsim/module/ModuleParameters.h"
#include "ampsim/module/ParameterIndex.h"
#include "ampsim/rig/routing/RoutingCatalog.h"
#include "ampsim/rig/routing/SimpleChain.h"
#include "plugins/i18n/Format.h"

#include <algorithm>
#include <limits>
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
} // namespace

// Batches nest: duplicateRoutingNode opens one and addRoutingNode another inside it, so the depth
// goes 1, 2, 1, 0 and a single store follows.
RigChain::Batch::Batch (RigChain& owner) : chain (owner) { ++chain.batchDepth; }

RigChain::Batch::~Batch()
{
    if (--chain.batchDepth == 0 && chain.pending)
    {
        // Cleared before the call, so that a Batch opened and closed inside it does not find the
        // old flag and start the work again.
        chain.pending = false;
        chain.storeAndRebuild();
    }
}

//==============================================================================
routing::EdgeDescription RigChain::describeEdge (const plugins::graph::Edge& edge) const
{
    // Qualified, because the plain name would find this member and not the free function.
    return routing::describeEdge (document, moduleAccess(), edge);
}

bool RigChain::isSimpleChain() const { return routing::asSimpleChain (document).has_value(); }

// Returns the new node's id, or an empty string when no module is free or the document refuses the
// node. A node with a module kind gets the lowest instance number that no node of its type uses.
juce::String RigChain::addRoutingNode (const juce::String& type, juce::Point<float> position)
{
    // Adding, numbering and naming are separate changes; without the batch a plan could be
    // compiled from a node that has no instance number yet.
    Batch batch (*this);
    const auto kind = routing::moduleKindFor (type);
    if (kind.isEmpty())
        return document.addNode (type, position);

    std::set<int> taken;
    for (const auto& node : document.getNodes())
        if (node.type == type)
            taken.insert (
                clampTruncate (document.getParameter (node.id, "instance"), 0, std::numeric_limits<int>::max()));
    int instance = 0;
    // With instances 0 and 2 taken, this stops at 1, so numbers freed by deleted nodes are used
    // again.
    while (taken.contains (instance))
        ++instance;

    // Looked up before the document is touched, so running out of modules leaves the graph as it
    // was.
    const auto* module = findModule (makeModuleId (kind, instance));
    if (module == nullptr)
        return {};
    const auto id = document.addNode (type, position);
    if (id.isEmpty())
        return {};
    document.setParameter (id, "instance", instance);
    document.renameNode (id, module->getInfo().name);
    return id;
}

// Places the copy 130 units below the original and gives its module the original's parameter
// values. When either node has no module, the value copy is skipped.
juce::String RigChain::duplicateRoutingNode (const juce::String& nodeId)
{
    const auto node = document.findNode (nodeId);
    if (! node.has_value())
        return {};

    Batch batch (*this);
    const auto* source = moduleForNode (nodeId);
    const auto newId = addRoutingNode (node->type, node->position + juce::Point<float> (0.0f, 130.0f));
    const auto* target = moduleForNode (newId);
    if (source != nullptr && target != nullptr && parameterState != nullptr)
    {
        // The dot ends the id: "amp." matches "amp.gain" but not "amp2.gain". What follows the
        // prefix is then appended to the target's id.
        const auto prefix = source->getInfo().id + ".";
        for (auto* parameter : parameterState->processor.getParameters())
        {
            const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
            if (withId == nullptr || ! withId->paramID.startsWith (prefix))
                continue;
            // Both calls use the normalised 0 to 1 value, so no range conversion is needed. A
            // parameter the target lacks is passed over.
            if (auto* copy = parameterState->getParameter (target->getInfo().id + "."
                                                           + withId->paramID.substring (prefix.length())))
                copy->setValueNotifyingHost (parameter->getValue());
        }
    }
    return newId;
}

void RigChain::undoRouting()
{
    // One undo step can raise several tree callbacks; the batch turns them into one store and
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
    // Set by hand, so the store and rebuild follow even if building the chain raises no tree
    // callback.
    pending = true;
    routing::buildSimpleChain (document, sanitised (defaultStomps(), Group::stomps), {});
}

//==============================================================================
void RigChain::storeRouting()
{
    if (parameterState == nullptr)
        return;
    // Writing to the state calls valueTreePropertyChanged on this object; the flag keeps it from
    // loading back what is being written.
    const juce::ScopedValueSetter<bool> ownChange (storing, true);
    auto& root = parameterState->state;
    // A stored routing that could not be read stays as it was until the routing is edited.
    if (! routingNotRead.has_value())
        root.setProperty (routingProperty, document.toJson(), nullptr);
    // A graph of any other shape leaves both lists at their earlier values.
    if (const auto simple = routing::asSimpleChain (document))
    {
        root.setProperty (stompsProperty, simple->stomps.joinIntoString (","), nullptr);
        root.setProperty (postProperty, simple->post.joinIntoString (","), nullptr);
    }
}

// A readable JSON routing wins over the two lists. The early return also closes the batch, so both
// ways end in a store and a rebuild.
void RigChain::loadFromState()
{
    if (parameterState == nullptr)
        return;
    Batch batch (*this);
    pending = true;

    routingNotRead.reset();
    auto& root = parameterState->state;
    const auto text = root.getProperty (routingProperty).toString();
    if (text.isNotEmpty())
    {
        // The failure is recorded only after this call, because tree callbacks during it would run
        // routingChanged, which clears routingNotRead.
        const auto loaded = document.loadJson (text);
        if (loaded.has_value())
        {
            // Undo must not lead back across a load into the graph of an earlier state.
            routingUndo.clearUndoHistory();
            return;
        }
        // Unreadable, or written by a newer version: the simple chain plays, and the stored text
        // is kept for a version that can read it.
        routingNotRead = plugins::graph::Issue {
            {},
            plugins::i18n::format (TRANS ("The saved routing could not be read ({reason}). The simple chain plays "
                                          "until you change the routing."),
                                   { { "reason", juce::String::fromUTF8 (loaded.error().message.c_str()) } }),
        };
    }

    {
        // Only missing lists are filled in. An empty list that exists is a choice of no effects
        // and stays empty.
        const juce::ScopedValueSetter<bool> ownChange (storing, true);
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
    // Without the flag, callbacks from this build would clear routingNotRead, and the store at the
    // end of the batch would overwrite the kept text.
    const juce::ScopedValueSetter<bool> ownEdit (followingState, true);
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
    // For "a,,b" the pieces are "a", an empty one that is skipped, and "b"; start then becomes 5,
    // past the length of 4, and the loop ends.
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

// Keeps the given order and drops unknown ids, repeats, wrong types and modules whose index is not
// 0. The limit counts accepted ids only, so a dropped one takes no place.
juce::StringArray RigChain::sanitised (const juce::StringArray& ids, Group group) const
{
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

//==============================================================================
bool RigChain::isInRoutingDocument (const juce::ValueTree& tree) const
{
    return tree == document.getState() || tree.isAChildOf (document.getState());
}

void RigChain::routingChanged (bool rebuild)
{
    // Any change but the chain's own rebuild from the state is the user's edit, which replaces a
    // stored routing that could not be read.
    if (! followingState)
        routingNotRead.reset();
    // Inside a batch the rebuild argument has no effect: even a mere move ends in a full store and
    // rebuild.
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
    // Only the state's root counts here; parameter values sit in child trees and are filtered out.
    if (parameterState == nullptr || storing || tree != parameterState->state)
        return;

    // The lists are followed only while the graph is a simple chain or empty, so they cannot
    // replace a branched routing.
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
    // The parent is tested because the removed child is already detached from the document.
    if (isInRoutingDocument (parent))
        routingChanged (true);
}

void RigChain::valueTreeRedirected (juce::ValueTree& tree)
{
    if (parameterState == nullptr || tree != parameterState->state)
        return;
    loadFromState();
    // Must follow loadFromState: for a branched graph the order comes from the published plan,
    // which that call's batch has just had rebuilt.
    const auto ordered = orderedModules();
    const bool shown = std::any_of (ordered.begin(), ordered.end(),
                                    [this] (const Module* module) { return module->getInfo().id == selectedModuleId; });
    if (! shown)
        selectChainItem ("amp");
}

} // namespace talvik::ampsim
