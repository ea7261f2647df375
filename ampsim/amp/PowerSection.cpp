/*
 * Describes the power tubes and the output transformer with its feedback, and holds the logic for
 * swapping the tubes. A swap has to carry the bias over to the new type, which swapPowerTubes does
 * by current: directly when the design states an idle current, or by evaluating the tube curves
 * and solving for a voltage when it states a bias. Changes to the tube type or the primary
 * impedance also refresh the stored output impedance ratio. A design without power tubes gets one
 * drive figure and no primary impedance.
 */
#include "ampsim/amp/AmpSchematicBuilder.h"
#include "ampsim/schematic/EngineeringValue.h"
#include "dsp/nonlinear/PowerTubeTransfer.h"
#include "plugins/i18n/Format.h"

#include <cmath>

namespace talvik::ampsim::schematic
{

namespace
{
using dsp::nonlinear::PowerStageDesign;
using dsp::nonlinear::PowerTubeTransfer;

// Bias of a voltage-biased design: the range a technician's bias pot covers.
constexpr double lowestBiasVolts = 5.0;
// The two limits match the range of the bias voltage part below, so a solved bias can always be
// shown and edited there.
constexpr double highestBiasVolts = 90.0;

// Plate plus screen current of one ideal tube at a negative grid voltage (Koren's pentode laws).
double idleCurrent (const dsp::nonlinear::PentodeParameters& tube, double biasVolts, const PowerStageDesign& power)
{
    // No deviation from the nominal tube, so the result depends on type and voltages alone. The
    // bias is passed as a positive number and negated here.
    const dsp::nonlinear::TubeDeviation ideal {};
    return PowerTubeTransfer::plateCurrent (-biasVolts, power.plateVolts, power.screenVolts, tube, ideal)
        + PowerTubeTransfer::screenCurrent (-biasVolts, power.screenVolts, tube, ideal);
}

// The bias at which one tube draws this current; the current falls as the bias grows.
double biasFor (const dsp::nonlinear::PentodeParameters& tube, double amps, const PowerStageDesign& power)
{
    // Bisection: 60 halvings of the 85 V range go beyond the resolution of a double, so no
    // tolerance test is needed. A current that cannot be reached within the range ends at the
    // nearer limit.
    double lo = lowestBiasVolts, hi = highestBiasVolts;
    for (int step = 0; step < 60; ++step)
    {
        // Too much current at the midpoint means more bias is needed, so the lower bound moves up;
        // otherwise the upper bound comes down.
        const double mid = 0.5 * (lo + hi);
        (idleCurrent (tube, mid, power) > amps ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

int rowIndexOf (const juce::String& tubeName)
{
    // The name is first resolved by powerTubeForName and the resulting row is then searched, so
    // the part shows the same row the other lookups use. Without a match the first row is shown.
    const auto& rows = AmpModel::powerTubes();
    const auto& name = AmpModel::powerTubeForName (tubeName).name;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == name)
            return static_cast<int> (i);
    return 0;
}

// All tubes are swapped together and re-biased as a technician would: to the new type's usual
// idle current, scaled by how hot or cold the old tubes ran against their own usual current.
void swapPowerTubes (AmpModel& a, double choice)
{
    const auto& rows = AmpModel::powerTubes();
    const int index = juce::roundToInt (choice);
    if (index < 0 || index >= static_cast<int> (rows.size()))
        return;
    const auto& old = AmpModel::powerTubeForName (a.powerTube);
    const auto& next = rows[static_cast<std::size_t> (index)];
    // Choosing the type already fitted changes nothing, so a bias set by hand survives it.
    if (next.name == old.name)
        return;

    auto& power = a.powerAmp.power;
    // For example, old tubes with a usual 0.035 A that idle at 0.042 A run at 1.2 times their
    // usual current; a new type with a usual 0.05 A is then set to 0.06 A.
    if (power.idleAmps > 0.0)
        power.idleAmps = next.idleAmps * power.idleAmps / old.idleAmps;
    else if (power.biasVolts > 0.0)
    {
        // The same ratio, with the old current computed from its bias voltage. This needs the old
        // tube's constants and the present plate and screen voltages, and biasFor then finds the
        // voltage that gives the new type the scaled current.
        const double ratio = idleCurrent (old.tube, power.biasVolts, power) / old.idleAmps;
        power.biasVolts = biasFor (next.tube, next.idleAmps * ratio, power);
    }
    else
        power.idleAmps = next.idleAmps;
    power.tube = next.tube;
    a.powerTube = next.name;
    // Comes last, because the ratio is looked up by the new tube name.
    updateOutputImpedanceRatio (a);
}

bool isEl84 (const juce::String& name) { return name.equalsIgnoreCase ("EL84"); }
} // namespace

void AmpSchematicBuilder::addPowerTubes()
{
    // tubesPerSide counts one side: with 2 per side a push-pull amp shows 4 tubes, a single-ended
    // one 2.
    const auto& power = amp.powerAmp.power;
    const bool tubes = amp.powerAmp.hasPowerTubes;
    const bool singleEnded = power.topology == 1;
    juce::String subtitle = TRANS ("Normalised model without tube curves");
    if (tubes)
        subtitle = plugins::i18n::format (
            singleEnded ? TRANS ("{count} x {tube}, single-ended") : TRANS ("{count} x {tube}, push-pull"),
            { { "count", juce::String (singleEnded ? power.tubesPerSide : 2 * power.tubesPerSide) },
              { "tube", amp.powerTube } });
    beginSection ("pa", Section::Type::powerTubes, TRANS ("Power tubes"), subtitle);

    if (! tubes)
    {
        addNumber (
            "pa.swing", "PA", TRANS ("Full drive voltage"), Kind::number, Place::elsewhere, "V", 5, 120,
            [] (const AmpModel& a) { return a.powerAmp.fullSwingVolts; }, [] (AmpModel& a, double v)
            { a.powerAmp.fullSwingVolts = v; }, TRANS ("Grid voltage at which the power amp is fully driven."))
            .note = TRANS ("This amp has no power tube type in its record: the power amp is a normalised saturation, "
                           "so there is no tube to swap.");
        // The remaining parts describe real tubes, which the normalised model does not have.
        return;
    }

    Component choice;
    choice.id = "pa.tube";
    choice.designator = amp.powerTube;
    choice.name = TRANS ("Power tubes");
    choice.help = TRANS ("All power tubes are swapped together and re-biased to the usual idle current of the new "
                         "type, as a technician would do.");
    choice.kind = Kind::powerTube;
    choice.place = Place::tube;
    // The choices follow the row order of the table, so an index chosen here is the row
    // swapPowerTubes reads. Names, help and warnings must get one entry per row.
    for (const auto& row : AmpModel::powerTubes())
    {
        choice.choices.add (row.name);
        choice.choiceHelp.add (plugins::i18n::format (
            TRANS ("{socket} socket, about {volts} V at the plate, {load} per pair{model}"),
            { { "socket", isEl84 (row.name) ? TRANS ("Noval") : TRANS ("Octal") },
              { "volts", juce::String (juce::roundToInt (row.plateVolts)) },
              { "load", formatValue (row.plateLoadOhms, juce::String::fromUTF8 ("\xce\xa9")) },
              { "model", row.curvesFitted ? juce::String() : ", " + TRANS ("curves approximated") } }));
        // Only a change between the nine-pin EL84 and the octal types warns, worded by direction;
        // a swap within the same socket type gets an empty text.
        choice.choiceWarnings.add (isEl84 (row.name) == isEl84 (amp.powerTube) ? juce::String()
                                       : isEl84 (row.name)
                                       ? TRANS ("EL84 has a nine-pin Noval base and stands at most about 350 V: it "
                                                "does not fit this octal socket and supply.")
                                       : TRANS ("This amp has nine-pin Noval sockets and the supply of an EL84: an "
                                                "octal tube does not fit."));
    }
    choice.minimum = 0.0;
    choice.maximum = choice.choices.size() - 1;
    choice.getter = [] (const AmpModel& a) { return static_cast<double> (rowIndexOf (a.powerTube)); };
    choice.setter = swapPowerTubes;
    add (std::move (choice));

    // A design is biased either by current or by voltage, and a stated idle current takes
    // precedence, as it does in swapPowerTubes. Only the part that applies is shown.
    if (power.idleAmps > 0.0)
        addNumber (
            "pa.idle", "Bias", TRANS ("Idle current per tube"), Kind::number, Place::elsewhere, "A", 0.005, 0.09,
            [] (const AmpModel& a) { return a.powerAmp.power.idleAmps; },
            [] (AmpModel& a, double v) { a.powerAmp.power.idleAmps = v; },
            TRANS ("Bias setting. Lower (colder): more crossover distortion, harder edge; higher (hotter): "
                   "smoother, earlier compression."));
    else
        addNumber (
            "pa.bias", "Bias", TRANS ("Bias voltage (negative)"), Kind::number, Place::elsewhere, "V", 5, 90,
            [] (const AmpModel& a) { return a.powerAmp.power.biasVolts; },
            [] (AmpModel& a, double v) { a.powerAmp.power.biasVolts = v; },
            TRANS ("Negative grid voltage. Larger (colder): more crossover distortion; smaller (hotter): "
                   "smoother, earlier compression."));
    addNumber (
        "pa.vb", "B+", TRANS ("Plate voltage"), Kind::supply, Place::supplyNode, "V", 200, 600, [] (const AmpModel& a)
        { return a.powerAmp.power.plateVolts; }, [] (AmpModel& a, double v) { a.powerAmp.power.plateVolts = v; },
        TRANS ("Voltage at the transformer's centre tap. Higher: more power and headroom, harder clipping."));
    addNumber (
        "pa.vg2", "Ug2", TRANS ("Screen grid voltage"), Kind::supply, Place::screen, "V", 150, 600,
        [] (const AmpModel& a) { return a.powerAmp.power.screenVolts; },
        [] (AmpModel& a, double v) { a.powerAmp.power.screenVolts = v; },
        TRANS ("Sets how much current the tubes can deliver. Lower: less power, earlier and softer "
               "saturation."));
}

void AmpSchematicBuilder::addOutputTransformer()
{
    beginSection ("ot", Section::Type::outputTransformer, TRANS ("Output transformer"),
                  TRANS ("With negative feedback"));
    // Without power tubes there is no plate load to set; the two corner frequencies and the
    // feedback apply either way.
    if (amp.powerAmp.hasPowerTubes)
        addNumber (
            "ot.raa", "Raa", TRANS ("Primary impedance"), Kind::transformer, Place::elsewhere,
            juce::String::fromUTF8 ("\xce\xa9"), 1000, 12000,
            [] (const AmpModel& a) { return a.powerAmp.power.plateLoadOhms; },
            [] (AmpModel& a, double v)
            {
                a.powerAmp.power.plateLoadOhms = v;
                // The ratio depends on the plate load, so it would be out of date if only the load
                // were written.
                updateOutputImpedanceRatio (a);
            },
            TRANS ("Load the tubes see through the transformer. Lower: more current, more power, harder; "
                   "higher: earlier, softer saturation."));
    addNumber (
        "ot.low", "Lp", TRANS ("Low corner of the transformer"), Kind::transformer, Place::elsewhere, "Hz", 10, 200,
        [] (const AmpModel& a) { return a.powerAmp.transformerLowHz; },
        [] (AmpModel& a, double v) { a.powerAmp.transformerLowHz = v; },
        TRANS ("From the primary inductance: a small transformer loses bass earlier. Higher: thinner, tighter "
               "low end."));
    addNumber (
        "ot.high", "Ls", TRANS ("High corner of the transformer"), Kind::transformer, Place::elsewhere, "Hz", 2000,
        20000, [] (const AmpModel& a) { return a.powerAmp.transformerHighHz; },
        [] (AmpModel& a, double v) { a.powerAmp.transformerHighHz = v; },
        TRANS ("From leakage inductance and winding capacitance. Lower: darker, smoother top end."));

    // A negative value marks a channel without feedback of its own, which uses the amp's; 0 dB
    // counts as its own setting. Channel 1 then gets the id "ch1.nfb", otherwise the shared
    // "ot.nfb" is used, for which channelOf gives -1.
    const auto* ch = channelIn (amp, channel);
    const bool own = ch != nullptr && ch->feedbackDb >= 0.0;
    const int c = channel;
    addNumber (
        own ? "ch" + juce::String (c) + ".nfb" : juce::String ("ot.nfb"), "NFB", TRANS ("Negative feedback"),
        Kind::number, Place::elsewhere, "dB", 0, 30,
        [own, c] (const AmpModel& a)
        {
            // The choice between own and shared is captured when the part is built, not read from
            // the design passed in, so reading and writing stay on the same field even if the
            // value changes.
            const auto* x = channelIn (a, c);
            return own ? (x != nullptr ? x->feedbackDb : 0.0) : a.powerAmp.feedbackDb;
        },
        [own, c] (AmpModel& a, double v)
        {
            if (! own)
                a.powerAmp.feedbackDb = v;
            else if (auto* x = channelIn (a, c))
                x->feedbackDb = v;
        },
        TRANS ("From the speaker output back to the phase inverter. More: cleaner, tighter, flatter; none: raw, loose, "
               "the speaker's resonance comes through."));
}

} // namespace talvik::ampsim::schematic
