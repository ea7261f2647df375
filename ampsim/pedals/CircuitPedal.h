#pragma once

#include "core/Error.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace talvik::ampsim
{

/** Reads one netlist object into the solver's netlist. Only unknown element kinds fail (the returned text
    is then the translated message); every range check is the solver's when the netlist is prepared.
    Missing or mistyped keys keep their defaults; the lists of `topology` are appended to. */
juce::String parseTopology (const juce::var& json, dsp::circuit::NonlinearCircuit::Topology& topology);

/** One built-in circuit pedal: identity, family, face, knobs and the netlists the module solves
    (main circuit, and where the pedal has them a control circuit, a bucket-brigade delay path and an
    octave divider). A plain value, read once and then only copied; texts stay English sources.
    SI units throughout. Any thread. */
struct CircuitPedal
{
    using Topology = dsp::circuit::NonlinearCircuit::Topology;

    struct Knob
    {
        int control = 0; // solver control slot the knob turns; not range-checked
        juce::String label;
    };

    // A circuit run at its own rate: an LFO, a clock voltage or a bias source.
    struct ControlCircuit
    {
        enum class Drives : std::int32_t
        {
            bias = 0,
            clock = 1
        };

        Topology topology;
        Drives drives = Drives::bias;
        double sampleRate = 12000.0;
        // Exponential converter from output volts to the OTAs' bias current.
        double biasIs = 3.7e-16;
        double biasEmission = 2.0;
    };

    struct Divider
    {
        Topology detector; // its output is what the flip-flops compare with the threshold
        Topology voice; // mixes the direct signal with the divided square waves (its inputs)
        double logicVolts = 9.0;
        double threshold = 4.5;
    };

    // Clock generator charging a capacitor through a resistor from the supply, restarting one diode
    // drop below the control voltage.
    struct RelaxationClock
    {
        double supply = 9.0;
        double chargeOhms = 150000.0;
        double farads = 4.7e-11;
        double threshold = 4.5;
        double diode = 0.6;
        double clamp = -0.6;
        double resetSeconds = 3e-7;

        [[nodiscard]] double clockHz (double controlVolts) const;
    };

    // Clock generator whose capacitor charges from a current the control voltage sets through a resistor.
    struct CurrentClock
    {
        double senseVolts = 4.5;
        double senseOhms = 4700.0;
        double farads = 4.7e-11;
        double swing = 3.4;
        double resetSeconds = 2e-7;

        [[nodiscard]] double clockHz (double controlVolts) const;
    };

    // Clock generator whose period follows a resistance, sensed as the lower leg of a divider.
    struct ResistorClock
    {
        double testVolts = 1.0;
        double senseOhms = 1.0;
        double farads = 1e-10;
        double factor = 1.91;
        double switchingSeconds = 1.32e-6;

        [[nodiscard]] double clockHz (double controlVolts) const;
    };

    // Compander detector: the level follows |probe volts - reference| / ohms with the time constant.
    struct Rectifier
    {
        int probe = -1;
        double reference = 1.8;
        double ohms = 10000.0;
        double seconds = 0.0022;
        double floor = 1e-7;
    };

    struct DelayPath
    {
        Topology send;
        std::optional<Topology> post;
        Topology mixer;
        int stages = 1024;
        double swing = 1.75;
        double gain = 1.0;
        RelaxationClock relaxation;
        std::optional<CurrentClock> current;
        std::optional<ResistorClock> resistor;
        std::optional<Rectifier> sendRectifier;
        std::optional<Rectifier> postRectifier;

        // The clock in use: the resistor clock when present, else the current clock, else the relaxation clock.
        [[nodiscard]] double clockHz (double controlVolts) const;
    };

    juce::String id;
    juce::String name;
    juce::String description;
    juce::String family;
    juce::String face;
    bool fromSchematic = true;
    juce::String sourceDocument;
    std::vector<Knob> knobs;
    int inputNode = 1;
    Topology topology;
    std::vector<juce::String> partLabels; // one per element of the main netlist
    juce::var schematic; // drawing layout, kept unparsed; never modified once read, so copies share it
    std::optional<ControlCircuit> control;
    std::optional<DelayPath> delay;
    std::optional<Divider> divider;

    // The main netlist behind a guitar: pickup (source, winding resistance, inductance) and the
    // guitar's volume pot on slot 5, its wiper at the input node. The record is left as it is.
    [[nodiscard]] Topology withGuitar() const;

    [[nodiscard]] static std::expected<CircuitPedal, core::Error> fromJson (const juce::String& jsonText);

    // A copy of the built-in records in index order, read once per interface language.
    static std::vector<CircuitPedal> loadBundled();
};

} // namespace talvik::ampsim
