#pragma once

#include "ampsim/module/Module.h"
#include "ampsim/rig/PlanRunner.h"
#include "ampsim/rig/routing/Compiler.h"
#include "ampsim/rig/routing/ModuleAccess.h"
#include "ampsim/rig/routing/RoutingPlan.h"
#include "core/VersionSwap.h"
#include "plugins/graph/GraphDocument.h"
#include "plugins/graph/Issue.h"
#include "plugins/graph/NodeCatalog.h"
#include "plugins/ui/ChainModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace talvik::ampsim
{

// Owns every module of the rig, keeps the routing graph in the plug-in state, compiles it into
// plans and runs the published plan on the audio thread without a lock (through a PlanRunner).
//
// Threads: process (and the plan start and steps it runs) is the audio thread's; everything else
// is the message thread's. prepare, reset and setNonRealtime run while audio is stopped.
class RigChain : public plugins::ui::ChainModel, private juce::ValueTree::Listener
{
public:
    // Groups routing edits: changes inside only mark the chain pending; the outermost close stores
    // the routing and rebuilds the plan once.
    class Batch
    {
    public:
        explicit Batch (RigChain& owner);
        ~Batch();

    private:
        RigChain& chain;
        JUCE_DECLARE_NON_COPYABLE (Batch)
    };

    std::function<void()> onSelectionChanged;
    std::function<void()> onRoutingChanged;
    std::function<void (const juce::String& moduleId, juce::Graphics&, juce::Rectangle<float>)> moduleIconPainter;

    explicit RigChain (std::vector<std::unique_ptr<Module>> modules);
    ~RigChain() override;

    // The stomp ids a fresh rig starts with.
    static const juce::StringArray& defaultStomps();
    static constexpr int maxStomps = 8;
    static constexpr int maxPost = 4;

    // Parameters and state.
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
    void attach (juce::AudioProcessorValueTreeState& state);
    std::atomic<float>* bypassFor (const Module& module) const;
    juce::RangedAudioParameter* getBypassParameter (const juce::String& moduleId) const;
    routing::ModuleAccess moduleAccess() const;

    // Module lookups.
    Module* findModule (const juce::String& id) const;
    const std::vector<std::unique_ptr<Module>>& getModules() const { return modules; }
    Module* moduleForNode (const juce::String& nodeId) const;
    juce::String nodeForModule (const juce::String& moduleId) const;
    Module* getAmpFor (const Module* cab) const;
    std::vector<Module*> getCabsFor (const Module* amp) const;

    // The routing view.
    plugins::graph::GraphDocument& getRoutingDocument() { return document; }
    juce::UndoManager& getRoutingUndo() { return routingUndo; }
    const std::vector<plugins::graph::Issue>& getRoutingIssues() const { return issues; }
    const juce::StringArray& getIdleNodes() const { return idleNodes; }
    bool hasRoutingCycle() const { return cycle; }
    routing::EdgeDescription describeEdge (const plugins::graph::Edge& edge) const;
    bool isSimpleChain() const;
    juce::String addRoutingNode (const juce::String& type, juce::Point<float> position);
    juce::String duplicateRoutingNode (const juce::String& nodeId);
    void undoRouting();
    void redoRouting();
    void resetRoutingToSimpleChain();

    // State and plan.
    void storeRouting();
    void loadFromState();
    void rebuildPlan();
    void updateOnMessageThread();

    // Audio engine.
    void process (juce::AudioBuffer<float>& buffer) noexcept;
    void prepare (double sampleRate, int maximumBlockSize);
    void prepareModule (Module& module);
    void reset();
    int getLatencySamples() const;
    void setNonRealtime (bool offline);

    // The chain view (ChainModel) and the two groups of a simple chain.
    std::vector<plugins::ui::ChainItem> getChainItems() const override;
    std::vector<plugins::ui::ChainOption> getChainOptions (const juce::String& group) const override;
    void addChainItem (const juce::String& group, const juce::String& id) override;
    void removeChainItem (const juce::String& id) override;
    void moveChainItem (const juce::String& id, int index) override;
    void selectChainItem (const juce::String& id) override;
    const juce::String& getSelectedModuleId() const { return selectedModuleId; }
    juce::StringArray getStomps() const;
    juce::StringArray getPost() const;
    void setStomps (const juce::StringArray& ids);
    void setPost (const juce::StringArray& ids);
    std::vector<Module*> orderedModules() const;

    // For tests and tools: the plan the audio thread runs next, or null.
    const routing::RoutingPlan* getPublishedPlan() const { return plans.published(); }
    size_t getRetiredPlanCount() const { return plans.retiredCount(); }

private:
    enum class Group
    {
        stomps,
        post,
    };

    // Message thread.
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    bool isInRoutingDocument (const juce::ValueTree& tree) const;
    void routingChanged (bool rebuild);
    void storeAndRebuild();
    juce::StringArray readGroup (const juce::String& name) const;
    juce::StringArray sanitised (const juce::StringArray& ids, Group group) const;
    void rebuildSimpleChainFromState();
    void selectModule (const juce::String& id);

    std::vector<std::unique_ptr<Module>> modules;
    juce::AudioProcessorValueTreeState* parameterState = nullptr;
    std::vector<std::atomic<float>*> bypassValues;
    plugins::graph::NodeCatalog catalog;
    juce::UndoManager routingUndo { 30000, 30 };
    plugins::graph::GraphDocument document;
    std::vector<plugins::graph::Issue> issues;
    juce::StringArray idleNodes;
    bool cycle = false;
    std::vector<std::pair<Module*, Module*>> cabAmps;
    std::vector<std::pair<Module*, int>> moduleLatencies;
    int batchDepth = 0;
    bool pending = false;
    bool storing = false;
    // Set while the document is rebuilt from the state's stomp lists, which is no edit.
    bool followingState = false;
    // Why the stored routing could not be read; while set, storing leaves it in the state.
    std::optional<plugins::graph::Issue> routingNotRead;

    // Execution: the runner's buffers and the prepared modules change only while audio is stopped.
    PlanRunner runner;
    std::map<Module*, bool> preparedModules;
    core::VersionSwap<routing::RoutingPlan> plans;
    // Audio thread (shared with the modules at construction).
    CrossfadeTurn crossfadeTurn;

    juce::String selectedModuleId { "amp" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RigChain)
};

} // namespace talvik::ampsim
