/*
 * Describes the gain control of one channel: the pot, and the bright circuit in the form the
 * design has it. The limits and presence of parts are settled while building, whereas values go
 * through getters and setters that find the channel by index in whichever design they receive.
 */
#include "ampsim/amp/AmpSchematicBuilder.h"

namespace talvik::ampsim::schematic
{

void AmpSchematicBuilder::addGain (const AmpModel::Channel& ch)
{
    const auto prefix = "ch" + juce::String (channel);
    const auto ohm = juce::String::fromUTF8 ("\xce\xa9");
    beginSection (prefix + ".gain", Section::Type::gainControl, TRANS ("Gain"), TRANS ("Gain control"));

    // One pot for the whole amp: its id carries no channel, so a write through any channel is seen by all.
    addNumber (
        "gain.pot", "P1", TRANS ("Gain pot"), Kind::potentiometer, Place::elsewhere, ohm, 1e5, 2.2e6,
        [] (const AmpModel& a) { return a.gainPotOhms; }, [] (AmpModel& a, double v) { a.gainPotOhms = v; },
        TRANS ("Total resistance of the gain control: the source the next grid sees. Larger: softer grid "
               "clipping and darker with the pot turned down."));

    using Field = double AmpModel::Channel::*;
    // A copy of the index, so that the stored functions below do not capture the builder, which is
    // gone by the time they are called.
    const int c = channel;
    // Turns a member pointer into a getter, so one lookup serves each channel field. A design
    // without this channel reads as 0.
    auto getter = [c] (Field member) -> Getter
    {
        return [c, member] (const AmpModel& a)
        {
            const auto* x = channelIn (a, c);
            return x != nullptr ? x->*member : 0.0;
        };
    };
    // The counterpart for writing; a design without this channel is left unchanged.
    auto setter = [c] (Field member) -> Setter
    {
        return [c, member] (AmpModel& a, double v)
        {
            if (auto* x = channelIn (a, c))
                x->*member = v;
        };
    };

    // A real capacitor takes precedence over the shelf, and a design with neither gets no bright
    // part. The resistor depends on the capacitor, since it lies across it.
    if (ch.brightFarads > 0.0)
    {
        addNumber (prefix + ".bright.c", "Cb", TRANS ("Bright capacitor"), Kind::capacitor, Place::elsewhere, "F",
                   1e-11, 1e-8, getter (&AmpModel::Channel::brightFarads), setter (&AmpModel::Channel::brightFarads),
                   TRANS ("Across the upper part of the gain pot: passes treble around it, strongest at low gain. "
                          "Larger: the boost reaches lower."));
        if (ch.brightShuntOhms > 0.0)
            addNumber (prefix + ".bright.r", "Rb", TRANS ("Resistor across the bright capacitor"), Kind::resistor,
                       Place::elsewhere, ohm, 1e4, 4.7e6, getter (&AmpModel::Channel::brightShuntOhms),
                       setter (&AmpModel::Channel::brightShuntOhms),
                       TRANS ("Parallel to the bright capacitor: limits how far the pot can turn the level down."));
    }
    else if (ch.brightShelfDb > 0.0)
    {
        addNumber (prefix + ".bright.shelf", "Cb", TRANS ("Bright boost"), Kind::number, Place::elsewhere, "dB", 0.5,
                   12, getter (&AmpModel::Channel::brightShelfDb), setter (&AmpModel::Channel::brightShelfDb),
                   TRANS ("Treble boost of the bright capacitor."))
            .note = TRANS ("Computed as a shelving filter in this model, not as a capacitor at the pot.");
    }
}

} // namespace talvik::ampsim::schematic
