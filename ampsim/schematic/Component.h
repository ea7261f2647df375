#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace talvik::ampsim
{
struct AmpModel;
}

namespace talvik::ampsim::schematic
{

// What a part is; the circuit view picks its symbol from it.
enum class Kind
{
    resistor,
    capacitor,
    potentiometer,
    preampTube, // drawn as a pentode when its choice reads "EF86"
    powerTube,
    rectifier,
    supply,
    transformer,
    toggle, // value above 0.5 = on
    diode, // drawn as an LED when its choice reads "LED"
    transistor,
    amplifier,
    inductor,
    number, // a model value without a symbol of its own, drawn as a tag
};

// The fixed spot of a part in a tube-stage drawing; the first part of a section with a place wins.
enum class Place
{
    tube = 1,
    plateResistor,
    cathodeResistor,
    cathodeCapacitor,
    cathodeSwitch,
    couplingCapacitor,
    gridLeak,
    gridStopper,
    plateCapacitor,
    screen,
    supplyNode,
    cathodeFollower,
    seriesResistor,
    seriesCapacitor,
    shuntResistor,
    shuntCapacitor,
    elsewhere,
};

// One part of a device's circuit as the user sees it. A choice part (choices not empty) holds a
// choice index in value and stockValue. value, stockValue and edited are filled by the device that
// owns the circuit, not by the description's builder. Amp parts read and write any copy of their
// design through getter and setter, which capture indices only, never a pointer into a design.
struct Component
{
    juce::String id;
    juce::String section;
    juce::String designator;
    juce::String name;
    juce::String help;
    juce::String note;
    Kind kind = Kind::resistor;
    Place place = Place::elsewhere;
    juce::String unit;
    double minimum = 0.0;
    double maximum = 1.0;
    bool editable = true;
    juce::StringArray choices;
    juce::StringArray choiceHelp;
    juce::StringArray choiceWarnings; // empty where the choice fits; else why it is refused
    double value = 0.0;
    double stockValue = 0.0;
    bool edited = false;
    std::function<double (const AmpModel&)> getter;
    std::function<void (AmpModel&, double)> setter;

    bool isChoice() const noexcept { return ! choices.isEmpty(); }
};

} // namespace talvik::ampsim::schematic
