/*
 * Turns a JSON amp record into an AmpModel and holds the tube tables that records refer to by
 * name. fromJson checks size and nesting, parses, reads the top-level fields, then the channels
 * and last the power amp; later steps use values the earlier ones stored. The small readers
 * replace a missing or wrongly typed value with a fallback, so errors are few: an oversized or
 * over-nested text, no JSON object, no id or name, a channel without stages, or too many stages.
 * Bundled designs also have their shown texts translated.
 */
#include "ampsim/amp/AmpModel.h"

#include "ampsim/module/BundledContent.h"
#include "ampsim/module/ParameterIndex.h"
#include "dsp/nonlinear/TriodeStage.h"
#include "dsp/nonlinear/TubeSet.h"
#include "plugins/BoundedJson.h"
#include "plugins/i18n/Format.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace talvik::ampsim
{
namespace
{
using dsp::filters::DividerComponents;
using dsp::filters::PassiveElement;
using dsp::filters::PassiveNetwork;
using dsp::filters::ToneStackComponents;

// A record may come from a user's file through the circuit builder. The framework's JSON
// parser recurses once per nesting level, so a deep or huge text is refused before parsing.
constexpr int maximumRecordBytes = 1024 * 1024;
constexpr int maximumRecordDepth = 64;

// Tubes per side beyond this are no amp; the limit keeps the tube set's size sane.
constexpr int maximumTubesPerSide = 16;

// Every stage becomes a solved tube stage with its own tables when an engine is built, so a
// record must not ask for thousands; real amps have fewer than ten.
constexpr int maximumStages = 16;

core::Error recordError (const juce::String& message)
{
    return { core::ErrorCode::invalidInput, message.toStdString() };
}

// Shared by channels and driver stages. The message quotes design.id, which fromJson has filled in
// before either list is read.
core::Error tooManyStages (const AmpModel& design)
{
    return recordError (plugins::i18n::format (TRANS ("Amp record {model} has more than {number} stages in a row"),
                                               { { "model", design.id }, { "number", juce::String (maximumStages) } }));
}

// Anything that is not an object yields a void value rather than an error. Lookups can therefore
// be chained through absent sections, and the typed readers below then return their fallbacks.
juce::var property (const juce::var& object, const char* key)
{
    if (const auto* dynamic = object.getDynamicObject())
        return dynamic->getProperty (juce::Identifier (key));
    return {};
}

// Tells an absent key from one with an unusable value: a key holding JSON null counts as present.
// fromJson relies on this to decide whether a channel brings its own tone stack.
bool hasKey (const juce::var& object, const char* key)
{
    const auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && dynamic->hasProperty (juce::Identifier (key));
}

juce::String text (const juce::var& object, const char* key, const juce::String& fallback)
{
    const auto value = property (object, key);
    return value.isString() ? value.toString() : fallback;
}

// Accepts real JSON numbers only. A quoted "250" or a true gives the fallback, although the
// framework's own conversion would turn either into a number.
double number (const juce::var& object, const char* key, double fallback)
{
    const auto value = property (object, key);
    if (value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<double> (value);
    return fallback;
}

bool flag (const juce::var& object, const char* key, bool fallback)
{
    const auto value = property (object, key);
    return value.isBool() ? static_cast<bool> (value) : fallback;
}

// Reads through number, so 2 and 2.0 are both accepted. The fallback passes through the same range
// limit as a value from the record.
int integer (const juce::var& object, const char* key, int fallback, int lowest, int highest)
{
    return clampTruncate (number (object, key, fallback), lowest, highest);
}

int integer (const juce::var& object, const char* key, int fallback)
{
    return integer (object, key, fallback, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

DividerComponents dividerFromJson (const juce::var& object)
{
    DividerComponents divider;
    divider.seriesOhms = number (object, "seriesOhms", divider.seriesOhms);
    divider.seriesBypassFarads = number (object, "seriesBypassFarads", divider.seriesBypassFarads);
    divider.shuntOhms = number (object, "shuntOhms", divider.shuntOhms);
    divider.shuntBypassFarads = number (object, "shuntBypassFarads", divider.shuntBypassFarads);
    return divider;
}

// Starts from a default stage and uses each field's present value as its fallback. A changed
// default in AmpModel::Stage therefore changes every record that omits the key.
AmpModel::Stage stageFromJson (const juce::var& object)
{
    AmpModel::Stage stage;
    // A missing tube name means 12AX7, and tubeForName gives the same constants for a name it does
    // not know.
    stage.tube = AmpModel::tubeForName (text (object, "tube", "12AX7"));
    stage.inputGain = number (object, "inputGain", stage.inputGain);

    auto& d = stage.design;
    d.supplyVolts = number (object, "supplyVolts", d.supplyVolts);
    d.plateResistorOhms = number (object, "plateResistorOhms", d.plateResistorOhms);
    d.cathodeResistorOhms = number (object, "cathodeResistorOhms", d.cathodeResistorOhms);
    d.cathodeBypassed = flag (object, "cathodeBypassed", d.cathodeBypassed);
    d.cathodeBypassHz = number (object, "cathodeBypassHz", d.cathodeBypassHz);
    d.cathodeBypassFarads = number (object, "cathodeBypassFarads", d.cathodeBypassFarads);
    d.couplingHz = number (object, "couplingHz", d.couplingHz);
    d.millerHz = number (object, "millerHz", d.millerHz);
    d.gridConductionVolts = number (object, "gridConductionVolts", d.gridConductionVolts);
    d.biasShiftAmount = number (object, "biasShiftAmount", d.biasShiftAmount);
    d.biasShiftReleaseMs = number (object, "biasShiftReleaseMs", d.biasShiftReleaseMs);
    d.gridStopperOhms = number (object, "gridStopperOhms", d.gridStopperOhms);
    d.sourceOhms = number (object, "sourceOhms", d.sourceOhms);
    d.followerHeadroomVolts = number (object, "followerHeadroomVolts", d.followerHeadroomVolts);
    d.plateBypassFarads = number (object, "plateBypassFarads", d.plateBypassFarads);
    d.referencePlateVolts = number (object, "referencePlateVolts", d.referencePlateVolts);
    d.screenResistorOhms = number (object, "screenResistorOhms", d.screenResistorOhms);

    // The network is optional: without it this is a void value, the divider keeps its default
    // components and intoGainPot is false.
    const auto network = property (object, "network");
    stage.network = dividerFromJson (network);
    stage.intoGainPot = flag (network, "intoGainPot", false);
    return stage;
}

// Something other than an array gives an empty list. channelFromJson refuses that, while
// readPowerAmp accepts it, since driver stages are optional. The stage limit is checked by the
// callers, after the whole list is read.
std::vector<AmpModel::Stage> stagesFromJson (const juce::var& list)
{
    std::vector<AmpModel::Stage> stages;
    if (const auto* array = list.getArray())
        for (const auto& element : *array)
            stages.push_back (stageFromJson (element));
    return stages;
}

// Takes the base set by value and overwrites the parts the record names, so an object with only r4
// and c1 keeps the other five from the base. A void object returns the base unchanged.
ToneStackComponents toneStackFromJson (const juce::var& object, ToneStackComponents parts)
{
    parts.r1 = number (object, "r1", parts.r1);
    parts.r2 = number (object, "r2", parts.r2);
    parts.r3 = number (object, "r3", parts.r3);
    parts.r4 = number (object, "r4", parts.r4);
    parts.c1 = number (object, "c1", parts.c1);
    parts.c2 = number (object, "c2", parts.c2);
    parts.c3 = number (object, "c3", parts.c3);
    return parts;
}

std::optional<PassiveNetwork::Topology> toneNetworkFromJson (const juce::var& object)
{
    // The value is kept in a local because getArray returns a pointer into it, which must stay
    // valid through the loop below. A missing or empty list means no network, which the caller
    // stores as an empty optional.
    const auto elementList = property (object, "elements");
    const auto* elements = elementList.getArray();
    if (elements == nullptr || elements->isEmpty())
        return std::nullopt;

    PassiveNetwork::Topology topology;
    topology.nodes = integer (object, "nodes", 2);
    topology.input = integer (object, "input", 1);
    topology.output = integer (object, "output", 1);

    for (const auto& entry : *elements)
    {
        PassiveElement element;
        // A missing or unknown kind is read as a resistor; the comparison is case-sensitive, so
        // "c" is not a capacitor.
        const auto kind = text (entry, "kind", "R");
        element.kind = kind == "C" ? PassiveElement::capacitor
            : kind == "pot"        ? PassiveElement::pot
            : kind == "var"        ? PassiveElement::variableResistor
                                   : PassiveElement::resistor;
        element.from = integer (entry, "from", 0);
        element.to = integer (entry, "to", 0);
        element.wiper = integer (entry, "wiper", 0);
        element.value = number (entry, "value", 0.0);
        // Without the key the element keeps its default control. With the key but a name other
        // than bass, mid or treble it gets -1.
        if (hasKey (entry, "control"))
        {
            const auto control = text (entry, "control", {});
            element.control = control == "bass" ? 0 : control == "mid" ? 1 : control == "treble" ? 2 : -1;
        }
        element.taper = text (entry, "taper", {}) == "audio" ? PassiveElement::audio : PassiveElement::linear;
        topology.elements.push_back (element);
    }
    return topology;
}

// Reads one channel from an entry of the "channels" list, or from the whole record when it has no
// such list. Only the stage count can make it fail; other odd values are limited or replaced by
// defaults.
[[nodiscard]] std::expected<AmpModel::Channel, core::Error> channelFromJson (const juce::var& object,
                                                                             const juce::String& defaultName,
                                                                             const AmpModel& design)
{
    AmpModel::Channel channel;
    channel.name = text (object, "name", defaultName);
    channel.stages = stagesFromJson (property (object, "stages"));
    if (channel.stages.empty())
        return std::unexpected (
            recordError (plugins::i18n::format (TRANS ("Channel {channel} of {model} has no stages"),
                                                { { "channel", channel.name }, { "model", design.id } })));
    if (channel.stages.size() > static_cast<size_t> (maximumStages))
        return std::unexpected (tooManyStages (design));

    // The list is known to hold at least one stage here, so last is 0 or more and the ranges below
    // are valid. With three stages last is 2: a gainAfterStage of 5 becomes 2 and a
    // toneStackAfterStage of -4 becomes -1, which is no stage's index.
    const int last = static_cast<int> (channel.stages.size()) - 1;
    channel.gainAfterStage = integer (object, "gainAfterStage", 0, 0, last);
    channel.secondGainAfterStage = integer (object, "secondGainAfterStage", -1, -1, last);
    channel.toneStackAfterStage = integer (object, "toneStackAfterStage", -1, -1, last);
    channel.brightShelfDb = number (object, "brightShelfDb", channel.brightShelfDb);
    channel.brightSwitchable = flag (object, "brightSwitchable", channel.brightSwitchable);
    channel.brightFarads = number (object, "brightFarads", channel.brightFarads);
    channel.brightShuntOhms = number (object, "brightShuntOhms", channel.brightShuntOhms);
    channel.tightHz = number (object, "tightHz", channel.tightHz);
    const auto gainCurve = number (object, "gainCurve", 0.0);
    // Zero, a negative number and a missing key all end as 0.0, outside the clamped range, so they
    // stay distinct from a real curve. A positive 0.1 becomes 0.2 and 9 becomes 5.
    channel.gainCurve = gainCurve > 0.0 ? std::clamp (gainCurve, 0.2, 5.0) : 0.0;
    channel.hasToneStack = flag (object, "hasToneStack", channel.hasToneStack);
    channel.presenceMaxDb = number (object, "presenceMaxDb", channel.presenceMaxDb);
    channel.outputTrimDb = number (object, "outputTrimDb", channel.outputTrimDb);
    channel.feedbackDb = number (object, "feedbackDb", channel.feedbackDb);
    // Provisional for channels from a list: fromJson may replace the stack and the network with
    // the record's top-level ones, depending on which keys the channel has.
    channel.toneStack = toneStackFromJson (property (object, "toneStack"), ToneStackComponents::tweed());
    channel.toneNetwork = toneNetworkFromJson (property (object, "toneNetwork"));
    return channel;
}

void readFace (const juce::var& face, AmpModel& model)
{
    model.knob = text (face, "knob", model.knob);
    model.lamp = text (face, "lamp", model.lamp);
    model.switchAsset = text (face, "switch", model.switchAsset);
    // Colour::fromString reads hexadecimal ARGB, so "ffcc0000" is an opaque red. Without a string
    // the model's default colour stays.
    if (const auto colour = property (face, "labelColour"); colour.isString())
        model.labelColour = juce::Colour::fromString (colour.toString());
}

// A control that is not mentioned keeps the model's default, so a record must say false to remove
// a knob that is there by default.
void readControls (const juce::var& controls, AmpModel& model)
{
    model.hasBass = flag (controls, "bass", model.hasBass);
    model.hasMid = flag (controls, "mid", model.hasMid);
    model.hasTreble = flag (controls, "treble", model.hasTreble);
    model.hasPresence = flag (controls, "presence", model.hasPresence);
    model.hasResonance = flag (controls, "resonance", model.hasResonance);
    model.hasMaster = flag (controls, "master", model.hasMaster);
    model.hasRectifierSwitch = flag (controls, "rectifier", model.hasRectifierSwitch);
}

void readPhaseInverter (const juce::var& object, AmpModel& model)
{
    auto& amp = model.powerAmp;
    auto& pair = amp.inverter;
    // Back to the default pair first, so the fallbacks below are the defaults of the type and not
    // whatever the power amp held before.
    pair = {};
    pair.supplyVolts = number (object, "supplyVolts", pair.supplyVolts);
    pair.plateResistorOhms = number (object, "plateResistorOhms", pair.plateResistorOhms);
    pair.otherPlateResistorOhms = number (object, "otherPlateResistorOhms", pair.otherPlateResistorOhms);
    pair.cathodeResistorOhms = number (object, "cathodeResistorOhms", pair.cathodeResistorOhms);
    pair.tailResistorOhms = number (object, "tailResistorOhms", pair.tailResistorOhms);
    pair.loadOhms = number (object, "loadOhms", pair.loadOhms);
    amp.inverterTube = AmpModel::tubeForName (text (object, "tube", "12AX7"));

    // Needs the complete pair and its tube, so it comes after all the reads above. The mean gain
    // of the two outputs replaces the driverGain that readPowerAmp took from the record: gains of
    // 28 and 30 give 29.
    const auto point = dsp::nonlinear::TriodeStage::longTailedPair (pair, amp.inverterTube);
    amp.driverGain = 0.5 * (point.gainA + point.gainB);
    amp.hasPhaseInverter = true;
    model.inverterInput = dividerFromJson (property (object, "inputNetwork"));
}

// The power tubes' deviations: an explicit list of exactly one entry per tube, or a set drawn
// from the seed at the record's matching tier.
std::vector<dsp::nonlinear::TubeDeviation> tubeSetFromJson (const juce::var& object, int count)
{
    std::vector<dsp::nonlinear::TubeDeviation> deviations;
    const auto tubeList = property (object, "tubes");
    // A list of the wrong length is passed over without an error and the matching tier decides
    // instead. A push-pull amp with two tubes per side needs four entries; three have no effect.
    if (const auto* tubes = tubeList.getArray(); tubes != nullptr && tubes->size() == count)
    {
        for (const auto& entry : *tubes)
        {
            dsp::nonlinear::TubeDeviation deviation;
            deviation.currentScale = number (entry, "currentScale", deviation.currentScale);
            deviation.biasOffsetVolts = number (entry, "biasOffsetVolts", deviation.biasOffsetVolts);
            deviation.muScale = number (entry, "muScale", deviation.muScale);
            deviations.push_back (deviation);
        }
        return deviations;
    }

    const auto matching = text (object, "matching", "ideal");
    // No entries at all stand for tubes without deviations. This is also the result when the
    // record names no tier.
    if (matching == "ideal")
        return deviations;

    // Any other word, misspelt ones included, selects the typical tier.
    const auto tier = matching == "matched" ? dsp::nonlinear::TubeMatching::matched
        : matching == "unmatched"           ? dsp::nonlinear::TubeMatching::unmatched
                                            : dsp::nonlinear::TubeMatching::typical;
    // A negative, huge or fractional seed must not reach the integer conversion unclamped.
    const auto seed = clampTruncate<std::uint64_t> (number (object, "toleranceSeed", 1.0), 0,
                                                    std::numeric_limits<std::uint64_t>::max());
    return dsp::nonlinear::makeTubeSet (seed, count, tier);
}

// Fills model.powerAmp and the power fields of the model. The order counts: driverGain is read
// before the phase inverter, which may replace it, and supplyVolts before the plate voltage that
// falls back on it. A record without a power amp section passes with the defaults.
[[nodiscard]] std::expected<void, core::Error> readPowerAmp (const juce::var& object, AmpModel& model)
{
    auto& amp = model.powerAmp;
    amp.driverGain = number (object, "driverGain", amp.driverGain);
    model.driverStages = stagesFromJson (property (object, "driverStages"));
    if (model.driverStages.size() > static_cast<size_t> (maximumStages))
        return std::unexpected (tooManyStages (model));

    // Only an object counts as an inverter; anything else leaves hasPhaseInverter alone, and the
    // standard pair further down can still be filled in.
    if (const auto inverter = property (object, "phaseInverter"); inverter.getDynamicObject() != nullptr)
        readPhaseInverter (inverter, model);

    amp.supplyVolts = number (object, "supplyVolts", amp.supplyVolts);
    amp.fullSwingVolts = number (object, "fullSwingVolts", amp.fullSwingVolts);
    amp.crossoverVolts = number (object, "crossoverVolts", amp.crossoverVolts);
    amp.sagAmount = number (object, "sagAmount", amp.sagAmount);
    amp.sagAttackMs = number (object, "sagAttackMs", amp.sagAttackMs);
    amp.sagReleaseMs = number (object, "sagReleaseMs", amp.sagReleaseMs);
    amp.presenceHz = number (object, "presenceHz", amp.presenceHz);
    amp.presenceMaxDb = number (object, "presenceMaxDb", amp.presenceMaxDb);
    amp.resonanceHz = number (object, "resonanceHz", amp.resonanceHz);
    amp.resonanceMaxDb = number (object, "resonanceMaxDb", amp.resonanceMaxDb);
    amp.transformerLowHz = number (object, "transformerLowHz", amp.transformerLowHz);
    amp.transformerHighHz = number (object, "transformerHighHz", amp.transformerHighHz);
    amp.feedbackDb = number (object, "feedbackDb", amp.feedbackDb);
    model.rectifier = text (property (object, "supply"), "rectifier", {});

    const auto tubeName = text (object, "tube", {});
    // Without a named tube the power-tube fields keep their defaults and hasPowerTubes is not set.
    // This is a valid record, not an error, and an inverter read above stays in place.
    if (tubeName.isEmpty())
        return {};

    // An unknown name still yields a row, so this cannot fail. The model stores the row's name and
    // not the record's: "5881" is kept as "6L6GC". The reference stays valid because the table is
    // static.
    const auto& row = AmpModel::powerTubeForName (tubeName);
    auto& power = amp.power;
    model.powerTube = row.name;
    power.tube = row.tube;
    amp.hasPowerTubes = true;

    power.topology = text (object, "topology", "push-pull") == "single-ended" ? 1 : 0;
    const bool singleEnded = power.topology == 1;
    // The lower limit of 1 also protects the division by perSide below.
    const int perSide = integer (object, "tubesPerSide", 1, 1, maximumTubesPerSide);
    power.tubesPerSide = perSide;
    // The voltages fall back in a chain: a record that gives only a supplyVolts of 450 gets 450 V
    // on the plates and, through plateVolts, 450 V on the screens.
    power.plateVolts = number (object, "plateVolts", amp.supplyVolts);
    power.screenVolts = number (object, "screenVolts", power.plateVolts);
    power.biasVolts = number (object, "biasVolts", 0.0);
    // A positive bias voltage takes precedence, and idleAmps is then 0. Otherwise the idle current
    // is read in milliamps, so 35 becomes 0.035 A; the row's value is scaled up by 1000 first
    // because the factor 0.001 applies to the fallback too.
    power.idleAmps = power.biasVolts > 0.0 ? 0.0 : 0.001 * number (object, "idleMilliamps", 1000.0 * row.idleAmps);
    power.biasMode = text (object, "biasMode", "fixed") == "cathode" ? 1 : 0;
    // The row's load is for one tube per side, and parallel tubes lower it in proportion: 8000
    // ohms with two per side gives 4000. A load written in the record is taken as it stands.
    power.plateLoadOhms = number (object, "plateLoadOhms", row.plateLoadOhms / perSide);

    // Computed after the plate load is settled, so a load from the record changes the ratio too.
    model.outputImpedanceRatio = AmpModel::outputImpedanceRatioFor (row, perSide, singleEnded, power.plateLoadOhms);

    // Reached only with named power tubes and no inverter in the record. The six values go by
    // position, so they must follow the field order of the pair; plates at 450 V give it a supply
    // of 360 V. Unlike readPhaseInverter, this leaves driverGain as read.
    if (! amp.hasPhaseInverter)
    {
        // A long-tailed pair as most push-pull amps have it, with the usual unequal plate
        // resistors that balance the two outputs.
        amp.inverter = { 0.8 * power.plateVolts, 82000.0, 100000.0, 470.0, 10000.0, 220000.0 };
        amp.inverterTube = AmpModel::tubeForName ("12AX7");
        amp.hasPhaseInverter = true;
    }

    // The count covers both halves of a push-pull stage: two tubes per side make four, while a
    // single-ended stage with two has just those two.
    power.deviations = tubeSetFromJson (object, singleEnded ? perSide : 2 * perSide);
    return {};
}

// The built-in designs' shown texts are English sources with entries in the translation
// tables; a user's own design keeps its texts as written.
std::vector<AmpModel> readBundledAmps()
{
    // Only names and descriptions are translated; the id stays as written. juce::translate returns
    // a text without a table entry unchanged.
    auto models = loadBundledContent<AmpModel> ("amps");
    for (auto& model : models)
    {
        model.name = juce::translate (model.name);
        model.description = juce::translate (model.description);
        for (auto& channel : model.channels)
            channel.name = juce::translate (channel.name);
    }
    return models;
}

} // namespace

// Looks up a preamp tube by either of its two common names, ignoring case. The values go by
// position, so the order of the fields in TriodeParameters must not change without these lines.
dsp::nonlinear::TriodeParameters AmpModel::tubeForName (const juce::String& tubeName)
{
    const auto is = [&tubeName] (const char* a, const char* b)
    { return tubeName.equalsIgnoreCase (a) || tubeName.equalsIgnoreCase (b); };

    // Koren constants (N. Koren, "Improved VT models for SPICE simulations", 1996) and the data
    // sheets' interelectrode capacitances.
    if (is ("12AY7", "6072"))
        return { 44.0, 1.3, 1180.0, 180.0, 300.0, 1.3e-12, 1.3e-12, false, 0.0 };
    if (is ("12AT7", "ECC81"))
        return { 60.0, 1.35, 460.0, 300.0, 300.0, 2.5e-12, 1.6e-12, false, 0.0 };
    if (is ("12AU7", "ECC82"))
        return { 21.5, 1.3, 1180.0, 84.0, 300.0, 1.6e-12, 1.5e-12, false, 0.0 };
    if (is ("EF86", "6267"))
        return { 38.0, 1.35, 2220.0, 168.0, 12.7, 3.8e-12, 0.05e-12, true, 4044.0 };
    // Serves 12AX7 and every name not matched above, the empty one included, so a lookup never
    // fails.
    return { 100.0, 1.4, 1060.0, 600.0, 300.0, 1.6e-12, 1.7e-12, false, 0.0 };
}

// Built on the first call and kept for the life of the program, so references to its rows stay
// valid. The order matters: powerTubeForName returns the first row for unknown names, and a new
// row in front would change what those records load.
const std::vector<AmpModel::PowerTubeType>& AmpModel::powerTubes()
{
    static const std::vector<PowerTubeType> table {
        { "6L6GC", { 8.7, 1.35, 1460.0, 4500.0, 48.0, 12.0 }, 0.035, 470.0, 3800.0, true, 22500.0, 0.0, 7557.0, 470.0 },
        { "EL34", { 11.0, 1.35, 650.0, 4200.0, 60.0, 24.0 }, 0.04, 450.0, 3400.0, true, 15000.0, 0.0, 1610.0, 1000.0 },
        { "EL84",
          { 19.0, 1.35, 1000.0, 4500.0, 200.0, 24.0 },
          0.04,
          320.0,
          8000.0,
          false,
          38000.0,
          670.0,
          1977.0,
          100.0 },
        { "6V6", { 10.7, 1.31, 1672.0, 4500.0, 41.16, 12.7 }, 0.03, 400.0, 8000.0, false, 50000.0, 0.0, 5058.0, 470.0 },
        { "KT88", { 8.8, 1.35, 730.0, 4200.0, 32.0, 16.0 }, 0.05, 500.0, 2500.0, true, 12000.0, 0.0, 11088.0, 470.0 },
        { "KT66",
          { 8.0, 1.35, 1300.0, 4500.0, 45.0, 14.0 },
          0.04,
          450.0,
          3600.0,
          false,
          22500.0,
          1574.0,
          6844.0,
          470.0 },
    };
    return table;
}

const AmpModel::PowerTubeType& AmpModel::powerTubeForName (const juce::String& tubeName)
{
    const auto& table = powerTubes();
    for (const auto& row : table)
        if (row.name.equalsIgnoreCase (tubeName))
            return row;

    // The 5881 is the ruggedised 6L6 and shares its curves.
    if (tubeName.equalsIgnoreCase ("5881"))
        for (const auto& row : table)
            if (row.name == "6L6GC")
                return row;

    // The fallback for unknown names is the 6L6GC row; this requires that the table is never
    // empty.
    return table.front();
}

double AmpModel::outputImpedanceRatioFor (const PowerTubeType& row, int tubesPerSide, bool singleEnded,
                                          double plateLoadOhms)
{
    // Tubes in parallel divide the plate resistance, and the two sides of a push-pull stage add up
    // from plate to plate, hence the factor 2. Example: 20000 ohms with two tubes per side gives
    // 20000 / 2 * 2 = 20000, and into a 4000 ohm load the ratio is 5.
    const double sourceOhms = row.tubePlateOhms / std::max (tubesPerSide, 1) * (singleEnded ? 1.0 : 2.0);
    // The floor of 100 ohms keeps a zero or negative load in a record from giving an infinite or
    // negative ratio.
    return sourceOhms / std::max (100.0, plateLoadOhms);
}

std::expected<AmpModel, core::Error> AmpModel::fromJson (const juce::String& jsonText)
{
    if (jsonText.getNumBytesAsUTF8() > static_cast<size_t> (maximumRecordBytes)
        || ! plugins::jsonNestsWithin (jsonText, maximumRecordDepth))
        return std::unexpected (recordError (TRANS ("Amp record is too large or too deeply nested")));

    const auto json = juce::JSON::parse (jsonText);
    // Malformed text ends here as well, since the parser returns a void value for it; so does
    // valid JSON whose outermost value is an array.
    if (json.getDynamicObject() == nullptr)
        return std::unexpected (recordError (TRANS ("Amp record is not a JSON object")));

    AmpModel model;
    model.id = text (json, "id", {});
    model.name = text (json, "name", {});
    model.description = text (json, "description", {});
    model.inputVolts = number (json, "inputVolts", model.inputVolts);
    model.masterFixed = number (json, "masterFixed", model.masterFixed);
    model.outputTrimDb = number (json, "outputTrimDb", model.outputTrimDb);
    model.minimumInnerRateHz = number (json, "minimumInnerRateHz", model.minimumInnerRateHz);
    model.gainPotOhms = number (json, "gainPotOhms", model.gainPotOhms);
    const auto origin = text (json, "origin", "schematic");
    // The comparisons are exact: "inspired" gives 1, "original" 2, and "schematic", a missing key
    // or any other word 0.
    model.origin = origin == "inspired" ? 1 : origin == "original" ? 2 : 0;
    model.gainTaper = text (json, "gainTaper", "audio") == "linear" ? 0 : 1;
    // Unlike a channel's curve, this one is always clamped: 0 becomes 0.2 here, where a channel
    // would keep it as 0.
    model.gainCurve = std::clamp (number (json, "gainCurve", model.gainCurve), 0.2, 5.0);
    model.masterTaper = text (json, "masterTaper", "audio") == "linear" ? 0 : 1;
    model.masterRange = std::clamp (number (json, "masterRange", model.masterRange), 0.05, 1.0);

    // Checked before the channels are read, because their error messages quote the id.
    if (model.id.isEmpty() || model.name.isEmpty())
        return std::unexpected (recordError (TRANS ("Amp record needs an id and a name")));

    readFace (property (json, "face"), model);
    readControls (property (json, "controls"), model);

    // The record's own tone stack and network serve as the shared source for listed channels that
    // lack them.
    const auto topToneStack = property (json, "toneStack");
    const auto topToneNetwork = toneNetworkFromJson (property (json, "toneNetwork"));
    const auto channelList = property (json, "channels");
    const auto* channels = channelList.getArray();
    if (channels != nullptr && ! channels->isEmpty())
    {
        for (int i = 0; i < channels->size(); ++i)
        {
            const auto& element = channels->getReference (i);
            // Names count from 1, so the first unnamed channel is "Channel 1".
            const auto defaultName = plugins::i18n::format (TRANS ("Channel {number}"),
                                                            { { "number", juce::String (i + 1) } });
            auto channel = channelFromJson (element, defaultName, model);
            if (! channel)
                return std::unexpected (channel.error());

            // A channel with its own stack keeps its own network or none, and never borrows the
            // record's. With only a network of its own it keeps that and takes the record's stack.
            // With neither key it takes both from the record.
            const bool ownStack = hasKey (element, "toneStack");
            if (! ownStack)
                channel->toneStack = toneStackFromJson (topToneStack, ToneStackComponents::tweed());
            if (! ownStack && ! hasKey (element, "toneNetwork"))
                channel->toneNetwork = topToneNetwork;
            model.channels.push_back (std::move (*channel));
        }
    }
    else
    {
        // Without a channel list the record itself is read as the single channel, so its stages
        // and tone parts stand at the top level. The channel also takes the record's "name", which
        // was checked above to be present.
        auto channel = channelFromJson (json, TRANS ("Channel 1"), model);
        if (! channel)
            return std::unexpected (channel.error());
        // The record's "outputTrimDb" is the design's trim; read again as the channel's own it
        // would count twice.
        channel->outputTrimDb = 0.0;
        model.channels.push_back (std::move (*channel));
    }

    // Last, once the id is set and the channels are complete; a failure here discards the whole
    // model, as there is no partial result.
    if (auto power = readPowerAmp (property (json, "powerAmp"), model); ! power)
        return std::unexpected (power.error());
    return model;
}

// readBundledAmps is handed over as the loader for the shared cache, and the caller receives a
// vector of its own.
std::vector<AmpModel> AmpModel::loadBundled() { return cachedBundledContent<AmpModel> (&readBundledAmps); }

} // namespace talvik::ampsim
