#pragma once

#include "ampsim/amp/PowerStageBackend.h"
#include "dsp/filters/DividerNetwork.h"
#include "dsp/filters/OnePole.h"
#include "dsp/filters/PassiveNetwork.h"
#include "dsp/filters/ToneStack.h"
#include "dsp/nonlinear/Oversampler.h"
#include "dsp/nonlinear/TriodeStage.h"

#include <array>
#include <memory>
#include <vector>

namespace talvik::ampsim
{

enum class AmpQuality : int
{
    eco = 0,
    standard = 1,
    high = 2,
    render = 3
};

// The playing signal chain of one design, channel, rectifier, quality and back end: the
// oversampled chain of preamp stages, tone control, master, driver, inverter network and power
// stage. Built on the message thread (AmpEngineBuilder); after the hand-over only the audio
// thread touches it.
struct AmpEngine
{
    int modelIndex = 0;
    int channelIndex = 0;
    bool tubeRectifier = true;
    int backendIndex = 0;
    bool backendFallback = false;
    int speakerLoadsVersion = 0;
    AmpQuality quality = AmpQuality::standard;
    dsp::nonlinear::Oversampler oversampler;
    int serial = 0;
    int customVersion = 0;
    int editVersion = 0;
    bool playsEdits = true;
    std::vector<dsp::nonlinear::TriodeStage> stages; // channel stages, then driver stages
    std::size_t channelStageCount = 0;
    dsp::filters::DividerNetwork inverterInputNetwork;
    std::vector<float> stageInputGains;
    // Each stage's output on its way to the next, one slot a stage and one for the power stage:
    // the renderer's wavefront hands samples on through it.
    std::vector<float> stageCarry;
    // The preamp supply (1 - its drop) after each of the last max (stages, 1) samples through the power
    // stage, and the ring position of the one taken before this block's first sample.
    std::vector<float> preampSupplies;
    std::size_t preampSupplyBase = 0;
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

    // Audio thread: clears every filter and stage state, keeps the settings.
    void reset() noexcept;
    // Either thread, before the engine plays after a build or a reset: the supply the first samples'
    // stages see, as the power stage gives it now.
    void primePreampSupply() noexcept;
};

} // namespace talvik::ampsim
