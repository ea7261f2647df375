#include "ampsim/pedals/CircuitPedal.h"
#include "tests/ampsim/GermanTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace talvik::ampsim
{
namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;
using Kind = Circuit::ElementKind;

const std::vector<CircuitPedal>& records()
{
    static const auto loaded = CircuitPedal::loadBundled();
    return loaded;
}

struct Identity
{
    const char* id;
    const char* name;
    const char* family;
    const char* face;
    std::vector<std::pair<int, const char*>> knobs;
};

const Identity identities[] = {
    { "round-fuzz", "Round Fuzz", "fuzz", "pedal-face/round-fuzz", { { 0, "Fuzz" }, { 1, "Volume" } } },
    { "mk-fuzz", "MK Fuzz", "fuzz", "pedal-face/mk-fuzz", { { 0, "Attack" }, { 1, "Level" } } },
    { "treble-booster", "Treble Booster", "fuzz", "pedal-face/treble-booster", { { 0, "Boost" } } },
    { "green-drive",
      "Green Drive",
      "drive",
      "pedal-face/green-drive",
      { { 0, "Drive" }, { 1, "Tone" }, { 2, "Level" } } },
    { "gold-drive",
      "Gold Drive",
      "drive",
      "pedal-face/gold-drive",
      { { 0, "Gain" }, { 1, "Treble" }, { 2, "Output" } } },
    { "blues-drive",
      "Blues Drive",
      "drive",
      "pedal-face/blues-drive",
      { { 0, "Gain" }, { 1, "Tone" }, { 2, "Volume" } } },
    { "clear-drive",
      "Clear Drive",
      "drive",
      "pedal-face/clear-drive",
      { { 0, "Gain" }, { 3, "Bass" }, { 1, "Treble" }, { 2, "Volume" } } },
    { "yellow-drive", "Yellow Drive", "drive", "pedal-face/yellow-drive", { { 0, "Overdrive" }, { 2, "Level" } } },
    { "opamp-distortion",
      "Op-Amp Distortion",
      "distortion",
      "pedal-face/opamp-distortion",
      { { 0, "Distortion" }, { 1, "Filter" }, { 2, "Volume" } } },
    { "orange-distortion",
      "Orange Distortion",
      "distortion",
      "pedal-face/orange-distortion",
      { { 0, "Dist" }, { 1, "Tone" }, { 2, "Level" } } },
    { "pi-fuzz", "Pi Fuzz", "muff", "pedal-face/muff", { { 0, "Sustain" }, { 1, "Tone" }, { 2, "Volume" } } },
    { "phase-block", "Block Phaser", "phaser", "pedal-face/vintage-phaser", { { 0, "Speed" }, { 1, "Bias" } } },
    { "phase-script", "Script Phaser", "phaser", "pedal-face/vintage-phaser", { { 0, "Speed" }, { 1, "Bias" } } },
    { "phase-stone",
      "Phase Stone",
      "phaser",
      "pedal-face/phase-stone",
      { { 0, "Rate" }, { 2, "Color" }, { 3, "Level" } } },
    { "opto-tremolo",
      "Opto Tremolo",
      "tremolo",
      "pedal-face/tremolo",
      { { 0, "Rate" }, { 1, "Depth" }, { 2, "Volume" } } },
    { "red-comp", "Red Comp", "comp", "pedal-face/red-comp", { { 0, "Sustain" }, { 1, "Level" } } },
    { "grey-comp", "Grey Comp", "comp", "pedal-face/grey-comp", { { 0, "Sustain" }, { 1, "Level" } } },
    { "blue-chorus",
      "Blue Chorus",
      "chorus",
      "pedal-face/blue-chorus",
      { { 0, "Rate" }, { 1, "Depth" }, { 2, "Mix" } } },
    { "violet-flanger",
      "Violet Flanger",
      "flanger",
      "pedal-face/violet-flanger",
      { { 0, "Speed" }, { 1, "Manual" }, { 2, "Depth" }, { 3, "Resonance" } } },
    { "pink-delay",
      "Pink Delay",
      "delay",
      "pedal-face/pink-delay",
      { { 0, "Delay" }, { 1, "Feedback" }, { 2, "Level" } } },
    { "brown-octave",
      "Brown Octave",
      "octave",
      "pedal-face/brown-octave",
      { { 0, "Direct" }, { 1, "Oct 1" }, { 2, "Oct 2" } } },
    { "deep-vibe",
      "Deep Vibe",
      "vibe",
      "pedal-face/deep-vibe",
      { { 0, "Rate" }, { 1, "Intensity" }, { 2, "Voice" }, { 3, "Throb" }, { 4, "Level" } } },
};

// The base rate of each family as a multiple of 44.1 kHz, and the oversampling the module picks for
// it at the four quality levels: every rate a netlist can be played at.
int rateFactorOf (const juce::String& family)
{
    static const std::map<juce::String, int> factors { { "fuzz", 4 },  { "drive", 2 },  { "distortion", 2 },
                                                       { "muff", 2 },  { "phaser", 1 }, { "tremolo", 2 },
                                                       { "comp", 1 },  { "chorus", 2 }, { "flanger", 2 },
                                                       { "delay", 2 }, { "octave", 1 }, { "vibe", 1 } };
    const auto found = factors.find (family);
    return found == factors.end() ? 1 : found->second;
}

std::set<double> playedRates (const juce::String& family)
{
    std::set<double> rates;
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const double multiplier : { 0.5, 1.0, 2.0, 4.0 })
        {
            const double target = rateFactorOf (family) * 44100.0 * multiplier * 0.99;
            const int factor = target <= sampleRate ? 1
                : target <= 2 * sampleRate          ? 2
                : target > 4 * sampleRate           ? 8
                                                    : 4;
            rates.insert (factor * sampleRate);
        }
    return rates;
}

struct Netlist
{
    std::string name;
    Circuit::Topology topology;
    bool isMain = false;
    double rateDivider = 1.0; // a control circuit runs at its own, lower rate
};

std::vector<Netlist> netlistsOf (const CircuitPedal& record)
{
    std::vector<Netlist> netlists { { "main", record.withGuitar(), true } };
    if (record.control)
        netlists.push_back ({ "control", record.control->topology, false, 0.0 });
    if (record.delay)
    {
        netlists.push_back ({ "send", record.delay->send });
        if (record.delay->post)
            netlists.push_back ({ "post", *record.delay->post });
        netlists.push_back ({ "mixer", record.delay->mixer });
    }
    if (record.divider)
    {
        netlists.push_back ({ "detector", record.divider->detector });
        netlists.push_back ({ "voice", record.divider->voice });
    }
    return netlists;
}

struct Counts
{
    int nodes = 0, reactive = 0, sources = 0;
};

// What the solver will make of a netlist, counted here before its own limits can refuse it: an op-amp
// adds a node and a source, and one capacitor when it has a bandwidth.
Counts countOf (const Circuit::Topology& topology)
{
    Counts counts { topology.nodes, 0, 0 };
    for (const auto& e : topology.elements)
    {
        if (e.kind == Kind::capacitor || e.kind == Kind::inductor)
            ++counts.reactive;
        if (e.kind == Kind::supply || e.kind == Kind::input)
            ++counts.sources;
        if (e.kind == Kind::opamp)
        {
            ++counts.nodes;
            ++counts.sources;
            if (e.model >= 0 && e.model < (int)topology.opAmps.size()
                && topology.opAmps[(size_t)e.model].bandwidthHz > 0)
                ++counts.reactive;
        }
    }
    return counts;
}

// The output node is reached from the rest of the circuit only through capacitors: the elements met
// from it through resistors, pots and variable resistors (not through ground) are passive, and a
// 1 MOhm resistor loads it to ground.
juce::String outputCouplingFault (const Circuit::Topology& topology)
{
    std::set<int> reached { topology.output };
    std::vector<int> open { topology.output };
    bool throughCapacitor = false;
    bool loaded = false;
    while (! open.empty())
    {
        const int node = open.back();
        open.pop_back();
        for (const auto& e : topology.elements)
        {
            const int pins[] = { e.a, e.b, e.kind == Kind::pot ? e.c : e.a };
            if (std::find (std::begin (pins), std::end (pins), node) == std::end (pins))
                continue;
            if (e.kind == Kind::capacitor)
            {
                throughCapacitor = true;
                continue;
            }
            if (e.kind != Kind::resistor && e.kind != Kind::pot && e.kind != Kind::variableResistor)
                return "an active element or source sits at the output side: kind " + juce::String ((int)e.kind);
            if (e.kind == Kind::resistor && node == topology.output && e.value == 1.0e6 && (e.a == 0 || e.b == 0))
                loaded = true;
            for (const int pin : pins)
                if (pin != 0 && reached.insert (pin).second)
                    open.push_back (pin);
        }
    }
    if (! throughCapacitor)
        return "no coupling capacitor ahead of the output";
    if (! loaded)
        return "no 1 MOhm load at the output";
    return {};
}

TEST (BundledCircuitsContent, IdentityNamesFamiliesFacesAndKnobs)
{
    std::map<juce::String, const CircuitPedal*> byId;
    for (const auto& record : records())
        byId[record.id] = &record;

    int previous = -1;
    for (const auto& record : records())
    {
        const auto row = std::find_if (std::begin (identities), std::end (identities),
                                       [&] (const Identity& i) { return record.id == i.id; });
        ASSERT_NE (row, std::end (identities)) << record.id;
        const int place = (int)(row - std::begin (identities));
        EXPECT_GT (place, previous) << record.id << " loads in index order";
        previous = place;

        EXPECT_EQ (record.name, row->name);
        EXPECT_EQ (record.family, row->family);
        EXPECT_EQ (record.face, row->face);
        EXPECT_TRUE (record.fromSchematic) << record.id;
        EXPECT_EQ (record.inputNode, 1) << record.id;
        EXPECT_TRUE (record.description.isNotEmpty()) << record.id;
        ASSERT_EQ (record.knobs.size(), row->knobs.size()) << record.id;
        for (size_t k = 0; k < row->knobs.size(); ++k)
        {
            EXPECT_EQ (record.knobs[k].control, row->knobs[k].first) << record.id;
            EXPECT_EQ (record.knobs[k].label, row->knobs[k].second) << record.id;
        }
    }
    for (const auto& identity : identities)
        if (byId.count (identity.id) == 0)
            std::cout << "[ note ] no built-in record yet for " << identity.id << "\n";
    EXPECT_GE (records().size(), 3u);
}

TEST (BundledCircuitsContent, PartLabelsAreUniquePerElement)
{
    for (const auto& record : records())
    {
        ASSERT_EQ (record.partLabels.size(), record.topology.elements.size()) << record.id;
        std::set<juce::String> seen;
        for (const auto& label : record.partLabels)
        {
            EXPECT_TRUE (label.isNotEmpty()) << record.id;
            EXPECT_TRUE (seen.insert (label).second) << record.id << " repeats " << label;
        }
    }
}

// Some German labels equal the English ones ("Fuzz"), so the table is asked for an entry.
TEST (BundledCircuitsContent, DescriptionsAndKnobLabelsHaveGermanTexts)
{
    test::useGerman (true);
    const auto* german = juce::LocalisedStrings::getCurrentMappings();
    ASSERT_NE (german, nullptr);
    const auto& entries = german->getMappings();
    for (const auto& record : records())
    {
        EXPECT_TRUE (entries.containsKey (record.description)) << record.id;
        for (const auto& knob : record.knobs)
            EXPECT_TRUE (entries.containsKey (knob.label)) << record.id << " " << knob.label;
    }
    test::useGerman (false);
}

TEST (BundledCircuitsContent, NetlistsFitTheSolverAndFindTheirOperatingPoint)
{
    for (const auto& record : records())
        for (const auto& netlist : netlistsOf (record))
        {
            const auto where = record.id.toStdString() + " " + netlist.name;
            const auto counts = countOf (netlist.topology);
            EXPECT_LE (counts.nodes, Circuit::maxNodes) << where;
            EXPECT_LE (counts.reactive, Circuit::maxReactive) << where;
            EXPECT_LE (counts.sources, Circuit::maxSources) << where;
            for (const auto& e : netlist.topology.elements)
                if (e.kind == Kind::supply)
                {
                    EXPECT_GT (e.value, 0.0) << where;
                }

            if (netlist.isMain)
            {
                EXPECT_EQ (outputCouplingFault (netlist.topology), juce::String()) << where;
            }

            for (const double rate : playedRates (record.family))
            {
                const double circuitRate = netlist.name == "control"
                    ? rate / std::max (1.0, std::round (rate / record.control->sampleRate))
                    : rate;
                auto circuit = std::make_unique<Circuit>();
                circuit->prepare (circuitRate, netlist.topology);
                ASSERT_TRUE (circuit->isValid()) << where << " at " << circuitRate;
                EXPECT_LE (circuit->getPortCount(), Circuit::maxPorts) << where;
                // No capacitor starts charged: every netlist, oscillators included, starts from its operating point.
                EXPECT_TRUE (netlist.topology.initialValues.empty()) << where;
                EXPECT_FALSE (circuit->startsFromPowerOn()) << where << " at " << circuitRate;
                if (netlist.isMain)
                {
                    EXPECT_LT (std::abs (circuit->getOperatingPoint (netlist.topology.output)), 1e-3) << where;
                }
            }
        }
}

// The operating point's node voltages against the port voltages its search solved, for every netlist at the
// knobs' ends and middle: each port's voltage is a difference of two node voltages, so the two must agree.
// 1e-5 V is the step at which the search stops at a junction port. A node whose only DC path runs through a
// device (a phaser's JFET drain behind its capacitor) came out volts off when it was read through the
// network's 1e-12 S, and a vibe's photocells, lit only after the search, left their stages 3e-5 V off.
TEST (BundledCircuitsContent, OperatingPointsAgreeWithTheirPortVoltages)
{
    for (const auto& record : records())
        for (const auto& netlist : netlistsOf (record))
            for (const float knob : { 0.0f, 0.5f, 1.0f })
            {
                const auto where = record.id.toStdString() + " " + netlist.name + " at " + std::to_string (knob);
                const double rate = netlist.name == "control" ? record.control->sampleRate : 48000.0;
                auto circuit = std::make_unique<Circuit>();
                circuit->prepare (rate, netlist.topology);
                const float controls[6] = { knob, knob, knob, knob, knob, 1.0f };
                circuit->setControls (controls);
                circuit->reset();
                ASSERT_FALSE (circuit->startsFromPowerOn()) << where;
                const auto solved = circuit->snapshot().portVolts;
                for (int p = 0; p < circuit->getPortCount(); ++p)
                {
                    const auto& port = circuit->getPort (p);
                    EXPECT_NEAR (circuit->getOperatingPoint (port.voltagePlus)
                                     - circuit->getOperatingPoint (port.voltageMinus),
                                 solved[(size_t)p], 1e-5)
                        << where << ", port " << p;
                }
            }
}

// Every low-frequency oscillator starts by itself, at the slowest, middle and fastest setting of the knob
// in slot 0 (Speed, Rate): its output node keeps swinging over the last 8 of 10 seconds, at least two
// crossings of its mean and 0.1 V from peak to peak, from the operating point the solver found. Only
// rounding disturbs that point, so an oscillator whose loop grows at 4 times its own frequency (a bare
// Schmitt trigger and integrator) would need minutes at its slowest setting.
struct Oscillator
{
    const char* id;
    const char* netlist;
    int node; // the oscillator's output
};

const Oscillator oscillators[] = {
    { "phase-block", "main", 26 },  { "phase-script", "main", 26 },  { "phase-stone", "control", 7 },
    { "opto-tremolo", "main", 15 }, { "blue-chorus", "control", 7 }, { "violet-flanger", "control", 7 },
    { "deep-vibe", "main", 27 },
};

struct Swing
{
    double peakToPeak = 0.0;
    int crossings = 0;
};

Swing swingAt (Circuit::Topology topology, int node, double rate, float knob)
{
    topology.probe = node;
    auto circuit = std::make_unique<Circuit>();
    circuit->prepare (rate, topology);
    const float controls[6] = { knob, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
    circuit->setControls (controls);
    circuit->reset();
    const double zero[3] = {};
    const int total = (int)(10.0 * rate), kept = (int)(8.0 * rate);
    std::vector<double> probe;
    probe.reserve ((size_t)kept);
    for (int i = 0; i < total; ++i)
    {
        circuit->processSample (zero);
        if (i >= total - kept)
            probe.push_back (circuit->getProbe());
    }
    Swing swing;
    const auto [low, high] = std::minmax_element (probe.begin(), probe.end());
    swing.peakToPeak = *high - *low;
    double mean = 0.0;
    for (const double v : probe)
        mean += v / (double)probe.size();
    for (size_t i = 1; i < probe.size(); ++i)
        swing.crossings += (probe[i - 1] < mean) != (probe[i] < mean) ? 1 : 0;
    return swing;
}

TEST (BundledCircuitsContent, OscillatorsStartByThemselvesAtEverySpeed)
{
    for (const auto& oscillator : oscillators)
    {
        const auto record = std::find_if (records().begin(), records().end(),
                                          [&] (const CircuitPedal& r) { return r.id == oscillator.id; });
        if (record == records().end())
            continue;
        const auto netlists = netlistsOf (*record);
        const auto netlist = std::find_if (netlists.begin(), netlists.end(),
                                           [&] (const Netlist& n) { return n.name == oscillator.netlist; });
        ASSERT_NE (netlist, netlists.end()) << oscillator.id;
        // The oscillators run far below any audio rate; a low rate keeps ten seconds of three settings short.
        const double rate = netlist->name == "control" ? record->control->sampleRate : 16000.0;
        for (const float knob : { 0.0f, 0.5f, 1.0f })
        {
            const auto swing = swingAt (netlist->topology, oscillator.node, rate, knob);
            EXPECT_GE (swing.crossings, 2) << oscillator.id << " " << oscillator.netlist << " at " << knob;
            EXPECT_GT (swing.peakToPeak, 0.1) << oscillator.id << " " << oscillator.netlist << " at " << knob;
        }
    }
}

// The oscillators' frequencies at Speed 0, 5 and 10 against ngspice's (the fixture that
// tools/reference/circuit_pedals_ngspice_lfo.py wrote). Counted the same way on both sides: rising
// crossings of the middle of the swing over whole periods after the first quarter of the run. 5 %: ngspice
// integrates by Gear with its own time steps, where the solver steps the trapezoidal rule at a fixed rate and
// finds each switching edge only to the sample (at 12 Hz and 12 kHz one sample is 0.1 % of a period).
double frequencyOf (const std::vector<double>& wave, double rate)
{
    const auto [low, high] = std::minmax_element (wave.begin() + (long)(wave.size() / 4), wave.end());
    const double middle = 0.5 * (*low + *high);
    std::vector<double> times;
    for (size_t i = wave.size() / 4; i + 1 < wave.size(); ++i)
        if (wave[i] < middle && wave[i + 1] >= middle)
            times.push_back (((double)i + (middle - wave[i]) / (wave[i + 1] - wave[i])) / rate);
    return times.size() < 3 ? 0.0 : (double)(times.size() - 1) / (times.back() - times.front());
}

TEST (BundledCircuitsContent, OscillatorFrequenciesAgreeWithNgspice)
{
    const auto fixture = juce::JSON::parse (juce::File (PELLARO_TEST_DATA_DIR)
                                                .getChildFile ("circuit")
                                                .getChildFile ("pedal_lfo_ngspice.json")
                                                .loadFileAsString());
    const auto* entries = fixture["oscillators"].getArray();
    ASSERT_NE (entries, nullptr);
    EXPECT_EQ (entries->size(), std::size (oscillators) * 3);
    for (const auto& entry : *entries)
    {
        const auto id = entry["id"].toString();
        const auto where = id.toStdString() + " at " + entry["knob"].toString().toStdString();
        const auto record = std::find_if (records().begin(), records().end(),
                                          [&] (const CircuitPedal& r) { return r.id == id; });
        ASSERT_NE (record, records().end()) << where;
        const auto netlists = netlistsOf (*record);
        const auto netlist = std::find_if (netlists.begin(), netlists.end(),
                                           [&] (const Netlist& n) { return n.name == entry["netlist"].toString(); });
        ASSERT_NE (netlist, netlists.end()) << where;

        auto topology = netlist->topology;
        topology.probe = entry["node"];
        const double rate = entry["rate"];
        const float knob = (float)(double)entry["knob"];
        auto circuit = std::make_unique<Circuit>();
        circuit->prepare (rate, topology);
        const float controls[6] = { knob, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
        circuit->setControls (controls);
        circuit->reset();
        // Three whole periods of the slowest setting after its start; the faster ones need far less.
        const double seconds = knob == 0.0f ? 40.0 : 10.0;
        std::vector<double> wave;
        const double zero[3] = {};
        for (int i = 0; i < (int)(seconds * rate); ++i)
        {
            circuit->processSample (zero);
            wave.push_back (circuit->getProbe());
        }
        const double reference = entry["hz"];
        EXPECT_NEAR (frequencyOf (wave, rate), reference, 0.05 * reference) << where;
    }
}

// Every main netlist without an oscillator and every delay-path netlist against ngspice, sample by sample:
// a 1 kHz sine of 0.1 and 1 V at 4 x 44.1 kHz from the operating point, peak error under 1 % of ngspice's
// swing (tools/reference/circuit_pedals_ngspice_transient.py wrote the fixture; ngspice integrates by the
// trapezoidal rule too, with its own step control and no step longer than a sample). Externally biased
// transconductance amplifiers get the fixture's bias in both, so that their gain cells are compared.
TEST (BundledCircuitsContent, TransientsAgreeWithNgspice)
{
    const auto fixture = juce::JSON::parse (juce::File (PELLARO_TEST_DATA_DIR)
                                                .getChildFile ("circuit")
                                                .getChildFile ("pedal_transients_ngspice.json")
                                                .loadFileAsString());
    const auto* cases = fixture["cases"].getArray();
    ASSERT_NE (cases, nullptr);
    const double rate = fixture["rate"], hz = fixture["hz"];
    float controls[6] = {};
    for (int i = 0; i < 6; ++i)
        controls[i] = (float)(double)fixture["controls"][i];
    std::set<std::string> covered;
    for (const auto& entry : *cases)
    {
        const auto id = entry["id"].toString();
        const auto name = entry["netlist"].toString();
        const double amplitude = entry["amplitude"];
        const auto where = id.toStdString() + " " + name.toStdString() + " at " + std::to_string (amplitude) + " V";
        covered.insert (id.toStdString() + " " + name.toStdString());
        const auto record = std::find_if (records().begin(), records().end(),
                                          [&] (const CircuitPedal& r) { return r.id == id; });
        ASSERT_NE (record, records().end()) << where;
        const auto netlists = netlistsOf (*record);
        const auto netlist = std::find_if (netlists.begin(), netlists.end(),
                                           [&] (const Netlist& n) { return n.name == name; });
        ASSERT_NE (netlist, netlists.end()) << where;

        auto circuit = std::make_unique<Circuit>();
        circuit->prepare (rate, netlist->topology);
        circuit->setControls (controls);
        for (int k = 0; k < Circuit::maxDevices; ++k)
            circuit->setExternalBias (k, (double)fixture["bias"]);
        circuit->reset();
        ASSERT_FALSE (circuit->startsFromPowerOn()) << where;
        const auto* reference = entry["output"].getArray();
        ASSERT_NE (reference, nullptr);
        double low = 1e9, high = -1e9, error = 0.0, largest = 0.0;
        for (int n = 0; n < reference->size(); ++n)
        {
            const double in[3] = { amplitude * std::sin (2.0 * std::numbers::pi * hz * n / rate), 0.0, 0.0 };
            const double out = circuit->processSample (in);
            const double expected = (*reference)[n];
            low = std::min (low, expected);
            high = std::max (high, expected);
            largest = std::max (largest, std::abs (expected));
            error = std::max (error, std::abs (out - expected));
        }
        // The fixture keeps seven significant digits: an output that rests on a rail (violet-flanger's post
        // follower, fed about 0 V instead of the chip's 4.5 V) has no swing beyond that rounding.
        const double rounding = 1e-6 * largest;
        EXPECT_LT (error, 0.01 * (high - low) + rounding) << where << ": " << 100.0 * error / (high - low) << " %";
    }
    // Every record's delay path and every main netlist without an oscillator is in the fixture.
    for (const auto& record : records())
        for (const auto& netlist : netlistsOf (record))
        {
            const bool hasOscillator = std::any_of (std::begin (oscillators), std::end (oscillators),
                                                    [&] (const Oscillator& o)
                                                    { return record.id == o.id && netlist.name == o.netlist; });
            const bool wanted = (netlist.isMain && ! hasOscillator) || netlist.name == "send" || netlist.name == "post"
                || netlist.name == "mixer";
            if (wanted)
            {
                EXPECT_TRUE (covered.contains (record.id.toStdString() + " " + netlist.name))
                    << record.id << " " << netlist.name;
            }
        }
}

TEST (BundledCircuitsContent, ControlRatesAndClocksArePositive)
{
    for (const auto& record : records())
    {
        if (record.control)
        {
            EXPECT_GT (record.control->sampleRate, 0.0) << record.id;
        }
        if (! record.delay)
            continue;

        // The clock voltages the control circuit reaches over two settled seconds at three knob settings.
        std::vector<double> volts { 0.0 };
        if (record.control)
            for (const float knob : { 0.0f, 0.5f, 1.0f })
            {
                auto circuit = std::make_unique<Circuit>();
                circuit->prepare (record.control->sampleRate, record.control->topology);
                const float controls[6] = { knob, knob, knob, knob, knob, 1.0f };
                circuit->setControls (controls);
                circuit->reset();
                const double zero[] = { 0.0 };
                for (int i = 0; i < (int)(4 * record.control->sampleRate); ++i)
                    volts.push_back (circuit->processSample (zero));
            }
        for (const double v : volts)
        {
            const double hz = record.delay->clockHz (v);
            ASSERT_TRUE (std::isfinite (hz) && hz > 0.0) << record.id << " at " << v << " V";
        }
    }
}

// The chorus sweeps its bucket-brigade delay from about 3 to 12 ms at full depth: the control circuit's
// extreme voltages over whole cycles of its fastest triangle, through the record's clock. 5 % covers the
// triangle's few-millivolt spread between cycles and the E24 steps of the clock and divider parts.
TEST (BundledCircuitsContent, ChorusSweepsThreeToTwelveMilliseconds)
{
    const auto record = std::find_if (records().begin(), records().end(),
                                      [] (const CircuitPedal& r) { return r.id == "blue-chorus"; });
    ASSERT_NE (record, records().end());
    ASSERT_TRUE (record->control && record->delay);
    auto circuit = std::make_unique<Circuit>();
    circuit->prepare (record->control->sampleRate, record->control->topology);
    const float controls[6] = { 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f };
    circuit->setControls (controls);
    circuit->reset();
    const double zero[] = { 0.0 };
    double low = 1e9, high = -1e9;
    const int total = (int)(4 * record->control->sampleRate);
    for (int i = 0; i < total; ++i)
    {
        const double v = circuit->processSample (zero);
        if (i >= total / 2)
        {
            low = std::min (low, v);
            high = std::max (high, v);
        }
    }
    const auto delayAt = [&] (double volts) { return record->delay->stages / (2.0 * record->delay->clockHz (volts)); };
    EXPECT_NEAR (delayAt (high), 0.003, 0.05 * 0.003) << high << " V";
    EXPECT_NEAR (delayAt (low), 0.012, 0.05 * 0.012) << low << " V";
}

// Whether the clock sits at a limit of its law instead of following the control voltage: the current clock's
// 1 nA floor (the voltage at or past its sense voltage), the relaxation clock restarting at or above its threshold,
// the resistor clock's sensed leg at zero or past the test voltage.
bool clockAtLimit (const CircuitPedal::DelayPath& path, double volts)
{
    if (path.resistor)
        return ! (volts > 1e-9 && volts < path.resistor->testVolts);
    if (path.current)
        return ! ((path.current->senseVolts - volts) / path.current->senseOhms > 1e-9);
    const auto& clock = path.relaxation;
    return ! (clock.threshold > std::max (clock.clamp, volts - clock.diode));
}

// Every delay record keeps its bucket-brigade delay within its range at every knob setting, each knob on its own
// (for the flanger Speed x Manual x Depth, where the sum of manual and sweep once passed the clock's sense voltage),
// and its clock never sits at a limit. The control circuit plays from its operating point for 12 s, then its
// voltages over the next 10 s (more than a cycle of the slowest sweep, 0.12 Hz) are read through the clock. 5 %
// covers the E24 steps of the clock and divider parts, as for the chorus's sweep.
TEST (BundledCircuitsContent, DelayRecordsStayInTheirRangeAtEveryKnobSetting)
{
    struct Row
    {
        const char* id;
        double shortest, longest; // seconds
        std::vector<std::vector<float>> slots; // the positions tried per control slot
    };
    const Row rows[] = {
        { "blue-chorus", 0.003, 0.012, { { 0.0f, 0.5f, 1.0f }, { 0.0f, 0.5f, 1.0f }, { 1.0f } } },
        { "violet-flanger",
          0.0005,
          0.005,
          { { 0.0f, 0.5f, 1.0f }, { 0.0f, 0.15f, 0.3f, 0.5f, 1.0f }, { 0.0f, 0.75f, 0.9f, 1.0f }, { 0.5f } } },
        { "pink-delay", 0.03, 0.3, { { 0.0f, 0.5f, 1.0f }, { 0.0f, 1.0f }, { 0.5f } } },
    };
    for (const auto& row : rows)
    {
        const auto record = std::find_if (records().begin(), records().end(),
                                          [&] (const CircuitPedal& r) { return r.id == row.id; });
        ASSERT_NE (record, records().end()) << row.id;
        ASSERT_TRUE (record->control && record->delay) << row.id;
        const auto& path = *record->delay;
        const double rate = record->control->sampleRate;

        std::vector<size_t> at (row.slots.size(), 0);
        for (bool more = true; more;)
        {
            float controls[6] = { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
            std::string setting;
            for (size_t slot = 0; slot < row.slots.size(); ++slot)
            {
                controls[slot] = row.slots[slot][at[slot]];
                setting += " " + std::to_string (controls[slot]);
            }
            auto circuit = std::make_unique<Circuit>();
            circuit->prepare (rate, record->control->topology);
            circuit->setControls (controls);
            circuit->reset();
            const double zero[] = { 0.0 };
            double shortest = 1e9, longest = 0.0;
            int atLimit = 0;
            for (int i = 0; i < (int)(22.0 * rate); ++i)
            {
                const double volts = circuit->processSample (zero);
                if (i < (int)(12.0 * rate))
                    continue;
                atLimit += clockAtLimit (path, volts) ? 1 : 0;
                const double seconds = path.stages / (2.0 * path.clockHz (volts));
                shortest = std::min (shortest, seconds);
                longest = std::max (longest, seconds);
            }
            EXPECT_EQ (atLimit, 0) << row.id << " at" << setting;
            EXPECT_GE (shortest, 0.95 * row.shortest) << row.id << " at" << setting;
            EXPECT_LE (longest, 1.05 * row.longest) << row.id << " at" << setting;

            more = false;
            for (size_t slot = 0; slot < at.size() && ! more; ++slot)
            {
                more = ++at[slot] < row.slots[slot].size();
                if (! more)
                    at[slot] = 0;
            }
        }
    }
}

} // namespace
} // namespace talvik::ampsim
