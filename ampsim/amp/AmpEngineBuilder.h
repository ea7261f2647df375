#pragma once

#include "ampsim/amp/AmpEngine.h"
#include "ampsim/amp/AmpModel.h"
#include "ampsim/amp/PowerStageSpec.h"
#include "ampsim/module/SpeakerLoadSpec.h"

#include <memory>
#include <vector>

namespace talvik::ampsim
{

// Builds the amp's engines from designs. Keeps the prepared preamp stages and the last prepared
// power back end, so that switching back and forth between settings does not prepare the same
// tables again.
//
// Threads: message thread only (prepare included).
class AmpEngineBuilder
{
public:
    static constexpr std::size_t maxStageTemplates = 24;
    static constexpr std::size_t stageTemplatesDropped = 12;
    // How far past their clipping level the preamp's loudest peak must drive the classic power
    // stage's output tubes before it takes two steps a sample.
    static constexpr double twoStepPowerDrive = 3.0;

    // The oversampling factor that brings the host rate near the quality's inner rate.
    static int oversamplingFor (AmpQuality quality, double sampleRate);

    void prepare (double sampleRate, int maximumBlockSize);

    // A complete engine for one channel (clamped) of the design; its identity and version fields
    // are the caller's to fill.
    std::unique_ptr<AmpEngine> build (const AmpModel& design, int channel, bool tubeRectifier, AmpQuality quality,
                                      int backendIndex, const std::vector<SpeakerLoadSpec>& speakerLoads);

    std::size_t getStageTemplateCount() const noexcept { return stageTemplates.size(); }

private:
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

    dsp::nonlinear::TriodeStage templateStageFor (double innerRate, const dsp::nonlinear::TriodeStageDesign& design,
                                                  const dsp::nonlinear::TriodeParameters& tube);
    void preparePowerTemplate (double innerRate, int backendIndex, const PowerStageSpec& spec);
    int powerSubstepsFor (double innerRate, int backendIndex, const PowerStageSpec& spec, double peakVolts);
    static PowerStageSpec powerSpecFor (const AmpModel& design, const AmpModel::Channel& channel, bool tubeRectifier,
                                        AmpQuality quality, const std::vector<SpeakerLoadSpec>& speakerLoads);
    static std::array<float, 7> brightShelfFor (double shelfDb, double innerRate);

    std::vector<StageTemplate> stageTemplates;
    PowerTemplate powerTemplate;
    double sampleRate = 48000.0;
    int maxBlockSize = 512;
};

} // namespace talvik::ampsim
