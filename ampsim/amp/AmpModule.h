#pragma once

#include "ampsim/amp/AmpEngine.h"
#include "ampsim/amp/AmpEngineBuilder.h"
#include "ampsim/amp/AmpEngineHandOver.h"
#include "ampsim/amp/AmpEngineRenderer.h"
#include "ampsim/amp/AmpEngineWorker.h"
#include "ampsim/amp/AmpMeters.h"
#include "ampsim/amp/AmpModel.h"
#include "ampsim/amp/PowerStageTelemetry.h"
#include "ampsim/module/DialParameter.h"
#include "ampsim/module/Module.h"
#include "ampsim/module/SpeakerLoadSpec.h"
#include "ampsim/schematic/CircuitEdits.h"
#include "ampsim/schematic/EditableCircuit.h"
#include "dsp/filters/PassiveNetwork.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talvik::ampsim
{

// The rig's tube amp. It plays one design of a fixed list (the built-in designs, then the custom
// slot of the amp builder) chosen by its parameters, as an engine: the oversampled chain of
// preamp stages, tone control, master, driver, inverter network and power-stage back end.
//
// Threads: engines are built on the message thread (prepare, updateOnMessageThread) by the
// AmpEngineBuilder and handed to the audio thread by the AmpEngineHandOver, which crossfades to a
// new engine over 15 ms and frees the old one on the message thread once the audio thread let go.
// process, processBypassed and reset run on the audio thread (AmpEngineRenderer plays the engine)
// and never allocate, lock or free.
//
// Part edits: each design keeps its own edits under its id; the design that plays is the stock one
// with its edits written in (playingModels), or the stock one itself while comparing. Every change
// of edits or compare bumps editVersion, and the next update builds and hands over a new engine.
class AmpModule : public Module, public EditableCircuit
{
public:
    using Quality = AmpQuality;
    using Engine = AmpEngine;
    using ActivityReadings = AmpMeters::Readings;

    static constexpr int maxActivityStages = AmpMeters::maxStages;

    // Output samples beyond this magnitude (or not finite) silence the block and reset the engine.
    static constexpr float runawayLimit = 100.0f;
    static constexpr double crossfadeSeconds = AmpEngineHandOver::crossfadeSeconds;
    static constexpr std::size_t maxStageTemplates = AmpEngineBuilder::maxStageTemplates;
    static constexpr std::size_t stageTemplatesDropped = AmpEngineBuilder::stageTemplatesDropped;

    explicit AmpModule (int instance);
    ~AmpModule() override;

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    void processBypassed (juce::dsp::AudioBlock<float> block) override;
    int getLatencySamples() const override;
    plugins::ui::PanelDescription describe() override;
    void updateOnMessageThread() override;
    void setNonRealtime (bool offline) override;
    void shareCrossfadeTurn (CrossfadeTurn& turn) override { handOver.shareTurn (&turn); }

    static juce::String modelParameterId();
    juce::String getModelParameterId() const;
    juce::String getPowerEngineParameterId() const;

    const std::vector<AmpModel>& getModels() const noexcept { return models; }
    int getCustomModelIndex() const noexcept { return static_cast<int> (models.size()) - 1; }
    // The design that plays for an index (clamped): the stock one while comparing.
    const AmpModel& getPlayingModel (int model) const;
    // Message thread: installs a design in the custom slot, dropping the slot's edits; the next
    // update plays it.
    void setCustomModel (AmpModel design);
    // Message thread: design m with its stored edits written in; edits that no longer apply are
    // skipped and kept.
    void rebuildPlayingModel (int model);
    bool playsEdits() const noexcept { return ! compare; }
    int getEditVersion() const noexcept { return editVersion; }
    int getCustomVersion() const noexcept { return customVersion; }

    // EditableCircuit, message thread; the selected design and channel are the requested ones.
    schematic::Description describeCircuit() override;
    [[nodiscard]] std::expected<void, core::Error> setCircuitValue (const juce::String& partId, double value) override;
    void resetCircuitValue (const juce::String& partId) override;
    void resetCircuit() override;
    bool hasCircuitEdits() const override;
    void setCircuitCompare (bool on) override;
    bool getCircuitCompare() const override { return compare; }
    CircuitEdits getCircuitEdits() const override { return edits; }
    // Drops edits whose value no design part takes; keeps those naming a part or channel the
    // design lacks, as stored state of another version may.
    void setCircuitEdits (const CircuitEdits& all) override;
    void setCircuitActivityEnabled (bool on) override;
    CircuitActivity readCircuitActivity() override;

    int requestedModelIndex() const;
    int requestedChannelIndex (int model) const;
    bool requestedTubeRectifier() const;
    Quality requestedQuality() const;
    int requestedBackendIndex() const;
    int getSelectedModelIndex() const { return requestedModelIndex(); }
    int getActiveModelIndex() const;
    int getActiveChannelIndex() const;
    Quality getActiveQuality() const;

    // Message thread.
    juce::String getActivePowerBackend() const;
    bool isPowerBackendFallback() const;
    bool modelsSpeakerLoad() const;
    void setSpeakerLoads (std::vector<SpeakerLoadSpec> loads);
    double getOutputImpedanceRatio() const;
    // Message thread: the update of the circuit view, at once; nothing before the first prepare.
    void applyCircuitNow() override { updateOnMessageThread(); }
    // Message thread: while on (a part value is being dragged), updates leave the builds to the
    // worker thread, one at a time for the latest edits, and publish what it finished; the message
    // thread never waits for a build. Builds under way when it goes off still end there.
    void setLiveEdit (bool on) { liveEdit = on; }
    bool isLiveEdit() const noexcept { return liveEdit; }
    // Message thread: engines built since construction, in place and on the worker thread.
    int getEngineBuildCount() const noexcept { return inPlaceBuilds + worker.getBuildCount(); }

    // Message thread: the level in dB of the playing channel's tone circuit at the present knob
    // settings, from the same control reading the audio uses.
    float getToneStackMagnitudeDb (float frequencyHz) const;
    // Message thread: the panel's status lines, already translated.
    juce::String powerDriveStatus();
    static juce::String powerDriveText (float drive);
    juce::String powerModelStatus() const;
    juce::String originStatus() const;

    // Any thread.
    float takePowerDrive() noexcept { return meters.takePowerDrive(); }
    // Any thread: the playing back end's readings as of the last block; `out` is left untouched
    // while no engine plays or the back end gives none.
    void readPowerTelemetry (PowerStageTelemetry& out) const;

    // Activity readings for the circuit view (message thread).
    void setDiagnosticsEnabled (bool on);
    void resetDiagnostics();
    ActivityReadings readDiagnostics() const;

    static int oversamplingFor (Quality quality, double sampleRate)
    {
        return AmpEngineBuilder::oversamplingFor (quality, sampleRate);
    }
    // Message thread (or prepare): a complete engine for already clamped indices.
    std::unique_ptr<Engine> buildEngine (int model, int channel, bool tubeRectifier, Quality quality, int backendIndex);

    // Message thread, for tests and the panel: the engine published last, or null.
    const Engine* getPublishedEngine() const noexcept { return handOver.published(); }
    bool hasRetiredEngine() const noexcept { return handOver.hasRetired(); }
    std::size_t getStageTemplateCount() const noexcept { return engineBuilder.getStageTemplateCount(); }
    int getAcknowledgedSerial() const noexcept { return handOver.getAcknowledgedSerial(); }
    // Any thread: the blocks silenced since construction because the output ran away.
    int getSilencedBlockCount() const noexcept { return silencedBlocks.load (std::memory_order_relaxed); }

    // The panel's "Amp Builder..." button; set by the rig editor on the first amp.
    std::function<void()> onOpenBuilder;

private:
    struct RebuildKey
    {
        int model = 0;
        int channel = 0;
        bool tubeRectifier = true;
        Quality quality = Quality::standard;
        int backendIndex = 0;
        friend bool operator== (const RebuildKey&, const RebuildKey&) = default;
    };

    // Everything an engine is built from, to tell whether the worker already has it in hand.
    struct BuildStamp
    {
        RebuildKey key;
        int speakerLoadsVersion = 0;
        int customVersion = 0;
        int editVersion = 0;
        bool compare = false;
        friend bool operator== (const BuildStamp&, const BuildStamp&) = default;
    };

    // Which channel record of which design list the display network was prepared from.
    struct ToneCurveKey
    {
        bool stock = false;
        int model = -1;
        int channel = -1;
        int editVersion = -1;
        int customVersion = -1;
        bool operator== (const ToneCurveKey&) const = default;
    };

    RebuildKey requestedKey() const;
    std::unique_ptr<Engine> buildEngine (const RebuildKey& key);
    bool needsRebuild (const RebuildKey& key, const Engine& published) const;
    BuildStamp stampFor (const RebuildKey& key) const;
    // Message thread: publishes what the worker finished, unless an engine asked for later went
    // out in place meanwhile.
    void publishFinishedBuild();
    void postBuild (const RebuildKey& key);

    juce::String moduleId;
    ModuleInfo info;
    std::vector<AmpModel> models;

    std::atomic<float>* modelValue = nullptr;
    std::atomic<float>* channelValue = nullptr;
    std::atomic<float>* rectifierValue = nullptr;
    std::atomic<float>* qualityValue = nullptr;
    std::atomic<float>* powerEngineValue = nullptr;

    std::vector<SpeakerLoadSpec> speakerLoads;
    int speakerLoadsVersion = 0;
    std::atomic<bool> nonRealtime { false };

    double sampleRate = 48000.0;
    int maxBlockSize = 512;

    int customVersion = 0;
    CircuitEdits edits;
    std::vector<AmpModel> playingModels;
    bool compare = false;
    int editVersion = 0;

    std::atomic<int> silencedBlocks { 0 };

    AmpEngineBuilder engineBuilder;
    AmpEngineHandOver handOver;
    AmpMeters meters;
    AmpEngineRenderer renderer { meters };
    GainPotTables gainPotTables;
    float gainDial() const noexcept;

    // Builds are numbered when asked for, so that an engine the worker finishes after a newer one
    // went out in place is dropped rather than played.
    bool liveEdit = false;
    int buildSerial = 0;
    int publishedBuild = 0;
    int inPlaceBuilds = 0;
    std::optional<BuildStamp> postedStamp;
    AmpEngineWorker::Result finishedBuild;

    // Display only: never processes audio; changed by the const getToneStackMagnitudeDb.
    mutable dsp::filters::PassiveNetwork toneCurveNetwork;
    mutable ToneCurveKey toneCurveKey;

    AmpEngineWorker worker; // last: stopped first

    JUCE_DECLARE_NON_COPYABLE (AmpModule)
};

} // namespace talvik::ampsim
