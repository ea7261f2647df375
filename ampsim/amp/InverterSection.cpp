/*
 * Describes the phase inverter, either as a long-tailed pair with its tube and parts or as a
 * single gain figure. The mixing resistors ahead of it are listed in both cases. Setters of the
 * pair's parts go through changePair, which solves the pair before and after the change and moves
 * the power amp's drive by the same factor. Without that step a new tube or resistor would alter
 * the pair's record but leave the stored drive where it was.
 */
#include "ampsim/amp/AmpSchematic.h"
#include "ampsim/amp/AmpSchematicBuilder.h"
#include "dsp/nonlinear/TriodeStage.h"

#include <cmath>

namespace talvik::ampsim::schematic
{

namespace
{
using dsp::nonlinear::LongTailedPairDesign;

// The two halves of a long-tailed pair differ in gain, so the drive follows their average: gains
// of 28 and 24 count as 26.
double meanPlateGain (const AmpModel& a)
{
    const auto point = dsp::nonlinear::TriodeStage::longTailedPair (a.powerAmp.inverter, a.powerAmp.inverterTube);
    return 0.5 * (point.gainA + point.gainB);
}

// Changes the pair and scales the power amp's drive by the change of its mean plate gain. For a
// pair from the record the drive equals that mean, so it becomes the new mean; a pair the reader
// fitted around a record's own drive keeps that drive's relation to it.
template <typename Change>
void changePair (AmpModel& a, Change&& change)
{
    // The old gain has to be measured before the change, as the pair is overwritten in place. If
    // the mean goes from 25 to 30, a drive of 25 becomes 30 and a fitted drive of 20 becomes 24.
    const double before = meanPlateGain (a);
    change (a.powerAmp);
    const double after = meanPlateGain (a);
    // Without a usable operating point on either side the drive stays as it was, which keeps a NaN
    // or a division by zero out of the design; the part itself is still changed.
    if (std::isfinite (before) && std::isfinite (after) && before > 0.0)
        a.powerAmp.driverGain *= after / before;
}
} // namespace

void AmpSchematicBuilder::addInverter (int tubeNumber)
{
    const auto& power = amp.powerAmp;
    const auto ohm = juce::String::fromUTF8 ("\xce\xa9");
    beginSection ("pi", Section::Type::phaseInverter, TRANS ("Phase inverter"),
                  power.hasPhaseInverter ? TRANS ("Long-tailed pair") : TRANS ("Computed as a gain factor"));

    // A series resistance of 0 means the design has no mixing network, so neither resistor is
    // shown.
    if (amp.inverterInput.seriesOhms > 0.0)
    {
        addNumber (
            "pi.net.rs", "Rs", TRANS ("Series resistor"), Kind::resistor, Place::seriesResistor, ohm, 1e3, 1e7,
            [] (const AmpModel& a) { return a.inverterInput.seriesOhms; },
            [] (AmpModel& a, double v) { a.inverterInput.seriesOhms = v; },
            TRANS ("Mixing resistor before the phase inverter. Larger: less level into the power amp."));
        addNumber (
            "pi.net.rp", "Rp", TRANS ("Resistor to ground"), Kind::resistor, Place::shuntResistor, ohm, 1e4, 1e7,
            [] (const AmpModel& a) { return a.inverterInput.shuntOhms; },
            [] (AmpModel& a, double v) { a.inverterInput.shuntOhms = v; },
            TRANS ("Load of the mixing resistors. Smaller: less level into the power amp."));
    }

    if (! power.hasPhaseInverter)
    {
        // Here the drive is edited directly; there is no pair whose gain it would have to follow.
        addNumber (
            "pi.gain", "PI", TRANS ("Gain of the phase inverter"), Kind::number, Place::elsewhere, {}, 2, 80,
            [] (const AmpModel& a) { return a.powerAmp.driverGain; },
            [] (AmpModel& a, double v) { a.powerAmp.driverGain = v; },
            TRANS ("How hard the phase inverter drives the power tubes. Higher: the power amp clips earlier."))
            .note = TRANS ("This amp's record has no parts for the phase inverter: it is computed as a linear gain, so "
                           "there is no tube to swap here.");
        // The parts below belong to a long-tailed pair, which this design does not have.
        return;
    }

    {
        Component tube;
        tube.id = "pi.tube";
        tube.designator = "V" + juce::String (tubeNumber);
        tube.name = TRANS ("Tube");
        tube.help = TRANS (
            "Both halves form the long-tailed pair. 12AT7: more drive current, firmer; 12AX7: more gain, "
            "clips earlier.");
        tube.kind = Kind::preampTube;
        tube.place = Place::tube;
        tube.choices = triodeNames();
        tube.choiceHelp = triodeDetails();
        // One warning per choice, empty where the tube fits. The EF86 stays in the list with a
        // warning, because leaving it out would shift the indices against triodeNames.
        for (const auto& name : triodeNames())
            tube.choiceWarnings.add (name == "EF86" ? TRANS ("A long-tailed pair needs a double triode; a pentode does "
                                                             "not fit this socket.")
                                                    : juce::String());
        tube.minimum = 0.0;
        tube.maximum = tube.choices.size() - 1;
        // The name is derived from the tube constants, and tubeNameFor returns only names found in
        // triodeNames, so the index is never -1.
        tube.getter = [] (const AmpModel& a)
        { return static_cast<double> (triodeNames().indexOf (tubeNameFor (a.powerAmp.inverterTube))); };
        tube.setter = [] (AmpModel& a, double v)
        {
            // The value is a rounded index: 1.2 selects entry 1, the 12AT7. The range check keeps
            // a value outside the list from indexing past it.
            const int index = juce::roundToInt (v);
            const auto name = index >= 0 && index < triodeNames().size() ? triodeNames()[index] : juce::String();
            changePair (a, [&name] (auto& p) { p.inverterTube = AmpModel::tubeForName (name); });
        };
        add (std::move (tube));
    }

    // Capturing this and ohm by reference is fine because the helper runs only inside this method;
    // the functions it stores keep nothing but the member pointer. The volts flag picks both the
    // kind and the unit.
    auto pair = [this, &ohm] (const char* id, const char* designator, const juce::String& name, Place place,
                              double minimum, double maximum, double LongTailedPairDesign::* member,
                              const juce::String& help, bool volts)
    {
        addNumber (
            id, designator, name, volts ? Kind::supply : Kind::resistor, place, volts ? juce::String ("V") : ohm,
            minimum, maximum, [member] (const AmpModel& a) { return a.powerAmp.inverter.*member; },
            [member] (AmpModel& a, double v) { changePair (a, [member, v] (auto& p) { p.inverter.*member = v; }); },
            help);
    };
    pair ("pi.ra", "Ra", TRANS ("Plate resistor"), Place::plateResistor, 2.2e4, 4.7e5,
          &LongTailedPairDesign::plateResistorOhms,
          TRANS ("Load of the driven half. Larger: more drive into the power tubes."), false);
    pair ("pi.rk", "Rk", TRANS ("Cathode resistor"), Place::cathodeResistor, 220, 1e4,
          &LongTailedPairDesign::cathodeResistorOhms,
          TRANS ("Bias of both halves. Larger: colder, less headroom on one side."), false);
    pair ("pi.rt", "Rt", TRANS ("Tail resistor"), Place::elsewhere, 4.7e3, 2.2e5,
          &LongTailedPairDesign::tailResistorOhms,
          TRANS ("From the cathodes to ground. Larger: both halves better balanced."), false);
    pair ("pi.rl", "Rg", TRANS ("Grid leak of the power tubes"), Place::elsewhere, 4.7e4, 4.7e5,
          &LongTailedPairDesign::loadOhms,
          TRANS ("Load of each half. Smaller: less drive, the power tubes recover faster."), false);
    // The only voltage among the pair's values, hence the true at the end. It shifts the operating
    // point as the resistors do, so the drive is rescaled here too.
    pair ("pi.vb", "B+", TRANS ("Supply voltage"), Place::supplyNode, 150, 500, &LongTailedPairDesign::supplyVolts,
          TRANS ("Voltage at the plate resistors. Higher: more swing before the inverter itself clips."), true);
}

} // namespace talvik::ampsim::schematic
