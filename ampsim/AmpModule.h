#pragma once

#include "ampsim/AmpModel.h"
#include "ampsim/Module.h"
#include "ampsim/PowerStageBackend.h"
#include "ampsim/PowerStageSpec.h"
#include "ampsim/PowerStageTelemetry.h"
#include "ampsim/SpeakerLoadSpec.h"
#include "dsp/filters/DividerNetwork.h"
#include "dsp/filters/OnePole.h"
#include "dsp/filters/PassiveNetwork.h"
#include "dsp/filters/ToneStack.h"
#include "dsp/nonlinear/Oversampler.h"
#include "dsp/nonlinear/TriodeStage.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace talvik::ampsim
{

// The rig's tube amp. It plays one design of a fixed list (the built-in designs, then the custom
// slot of the amp builder) chosen by its parameters, as an engine: the oversampled chain of
// preamp stages, tone control, master, driver, inverter network and power-stage back end.
//
// Threads: engines are built on the message thread (prepare, updateOnMessageThread) and handed
// to the audio thread by one atomic pointer; the audio thread crossfades to a new engine over
// 15 ms and acknowledges its serial, and only then does the message thread free the old one.
// process, processBypassed and reset run on the audio thread and never allocate, lock or free.
class AmpModule : public Module
{
public:
    enum class Quality : int
    {
        eco = 0,
        standard = 1,
        high = 2,
        render = 3
    };

    // The playing signal chain of one design, channel, rectifier, quality and back end.
    struct Engine
    {
        int modelIndex = 0;
        int channelIndex = 0;
        bool tubeRectifier = true;
        int backendIndex = 0;
        bool backendFallback = false;
        int speakerLoadsVersion = 0;
        Quality quality = Quality::standard;
        dsp::nonlinear::Oversampler oversampler;
        int serial = 0;
        int customVersion = 0;
        int editVersion = 0;
        bool playsEdits = true;
        std::vector<dsp::nonlinear::TriodeStage> stages; // channel stages, then driver stages
        std::size_t channelStageCount = 0;
        dsp::filters::DividerNetwork inverterInputNetwork;
        std::vector<float> stageInputGains;
        std::vector<dsp::filters::DividerNetwork> stageNetworks;
        dsp::filters::OnePole preampCoupling;
        dsp::filters::OnePole driverCoupling;
        double gainPotOhms = 1.0e6;
        dsp::filters::ToneStack toneStack;
        dsp::filters::PassiveNetwork toneNetwork;
        bool usesToneNetwork = false;
        dsp::filters::OnePole toneStackCoupling;
        bool toneStackCouplingActive = false;
        std::array<float, 7> brightShelf { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }; // b0 b1 b2 a1 a2 z1 z2
        std::unique_ptr<PowerStageBackend> backend;
        float inputScale = 1.0f;
        float outputGain = 1.0f;
        float masterFixed = 0.7f;
        int gainAfterStage = 0;
        int secondGainAfterStage = -1;
        int toneStackAfterStage = -1;
        int gainTaper = 1;
        int masterTaper = 1;
        float gainCurve = 1.0f;
        double tightHz = 0.0;
        float lastTight = -1.0f;
        float masterRange = 1.0f;
        bool hasBright = false;
        bool brightSwitchable = false;
        double brightFarads = 0.0;
        double brightShuntOhms = 0.0;
        double innerRate = 96000.0;
        std::array<float, 4> brightCap { 1.0f, 0.0f, 0.0f, 0.0f }; // b0 b1 a1 state
        float lastGainPosition = -1.0f;
        bool hasTight = false;
        dsp::filters::OnePole tightFilter;
        bool hasToneStack = true;
        bool hasMidControl = true;
        bool hasMasterControl = true;
    };

    // One prepared preamp stage kept for later builds.
    struct StageTemplate
    {
        double innerRate = 0.0;
        dsp::nonlinear::TriodeStageDesign design;
        dsp::nonlinear::TriodeParameters tube;
        dsp::nonlinear::TriodeStage stage;
    };

    // The last prepared power back end; engines receive clones of it.
    struct PowerTemplate
    {
        double innerRate = 0.0;
        int backendIndex = -1;
        PowerStageSpec spec;
        bool fallback = false;
        std::unique_ptr<PowerStageBackend> backend;
    };

    static constexpr int maxActivityStages = 8;

    // What the circuit view shows of the playing engine since the last reset request.
    struct ActivityReadings
    {
        struct Stage
        {
            float quiescentCathodeVolts = 0.0f;
            float cutoffGridVolts = 0.0f;
            float gridMax = 0.0f;
            float gridMin = 0.0f;
            float peak = 0.0f;
            float rms = 0.0f;
            float conducting = 0.0f;
            float cutoff = 0.0f;
        };

        int stageCount = 0;
        std::array<Stage, maxActivityStages> stages {};
        float lastGain = 0.0f;
        float tonePeak = 0.0f;
        float masterPeak = 0.0f;
        float powerPeak = 0.0f;
        float sagPeak = 0.0f;
        int samples = 0;
    };

    // Output samples beyond this magnitude (or not finite) silence the block and reset the engine.
    static constexpr float runawayLimit = 100.0f;
    static constexpr double crossfadeSeconds = 0.015;
    static constexpr std::size_t maxStageTemplates = 24;
    static constexpr std::size_t stageTemplatesDropped = 12;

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

    static juce::String modelParameterId();
    static juce::String qualityParameterId();
    juce::String getModelParameterId() const;
    juce::String getPowerEngineParameterId() const;

    const std::vector<AmpModel>& getModels() const noexcept { return models; }
    int getCustomModelIndex() const noexcept { return static_cast<int> (models.size()) - 1; }
    // The design that plays for an index (clamped): the stock one while comparing.
    const AmpModel& getPlayingModel (int model) const;
    // Message thread: installs a design in the custom slot; the next update plays it.
    void setCustomModel (AmpModel design);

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
    // Message thread: the update of the circuit view, at once.
    void applyCircuitNow() { updateOnMessageThread(); }

    // Any thread.
    float takePowerDrive() noexcept { return powerDrive.exchange (0.0f, std::memory_order_relaxed); }
    // Any thread: the playing back end's readings as of the last block; `out` is left untouched
    // while no engine plays or the back end gives none.
    void readPowerTelemetry (PowerStageTelemetry& out) const;

    // Activity readings for the circuit view (message thread).
    void setDiagnosticsEnabled (bool on);
    void resetDiagnostics();
    ActivityReadings readDiagnostics() const;

    static int oversamplingFor (Quality quality, double sampleRate);
    // Message thread (or prepare): a complete engine for already clamped indices.
    std::unique_ptr<Engine> buildEngine (int model, int channel, bool tubeRectifier, Quality quality, int backendIndex);

    // Message thread, for tests and the panel: the engine published last, or null.
    const Engine* getPublishedEngine() const noexcept { return currentEngine.get(); }
    bool hasRetiredEngine() const noexcept { return retiredEngine != nullptr; }
    std::size_t getStageTemplateCount() const noexcept { return stageTemplates.size(); }
    int getAcknowledgedSerial() const noexcept { return acknowledgedSerial.load (std::memory_order_acquire); }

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
    };

    RebuildKey requestedKey() const;
    std::unique_ptr<Engine> buildEngine (const RebuildKey& key);
    dsp::nonlinear::TriodeStage templateStageFor (double innerRate, const dsp::nonlinear::TriodeStageDesign& design,
                                                  const dsp::nonlinear::TriodeParameters& tube);
    void preparePowerTemplate (double innerRate, int backendIndex, const PowerStageSpec& spec);

    // Audio thread.
    void updateControls (Engine& engine) noexcept;
    void render (Engine& engine, std::span<float> block, bool withActivity) noexcept;
    template <bool withActivity>
    void processOversampled (Engine& engine, std::span<float> samples, float gain, float master, bool bright,
                             bool tight) noexcept;
    void resetEngine (Engine& engine) noexcept;
    void publishTelemetry (const Engine& engine) noexcept;
    float dial (const std::atomic<float>* value) const noexcept;

    std::vector<StageTemplate> stageTemplates;
    PowerTemplate powerTemplate;

    std::atomic<bool> activityEnabled { false };
    std::atomic<bool> activityResetRequested { true };
    std::array<std::atomic<float>, maxActivityStages> stageGridMax {};
    std::array<std::atomic<float>, maxActivityStages> stageGridMin {};
    std::array<std::atomic<float>, maxActivityStages> stagePeak {};
    std::array<std::atomic<double>, maxActivityStages> stageSumSquares {};
    std::array<std::atomic<int>, maxActivityStages> stageConducting {};
    std::array<std::atomic<int>, maxActivityStages> stageCutoff {};
    std::atomic<float> tonePeak { 0.0f };
    std::atomic<float> masterPeak { 0.0f };
    std::atomic<float> powerPeak { 0.0f };
    std::atomic<float> sagPeak { 0.0f };
    std::atomic<float> lastGain { 0.0f };
    std::atomic<int> activitySamples { 0 };

    juce::String moduleId;
    ModuleInfo info;
    std::vector<AmpModel> models;

    std::atomic<float>* modelValue = nullptr;
    std::atomic<float>* channelValue = nullptr;
    std::atomic<float>* rectifierValue = nullptr;
    std::atomic<float>* gainValue = nullptr;
    std::atomic<float>* bassValue = nullptr;
    std::atomic<float>* midValue = nullptr;
    std::atomic<float>* trebleValue = nullptr;
    std::atomic<float>* presenceValue = nullptr;
    std::atomic<float>* resonanceValue = nullptr;
    std::atomic<float>* masterValue = nullptr;
    std::atomic<float>* brightValue = nullptr;
    std::atomic<float>* tightValue = nullptr;
    std::atomic<float>* qualityValue = nullptr;
    std::atomic<float>* powerEngineValue = nullptr;

    std::vector<SpeakerLoadSpec> speakerLoads;
    int speakerLoadsVersion = 0;
    std::atomic<bool> nonRealtime { false };

    std::atomic<float> powerDrive { 0.0f };
    // The back end's readings as of the last block, so that other threads never read the
    // back end while the audio thread changes it.
    std::atomic<bool> telemetryValid { false };
    std::array<std::atomic<float>, 7> telemetryReadings {};
    double sampleRate = 48000.0;
    int maxBlockSize = 512;
    std::atomic<Engine*> playingEngine { nullptr };
    std::unique_ptr<Engine> currentEngine;
    std::unique_ptr<Engine> retiredEngine;
    std::atomic<int> acknowledgedSerial { 0 };
    int engineSerialCounter = 0;

    int customVersion = 0;
    std::vector<AmpModel> playingModels;
    bool compare = false;
    int editVersion = 0;

    // Audio thread (prepare aside).
    Engine* audioEngine = nullptr;
    Engine* fadeOutEngine = nullptr;
    int fadeRemaining = 0;
    int fadeLength = 0;
    std::vector<float> fadeScratch;
    float lastBass = -1.0f;
    float lastMid = -1.0f;
    float lastTreble = -1.0f;
    float lastPresence = -1.0f;
    float lastResonance = -1.0f;

    JUCE_DECLARE_NON_COPYABLE (AmpModule)
};

} // namespace talvik::ampsim
