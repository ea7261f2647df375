/*
 * Shows the rig as one row of items and turns edits of that row into routing changes. Nothing but
 * the selection is kept here: each edit reads the stomp and post lists from the graph, changes
 * them and has setStomps or setPost build the whole simple chain anew. A graph that is no simple
 * chain is listed in plan order with fixed items, and the two setters leave it alone.
 */
#include "ampsim/rig/RigChain.h"

#include "ampsim/rig/routing/SimpleChain.h"

#include <algorithm>

namespace talvik::ampsim
{
namespace
{
// The two places of a simple chain's view where effects can be added.
const juce::String stompGroup ("+stomps");
// Both strings also serve as the ids of the insert items. The functions taking a group compare it
// with this one only and treat any other value as the stomp group.
const juce::String postGroup ("+post");

} // namespace

juce::StringArray RigChain::getStomps() const
{
    // An empty result can mean an empty group or a graph that is no simple chain.
    const auto simple = routing::asSimpleChain (document);
    return simple.has_value() ? sanitised (simple->stomps, Group::stomps) : juce::StringArray();
}

juce::StringArray RigChain::getPost() const
{
    const auto simple = routing::asSimpleChain (document);
    return simple.has_value() ? sanitised (simple->post, Group::post) : juce::StringArray();
}

void RigChain::setStomps (const juce::StringArray& ids)
{
    // Read before the rebuild, since the post list has to be carried over into the new chain
    // unchanged.
    const auto simple = routing::asSimpleChain (document);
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
    routing::buildSimpleChain (document, simple->stomps, sanitised (ids, Group::post));
}

std::vector<Module*> RigChain::orderedModules() const
{
    std::vector<Module*> result;
    const auto simple = routing::asSimpleChain (document);
    if (! simple.has_value())
    {
        // A branched graph has no single order, so the plan's order is used. Slots without a
        // module are skipped, and without a plan the result is empty.
        if (const auto* plan = plans.published())
            for (int i = 0; i < plan->moduleCount; ++i)
                if (auto* module = plan->modules[static_cast<size_t> (i)])
                    result.push_back (module);
        return result;
    }

    // moveChainItem computes its offsets from this fixed order, so the two must change together.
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
        // With two stomps and one post effect the row reads input, stomp, stomp, insert, amp, cab,
        // post, insert, output.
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
        // The painter is tested again inside the lambda because it may be cleared after the items
        // were made. The lambda holds this, so the items must not outlive the chain.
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
        // An effect already in either group is not offered again, even if it could fit both.
        if (candidate && ! stomps.contains (info.id) && ! postList.contains (info.id))
            options.push_back ({ info.id, info.name });
    }
    return options;
}

void RigChain::addChainItem (const juce::String& group, const juce::String& id)
{
    if (group == postGroup)
    {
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
        // setPost reads the graph again and finds the new stomps there, so the second call keeps
        // the first one's change. The batch makes one rebuild of both.
        Batch batch (*this);
        setStomps (stomps);
        setPost (post);
    }
    if (id == selectedModuleId)
        selectModule ("amp");
}

// The index is a position in the full row, insert items included. It is clamped to the item's own
// group, so a stomp cannot become a post effect by moving.
void RigChain::moveChainItem (const juce::String& id, int index)
{
    auto stomps = getStomps();
    auto post = getPost();
    const auto count = stomps.size();
    if (stomps.contains (id))
    {
        stomps.removeString (id);
        // Position 0 is the input, so index 2 means stomp slot 1. The upper bound is the size
        // after removal, which appends.
        stomps.insert (std::clamp (index - 1, 0, stomps.size()), id);
        setStomps (stomps);
    }
    else if (post.contains (id))
    {
        post.removeString (id);
        // Input, stomp insert, amp and cab make the 4: with three stomps the first post effect is
        // at 7, and index 9 gives slot 2.
        post.insert (std::clamp (index - (count + 4), 0, post.size()), id);
        setPost (post);
    }
}

void RigChain::selectChainItem (const juce::String& id) { selectModule (id); }

void RigChain::selectModule (const juce::String& id)
{
    if (findModule (id) == nullptr || id == selectedModuleId)
        return;
    // Stored before the callback, so a listener that asks for the selection gets the new one.
    selectedModuleId = id;
    if (onSelectionChanged)
        onSelectionChanged();
}

} // namespace talvik::ampsim
