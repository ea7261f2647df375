#pragma once

#include "ampsim/amp/AmpModel.h"
#include "ampsim/module/SpeakerLoadSpec.h"
#include "ampsim/rig/RigChain.h"
#include "ampsim/schematic/EditableCircuit.h"
#include "core/Error.h"
#include "core/Realtime.h"
#include "plugins/graph/GraphDocument.h"
#include "plugins/presets/PresetManager.h"
#include "products/ProductProcessor.h"

#include <memory>
#include <vector>

namespace talvik::ampsim
{

class AmpModule;
class CabModule;
class CustomPedalModule;
class InputModule;
class OutputModule;

// The rig processor: the program's only processor. It builds the rig's module set, hands it to
// the rig chain and lets the chain run the audio; its 10 Hz timer hands the amps the speaker loads
// of the cabinets they feed, does the modules' message-thread work and keeps the latency the host
// sees current.
class AmpSimProcessor : public products::ProductProcessor, private juce::Timer, private juce::ValueTree::Listener
{
public:
    AmpSimProcessor();
    // Takes over a chain built elsewhere (tests and tools build smaller rigs).
    explicit AmpSimProcessor (std::unique_ptr<RigChain> chain);
    ~AmpSimProcessor() override;

    static plugins::InternalPlugin::Info info();
    // The rig's modules in their fixed order, in a new chain.
    static std::unique_ptr<RigChain> createChain();
    static juce::AudioProcessorValueTreeState::ParameterLayout layoutFor (RigChain& chain);

    // ~/.config/Halvora/Pellaro/presets and its sister folders; none is created here.
    static juce::File userPresetDirectory();
    static juce::File userAmpDirectory();
    static juce::File userPedalDirectory();

    // Message thread; the references live as long as the processor.
    RigChain& getChain() { return *chain; }
    InputModule* getInput() const { return input; }
    OutputModule* getOutput() const { return output; }
    plugins::presets::PresetManager& getPresetManager() { return presetManager; }
    // The parameter tree as it was before any module attached: every parameter at its default.
    const juce::ValueTree& getDefaultState() const { return defaultState; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    // Clears every tail and running state, so the same input renders the same output again.
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) PELLARO_NONBLOCKING override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    juce::AudioProcessorEditor* createProductEditor() override;

    // Message thread, every 100 ms from construction on, also before the first prepare.
    void timerCallback() override;
    // Message thread: waits up to timeoutMs for each cabinet of the playing routing to load the
    // responses it was last asked for, as a program without an audio device playing in real-time
    // mode must (a real-time prepare only posts the render). False on a time-out.
    bool waitForCabinets (int timeoutMs);
    // Message thread: hands each amp the speaker loads of the cabinets it feeds.
    void updateSpeakerLoads();
    // The loads of the cabinets the amp feeds in the current routing, in the chain's pair order.
    std::vector<SpeakerLoadSpec> speakerLoadsFor (const AmpModule& amp) const;
    // The load an amp is handed for a cabinet's load: the default where a value is not finite.
    static SpeakerLoadSpec playableLoad (const SpeakerLoadSpec& load);
    // Message thread: the output-impedance ratio of the amp feeding the cabinet in the running
    // routing; 0 when no amp feeds it, the amp is bypassed or its ratio is not finite.
    double sourceImpedanceFor (const CabModule& cab);

    // Part edits in the state, message thread. The device of that module id whose circuit may be
    // opened, or null.
    EditableCircuit* getEditableCircuit (const juce::String& moduleId) const;
    // Writes every device's edits into the state property "circuitEdits" (removed when none has
    // any, unless it holds edits of a newer version: those stay until a device has an edit).
    void storeCircuitEdits();
    // Hands each device the edits the state holds for it; a text that cannot be read clears them.
    void loadCircuitEditsFromState();
    // Whether the state holds part edits of a newer version: none is applied, and the text stays
    // in the state until a part is edited here.
    bool hasNewerCircuitEdits() const noexcept { return newerCircuitEdits; }

    static constexpr const char* circuitEditsProperty = "circuitEdits";
    static constexpr const char* circuitEditsSchema = "pellaro-circuit-edits";

    // The user's amp and pedal from the circuit builders, kept as graph documents in the state
    // ("ampCircuit", "pedalCircuit") and played as the amps' custom design and the custom pedal.
    // Message thread.
    enum class PedalPlacement
    {
        inStomps, // the custom pedal stands in the simple chain's stomps
        notPlaced, // stomps full, or a free routing: the user places it in the routing view
    };
    plugins::graph::GraphDocument& getAmpCircuit() { return ampCircuit; }
    plugins::graph::GraphDocument& getPedalCircuit() { return pedalCircuit; }
    juce::UndoManager& getAmpCircuitUndo() { return ampCircuitUndo; }
    juce::UndoManager& getPedalCircuitUndo() { return pedalCircuitUndo; }
    // The text of the amp and the pedal that play (applied, or loaded from a state); empty for none.
    const juce::String& getPlayingAmpCircuitText() const { return lastAmpCircuitText; }
    const juce::String& getPlayingPedalCircuitText() const { return lastPedalCircuitText; }
    CustomPedalModule* getCustomPedal() const { return customPedal; }
    [[nodiscard]] std::expected<void, core::Error> applyAmpCircuit();
    [[nodiscard]] std::expected<PedalPlacement, core::Error> applyPedalCircuit();
    void setCustomAmpModel (const AmpModel& model);
    void loadAmpCircuitFromState();
    void loadPedalCircuitFromState();

    // The circuit view's amp that does not play yet, as graph JSON; empty for none. Kept while the
    // processor lives so that a view opened later takes it over; never part of the plug-in state.
    juce::String unfinishedAmpJson;

private:
    // Once, from the constructor: the embedded presets as states built on the default state.
    void registerFactoryPresets();
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    std::unique_ptr<RigChain> chain;
    InputModule* input = nullptr;
    OutputModule* output = nullptr;
    plugins::presets::PresetManager presetManager;
    juce::ValueTree defaultState;
    juce::String lastCircuitEditsText;
    bool newerCircuitEdits = false;
    AmpModule* firstAmp = nullptr;
    juce::UndoManager ampCircuitUndo;
    plugins::graph::GraphDocument ampCircuit;
    juce::String lastAmpCircuitText;
    CustomPedalModule* customPedal = nullptr;
    juce::UndoManager pedalCircuitUndo;
    plugins::graph::GraphDocument pedalCircuit;
    juce::String lastPedalCircuitText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpSimProcessor)
};

} // namespace talvik::ampsim
