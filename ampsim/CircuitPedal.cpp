/*
 * Turns a netlist held as JSON into the solver's topology without judging it electrically.
 * parseTopology() reads the node numbers first, then the lists of device models, then the
 * elements. The small readers above it share one rule: a key that is missing or has the wrong type
 * gives the fallback, so a partial entry keeps the defaults of its model struct. An unknown
 * element kind is the exception and ends the parse with a message.
 */
#include "ampsim/CircuitPedal.h"

#include <cmath>
#include <limits>

namespace talvik::ampsim
{

namespace
{
using Circuit = dsp::circuit::NonlinearCircuit;

// Accepts the three numeric types of a var and nothing that would merely convert to a number: the
// text "5" and the boolean true are both refused, and so are infinity and NaN.
bool isNumber (const juce::var& value)
{
    return (value.isInt() || value.isInt64() || value.isDouble()) && std::isfinite ((double)value);
}

double readNumber (const juce::var& object, const char* key, double fallback)
{
    const auto& value = object[key];
    return isNumber (value) ? (double)value : fallback;
}

// Integers are truncated toward zero; a number outside the 32-bit range is not taken.
bool readInteger (const juce::var& value, int& result)
{
    if (! isNumber (value))
        return false;
    // Truncating comes before the range test, so 2147483647.9 still fits as 2147483647 while
    // 2147483648 is refused. The test has to precede the cast to int, which is undefined for a
    // value out of range.
    const double truncated = std::trunc ((double)value);
    if (truncated < (double)std::numeric_limits<int>::min() || truncated > (double)std::numeric_limits<int>::max())
        return false;
    result = (int)truncated;
    return true;
}

int readInteger (const juce::var& object, const char* key, int fallback)
{
    int result = fallback;
    // The overload above leaves result alone when it fails, and the fallback is returned in that
    // case.
    return readInteger (object[key], result) ? result : fallback;
}

bool readBool (const juce::var& object, const char* key)
{
    const auto& value = object[key];
    // Takes real booleans only: a 1 or the text "true" reads as false, as does a missing key.
    return value.isBool() && (bool)value;
}

template <typename Read>
void readArray (const juce::var& object, const char* key, Read&& read)
{
    // A missing key or a value that is not an array gives a null pointer, so read is then not
    // called at all.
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
    // A missing or unknown taper is not an error, unlike an unknown kind; it reads as linear.
    return Circuit::Taper::linear;
}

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
    // The match is exact and respects case, so "r" is not a resistor. Without a match, kind keeps
    // its old value and the caller has to look at the result.
    for (const auto& entry : table)
        if (text == entry.text)
        {
            kind = entry.kind;
            return true;
        }
    return false;
}
} // namespace

juce::String parseTopology (const juce::var& json, Circuit::Topology& topology)
{
    topology.nodes = readInteger (json, "nodes", 2);
    topology.output = readInteger (json, "output", 1);
    topology.probe = readInteger (json["rectifier"], "probe", -1);
    // Runs second so that a top-level "probe" wins over the one inside "rectifier". With
    // "rectifier" giving 3 and "probe" giving 5 the result is 5; without a usable "probe" the 3
    // stays, and with neither it is -1.
    readInteger (json["probe"], topology.probe);

    // In this list and those after it, a fresh model supplies the fallbacks, and an entry is
    // appended even if it has no known key. Skipping one would shift the entries behind it, and
    // their positions would no longer match those in the JSON.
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
                                  // A point that is not an array of exactly two is dropped, but a
                                  // pair with a bad member is kept with 0 in its place: [1, "x"]
                                  // becomes (1, 0).
                                  if (const auto* pair = point.getArray(); pair != nullptr && pair->size() == 2)
                                  {
                                      const auto number = [] (const juce::var& v)
                                      { return isNumber (v) ? (double)v : 0.0; };
                                      model.curve.emplace_back (number (pair->getReference (0)),
                                                                number (pair->getReference (1)));
                                  }
                              });
                   // Moved because the model owns its curve; it is not used again after this line.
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

    if (const auto* elements = json["elements"].getArray())
        for (const auto& entry : *elements)
        {
            const auto kindText = entry["kind"].toString();
            Circuit::Element element;
            // A missing kind gives an empty text, which is not in the table and fails as well. On
            // this early return the topology keeps the model lists and the elements read so far,
            // so a caller must not use it after an error.
            if (! kindFromText (kindText, element.kind))
                return juce::translate ("Unknown component kind") + ": " + kindText;

            element.a = readInteger (entry, "a", 0);
            element.b = readInteger (entry, "b", 0);
            element.c = readInteger (entry, "c", 0);
            element.d = readInteger (entry, "d", 0);
            element.value = readNumber (entry, "value", 0.0);
            element.control = readInteger (entry, "control", -1);
            element.taper = readTaper (entry);
            element.model = readInteger (entry, "model", 0);

            // The element is not in the list yet, so the current size is the index it is about to
            // get: with two elements stored, this one's initial value is filed under 2. Appending
            // the element first would point each initial value at the wrong one. The size test
            // keeps the cast to int in range.
            if (isNumber (entry["initial"]) && topology.elements.size() < (size_t)std::numeric_limits<int>::max())
                topology.initialValues.push_back ({ (int)topology.elements.size(), (double)entry["initial"] });

            topology.elements.push_back (element);
        }

    // The empty text stands for success.
    return {};
}

} // namespace talvik::ampsim
