/*
 * Supplies the fixed data a circuit pedal module starts from: its id, its translated texts, the
 * record family it plays, its rate factor and its knobs with their defaults. Each factory fills a
 * fresh Setup through makeSetup, and familySetups hands out the table of factories, so a caller
 * gets a Setup by calling an entry. The module turns the ids into parameter ids, matches the
 * family text against the bundled records and multiplies the rate factor by 44100 Hz. No state is
 * kept here.
 */
#include "ampsim/pedals/CircuitPedalModule.h"

namespace talvik::ampsim
{

// The twelve families: knob j of a family turns solver control slot j of every model's netlists.
namespace
{
using Setup = CircuitPedalModule::Setup;

// Texts arrive translated.
Setup makeSetup (const char* id, const juce::String& name, const juce::String& description, const char* family,
                 int rateFactor, std::initializer_list<std::tuple<const char*, juce::String, float>> controls)
{
    // The id and the family are separate keys: the id begins the module's and its parameters' ids,
    // the family only picks records. A changed id therefore changes every parameter id of the
    // module.
    Setup setup;
    setup.id = id;
    setup.name = name;
    setup.description = description;
    setup.family = family;
    setup.rateFactor = rateFactor;
    // The push order fixes the solver slot, since the module reads slot j from the j-th entry.
    // Swapping two rows in a factory makes each knob turn the other's pot.
    for (const auto& [controlId, label, defaultValue] : controls)
        setup.controls.push_back ({ controlId, label, defaultValue });
    return setup;
}
} // namespace

Setup CircuitPedalModule::fuzzSetup()
{
    // The highest rate factor of the table. At 48 kHz and quality 1 the module asks for 4 * 44100
    // * 0.99 = 174636 Hz, which lies above 96000 and below 192000, so this family runs four times
    // oversampled.
    return makeSetup ("fuzz", TRANS ("Fuzz"),
                      TRANS ("Germanium fuzz and treble booster, calculated from the circuit diagram"), "fuzz", 4,
                      { { "fuzz", TRANS ("Fuzz"), 7.0f }, { "volume", TRANS ("Volume"), 5.0f } });
}

Setup CircuitPedalModule::overdriveSetup()
{
    // The records carry the family "drive" while the module's id is "overdrive"; setting one to
    // the other would leave the module without models or rename its parameters.
    return makeSetup ("overdrive", TRANS ("Overdrive"), TRANS ("Overdrive pedals calculated from the circuit diagram"),
                      "drive", 2,
                      { { "drive", TRANS ("Drive"), 5.0f },
                        { "tone", TRANS ("Tone"), 5.0f },
                        { "level", TRANS ("Level"), 6.0f },
                        { "bass", TRANS ("Bass"), 5.0f } });
}

Setup CircuitPedalModule::distortionSetup()
{
    return makeSetup ("distortion", TRANS ("Distortion"),
                      TRANS ("Distortion pedals calculated from the circuit diagram"), "distortion", 2,
                      { { "distortion", TRANS ("Distortion"), 5.0f },
                        { "filter", TRANS ("Filter"), 4.0f },
                        { "level", TRANS ("Level"), 5.0f } });
}

Setup CircuitPedalModule::muffSetup()
{
    return makeSetup ("muff", TRANS ("Sustain Fuzz"), TRANS ("Sustain fuzz calculated from the circuit diagram"),
                      "muff", 2,
                      { { "sustain", TRANS ("Sustain"), 6.0f },
                        { "tone", TRANS ("Tone"), 5.0f },
                        { "volume", TRANS ("Volume"), 5.0f } });
}

Setup CircuitPedalModule::vintagePhaserSetup()
{
    // Defaults are on the knob scale of 0 to 10 and reach the solver times 0.1: Bias 6.2 becomes
    // 0.62 of the pot's travel, Color 0 its lower end.
    return makeSetup ("vintage-phaser", TRANS ("Vintage Phaser"),
                      TRANS ("Phasers calculated from the circuit diagram, with their LFO"), "phaser", 1,
                      { { "speed", TRANS ("Speed"), 5.0f },
                        { "bias", TRANS ("Bias"), 6.2f },
                        { "color", TRANS ("Color"), 0.0f },
                        { "level", TRANS ("Level"), 5.0f } });
}

Setup CircuitPedalModule::tremoloSetup()
{
    return makeSetup (
        "tremolo", TRANS ("Tremolo"),
        TRANS ("Optical tremolo calculated from the circuit diagram, with LFO and vactrol"), "tremolo", 2,
        { { "rate", TRANS ("Rate"), 5.0f }, { "depth", TRANS ("Depth"), 7.0f }, { "level", TRANS ("Level"), 6.0f } });
}

Setup CircuitPedalModule::vintageCompSetup()
{
    return makeSetup ("vintage-comp", TRANS ("Vintage Comp"),
                      TRANS ("OTA compressor calculated from the circuit diagram"), "comp", 1,
                      { { "sustain", TRANS ("Sustain"), 5.0f }, { "level", TRANS ("Level"), 5.0f } });
}

Setup CircuitPedalModule::vintageChorusSetup()
{
    // Mix starts at the top of its range, so the solver sees position 1.0 for it until the user
    // turns it down.
    return makeSetup (
        "vintage-chorus", TRANS ("Vintage Chorus"), TRANS ("Bucket brigade chorus calculated from the circuit diagram"),
        "chorus", 2,
        { { "rate", TRANS ("Rate"), 3.0f }, { "depth", TRANS ("Depth"), 5.0f }, { "mix", TRANS ("Mix"), 10.0f } });
}

Setup CircuitPedalModule::vintageFlangerSetup()
{
    return makeSetup ("vintage-flanger", TRANS ("Vintage Flanger"),
                      TRANS ("Bucket brigade flanger calculated from the circuit diagram"), "flanger", 2,
                      { { "speed", TRANS ("Speed"), 3.0f },
                        { "manual", TRANS ("Manual"), 5.0f },
                        { "depth", TRANS ("Depth"), 5.0f },
                        { "resonance", TRANS ("Resonance"), 5.0f } });
}

Setup CircuitPedalModule::vintageDelaySetup()
{
    // The first knob is "time" in its parameter id and "Delay" on the panel. Only the label may
    // change freely.
    return makeSetup ("vintage-delay", TRANS ("Vintage Delay"),
                      TRANS ("Bucket brigade delay with compander calculated from the circuit diagram"), "delay", 2,
                      { { "time", TRANS ("Delay"), 5.0f },
                        { "feedback", TRANS ("Feedback"), 3.0f },
                        { "level", TRANS ("Level"), 6.0f } });
}

Setup CircuitPedalModule::vintageOctaveSetup()
{
    return makeSetup (
        "vintage-octave", TRANS ("Vintage Octave"), TRANS ("Analog octave divider calculated from the circuit diagram"),
        "octave", 1,
        { { "direct", TRANS ("Direct"), 7.0f }, { "oct1", TRANS ("Oct 1"), 7.0f }, { "oct2", TRANS ("Oct 2"), 0.0f } });
}

Setup CircuitPedalModule::vintageVibeSetup()
{
    // Five knobs fill every slot before the guitar's volume; the module's constructor would cut
    // off a sixth.
    return makeSetup ("vintage-vibe", TRANS ("Vintage Vibe"),
                      TRANS ("Optical vibe calculated from the circuit diagram, with LED and photocells"), "vibe", 1,
                      { { "rate", TRANS ("Rate"), 4.0f },
                        { "intensity", TRANS ("Intensity"), 7.0f },
                        { "voice", TRANS ("Voice"), 5.0f },
                        { "throb", TRANS ("Throb"), 5.0f },
                        { "level", TRANS ("Level"), 5.0f } });
}

// The table holds functions and not finished Setups, so the TRANS texts are looked up at each
// call, with the language then in force, and not once at start-up.
const std::array<CircuitPedalModule::Setup (*)(), 12>& CircuitPedalModule::familySetups()
{
    // The count is part of the type here and in the class declaration, so a new family changes
    // both. An entry left out would become a null pointer at the end and crash the caller that
    // calls it.
    static constexpr std::array<Setup (*)(), 12> setups { &overdriveSetup,    &distortionSetup,    &fuzzSetup,
                                                          &muffSetup,         &vintagePhaserSetup, &tremoloSetup,
                                                          &vintageCompSetup,  &vintageChorusSetup, &vintageFlangerSetup,
                                                          &vintageDelaySetup, &vintageOctaveSetup, &vintageVibeSetup };
    return setups;
}

} // namespace talvik::ampsim
