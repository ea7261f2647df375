#pragma once

#include "core/Error.h"
#include "plugins/graph/GraphDocument.h"
#include "plugins/graph/Issue.h"

#include <expected>
#include <memory>
#include <vector>

namespace talvik::ampsim
{

// What the circuit builder edits and how it plays the result: an amp or a pedal. A thin adapter
// over the processor's circuit document and the circuit domain functions; holds no state of its
// own, so two domains of one kind over one processor see the same document. Message thread only.
class BuilderDomain
{
public:
    // One starting point of the "Start from..." list, addressed by its index there.
    struct Template
    {
        juce::String name; // translated where the domain translates it
    };

    virtual ~BuilderDomain() = default;

    virtual plugins::graph::GraphDocument& document() = 0;
    virtual juce::UndoManager& undo() = 0;
    virtual const plugins::graph::NodeCatalog& catalog() const = 0;
    virtual std::vector<plugins::graph::Issue> validate() = 0;
    virtual juce::String describeNode (const juce::String& nodeId) = 0;
    virtual std::vector<Template> templates() = 0;
    // Replaces the board with template `index` as one undoable step, so undo brings the old
    // board back; an index past the list does nothing.
    void loadTemplate (int index);
    // Replaces the board with a filled scratch copy of it as one undoable step.
    void replaceBoard (const plugins::graph::GraphDocument& scratch, const juce::String& transactionName);
    // An empty document of this domain's schema and catalogue without history, to fill and hand
    // to replaceBoard.
    std::unique_ptr<plugins::graph::GraphDocument> makeScratch();
    // Compiles and plays the document; the error carries the first problem's translated text.
    [[nodiscard]] virtual std::expected<void, core::Error> apply() = 0;
    virtual juce::String backgroundAssetId() const = 0;
    virtual juce::String fileExtension() const = 0; // with its leading full stop
    virtual juce::File folder() const = 0;
    virtual juce::String openTooltip() const = 0;
    virtual juce::String saveTooltip() const = 0;
    virtual juce::String applyTooltip() const = 0;
    // The board that plays in the rig, as text; empty when none was ever played.
    virtual juce::String playingText() const = 0;
    // The file name, without extension, under which an unapplied, unsaved board is kept.
    virtual juce::String recoveryName() const = 0;

protected:
    // Fills the scratch document with template `index`; false for an index past the list.
    virtual bool buildTemplate (plugins::graph::GraphDocument& scratch, int index) = 0;
};

} // namespace talvik::ampsim
