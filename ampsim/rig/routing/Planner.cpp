/*
 * Plans the routing graph one node per call, turning each node into steps and tracking which
 * buffer pair holds its signal. A node reads its inputs from the signals map, appends its steps
 * and stores what leaves its own ports, so sources have to be planned before the nodes they feed.
 * Splits take pairs from the free list, while mixers and the output hand them back. Latency
 * travels with each signal, which lets a mixer delay the earlier path. Problems are recorded as
 * issues and set the failed flag.
 */
#include "ampsim/rig/routing/Planner.h"

#include "ampsim/module/Module.h"

#include <algorithm>

namespace talvik::ampsim::routing
{
namespace
{
int latencyOf (const Module* module) { return module != nullptr ? module->getLatencySamples() : 0; }

PlanStep step (StepKind kind, std::uint8_t buffer, std::uint8_t channels)
{
    PlanStep result;
    result.kind = kind;
    result.buffer = buffer;
    result.channels = channels;
    return result;
}
} // namespace

Planner::Planner (const plugins::graph::GraphDocument& doc, const ModuleAccess& moduleAccess,
                  CompileResult& compileResult)
    : document (doc), access (moduleAccess), result (compileResult), nodes (doc.getNodes()), edges (doc.getEdges())
{
    // Both maps hold positions in the edges vector, so it must not change once they are built.
    // try_emplace keeps the first of several cables into one port, while every cable leaving a
    // port is listed.
    for (size_t i = 0; i < edges.size(); ++i)
    {
        firstCableInto.try_emplace ({ edges[i].to, edges[i].toPort }, i);
        cablesLeaving[{ edges[i].from, edges[i].fromPort }].push_back (i);
    }
}

// Records the issue and returns normally, so a caller that must not go on has to return by itself.
void Planner::fail (const juce::String& nodeId, const juce::String& message)
{
    result.issues.push_back ({ nodeId, message });
    failed = true;
}

const plugins::graph::Edge* Planner::cableInto (const juce::String& nodeId, const juce::String& port) const
{
    const auto found = firstCableInto.find ({ nodeId, port });
    return found == firstCableInto.end() ? nullptr : &edges[found->second];
}

// An invalid signal means either no cable or a cable whose source port has stored nothing, so
// callers need one test for both.
Signal Planner::inputOf (const juce::String& nodeId, const juce::String& port) const
{
    const auto* cable = cableInto (nodeId, port);
    if (cable == nullptr)
        return {};
    const auto found = signals.find ({ cable->from, cable->fromPort });
    return found == signals.end() ? Signal {} : found->second;
}

// Counts a port as live when one of its cables ends at a node in `reached`, so a branch that leads
// away from the output costs no pair and no copy.
bool Planner::isLive (const juce::String& nodeId, const juce::String& port, const std::set<juce::String>& reached) const
{
    const auto found = cablesLeaving.find ({ nodeId, port });
    if (found == cablesLeaving.end())
        return false;
    return std::any_of (found->second.begin(), found->second.end(),
                        [&] (size_t i) { return reached.contains (edges[i].to); });
}

void Planner::add (PlanStep newStep)
{
    auto& plan = *result.plan;
    // A full plan drops the step and reports an issue, which keeps the index inside the fixed
    // array.
    if (plan.stepCount >= RoutingPlan::maxSteps)
    {
        fail ({}, TRANS ("The routing has too many steps"));
        return;
    }
    plan.steps[static_cast<size_t> (plan.stepCount++)] = newStep;
}

// Null is skipped, so a node without a module can still have its step while the list holds real
// modules only.
void Planner::listModule (Module* module)
{
    auto& plan = *result.plan;
    const auto listed = plan.modules.begin() + plan.moduleCount;
    if (module != nullptr && plan.moduleCount < RoutingPlan::maxModules
        && std::find (plan.modules.begin(), listed, module) == listed)
        plan.modules[static_cast<size_t> (plan.moduleCount++)] = module;
}

void Planner::addModule (Module* module, std::uint8_t pair, std::uint8_t channels)
{
    listModule (module);
    auto process = step (StepKind::Process, pair, channels);
    process.module = module;
    // Calling an empty std::function throws, hence the test before the call.
    process.bypass = (module != nullptr && access.bypassValueOf) ? access.bypassValueOf (*module) : nullptr;
    add (process);
}

// Delays the earlier signal in its own pair and raises its recorded latency to match. With a at 64
// samples and b at 200, a gets a Delay step of 136 and both then stand at 200. The caller passes
// the signal with the lower latency first, so the gap is positive.
void Planner::align (const juce::String& mixerId, Signal& earlier, const Signal& later)
{
    // Widened to 64 bits so that the subtraction cannot overflow.
    const auto gap = static_cast<juce::int64> (later.latency) - earlier.latency;
    if (gap >= RoutingPlan::delayLineLength || delayLinesUsed >= RoutingPlan::maxDelayLines)
    {
        fail (mixerId, TRANS ("The paths differ too much in latency to be aligned"));
        return;
    }
    auto delay = step (StepKind::Delay, earlier.buffer, earlier.channels);
    delay.delayLine = static_cast<std::uint8_t> (delayLinesUsed++);
    delay.delaySamples = static_cast<std::int32_t> (gap);
    add (delay);
    earlier.latency = later.latency;
}

void Planner::planMixer (const plugins::graph::NodeInfo& node, Module* mixer)
{
    auto a = inputOf (node.id, "a");
    auto b = inputOf (node.id, "b");
    if (! a.valid && ! b.valid)
    {
        // Only a cable from a node or port that carries nothing gets here.
        fail (node.id, TRANS ("Nothing is connected to this mixer"));
        return;
    }

    if (a.valid && b.valid)
    {
        // Equal latencies need no step and use up no delay line.
        if (b.latency > a.latency)
            align (node.id, a, b);
        else if (a.latency > b.latency)
            align (node.id, b, a);
    }

    // The mix goes into the pair of one of its inputs. Pair 0 wins when a valid input holds it,
    // since it is not handed back below; otherwise a's pair is kept. With a in pair 3 and b in
    // pair 0 the output is 0 and 3 is freed; with pairs 2 and 5 the output is 2 and 5 is freed.
    const std::uint8_t output = ! a.valid ? b.buffer : (b.valid && b.buffer == 0) ? std::uint8_t (0) : a.buffer;

    listModule (mixer);
    PlanStep mix;
    mix.kind = StepKind::Mix;
    mix.module = mixer;
    mix.buffer = a.valid ? a.buffer : noPair;
    mix.secondBuffer = b.valid ? b.buffer : noPair;
    mix.outputBuffer = output;
    mix.channels = a.channels;
    mix.secondChannels = b.channels;
    add (mix);

    for (const auto* input : { &a, &b })
        if (input->valid && input->buffer != output && input->buffer != 0)
            freePairs.push_back (input->buffer);

    // Clearing the amp keeps a later cab from being tied to the amp of just one of the two paths.
    signals[{ node.id, "out" }] = { output, 2, std::max (a.latency, b.latency), nullptr, true };
}

void Planner::plan (const plugins::graph::NodeInfo& node, const std::set<juce::String>& reached)
{
    const auto found = modules.find (node.id);
    Module* module = found == modules.end() ? nullptr : found->second;
    const auto& type = node.type;

    if (type == "input")
    {
        // The fold leaves the signal in the left channel, so the input module runs on one channel
        // and the path starts out mono.
        add (step (StepKind::FoldInput, 0, 2));
        addModule (module, 0, 1);
        signals[{ node.id, "out" }] = { 0, 1, latencyOf (module), nullptr, true };
        return;
    }
    if (type == "mix")
    {
        planMixer (node, module);
        return;
    }

    const auto in = inputOf (node.id, "in");
    if (! in.valid)
    {
        // A cable from a missing node or from a port that carries nothing: running the node
        // would process whatever another path left in pair 0.
        fail (node.id, TRANS ("The input of this node is not connected"));
        return;
    }

    if (type == "split")
    {
        const bool liveA = isLive (node.id, "a", reached);
        const bool liveB = isLive (node.id, "b", reached);
        // A single live branch takes over the input's pair without a copy.
        if (liveA)
            signals[{ node.id, "a" }] = in;
        if (liveB && ! liveA)
            signals[{ node.id, "b" }] = in;
        if (liveA && liveB)
        {
            if (freePairs.empty())
            {
                fail (node.id, TRANS ("Too many parallel paths"));
                return;
            }
            // Branch a stays in the input's pair and b gets its own, because later steps work in
            // place and would overwrite each other's audio. With the input in pair 0 and 3 at the
            // back of the list, the step copies 0 to 3 and b continues in 3.
            const auto pair = freePairs.back();
            freePairs.pop_back();
            auto copy = step (StepKind::Copy, in.buffer, in.channels);
            copy.secondBuffer = pair;
            add (copy);
            auto branch = in;
            branch.buffer = pair;
            signals[{ node.id, "b" }] = branch;
        }
        return;
    }

    if (type == "pan")
    {
        listModule (module);
        auto pan = step (StepKind::Pan, in.buffer, in.channels);
        pan.module = module;
        add (pan);
        signals[{ node.id, "out" }] = { in.buffer, 2, in.latency, in.amp, in.valid };
        return;
    }

    if (type == "output")
    {
        // The right channel has to be filled before the copy below, which moves both channels into
        // the host block.
        if (in.channels == 1)
            add (step (StepKind::CopyLeftToRight, in.buffer, 1));
        if (in.buffer != 0)
        {
            auto copy = step (StepKind::Copy, in.buffer, 2);
            copy.secondBuffer = 0;
            add (copy);
            freePairs.push_back (in.buffer);
        }
        addModule (module, 0, 2);
        result.plan->latency = in.latency + latencyOf (module);
        return;
    }

    if (type == "cab")
    {
        // The cab takes one channel but gives two, so its Process step still covers both after the
        // fold.
        if (in.channels == 2)
            add (step (StepKind::FoldToMono, in.buffer, 2));
        result.cabAmps.emplace_back (module, in.amp);
        addModule (module, in.buffer, 2);
        signals[{ node.id, "out" }] = { in.buffer, 2, in.latency + latencyOf (module), in.amp, in.valid };
        return;
    }

    // Amps and effects. Only the effects that take stereo keep a stereo signal.
    const bool isAmp = type == "amp";
    // A missing module or an empty isStereo counts as mono, so a stereo signal is folded first.
    const bool takesStereo = ! isAmp && module != nullptr && access.isStereo && access.isStereo (*module);
    auto channels = in.channels;
    if (channels == 2 && ! takesStereo)
    {
        add (step (StepKind::FoldToMono, in.buffer, 2));
        channels = 1;
    }
    addModule (module, in.buffer, channels);
    // An amp replaces the one carried by the signal and an effect passes it on, so a cab finds its
    // nearest amp even with effects in between.
    signals[{ node.id, "out" }] = { in.buffer, channels, in.latency + latencyOf (module), isAmp ? module : in.amp,
                                    in.valid };
}

} // namespace talvik::ampsim::routing
