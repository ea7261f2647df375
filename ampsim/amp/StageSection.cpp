/*
 * Turns one tube stage into a schematic section: parts found in the builder's amp become
 * components whose getters and setters later work on whichever AmpModel they are given. These
 * closures hold a copy of the StageRef and resolve it on each call, so they keep no pointer into a
 * model. Which parts appear is settled while the section is built, so a change that adds or
 * removes one shows after the next build. Coupling capacitors, and cathode capacitors with a
 * corner from 20 Hz up, are stored as corner frequencies; helpers convert them to farads and back.
 */
#include "ampsim/amp/AmpSchematic.h"
#include "ampsim/amp/AmpSchematicBuilder.h"
#include "ampsim/schematic/EngineeringValue.h"
#include "plugins/i18n/Format.h"

#include <cmath>
#include <numbers>

namespace talvik::ampsim::schematic
{

namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

using Field = double dsp::nonlinear::TriodeStageDesign::*;
using NetworkField = double dsp::filters::DividerComponents::*;

// The resistance the coupling capacitor behind a stage works into: the next stage's divider, its
// grid leak, or 1 MΩ behind the last stage of its list.
double couplingLoadOhms (const AmpModel& amp, const StageRef& ref)
{
    const auto* list = ref.listIn (amp);
    const auto next = static_cast<std::size_t> (ref.index + 1);
    if (list == nullptr || next >= list->size())
        return 1.0e6;
    const auto& stage = (*list)[next];
    // Must agree with the divider test in addStage: where this falls through to the leak, that
    // stage shows Rg. A divider of 470 kΩ over 470 kΩ loads the capacitor with 940 kΩ.
    if (stage.network.seriesOhms > 0.0 && stage.network.shuntOhms > 0.0 && ! stage.intoGainPot)
        return stage.network.seriesOhms + stage.network.shuntOhms;
    return stage.design.gridLeakOhms;
}

// A positive corner takes precedence over the stored capacitor. With 1.5 kΩ and 100 Hz the result
// is 1 / (2π · 1500 · 100), about 1.06 µF.
double cathodeFarads (const dsp::nonlinear::TriodeStageDesign& d)
{
    return d.cathodeBypassHz > 0.0 ? 1.0 / (twoPi * d.cathodeResistorOhms * d.cathodeBypassHz) : d.cathodeBypassFarads;
}

// A corner below 20 Hz (or not a number) is kept as the capacitor itself.
void setCathodeFarads (dsp::nonlinear::TriodeStageDesign& d, double farads)
{
    // The farads are stored in either case, so cathodeFarads still finds the value when the corner
    // is zeroed. With 1.5 kΩ, 0.68 µF gives 156 Hz and is kept as a corner; 22 µF gives 4.8 Hz, so
    // the corner becomes 0 and the farads count.
    d.cathodeBypassFarads = farads;
    const double hz = 1.0 / (twoPi * d.cathodeResistorOhms * farads);
    d.cathodeBypassHz = hz >= 20.0 ? hz : 0.0;
}

// Gives -1 for a tube whose name is not in the list.
int triodeIndexOf (const dsp::nonlinear::TriodeParameters& tube) { return triodeNames().indexOf (tubeNameFor (tube)); }

dsp::nonlinear::TriodeParameters triodeAt (double value)
{
    // Component values are doubles, so the choice is rounded before it is range-checked; an index
    // outside the list asks tubeForName for an empty name instead of reading past the end.
    const int index = juce::roundToInt (value);
    return AmpModel::tubeForName (index >= 0 && index < triodeNames().size() ? triodeNames()[index] : juce::String());
}
} // namespace

void AmpSchematicBuilder::addStage (StageRef ref, const juce::String& label, const juce::String& role)
{
    // A ref that resolves to no stage adds no section at all.
    const auto* stage = ref.in (amp);
    if (stage == nullptr)
        return;
    // These references point into the builder's amp and serve only to decide what is drawn. The
    // closures below must not capture them, because they have to act on the model passed to them.
    const auto& d = stage->design;
    const auto& net = stage->network;

    // Prefix of the component ids in this section: channel 0, stage 2 gives "ch0.s2", and a
    // negative channel gives "drv.s2".
    const auto id = (ref.channel >= 0 ? "ch" + juce::String (ref.channel) : juce::String ("drv")) + ".s"
        + juce::String (ref.index);
    beginSection (id, Section::Type::stage, label + juce::String::fromUTF8 (" \xc2\xb7 ") + role,
                  d.followerHeadroomVolts > 0.0 ? TRANS ("With a direct-coupled cathode follower behind it")
                                                : juce::String());

    const auto ohm = juce::String::fromUTF8 ("\xce\xa9");
    // Makes the accessor pair for a plain design value from a pointer to member. Both lambdas copy
    // ref and member, so they stay valid after addStage returns. If the stage is gone from the
    // model, reading gives 0 and writing does nothing.
    auto field = [ref] (Field member) -> std::pair<Getter, Setter>
    {
        return { [ref, member] (const AmpModel& a)
                 {
                     const auto* s = ref.in (a);
                     return s != nullptr ? s->design.*member : 0.0;
                 },
                 [ref, member] (AmpModel& a, double v)
                 {
                     if (auto* s = ref.in (a))
                         s->design.*member = v;
                 } };
    };
    // The same pair for values of the input network, which sits beside the design in the stage.
    auto network = [ref] (NetworkField member) -> std::pair<Getter, Setter>
    {
        return { [ref, member] (const AmpModel& a)
                 {
                     const auto* s = ref.in (a);
                     return s != nullptr ? s->network.*member : 0.0;
                 },
                 [ref, member] (AmpModel& a, double v)
                 {
                     if (auto* s = ref.in (a))
                         s->network.*member = v;
                 } };
    };
    // Captures by reference, which is fine only because it is called within addStage and never
    // stored. It returns the added component so that a note can be attached in the same statement.
    auto number = [&] (const char* suffix, const juce::String& designator, const juce::String& name, Kind kind,
                       Place place, const juce::String& unit, double minimum, double maximum,
                       std::pair<Getter, Setter> access, const juce::String& help) -> Component&
    {
        return addNumber (id + suffix, designator, name, kind, place, unit, minimum, maximum, std::move (access.first),
                          std::move (access.second), help);
    };

    // Decides how the grid is drawn. Without a series resistor there is only the leak Rg; a full
    // divider shows Rs and Rp, with Rp doing the leak's job; a series resistor into the gain pot
    // shows Rs and Rg, but no Rp.
    const bool series = net.seriesOhms > 0.0;
    const bool divider = series && net.shuntOhms > 0.0 && ! stage->intoGainPot;
    if (series)
    {
        number (".net.rs", "Rs", TRANS ("Series resistor"), Kind::resistor, Place::seriesResistor, ohm, 1e3, 1e7,
                network (&dsp::filters::DividerComponents::seriesOhms),
                TRANS ("In series before the grid: with the resistor to ground it divides the signal down. Larger: "
                       "less gain into this stage, softer grid clipping."));
        if (! stage->intoGainPot)
            number (".net.rp", "Rp", TRANS ("Resistor to ground"), Kind::resistor, Place::shuntResistor, ohm, 1e4, 1e7,
                    network (&dsp::filters::DividerComponents::shuntOhms),
                    TRANS ("Lower part of the divider and grid leak of this stage. Smaller: less level, tighter "
                           "recovery after overdrive."));
        // A value of 0 farads means the capacitor is not fitted, so it gets no component; the same
        // holds for the shunt and plate capacitors.
        if (net.seriesBypassFarads > 0.0)
            number (".net.cs", "Cs", TRANS ("Capacitor across the series resistor"), Kind::capacitor,
                    Place::seriesCapacitor, "F", 1e-11, 1e-7,
                    network (&dsp::filters::DividerComponents::seriesBypassFarads),
                    TRANS ("Lets the treble pass the divider undivided. Larger: the boost starts lower, brighter and "
                           "more aggressive."));
        if (net.shuntBypassFarads > 0.0)
            number (".net.cp", "Cp", TRANS ("Capacitor to ground"), Kind::capacitor, Place::shuntCapacitor, "F", 1e-11,
                    1e-7, network (&dsp::filters::DividerComponents::shuntBypassFarads),
                    TRANS ("Shorts treble to ground before the grid. Larger: darker, smoother distortion."));
    }
    if (d.gridStopperOhms > 0.0)
        number (".rgs", "Rgs", TRANS ("Grid stopper"), Kind::resistor, Place::gridStopper, ohm, 1e3, 1e6,
                field (&dsp::nonlinear::TriodeStageDesign::gridStopperOhms),
                TRANS ("Directly at the grid: with the tube's input capacitance a low-pass, and it softens grid "
                       "clipping. Larger: darker, smoother."));
    if (! divider)
    {
        // The stage before keeps its coupling capacitor: its corner moves with the new leak.
        Setter setLeak = [ref] (AmpModel& a, double v)
        {
            auto* s = ref.in (a);
            if (s == nullptr)
                return;
            if (ref.index > 0)
            {
                // Corner times resistance stays constant, which holds the capacitor: 10 Hz into 1
                // MΩ becomes 21.3 Hz when the leak drops to 470 kΩ. This has to run before the new
                // leak is stored, since it needs the old one. A stage with index 0 has no
                // predecessor in its list to correct.
                auto& previous = (*ref.listIn (a))[static_cast<std::size_t> (ref.index - 1)];
                previous.design.couplingHz = previous.design.couplingHz * s->design.gridLeakOhms / v;
            }
            s->design.gridLeakOhms = v;
        };
        // Reading is the plain field access; only writing needs the extra correction.
        number (".rg", "Rg", TRANS ("Grid leak resistor"), Kind::resistor, Place::gridLeak, ohm, 4.7e4, 1e7,
                { field (&dsp::nonlinear::TriodeStageDesign::gridLeakOhms).first, setLeak },
                TRANS ("Holds the grid at ground. Smaller: the coupling capacitor recovers faster after overdrive "
                       "(less blocking), but less bass."));
    }

    {
        // Filled in by hand because the value is a choice, not a quantity: it is an index into
        // triodeNames, and the help and warning lists must follow the same order.
        Component tube;
        tube.id = id + ".tube";
        tube.designator = label;
        tube.name = TRANS ("Tube");
        tube.help = TRANS ("The tube sets gain, headroom and how the stage clips. The curves of the chosen type are "
                           "computed, not just renamed.");
        tube.kind = Kind::preampTube;
        tube.place = Place::tube;
        tube.choices = triodeNames();
        tube.choiceHelp = triodeDetails();
        for (const auto& name : triodeNames())
        {
            // EF86 is the one name treated as a pentode. On a triode stage it alone carries a
            // warning; on a pentode stage it is the only one without. An empty string is added for
            // a fitting tube so that warnings and choices keep the same index.
            const bool pentodeChoice = name == "EF86";
            tube.choiceWarnings.add (
                pentodeChoice == stage->tube.pentode ? juce::String()
                    : pentodeChoice
                    ? TRANS ("A pentode needs a screen grid supply and a different socket wiring; this "
                             "stage is wired for a triode.")
                    : TRANS ("This stage is wired for a pentode (screen grid resistor, other socket); a "
                             "triode does not fit."));
        }
        tube.minimum = 0.0;
        tube.maximum = tube.choices.size() - 1;
        tube.getter = [ref] (const AmpModel& a)
        {
            const auto* s = ref.in (a);
            return s != nullptr ? static_cast<double> (triodeIndexOf (s->tube)) : 0.0;
        };
        tube.setter = [ref] (AmpModel& a, double v)
        {
            // Replaces the tube parameters only; the resistors and voltages of the stage stay as
            // they were.
            if (auto* s = ref.in (a))
                s->tube = triodeAt (v);
        };
        add (std::move (tube));
    }

    number (".ra", "Ra", TRANS ("Plate resistor"), Kind::resistor, Place::plateResistor, ohm, 1e4, 1e6,
            field (&dsp::nonlinear::TriodeStageDesign::plateResistorOhms),
            TRANS ("Load of the tube. Larger: more gain and earlier, softer clipping; smaller: less gain, more "
                   "headroom."));

    Setter setRk = [ref] (AmpModel& a, double v)
    {
        auto* s = ref.in (a);
        if (s == nullptr)
            return;
        auto& sd = s->design;
        if (! sd.cathodeBypassed)
        {
            sd.cathodeResistorOhms = v;
            return;
        }
        // The capacitance must be read while the old resistor is still in place, since it may be
        // derived from it. From 1.5 kΩ and 100 Hz, going to 3 kΩ gives 50 Hz with the same 1.06
        // µF; going to 10 kΩ gives 15 Hz, so the farads are kept instead.
        const double farads = cathodeFarads (sd);
        sd.cathodeResistorOhms = v;
        setCathodeFarads (sd, farads);
    };
    number (".rk", "Rk", TRANS ("Cathode resistor"), Kind::resistor, Place::cathodeResistor, ohm, 100, 1e5,
            { field (&dsp::nonlinear::TriodeStageDesign::cathodeResistorOhms).first, setRk },
            TRANS ("Sets the operating point. Larger: the tube runs colder, clips asymmetrically at cutoff (cold "
                   "clipper); smaller: hotter, earlier grid clipping."));

    {
        Component fitted;
        fitted.id = id + ".ckOn";
        fitted.designator = "Ck";
        fitted.name = TRANS ("Cathode capacitor fitted");
        fitted.help = TRANS ("Without the capacitor the cathode resistor feeds back: much less gain, cleaner and more "
                             "linear.");
        fitted.kind = Kind::toggle;
        fitted.place = Place::cathodeSwitch;
        fitted.choices = { TRANS ("Not fitted"), TRANS ("Fitted") };
        fitted.choiceHelp = { juce::String(), juce::String() };
        fitted.choiceWarnings = { juce::String(), juce::String() };
        fitted.minimum = 0.0;
        fitted.maximum = 1.0;
        fitted.getter = [ref] (const AmpModel& a)
        {
            const auto* s = ref.in (a);
            return s != nullptr && s->design.cathodeBypassed ? 1.0 : 0.0;
        };
        // Flips the flag alone, so the capacitor's value survives being taken out and fitted
        // again. Anything above 0.5 counts as fitted.
        fitted.setter = [ref] (AmpModel& a, double v)
        {
            if (auto* s = ref.in (a))
                s->design.cathodeBypassed = v > 0.5;
        };
        add (std::move (fitted));
    }

    // The capacitor's value is offered only if it was fitted when the section was built.
    if (d.cathodeBypassed)
    {
        Getter getCk = [ref] (const AmpModel& a)
        {
            const auto* s = ref.in (a);
            return s != nullptr ? cathodeFarads (s->design) : 0.0;
        };
        // Goes through the helper so that corner and farads are updated together; writing the
        // farads alone would have no effect while a positive corner is stored.
        Setter setCk = [ref] (AmpModel& a, double v)
        {
            if (auto* s = ref.in (a))
                setCathodeFarads (s->design, v);
        };
        number (".ck", "Ck", TRANS ("Cathode capacitor"), Kind::capacitor, Place::cathodeCapacitor, "F", 1e-8, 4.7e-4,
                { getCk, setCk },
                TRANS ("Bypasses the cathode resistor for audio. Large: full gain at all frequencies; small: full "
                       "gain only for the treble, tighter bass."))
            .note = TRANS ("With the cathode resistor it sets the frequency above which the stage has full gain.");
    }
    if (d.plateBypassFarads > 0.0)
        number (".ca", "Ca", TRANS ("Capacitor at the plate"), Kind::capacitor, Place::plateCapacitor, "F", 4.7e-11,
                2.2e-8, field (&dsp::nonlinear::TriodeStageDesign::plateBypassFarads),
                TRANS ("Low-pass with the plate resistor. Larger: darker, tames fizz behind a clipping stage."));
    // Depends on the tube, not on the resistor's value. The id ending ".rs" is the screen resistor
    // here; the series resistor in front of the grid ends in ".net.rs".
    if (stage->tube.pentode)
        number (".rs", "Rg2", TRANS ("Screen grid resistor"), Kind::resistor, Place::screen, ohm, 1e4, 4.7e6,
                field (&dsp::nonlinear::TriodeStageDesign::screenResistorOhms),
                TRANS ("Feeds the screen grid. Larger: lower screen voltage, less current and gain."));
    // Uses the same test as the section's subtitle, so text and part appear together. The
    // designator adds "b" to the label, so "V1" gives "V1b".
    if (d.followerHeadroomVolts > 0.0)
        number (".cf", label + "b", TRANS ("Cathode follower: headroom below B+"), Kind::number, Place::cathodeFollower,
                "V", 5, 150, field (&dsp::nonlinear::TriodeStageDesign::followerHeadroomVolts),
                TRANS ("A second tube half without gain behind the stage: it drives the tone stack with a strong, "
                       "low-impedance signal and rounds off the top of the waveform. Smaller headroom: it squashes "
                       "peaks earlier and softer."));
    // Writes the voltage of this stage alone; other stages keep their own.
    number (".vb", "B+", TRANS ("Supply voltage of this stage"), Kind::supply, Place::supplyNode, "V", 100, 500,
            field (&dsp::nonlinear::TriodeStageDesign::supplyVolts),
            TRANS ("Voltage at the plate resistor (a node of the power supply). Higher: more headroom and output "
                   "swing."));

    // The load is looked up in the given model on each read, so a changed leak or divider in the
    // next stage is taken into account. 10 Hz into 1 MΩ reads as about 15.9 nF.
    Getter getCc = [ref] (const AmpModel& a)
    {
        const auto* s = ref.in (a);
        return s != nullptr ? 1.0 / (twoPi * s->design.couplingHz * couplingLoadOhms (a, ref)) : 0.0;
    };
    // The inverse of getCc: 22 nF into 1 MΩ is stored as about 7.2 Hz, the same capacitor into 470
    // kΩ as about 15.4 Hz.
    Setter setCc = [ref] (AmpModel& a, double v)
    {
        if (auto* s = ref.in (a))
            s->design.couplingHz = 1.0 / (twoPi * v * couplingLoadOhms (a, ref));
    };
    // Load and corner in the note are formatted once, from the builder's amp, whereas the getter
    // recalculates.
    const double loadOhms = couplingLoadOhms (amp, ref);
    number (".cc", "Cc", TRANS ("Coupling capacitor"), Kind::capacitor, Place::couplingCapacitor, "F", 1e-10, 1e-6,
            { getCc, setCc },
            TRANS ("Blocks the plate voltage and passes the signal on. Smaller: less bass into the next stage, tighter "
                   "distortion; larger: fuller, looser, more blocking."))
        .note = plugins::i18n::format (
        TRANS ("The model keeps its corner frequency with the following {ohms} (now {hertz} Hz)."),
        { { "ohms", formatValue (loadOhms, ohm) }, { "hertz", juce::String (d.couplingHz, 1) } });
}

} // namespace talvik::ampsim::schematic
