#pragma once

#include "core/Error.h"
#include "dsp/filters/DividerComponents.h"
#include "dsp/filters/PassiveNetwork.h"
#include "dsp/filters/ToneStack.h"
#include "dsp/nonlinear/PentodeParameters.h"
#include "dsp/nonlinear/PushPullDesign.h"
#include "dsp/nonlinear/TriodeParameters.h"
#include "dsp/nonlinear/TriodeStageDesign.h"

#include <juce_graphics/juce_graphics.h>

#include <expected>
#include <optional>
#include <vector>

namespace talvik::ampsim
{

// One amp design: identity and face, channels of preamp stages with the networks between
// them, the tone circuit and the power amp. A plain value shared by the whole rig: engines,
// panels, circuit views and the circuit builder all read or copy it. SI units throughout.
struct AmpModel
{
    // One preamp or driver triode stage.
    struct Stage
    {
        dsp::nonlinear::TriodeParameters tube; // 12AX7 unless the record names another
        dsp::nonlinear::TriodeStageDesign design; // gridCouplingHz and gridLeakOhms: set by the engine
        double inputGain = 1.0; // in front of the stage
        dsp::filters::DividerComponents network; // in front of the grid
        bool intoGainPot = false; // the network feeds a gain pot, not the grid
    };

    struct Channel
    {
        juce::String name;
        std::vector<Stage> stages; // input first; a valid channel has one at least
        int gainAfterStage = 0;
        int secondGainAfterStage = -1; // -1 = no second gain pot
        int toneStackAfterStage = -1; // -1 = after the last stage
        double brightShelfDb = 0.0; // 0 = no bright shelf
        bool brightSwitchable = false;
        double brightFarads = 0.0; // across the gain pot; 0 = none
        double brightShuntOhms = 0.0; // in series with brightFarads; 0 = none
        double tightHz = 0.0; // 0 = no tight high-pass
        double gainCurve = 0.0; // 0.2 .. 5; 0 = the design's gainCurve
        bool hasToneStack = true; // false: no tone section at all
        dsp::filters::ToneStackComponents toneStack = dsp::filters::ToneStackComponents::tweed();
        std::optional<dsp::filters::PassiveNetwork::Topology> toneNetwork; // replaces the tone stack
        double presenceMaxDb = -1.0; // >= 0 replaces the power amp's
        double outputTrimDb = 0.0; // added to the design's
        double feedbackDb = -1.0; // >= 0 replaces the power amp's
    };

    // One row of the power tube table.
    struct PowerTubeType
    {
        juce::String name;
        dsp::nonlinear::PentodeParameters tube;
        double idleAmps = 0.0; // usual idle current per tube
        double plateVolts = 0.0; // usual plate volts
        double plateLoadOhms = 0.0; // usual plate-to-plate load, one tube per side
        bool curvesFitted = false; // false: constants only approximate the curves
        double tubePlateOhms = 0.0; // plate resistance of one tube
        double kG1Override = 0.0; // for the coupled power stage; 0 = none
        double kG2Override = 0.0; // for the coupled power stage; 0 = none
        double screenResistorOhms = 0.0; // screen-grid resistor of one tube
    };

    juce::String id; // "tweed-59"; also the key of its part edits
    juce::String name;
    juce::String description;
    juce::String knob { "knob/chicken-head-black" };
    juce::String lamp { "lamp/jewel-red" };
    juce::String switchAsset { "switch/toggle-chrome" };
    juce::Colour labelColour { 0xffe8e8ea };
    double inputVolts = 1.0; // first grid volts for a full-scale sample
    std::vector<Channel> channels; // a valid design has one at least
    std::vector<Stage> driverStages; // between the master and the power amp
    dsp::filters::DividerComponents inverterInput; // in front of the phase inverter's grid
    bool hasBass = true;
    bool hasMid = true;
    bool hasTreble = true;
    bool hasPresence = true;
    bool hasResonance = false;
    bool hasMaster = true;
    bool hasRectifierSwitch = false;
    dsp::nonlinear::PushPullDesign powerAmp;
    juce::String rectifier; // "GZ34", "silicon", ...; empty = the power stage decides
    double supplyOhms = 0.0; // rectifier resistance override; used when > 0
    double reservoirFarads = 0.0; // reservoir capacitor override; used when > 0
    juce::String powerTube; // a PowerTubeType name; empty = none
    double masterFixed = 0.7; // master position without a master control
    int gainTaper = 1; // 0 linear, 1 audio
    double gainCurve = 1.0; // 0.2 .. 5
    int masterTaper = 1; // 0 linear, 1 audio
    double masterRange = 1.0; // used share of the master's travel, 0.05 .. 1
    double outputTrimDb = 0.0;
    double outputImpedanceRatio = 0.0; // power tube source resistance over the plate load
    double gainPotOhms = 1.0e6;
    double minimumInnerRateHz = 0.0; // 0 = no demand
    int origin = 0; // 0 schematic, 1 inspired, 2 original

    // The preamp tube constants for a tube name (case-insensitive); unknown names give the 12AX7.
    static dsp::nonlinear::TriodeParameters tubeForName (const juce::String& tubeName);

    // The power tube table, built once on first use and never changed. Any thread.
    static const std::vector<PowerTubeType>& powerTubes();

    // The row of that name (case-insensitive; "5881" is the 6L6GC); the first row otherwise.
    static const PowerTubeType& powerTubeForName (const juce::String& tubeName);

    // The power tubes' source resistance over the plate load: each side's tubes in parallel,
    // push-pull puts the two sides in series across the primary.
    static double outputImpedanceRatioFor (const PowerTubeType& row, int tubesPerSide, bool singleEnded,
                                           double plateLoadOhms);

    // Reads one design record (JSON text). Fails with code 1 for a text that is not a JSON
    // object (or is too large or deeply nested to be read safely), a record without id or name,
    // a channel without stages, and a channel or driver with more stages than an engine should
    // build. No shared state; any thread.
    [[nodiscard]] static std::expected<AmpModel, core::Error> fromJson (const juce::String& jsonText);

    // A copy of the built-in designs in index order, read once per interface language.
    // Any thread (serialised by a lock; reads the embedded records when the cache is stale).
    static std::vector<AmpModel> loadBundled();
};

} // namespace talvik::ampsim
