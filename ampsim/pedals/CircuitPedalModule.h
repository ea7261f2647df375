#pragma once

#include "ampsim/module/EngineHandOver.h"
#include "ampsim/module/Module.h"
#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalEngine.h"
#include "ampsim/schematic/CircuitEdits.h"
#include "ampsim/schematic/EditableCircuit.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace talvik::ampsim
{

// A stomp box computed sample by sample from its circuit. One class serves twelve families; a
// family plays, as its models, the built-in circuit records of its family key, behind the
// guitar's pickup and volume pot. The model choice switches between circuits of one engine.
//
// Threads: engines are built on the message thread (prepare, updateOnMessageThread) whenever the
// oversampling factor, the part edits or the compare switch change, and handed to the audio thread
// by the EngineHandOver (15 ms crossfade, acknowledgement, deferred free). process,
// processBypassed and reset run on the audio thread and never allocate, lock or free. The only
// values shared with the audio thread are the published engine, the acknowledged serial and the
// runaway flags, all atomics.
//
// Part edits: each record keeps its own edits under its id; the main circuit that plays is the
// stock one with its edits written in (playingModels), or the stock one while comparing. A new
// value must leave a circuit the solver takes and that passes the sound check on a trial engine
// before it is kept; every change bumps editGeneration, and the next update hands over an engine.
class CircuitPedalModule : public Module, public EditableCircuit
{
public:
    using Engine = CircuitPedalEngine;

    static constexpr int maxControls = 5;
    static constexpr int guitarSlot = 5;
    static constexpr float runawayLimit = Engine::runawayLimit;

    // The sound check renders this much of its test signal, gives up once rendering took longer
    // than soundCheckAbortMs, and refuses a circuit whose rendering took over half of real time:
    // on the audio thread it would leave too little for the rest of the rig.
    static constexpr double soundCheckSeconds = 0.35;
    static constexpr double soundCheckAbortMs = 700.0;
    static constexpr double soundCheckRealtimeShare = 0.5;
    // Milliseconds of a monotonic clock.
    using Clock = std::function<double()>;

    struct ControlSpec
    {
        juce::String id; // parameter name
        juce::String label; // translated display name
        float defaultValue = 5.0f; // knob position 0 to 10
    };

    // One family: its module kind, translated texts, record family and base rate.
    struct Setup
    {
        juce::String id;
        juce::String name;
        juce::String description;
        juce::String family;
        std::vector<ControlSpec> controls; // the first five are used
        int rateFactor = 1; // base processing rate in multiples of 44100 Hz at the standard quality
    };

    static Setup overdriveSetup();
    static Setup distortionSetup();
    static Setup fuzzSetup();
    static Setup muffSetup();
    static Setup vintagePhaserSetup();
    static Setup tremoloSetup();
    static Setup vintageCompSetup();
    static Setup vintageChorusSetup();
    static Setup vintageFlangerSetup();
    static Setup vintageDelaySetup();
    static Setup vintageOctaveSetup();
    static Setup vintageVibeSetup();
    // The twelve families in the order of their places in the rig chain.
    static const std::array<Setup (*)(), 12>& familySetups();

    CircuitPedalModule (Setup setup, int instanceIndex);
    // The family's records given directly, in place of the built-in ones of its family.
    CircuitPedalModule (Setup setup, int instanceIndex, std::vector<CircuitPedal> records);
    ~CircuitPedalModule() override;

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    void processBypassed (juce::dsp::AudioBlock<float> block) override;
    int getLatencySamples() const override;
    juce::String getFaceAssetId() const override;
    plugins::ui::PanelDescription describe() override;
    void updateOnMessageThread() override;
    void setNonRealtime (bool isNonRealtime) override;
    void shareCrossfadeTurn (CrossfadeTurn& turn) override { handOver.shareTurn (&turn); }

    const Setup& getSetup() const noexcept { return setup; }
    juce::String getModelParameterId() const;
    const std::vector<CircuitPedal>& getModels() const noexcept { return models; }
    // Any thread: index into the models, or -1 when the family has none.
    int selectedModel() const noexcept;
    // Any thread: the knob slots at 0.1 per knob step (0.5 where no knob), the guitar at 0.1 per step (1 unattached).
    CircuitControls controlPositions() const noexcept;

    // The factor for a family's rate factor at a quality (0 Eco to 3 Render) and host rate.
    static int oversamplingFor (int rateFactor, int quality, double sampleRate) noexcept;
    // Message thread: the factor the module wants now (Render only while rendering offline).
    int requestedOversampling() const;
    // Message thread: the published engine's factor, or the requested one before prepare.
    int getActiveOversampling() const;
    // Message thread: a complete engine; touches nothing the audio thread uses.
    std::unique_ptr<Engine> buildEngine (int oversamplingFactor) const;

    // Message thread, after prepare: the published engine, or null.
    const Engine* getPublishedEngine() const noexcept { return handOver.published(); }
    bool hasRetiredEngine() const noexcept { return handOver.hasRetired(); }
    int getAcknowledgedSerial() const noexcept { return handOver.getAcknowledgedSerial(); }
    // Any thread: the output ran away and the module is muted until a new engine is published.
    bool isCircuitTripped() const noexcept { return tripped.load (std::memory_order_acquire); }
    bool playsEdits() const noexcept { return ! compare; }
    int getEditGeneration() const noexcept { return editGeneration; }

    // EditableCircuit, message thread; the model being edited is the selected one.
    schematic::Description describeCircuit() override;
    [[nodiscard]] std::expected<void, core::Error> setCircuitValue (const juce::String& partId, double value) override;
    void resetCircuitValue (const juce::String& partId) override;
    void resetCircuit() override;
    bool hasCircuitEdits() const override;
    void setCircuitCompare (bool on) override;
    bool getCircuitCompare() const override { return compare; }
    CircuitEdits getCircuitEdits() const override { return edits; }
    // Restored edits are outside input: an edit that the record's part refuses, or after which the
    // solver cannot take the circuit, is dropped; edits of records the family lacks are kept.
    void setCircuitEdits (const CircuitEdits& all) override;
    void applyCircuitNow() override { updateOnMessageThread(); }

    // Message thread: record i with its stored edits written in (refused ones skipped).
    void rebuildPlayingModel (std::size_t i);
    // Message thread: renders the test signal through a trial engine that is never published;
    // false when it ran away, or rendering was too slow by the sound-check clock.
    bool passesSoundCheck (Engine& engine) const;
    // Message thread: the clock the sound check measures its time by (the framework's by default).
    void setSoundCheckClock (Clock clock);

private:
    void renderBlock (Engine& engine, std::span<float> samples) noexcept;
    void trip (Engine& engine) noexcept;

    Setup setup;
    ModuleInfo info;
    std::vector<CircuitPedal> models;
    // The records as they play (part edits written in); equal to the stock ones until edits exist.
    std::vector<CircuitPedal> playingModels;
    CircuitEdits edits;
    bool compare = false;
    int editGeneration = 0;
    Clock soundCheckClock;

    std::atomic<float>* modelValue = nullptr;
    std::array<std::atomic<float>*, maxControls> controlValues {};
    std::atomic<float>* guitarValue = nullptr;
    std::atomic<float>* qualityValue = nullptr;
    bool nonRealtime = false;

    double sampleRate = 48000.0;
    int maximumBlockSize = 512;

    EngineHandOver<Engine> handOver;
    std::atomic<bool> tripped { false };

    JUCE_DECLARE_NON_COPYABLE (CircuitPedalModule)
};

} // namespace talvik::ampsim
