/*
 * Builds the power supply section, whose contents depend on whether the coupled power amp model is
 * in use. With it, winding resistance and reservoir capacitor appear and the sag amount is locked;
 * without it, sag is editable and the rectifier is locked. Locked components stay visible with a
 * note giving the reason. The accessors capture nothing and work only on the model passed in.
 */
#include "ampsim/amp/AmpSchematicBuilder.h"
#include "ampsim/amp/CoupledPowerBackend.h"
#include "dsp/nonlinear/PowerSupplyDesign.h"

namespace talvik::ampsim::schematic
{

namespace
{
// The names written to the model, untranslated and in the same order as the rectifier choices in
// addSupply: the index is the only link between the two lists, so extend both together.
const juce::StringArray& storedRectifierNames()
{
    static const juce::StringArray names { "", "silicon", "GZ34", "5U4GB", "5Y3GT" };
    return names;
}

// The supply the coupled back end computes with when the design sets none of its own.
dsp::nonlinear::PowerSupplyDesign defaultSupply (const AmpModel& a)
{
    // The model's own resistance and capacitance are deliberately not copied, as the result stands
    // in for them while they are 0. The switch is taken as being on tube, whatever its position.
    PowerStageSpec spec;
    spec.design = a.powerAmp;
    spec.hasRectifierSwitch = a.hasRectifierSwitch;
    spec.tubeRectifier = true;
    spec.rectifier = a.rectifier;
    return dsp::nonlinear::PowerSupplyDesign::forRectifier (CoupledPowerBackend::rectifierFor (spec));
}
} // namespace

void AmpSchematicBuilder::addSupply()
{
    beginSection ("psu", Section::Type::powerSupply, TRANS ("Power supply"), {});

    Component rectifier;
    rectifier.id = "psu.rect";
    rectifier.designator = "D";
    rectifier.name = TRANS ("Rectifier");
    rectifier.help = TRANS ("A rectifier tube drops more voltage under load: the amp sags and compresses on hard "
                            "attacks. Silicon stays stiff.");
    rectifier.kind = Kind::rectifier;
    rectifier.choices = { TRANS ("From the amp's character"), "Silicon", "GZ34", "5U4GB", "5Y3GT" };
    rectifier.choiceHelp = { TRANS ("as set by the amp's record"), TRANS ("diodes: almost no drop, tight"),
                             TRANS ("about 17 V drop: mild sag"), TRANS ("about 50 V drop: clear sag"),
                             TRANS ("about 60 V drop, for small amps: strongest sag") };
    for (int i = 0; i < rectifier.choices.size(); ++i)
        rectifier.choiceWarnings.add ({});
    rectifier.minimum = 0.0;
    rectifier.maximum = rectifier.choices.size() - 1;
    // Needs both the coupled model and an amp without a panel switch. If both conditions fail, the
    // note about the switch is the one shown.
    rectifier.editable = coupled && ! amp.hasRectifierSwitch;
    if (amp.hasRectifierSwitch)
        rectifier.note = TRANS ("This amp has a rectifier switch on its panel: choose tube or silicon there.");
    else if (! coupled)
        rectifier.note = TRANS ("Only the power amp model \"Coupled\" computes the rectifier as a part. With "
                                "\"Classic\" use the sag amount below.");
    rectifier.getter = [] (const AmpModel& a)
    {
        // Starts at 1 because 0 is the answer for an empty or unlisted name. Case is ignored, so
        // "gz34" gives 2.
        for (int i = 1; i < storedRectifierNames().size(); ++i)
            if (a.rectifier.equalsIgnoreCase (storedRectifierNames()[i]))
                return static_cast<double> (i);
        return 0.0;
    };
    rectifier.setter = [] (AmpModel& a, double v)
    {
        // Choice 0 clears the name, which hands the decision back to the amp's record.
        const int index = juce::roundToInt (v);
        a.rectifier = index >= 0 && index < storedRectifierNames().size() ? storedRectifierNames()[index]
                                                                          : juce::String();
    };
    add (std::move (rectifier));

    if (coupled)
    {
        // A stored 0 means no override, and the getter then shows the default for the present
        // rectifier. That figure follows a change of rectifier until a value is set here; from
        // then on the set value stays.
        addNumber (
            "psu.rw", "Rw", TRANS ("Winding resistance of the power transformer"), Kind::resistor, Place::elsewhere,
            juce::String::fromUTF8 ("\xce\xa9"), 5, 400,
            [] (const AmpModel& a) { return a.supplyOhms > 0.0 ? a.supplyOhms : defaultSupply (a).rectifierOhms; },
            [] (AmpModel& a, double v) { a.supplyOhms = v; },
            TRANS ("The resistance the power supply has to push its current through. Larger: the voltage drops "
                   "further when you hit hard (more sag, more compression and bloom); smaller: stiff and "
                   "tight."));
        // Same rule as for Rw: once 47 µF is stored, a different rectifier no longer changes it.
        addNumber (
            "psu.c1", "C1", TRANS ("Reservoir capacitor"), Kind::capacitor, Place::elsewhere, "F", 8e-6, 4.7e-4,
            [] (const AmpModel& a)
            { return a.reservoirFarads > 0.0 ? a.reservoirFarads : defaultSupply (a).reservoirFarads; },
            [] (AmpModel& a, double v) { a.reservoirFarads = v; },
            TRANS ("The energy store behind the rectifier. Larger: holds the voltage longer, tighter bass, "
                   "slower recovery; smaller: sags sooner and recovers faster. Tube rectifiers tolerate only "
                   "small values on a real amp (GZ34 up to 60 uF)."));
    }

    auto& sag = addNumber (
        "psu.sag", "Sag", TRANS ("Sag amount"), Kind::number, Place::elsewhere, {}, 0, 1, [] (const AmpModel& a)
        { return a.powerAmp.sagAmount; }, [] (AmpModel& a, double v) { a.powerAmp.sagAmount = v; },
        TRANS ("How far the supply drops under load. Higher: more compression and bloom on hard "
               "attacks."));
    // Only editing is blocked; the stored amount stays in the model and applies again with the
    // classic one.
    sag.editable = ! coupled;
    sag.note = coupled ? TRANS ("Not used by the power amp model \"Coupled\": there the sag follows from the parts. "
                                "Change Rw and C1 above, or the rectifier.")
                       : TRANS ("A number of the classic power amp model, not a single part.");
}

} // namespace talvik::ampsim::schematic
