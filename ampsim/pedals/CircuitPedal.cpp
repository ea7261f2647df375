/*
 * Turns the JSON text of a pedal record into a CircuitPedal holding the netlists and constants a
 * solver needs. fromJson refuses unsuitable text first, then reads the identity, the main netlist
 * and the optional control, delay and divider sections, and passes each netlist through
 * parseTopology. Small typed readers replace a missing or mistyped value with a default, so errors
 * come only from the record's size, nesting, shape, id or name and from unknown element kinds.
 * withGuitar then derives an extended netlist from a finished record.
 */
#include "ampsim/pedals/CircuitPedal.h"

#include "ampsim/module/BundledContent.h"
#include "plugins/BoundedJson.h"

#include <cmath>
#include <limits>

namespace talvik::ampsim
{

namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;

// The type test comes first because the framework would also convert true to 1 and the text "12"
// to 12. Infinity and NaN are refused, so they cannot reach a netlist through these readers.
bool isNumber (const juce::var& value)
{
    return (value.isInt() || value.isInt64() || value.isDouble()) && std::isfinite ((double)value);
}

double readNumber (const juce::var& object, const char* key, double fallback)
{
    // A missing key, or a lookup on something that is not an object, yields a void value. Nested
    // reads of an absent section therefore end at the fallback without a check at each level.
    const auto& value = object[key];
    return isNumber (value) ? (double)value : fallback;
}

// Integers are truncated toward zero; a number outside the 32-bit range is not taken.
bool readInteger (const juce::var& value, int& result)
{
    if (! isNumber (value))
        return false;
    const double truncated = std::trunc ((double)value);
    // The range test must precede the cast, since converting an out-of-range double to int is
    // undefined. It looks at the truncated value: 2147483647.9 is taken as 2147483647, while 3e9
    // is refused and leaves the result untouched.
    if (truncated < (double)std::numeric_limits<int>::min() || truncated > (double)std::numeric_limits<int>::max())
        return false;
    result = (int)truncated;
    return true;
}

int readInteger (const juce::var& object, const char* key, int fallback)
{
    int result = fallback;
    return readInteger (object[key], result) ? result : fallback;
}

bool readBool (const juce::var& object, const char* key)
{
    const auto& value = object[key];
    // Only a JSON true counts; 1 or "true" reads as false, the same as a missing key.
    return value.isBool() && (bool)value;
}

// Calls the reader once per entry in record order, whatever type the entry has. A missing key or a
// value that is not an array makes no calls, so the target list stays as it was.
template <typename Read>
void readArray (const juce::var& object, const char* key, Read&& read)
{
    if (const auto* array = object[key].getArray())
        for (const auto& entry : *array)
            read (entry);
}

Circuit::Taper readTaper (const juce::var& element)
{
    const auto text = element["taper"].toString();
    if (text == "audio")
        return Circuit::Taper::audio;
    if (text == "reverseAudio")
        return Circuit::Taper::reverseAudio;
    if (text == "toggle")
        return Circuit::Taper::toggle;
    // A missing or unknown taper falls back to linear without an error, unlike an unknown element
    // kind, which rejects the netlist.
    return Circuit::Taper::linear;
}

// The match is exact and case-sensitive, so "r" is not a resistor. On false the kind is left
// untouched and must not be used. A new element kind needs a row in this table before records can
// name it.
bool kindFromText (const juce::String& text, Circuit::ElementKind& kind)
{
    struct Entry
    {
        const char* text;
        Circuit::ElementKind kind;
    };
    static constexpr Entry table[] = {
        { "R", Circuit::ElementKind::resistor },
        { "C", Circuit::ElementKind::capacitor },
        { "L", Circuit::ElementKind::inductor },
        { "pot", Circuit::ElementKind::pot },
        { "var", Circuit::ElementKind::variableResistor },
        { "input", Circuit::ElementKind::input },
        { "supply", Circuit::ElementKind::supply },
        { "diode", Circuit::ElementKind::diode },
        { "bjt", Circuit::ElementKind::bjt },
        { "jfet", Circuit::ElementKind::jfet },
        { "opamp", Circuit::ElementKind::opamp },
        { "photoresistor", Circuit::ElementKind::photoresistor },
        { "ota", Circuit::ElementKind::ota },
    };
    for (const auto& entry : table)
        if (text == entry.text)
        {
            kind = entry.kind;
            return true;
        }
    return false;
}
} // namespace

// Scalars are overwritten and lists are appended to, so callers pass a fresh topology. On an error
// the elements read so far stay in it, which is why callers drop the whole record.
juce::String parseTopology (const juce::var& json, Circuit::Topology& topology)
{
    topology.nodes = readInteger (json, "nodes", 2);
    topology.output = readInteger (json, "output", 1);
    topology.probe = readInteger (json["rectifier"], "probe", -1);
    // A numeric "probe" on the netlist itself wins over the one in its rectifier section;
    // otherwise the value from the line above stands. With rectifier probe 4 and netlist probe 7
    // the result is 7, with only the first it is 4, and with neither it is -1.
    readInteger (json["probe"], topology.probe);

    // The model sections below share one pattern: start from the model's own defaults, replace
    // what the entry gives, append. Even an empty or mistyped entry adds a model, so a model's
    // position in its list equals its position in the record.
    readArray (json, "transistors",
               [&] (const juce::var& m)
               {
                   dsp::circuit::TransistorModel model;
                   model.pnp = readBool (m, "pnp");
                   model.is = readNumber (m, "is", model.is);
                   model.betaF = readNumber (m, "betaF", model.betaF);
                   model.betaR = readNumber (m, "betaR", model.betaR);
                   model.emission = readNumber (m, "emission", model.emission);
                   model.leakage = readNumber (m, "leakage", model.leakage);
                   topology.transistors.push_back (model);
               });
    readArray (json, "diodes",
               [&] (const juce::var& m)
               {
                   dsp::circuit::DiodeModel model;
                   model.is = readNumber (m, "is", model.is);
                   model.emission = readNumber (m, "emission", model.emission);
                   topology.diodes.push_back (model);
               });
    readArray (json, "opAmps",
               [&] (const juce::var& m)
               {
                   dsp::circuit::OpAmpModel model;
                   model.gain = readNumber (m, "gain", model.gain);
                   model.limitToRails = readBool (m, "limitToRails");
                   model.railHigh = readNumber (m, "railHigh", model.railHigh);
                   model.railLow = readNumber (m, "railLow", model.railLow);
                   model.bandwidthHz = readNumber (m, "bandwidthHz", model.bandwidthHz);
                   model.slewRate = readNumber (m, "slewRate", model.slewRate);
                   topology.opAmps.push_back (model);
               });
    readArray (json, "jfets",
               [&] (const juce::var& m)
               {
                   dsp::circuit::JfetModel model;
                   model.pChannel = readBool (m, "pChannel");
                   model.pinchOff = readNumber (m, "pinchOff", model.pinchOff);
                   model.idss = readNumber (m, "idss", model.idss);
                   model.lambda = readNumber (m, "lambda", model.lambda);
                   model.gateSaturation = readNumber (m, "gateSaturation", model.gateSaturation);
                   topology.jfets.push_back (model);
               });
    readArray (json, "photocells",
               [&] (const juce::var& m)
               {
                   dsp::circuit::PhotocellModel model;
                   model.source = readInteger (m, "source", model.source);
                   model.onTime = readNumber (m, "onTime", model.onTime);
                   model.offTime = readNumber (m, "offTime", model.offTime);
                   model.darkOhms = readNumber (m, "darkOhms", model.darkOhms);
                   readArray (m, "curve",
                              [&] (const juce::var& point)
                              {
                                  // Points that are not exactly two values long are dropped, while
                                  // a non-numeric half becomes 0. The curve [[1, 2], [3], ["x",
                                  // 4]] gives (1, 2) and (0, 4). Points keep the record's order;
                                  // nothing sorts them here.
                                  if (const auto* pair = point.getArray(); pair != nullptr && pair->size() == 2)
                                  {
                                      const auto number = [] (const juce::var& v)
                                      { return isNumber (v) ? (double)v : 0.0; };
                                      model.curve.emplace_back (number (pair->getReference (0)),
                                                                number (pair->getReference (1)));
                                  }
                              });
                   topology.photocells.push_back (std::move (model));
               });
    readArray (json, "otas",
               [&] (const juce::var& m)
               {
                   dsp::circuit::OtaModel model;
                   model.biasIs = readNumber (m, "biasIs", model.biasIs);
                   model.biasEmission = readNumber (m, "biasEmission", model.biasEmission);
                   model.limitToRails = readBool (m, "limitToRails");
                   model.railHigh = readNumber (m, "railHigh", model.railHigh);
                   model.railLow = readNumber (m, "railLow", model.railLow);
                   model.externalBias = readBool (m, "externalBias");
                   model.cellOhms = readNumber (m, "cellOhms", model.cellOhms);
                   model.cellAmps = readNumber (m, "cellAmps", model.cellAmps);
                   topology.otas.push_back (model);
               });

    // Elements are read in a plain loop rather than through readArray because an unknown kind has
    // to leave the whole function.
    if (const auto* elements = json["elements"].getArray())
        for (const auto& entry : *elements)
        {
            const auto kindText = entry["kind"].toString();
            Circuit::Element element;
            // Keeping the element's default kind instead would silently build a different circuit,
            // so the first unknown kind ends the read with its text in the message.
            if (! kindFromText (kindText, element.kind))
                return juce::translate ("Unknown component kind") + ": " + kindText;

            // A terminal the record leaves out becomes node 0. Node numbers are not compared with
            // topology.nodes here.
            element.a = readInteger (entry, "a", 0);
            element.b = readInteger (entry, "b", 0);
            element.c = readInteger (entry, "c", 0);
            element.d = readInteger (entry, "d", 0);
            element.value = readNumber (entry, "value", 0.0);
            element.control = readInteger (entry, "control", -1);
            element.taper = readTaper (entry);
            element.model = readInteger (entry, "model", 0);

            // The list size before the push is the index of the element about to be added, so this
            // must stay ahead of push_back. A third element with "initial": 4.5 stores { 2, 4.5 }.
            // An explicit 0 is stored too, whereas a missing value adds nothing. The size test
            // keeps the cast to int in range.
            if (isNumber (entry["initial"]) && topology.elements.size() < (size_t)std::numeric_limits<int>::max())
                topology.initialValues.push_back ({ (int)topology.elements.size(), (double)entry["initial"] });

            topology.elements.push_back (element);
        }

    return {};
}

namespace
{
// Records also come from files (circuit-run). The framework's JSON parser recurses once per
// nesting level, so a deep or huge text is refused before parsing.
constexpr int maximumRecordBytes = 1024 * 1024;
constexpr int maximumRecordDepth = 64;

// The framework counts an array as an object too; sections are read only from a JSON object.
bool isObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }

// Gives content errors one code, so callers tell them apart only by the message text.
core::Error recordError (const juce::String& message)
{
    return { core::ErrorCode::invalidInput, message.toStdString() };
}

CircuitPedal::Rectifier readRectifier (const juce::var& json)
{
    CircuitPedal::Rectifier rectifier;
    rectifier.probe = readInteger (json, "probe", rectifier.probe);
    rectifier.reference = readNumber (json, "reference", rectifier.reference);
    rectifier.ohms = readNumber (json, "ohms", rectifier.ohms);
    rectifier.seconds = readNumber (json, "seconds", rectifier.seconds);
    rectifier.floor = readNumber (json, "floor", rectifier.floor);
    return rectifier;
}

// Fills one of the three clocks. The optional ones double as the selection, so the emplace has to
// happen even when the section holds nothing but "drive": then the chosen clock runs on its
// defaults.
void readClock (const juce::var& json, CircuitPedal::DelayPath& path)
{
    const auto drive = json["drive"].toString();
    if (drive == "resistance")
    {
        auto& clock = path.resistor.emplace();
        clock.testVolts = readNumber (json, "testVolts", clock.testVolts);
        clock.senseOhms = readNumber (json, "senseOhms", clock.senseOhms);
        clock.farads = readNumber (json, "farads", clock.farads);
        clock.factor = readNumber (json, "factor", clock.factor);
        clock.switchingSeconds = readNumber (json, "switchingSeconds", clock.switchingSeconds);
    }
    else if (drive == "current")
    {
        auto& clock = path.current.emplace();
        clock.senseVolts = readNumber (json, "senseVolts", clock.senseVolts);
        clock.senseOhms = readNumber (json, "senseOhms", clock.senseOhms);
        clock.farads = readNumber (json, "farads", clock.farads);
        clock.swing = readNumber (json, "swing", clock.swing);
        clock.resetSeconds = readNumber (json, "resetSeconds", clock.resetSeconds);
    }
    else
    {
        // Any other drive text lands here, and so does a delay without a clock section. Both
        // optional clocks then stay empty, which leaves the relaxation clock as the one in use.
        auto& clock = path.relaxation;
        clock.supply = readNumber (json, "supply", clock.supply);
        clock.chargeOhms = readNumber (json, "chargeOhms", clock.chargeOhms);
        clock.farads = readNumber (json, "farads", clock.farads);
        clock.threshold = readNumber (json, "threshold", clock.threshold);
        clock.diode = readNumber (json, "diode", clock.diode);
        clock.clamp = readNumber (json, "clamp", clock.clamp);
        clock.resetSeconds = readNumber (json, "resetSeconds", clock.resetSeconds);
    }
}

// The first failing netlist's message, or empty.
juce::String readDelayPath (const juce::var& json, CircuitPedal::DelayPath& path)
{
    // An absent send or mixer section is not an error at this point: it reads as a netlist with 2
    // nodes, output 1 and no elements.
    if (auto message = parseTopology (json["send"], path.send); message.isNotEmpty())
        return message;
    if (auto message = parseTopology (json["mixer"], path.mixer); message.isNotEmpty())
        return message;
    const auto& post = json["post"];
    // The post stage exists only when its section is an object, so an empty optional means the
    // path has none. The emplaced netlist is filled in place.
    if (isObject (post))
        if (auto message = parseTopology (post, path.post.emplace()); message.isNotEmpty())
            return message;

    // The detector's constants belong to the path, not to the netlist, so the section is read a
    // second time here; parseTopology took only its probe.
    if (const auto& rectifier = json["send"]["rectifier"]; isObject (rectifier))
        path.sendRectifier = readRectifier (rectifier);
    if (const auto& rectifier = post["rectifier"]; isObject (post) && isObject (rectifier))
        path.postRectifier = readRectifier (rectifier);

    const auto& bbd = json["bbd"];
    path.stages = readInteger (bbd, "stages", path.stages);
    path.swing = readNumber (bbd, "swing", path.swing);
    path.gain = readNumber (bbd, "gain", path.gain);
    readClock (json["clock"], path);
    return {};
}

std::vector<CircuitPedal> readBundledCircuits() { return loadBundledContent<CircuitPedal> ("circuits"); }
} // namespace

std::expected<CircuitPedal, core::Error> CircuitPedal::fromJson (const juce::String& jsonText)
{
    // Deferred in a lambda so that the text is translated only on failure. Oversized, too deeply
    // nested and malformed texts share this message with records that lack an id or a name.
    const auto needsIdAndName = [] { return std::unexpected (recordError (TRANS ("Record needs an id and a name"))); };
    // Both tests have to run before the parse, and the cheap size test comes first so that the
    // nesting scan only sees texts of at most 1 MiB.
    if (jsonText.getNumBytesAsUTF8() > static_cast<size_t> (maximumRecordBytes)
        || ! plugins::jsonNestsWithin (jsonText, maximumRecordDepth))
        return needsIdAndName();

    const auto json = juce::JSON::parse (jsonText);
    // Malformed JSON parses to a void value, which fails the object test. Ids and names are
    // compared as text, so a numeric id such as 12 is accepted as "12".
    if (! isObject (json) || json["id"].toString().isEmpty() || json["name"].toString().isEmpty())
        return needsIdAndName();

    CircuitPedal record;
    record.id = json["id"].toString();
    record.name = json["name"].toString();
    record.description = json["description"].toString();
    record.family = json["family"].toString();
    record.face = json["face"].toString();
    // Only the exact text "inspired" clears the flag; a missing or different origin counts as
    // taken from a schematic.
    record.fromSchematic = json["origin"].toString() != "inspired";
    record.sourceDocument = json["source"]["document"].toString();
    record.inputNode = readInteger (json, "input", record.inputNode);
    readArray (json, "knobs", [&] (const juce::var& entry)
               { record.knobs.push_back ({ readInteger (entry, "control", 0), entry["label"].toString() }); });

    // The main netlist has no section of its own: its nodes, models and elements sit at the top
    // level of the record, next to the id and the name.
    if (auto message = parseTopology (json, record.topology); message.isNotEmpty())
        return std::unexpected (recordError (message));
    // Runs only after the main netlist was accepted, when each entry of "elements" has produced
    // one element. An entry without a part adds an empty label, so label i still belongs to
    // element i.
    readArray (json, "elements",
               [&] (const juce::var& entry) { record.partLabels.push_back (entry["part"].toString()); });
    record.schematic = json["schematic"];

    // An optional section that is missing or not an object leaves its member empty and the record
    // valid. Once present, a bad element kind in it rejects the whole record rather than just that
    // section.
    if (const auto& control = json["control"]; isObject (control))
    {
        auto& circuit = record.control.emplace();
        if (auto message = parseTopology (control, circuit.topology); message.isNotEmpty())
            return std::unexpected (recordError (message));
        circuit.sampleRate = readNumber (control, "sampleRate", circuit.sampleRate);
        // Anything but "clock" selects bias, so a misspelt value goes unreported. The bias
        // constants below are read in either case.
        circuit.drives = control["drives"].toString() == "clock" ? ControlCircuit::Drives::clock
                                                                 : ControlCircuit::Drives::bias;
        circuit.biasIs = readNumber (control, "biasIs", circuit.biasIs);
        circuit.biasEmission = readNumber (control, "biasEmission", circuit.biasEmission);
    }

    if (const auto& delay = json["delay"]; isObject (delay))
        if (auto message = readDelayPath (delay, record.delay.emplace()); message.isNotEmpty())
            return std::unexpected (recordError (message));

    // The detector and the voice are separate netlists with their own node numbers, so node 3 in
    // one has nothing to do with node 3 in the other.
    if (const auto& divider = json["divider"]; isObject (divider))
    {
        auto& circuits = record.divider.emplace();
        if (auto message = parseTopology (divider["detector"], circuits.detector); message.isNotEmpty())
            return std::unexpected (recordError (message));
        if (auto message = parseTopology (divider["voice"], circuits.voice); message.isNotEmpty())
            return std::unexpected (recordError (message));
        circuits.logicVolts = readNumber (divider, "logicVolts", circuits.logicVolts);
        circuits.threshold = readNumber (divider, "threshold", circuits.threshold);
    }
    return record;
}

std::vector<CircuitPedal> CircuitPedal::loadBundled()
{
    return cachedBundledContent<CircuitPedal> (&readBundledCircuits);
}

CircuitPedal::Topology CircuitPedal::withGuitar() const
{
    // A typical single-coil pickup and a 250 kOhm audio-taper volume pot.
    constexpr double pickupOhms = 6000.0;
    constexpr double pickupHenries = 2.5;
    constexpr double volumePotOhms = 250000.0;
    constexpr int guitarVolumeSlot = 5;

    // Works on a copy and appends only, so indices of existing elements, which the initial values
    // refer to, stay correct. The guitar's parts have no entries in partLabels.
    auto guitar = topology;
    const int n = topology.nodes;
    // Nodes count from 0, so the old count n is the first free number. With n = 12 the copy has 15
    // nodes: source at 12, winding resistance from 12 to 13, inductance from 13 to 14, and the
    // volume pot from 14 to node 0.
    guitar.nodes = n + 3;
    const auto add = [&guitar] (Circuit::ElementKind kind, int a, int b, int c, double value)
    {
        Circuit::Element element;
        element.kind = kind;
        element.a = a;
        element.b = b;
        element.c = c;
        element.value = value;
        guitar.elements.push_back (element);
        // This pointer is valid only until the next add, because push_back may move the elements.
        return &guitar.elements.back();
    };
    add (Circuit::ElementKind::input, n, 0, 0, 0.0);
    add (Circuit::ElementKind::resistor, n, n + 1, 0, pickupOhms);
    add (Circuit::ElementKind::inductor, n + 1, n + 2, 0, pickupHenries);
    // The pot has to come last, as its control and taper are set through the returned pointer. The
    // wiper goes to the pedal's existing input node, which joins the two circuits without
    // renumbering the pedal.
    auto* pot = add (Circuit::ElementKind::pot, n + 2, 0, inputNode, volumePotOhms);
    pot->control = guitarVolumeSlot;
    pot->taper = Circuit::Taper::audio;
    return guitar;
}

} // namespace talvik::ampsim
