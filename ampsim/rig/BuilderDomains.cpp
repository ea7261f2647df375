/*
 * Adapts the processor's amp circuit and pedal circuit to the common BuilderDomain interface, so
 * the same builder code can work on either. The adapters keep no document themselves: the
 * document, its undo history, applying and the playing text are forwarded to the processor, which
 * must outlive them. Catalogue, validation and node descriptions come from the circuit and pedal
 * namespaces. A template is known only by its position in the list from templates(), and
 * buildTemplate() must count in the same order; it fills the scratch document it is given, not the
 * processor's.
 */
#include "ampsim/rig/BuilderDomains.h"

#include "ampsim/amp/AmpModule.h"
#include "ampsim/builders/AmpCatalog.h"
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/PedalCatalog.h"
#include "ampsim/builders/PedalCircuit.h"
#include "ampsim/builders/PedalTemplates.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/RecoveryFile.h"

namespace talvik::ampsim
{

namespace
{
// Needs the amp module only to enumerate templates; every other call goes through the processor or
// the circuit functions, so a null module costs the template list and nothing else.
class AmpDomain final : public BuilderDomain
{
public:
    AmpDomain (AmpSimProcessor& processorToUse, AmpModule* ampModule) : processor (processorToUse), amp (ampModule) {}

    plugins::graph::GraphDocument& document() override { return processor.getAmpCircuit(); }
    juce::UndoManager& undo() override { return processor.getAmpCircuitUndo(); }
    const plugins::graph::NodeCatalog& catalog() const override { return circuit::catalog(); }
    std::vector<plugins::graph::Issue> validate() override { return circuit::validate (document()); }
    juce::String describeNode (const juce::String& nodeId) override
    {
        return circuit::describeNode (document(), nodeId);
    }

    // One per channel of every built-in design; the custom slot (the last model) is no template.
    std::vector<Template> templates() override
    {
        std::vector<Template> list;
        forEachChannel (
            [&list] (const AmpModel& model, size_t channel)
            {
                // Appending in visiting order makes the list position the index that
                // buildTemplate() expects. The model name is shown as it is, only the channel name
                // is translated.
                list.push_back ({ model.name + " / " + juce::translate (model.channels[channel].name) });
                return false;
            });
        return list;
    }

    // Repeats the walk of templates() and counts channels until the index is reached. A negative
    // index or one past the end matches no channel, so the result is false and the scratch
    // document stays untouched.
    bool buildTemplate (plugins::graph::GraphDocument& scratch, int index) override
    {
        int number = 0;
        bool built = false;
        forEachChannel (
            [&] (const AmpModel& model, size_t channel)
            {
                // The count runs across models: if the first design has two channels and the
                // second three, index 3 passes over 0, 1 and 2 and lands on the second design's
                // second channel.
                if (number++ != index)
                    return false;
                circuit::buildFromModel (scratch, model, static_cast<int> (channel));
                built = true;
                return true;
            });
        return built;
    }

    std::expected<void, core::Error> apply() override { return processor.applyAmpCircuit(); }
    juce::String backgroundAssetId() const override { return "builder-background/amp"; }
    juce::String fileExtension() const override { return ".talvikamp"; }
    juce::File folder() const override { return AmpSimProcessor::userAmpDirectory(); }
    juce::String openTooltip() const override { return TRANS ("Open a saved amp (.talvikamp)"); }
    juce::String saveTooltip() const override { return TRANS ("Save the amp as a file (.talvikamp)"); }
    juce::String applyTooltip() const override { return TRANS ("Play this amp in Pellaro"); }
    juce::String playingText() const override { return processor.getPlayingAmpCircuitText(); }
    juce::String recoveryName() const override { return RecoveryFile::unsavedAmp; }

private:
    // Visits the built-in designs' channels in list order until the visitor returns true.
    template <typename Visitor>
    void forEachChannel (Visitor&& visit) const
    {
        // Without an amp module no channel is visited: templates() returns an empty list and
        // buildTemplate() returns false.
        if (amp == nullptr)
            return;
        const auto& models = amp->getModels();
        // The custom model's index is an exclusive bound, so with the custom slot at 4 the models
        // 0 to 3 are visited. This relies on the custom slot coming after the built-in designs.
        for (int m = 0; m < amp->getCustomModelIndex(); ++m)
            for (size_t c = 0; c < models[static_cast<size_t> (m)].channels.size(); ++c)
                if (visit (models[static_cast<size_t> (m)], c))
                    return;
    }

    AmpSimProcessor& processor;
    // Not owned, and may be null.
    AmpModule* amp = nullptr;
};

// The pedal templates come from a fixed function of the pedal namespace, so unlike the amp domain
// this one needs no module from the chain.
class PedalDomain final : public BuilderDomain
{
public:
    explicit PedalDomain (AmpSimProcessor& processorToUse) : processor (processorToUse) {}

    plugins::graph::GraphDocument& document() override { return processor.getPedalCircuit(); }
    juce::UndoManager& undo() override { return processor.getPedalCircuitUndo(); }
    const plugins::graph::NodeCatalog& catalog() const override { return pedal::catalog(); }
    std::vector<plugins::graph::Issue> validate() override { return pedal::validate (document()); }
    juce::String describeNode (const juce::String& nodeId) override { return pedal::describeNode (document(), nodeId); }

    std::vector<Template> templates() override
    {
        std::vector<Template> list;
        for (const auto& name : pedal::templateNames())
            list.push_back ({ name });
        return list;
    }

    bool buildTemplate (plugins::graph::GraphDocument& scratch, int index) override
    {
        // Rejected here, before the scratch document is touched, so pedal::buildTemplate() only
        // receives indexes that templates() has listed.
        if (index < 0 || index >= pedal::templateNames().size())
            return false;
        pedal::buildTemplate (scratch, index);
        return true;
    }

    std::expected<void, core::Error> apply() override
    {
        // The interface reports success without a value, so whatever a successful placement
        // carries is dropped and only the error is passed on.
        const auto placed = processor.applyPedalCircuit();
        if (! placed)
            return std::unexpected (placed.error());
        return {};
    }

    juce::String backgroundAssetId() const override { return "builder-background/fx"; }
    juce::String fileExtension() const override { return ".talvikpedal"; }
    juce::File folder() const override { return AmpSimProcessor::userPedalDirectory(); }
    juce::String openTooltip() const override { return TRANS ("Open a saved pedal (.talvikpedal)"); }
    juce::String saveTooltip() const override { return TRANS ("Save the pedal as a file (.talvikpedal)"); }
    juce::String applyTooltip() const override { return TRANS ("Play this pedal in Pellaro"); }
    juce::String playingText() const override { return processor.getPlayingPedalCircuitText(); }
    juce::String recoveryName() const override { return RecoveryFile::unsavedPedal; }

private:
    AmpSimProcessor& processor;
};
} // namespace

// The module is looked up once, here. If the chain has no "amp" or it is of another type, the cast
// yields null and the domain simply offers no templates; otherwise the module must live as long as
// the domain.
std::unique_ptr<BuilderDomain> makeAmpBuilderDomain (AmpSimProcessor& processor)
{
    return std::make_unique<AmpDomain> (processor, dynamic_cast<AmpModule*> (processor.getChain().findModule ("amp")));
}

std::unique_ptr<BuilderDomain> makePedalBuilderDomain (AmpSimProcessor& processor)
{
    return std::make_unique<PedalDomain> (processor);
}

} // namespace talvik::ampsim
