#pragma once

#include "ampsim/amp/AmpModel.h"
#include "ampsim/schematic/Description.h"

#include <functional>

namespace talvik::ampsim::schematic
{

// A preamp stage (channel >= 0) or a driver stage (channel < 0) by index; the parts' getters and
// setters hold this and look the stage up afresh in the design they are handed.
struct StageRef
{
    int channel = 0;
    int index = 0;

    std::vector<AmpModel::Stage>* listIn (AmpModel& amp) const;
    const std::vector<AmpModel::Stage>* listIn (const AmpModel& amp) const;
    AmpModel::Stage* in (AmpModel& amp) const;
    const AmpModel::Stage* in (const AmpModel& amp) const;
};

using Getter = std::function<double (const AmpModel&)>;
using Setter = std::function<void (AmpModel&, double)>;

// Fills the description of one amp channel section by section; each section builder has a
// source file of its own. Parts never hold the builder's design: getters and setters look their
// value up in the design they are given.
class AmpSchematicBuilder
{
public:
    AmpSchematicBuilder (const AmpModel& design, int channelIndex, bool coupledBackend);

    Description take() { return std::move (description); }

    void beginSection (const juce::String& id, Section::Type type, const juce::String& title,
                       const juce::String& subtitle);
    Component& add (Component part);
    Component& addNumber (const juce::String& id, const juce::String& designator, const juce::String& name, Kind kind,
                          Place place, const juce::String& unit, double minimum, double maximum, Getter getter,
                          Setter setter, const juce::String& help);

    void addStage (StageRef ref, const juce::String& label, const juce::String& role);
    void addGain (const AmpModel::Channel& channel);
    void addTone (const AmpModel::Channel& channel);
    void addInverter (int tubeNumber);
    void addSupply();
    void addPowerTubes();
    void addOutputTransformer();

    const AmpModel& amp;
    const int channel;
    const bool coupled;

private:
    Description description;
};

// The channel record of a design, or null when it has no such channel.
AmpModel::Channel* channelIn (AmpModel& amp, int channel);
const AmpModel::Channel* channelIn (const AmpModel& amp, int channel);

// Source impedance of the power tubes over the plate load, as the record reader derives it.
void updateOutputImpedanceRatio (AmpModel& amp);

} // namespace talvik::ampsim::schematic
