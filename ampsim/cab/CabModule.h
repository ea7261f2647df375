#pragma once

#include "ampsim/cab/CabModel.h"
#include "ampsim/cab/MicModel.h"
#include "ampsim/cab/SpeakerModel.h"
#include "ampsim/cab/UserImpulseResponse.h"
#include "ampsim/module/Module.h"
#include "ampsim/module/SpeakerLoadSpec.h"
#include "core/Error.h"
#include "dsp/acoustics/RenderSettings.h"
#include "dsp/convolution/SharedInputConvolver.h"
#include "dsp/filters/Biquad.h"

#include <array>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace talvik::ampsim
{

// A speaker cabinet heard through two close microphones and an optional room pair. The amp's
// mono signal (channel 0) is convolved with impulse responses rendered from the cabinet, speaker,
// microphone and room records on a thread of the module's own, then mixed, widened and filtered
// into stereo on channels 0 and 1.
//
// Threads: process, processBypassed and reset on the audio thread (no lock, no allocation);
// the renderer thread renders; everything else on the message thread. The renderer's mailbox
// lock and renderLock are never held together; the audio thread takes neither. New responses
// reach the audio thread through the convolver's pointer hand-over. From prepare until the first
// render after it sets ready, the audio thread leaves the convolver alone and the renderer uses
// it as the audio thread would, taking that render's responses in.
class CabModule : public Module
{
public:
    struct MicSetting
    {
        int type = 0; // index into the microphone records
        float axis = 0.0f; // -1..1 of the cone radius
        float distance = 3.0f; // cm
        float angle = 0.0f; // degrees
        juce::String irFile; // user impulse response; empty when none

        friend bool operator== (const MicSetting&, const MicSetting&) = default;
    };

    // Everything a render depends on; a plain value copied between threads.
    struct Request
    {
        int model = 0;
        int speaker = 0; // resolved by speakerIndexFor
        int room = 0; // index into RoomModel::all(); 0 is "No room"
        int quality = 1; // 0 Eco, 1 Standard, 2 High, 3 Render
        float roomDistance = 2.0f; // m
        float sourceImpedance = 0.0f; // feeding amp's output-impedance ratio in steps of 0.05
        double sampleRate = 48000.0;
        std::array<MicSetting, 2> mics {};

        friend bool operator== (const Request&, const Request&) = default;
    };

    // Responses rendered since construction, per convolution; for the panel's diagnostics and tests.
    struct RenderCounts
    {
        int mic1 = 0, mic2 = 0, roomPair = 0;
    };

    class Renderer;

    explicit CabModule (int instance);
    ~CabModule() override;

    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void attach (juce::AudioProcessorValueTreeState& state) override;
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (juce::dsp::AudioBlock<float> block) override;
    void processBypassed (juce::dsp::AudioBlock<float> block) override;
    plugins::ui::PanelDescription describe() override;
    void updateOnMessageThread() override;
    void setNonRealtime (bool isNonRealtime) override;

    const std::vector<CabModel>& getModels() const noexcept { return models; }
    const std::vector<SpeakerModel>& getSpeakers() const noexcept { return speakers; }
    const std::vector<MicModel>& getMics() const noexcept { return mics; }
    int speakerIndexFor (int model) const;

    Request currentRequest() const;
    SpeakerLoadSpec getSpeakerLoad() const;
    // The function yields the feeding amp's output-impedance ratio (0 when none feeds the cabinet).
    void setSourceImpedance (std::function<double()> function);
    // Posts the current request, then waits until every posted request is rendered.
    bool waitUntilRendered (int timeoutMs);
    // "Calculating...", a line per microphone whose file could not be read at the last render
    // (it plays the recipe instead), or "Cabinet calculated".
    juce::String getRenderStatus() const;
    RenderCounts getRenderCounts() const noexcept;
    // Clears of the convolver's history by reset and process since construction; for tests of the
    // audio thread's work.
    int getConvolverClears() const noexcept { return convolverClears.load (std::memory_order_relaxed); }

    // Slot 0 is microphone 1, slot 1 microphone 2. Stores the file's path in the parameter state
    // (the empty file clears the slot) once the file passes the check the renderer's loader makes;
    // the next render plays it. Errors: 1 not attached (or no such slot), 2 not a regular file,
    // 5 no registered format reads it. A refusal changes nothing.
    [[nodiscard]] std::expected<void, core::Error> setUserImpulseResponse (int slot, const juce::File& file);
    // The stored file's name (it need not exist), or empty.
    juce::String getUserImpulseResponseName (int slot) const;

    // Asks the user for a file for the slot and stores it; a refused file or a cancel leaves the
    // slot as it was. The chooser answers later, with the empty file on cancel.
    using ImpulseResponseChooser = std::function<void (std::function<void (const juce::File&)> picked)>;
    void chooseImpulseResponse (int slot);
    // Replaces the framework's file dialog (tests; an empty function restores the dialog).
    void setImpulseResponseChooser (ImpulseResponseChooser chooser);
    // "Mic {number}: {name}", or "Mic {number}: recipe" when the slot holds no file.
    static juce::String impulseResponseStatus (int slot, const juce::String& name);

    static dsp::acoustics::RenderSettings settingsFor (const Request& request);

    // The responses a request asks for: microphone 1, microphone 2, room left, room right; a slot
    // not wanted (or the room pair without a room) stays empty. A microphone with a user file
    // plays the file, conditioned by UserImpulseResponse; one whose file cannot be read plays its
    // recipe from the acoustics and its entry of unreadableFiles (when given) becomes true. What
    // the renderer convolves with, and what cab-ir writes. Any thread; allocates. Once the abort
    // flag is raised the result is incomplete and must not be used.
    using Responses = std::array<std::vector<float>, 4>;
    Responses renderResponses (const Request& request, std::array<bool, 3> wantMic1Mic2Room,
                               const std::atomic<bool>* abort = nullptr,
                               std::array<bool, 2>* unreadableFiles = nullptr) const;

private:
    struct MicPath
    {
        std::atomic<float>* typeValue = nullptr;
        std::atomic<float>* axisValue = nullptr;
        std::atomic<float>* distanceValue = nullptr;
        std::atomic<float>* angleValue = nullptr;
    };

    // Convolver slots: the two microphones, then the room pair.
    enum Slot : std::size_t
    {
        mic1Slot = 0,
        mic2Slot = 1,
        roomLeftSlot = 2,
        roomRightSlot = 3,
        slotCount = 4
    };

    struct Gains
    {
        float g1 = 0.0f, g2 = 0.0f, crossfeed = 0.0f, room = 0.0f;
    };

    friend class Renderer;

    // Renderer thread, or prepare's caller; takes renderLock. False when aborted: such a
    // render installs nothing and does not count as done.
    bool render (const Request& request, int serial);
    void post (const Request& request);
    Gains targetGains (bool roomUsed) const noexcept;
    void updateFilters() noexcept;
    void mixChunk (int offset, int count, int total, juce::dsp::AudioBlock<float>& block, bool roomRuns,
                   const Gains& target) noexcept;

    juce::String prefix;
    ModuleInfo info;
    std::vector<CabModel> models;
    std::vector<SpeakerModel> speakers;
    std::vector<MicModel> mics;
    juce::AudioProcessorValueTreeState* state = nullptr;
    UserImpulseResponse userFiles;
    ImpulseResponseChooser impulseResponseChooser;
    std::unique_ptr<juce::FileChooser> fileChooser;

    std::atomic<float>* modelValue = nullptr;
    std::atomic<float>* speakerValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* widthValue = nullptr;
    std::atomic<float>* phaseValue = nullptr;
    std::atomic<float>* lowCutValue = nullptr;
    std::atomic<float>* highCutValue = nullptr;
    std::atomic<float>* roomValue = nullptr;
    std::atomic<float>* roomMixValue = nullptr;
    std::atomic<float>* roomDistanceValue = nullptr;
    std::atomic<float>* qualityValue = nullptr;
    std::array<MicPath, 2> micPaths {};

    dsp::convolution::SharedInputConvolver convolver { slotCount };
    std::atomic<bool> roomActive { false };
    std::atomic<bool> nonRealtime { false };
    std::function<double()> impedanceSource;

    juce::CriticalSection renderLock;
    std::atomic<bool> abortRender { false };
    Request rendered;
    bool renderedValid = false;
    int installedSerial = 0;
    std::atomic<bool> ready { false };
    // The render whose responses the renderer took into the convolver before setting ready, and
    // the last render that published any: the audio thread's first block after prepare need not
    // start afresh itself while the two agree.
    int takenInSerial = 0;
    std::atomic<int> publishedSerial { 0 };
    std::atomic<int> convolverClears { 0 };
    Request posted;
    std::atomic<int> requestedSerial { 0 }, renderedSerial { 0 };
    std::atomic<int> mic1Renders { 0 }, mic2Renders { 0 }, roomRenders { 0 };
    // Names of the files the last render of each microphone could not read; written by the
    // renderer, read by getRenderStatus. statusLock is taken alone or inside renderLock only.
    mutable juce::CriticalSection statusLock;
    std::array<juce::String, 2> unreadableNames;

    double sampleRate = 48000.0;
    int maxBlockSize = 512;
    std::array<dsp::filters::Biquad, 2> lowCutFilters {}, highCutFilters {};
    float lastLowCutHz = -1.0f, lastHighCutHz = -1.0f;
    juce::AudioBuffer<float> micBuffer, roomBuffer;
    Gains lastGains;
    bool gainsPrimed = false;
    bool playedSincePrepare = false; // audio thread, and prepare while the audio stands still

    std::unique_ptr<Renderer> renderer; // last: stopped first, before anything it uses goes
};

} // namespace talvik::ampsim
