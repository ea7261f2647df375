/*
 * Tests how an amp design is turned into a schematic and how part values are read and changed by
 * id. describe() gives sections in signal order, with indices into one component list; read() and
 * write() then reach a part through its id. Many values are not stored as shown: a capacitor is
 * derived from a corner frequency and its load, so changing one part can move fields of another
 * stage. The tests therefore write one part, then check both the model fields and what reads back.
 * They start from fixtureDesign() or withoutPowerTubes() and change single fields to reach a case.
 */
#include "ampsim/amp/AmpPartAccess.h"
#include "ampsim/amp/AmpSchematic.h"
#include "dsp/nonlinear/PowerTubeTransfer.h"
#include "tests/ampsim/schematic/SchematicDesigns.h"

#include <gtest/gtest.h>

#include <numbers>
#include <set>

namespace talvik::ampsim::schematic
{
namespace
{
using test::fixtureDesign;
using test::withoutPowerTubes;

constexpr double twoPi = 2.0 * std::numbers::pi;

// Joins the part ids of one section in listed order, so a single string comparison checks
// presence, absence and order. The section has to exist, since the lookup result is dereferenced
// without a check.
juce::String ids (const Description& d, const juce::String& section)
{
    juce::StringArray list;
    for (const int i : d.findSection (section)->components)
        list.add (d.components[static_cast<std::size_t> (i)].id);
    return list.joinIntoString (" ");
}

juce::String sectionIds (const Description& d)
{
    juce::StringArray list;
    for (const auto& s : d.sections)
        list.add (s.id);
    return list.joinIntoString (" ");
}

// Returns what the model reads back, not the value passed in, so rounding shows in the result. Use
// it only for writes that must succeed; refusals are tested through write() directly.
double written (AmpModel& amp, int channel, const char* id, double value)
{
    EXPECT_TRUE (write (amp, channel, id, value).has_value()) << id;
    return read (amp, channel, id);
}

TEST (AmpSchematic, ChannelOfAndTubeNames)
{
    // Only an id starting with "ch" has a channel. No digits after it give 0, any other prefix
    // gives -1, and a number too large for int stops at 2147483647.
    const std::pair<const char*, int> channels[] = { { "ch12.tone", 12 }, { "ch2", 2 },
                                                     { "pa.vb", -1 },     { "chx.s0", 0 },
                                                     { "ch1.s0.ra", 1 },  { "ch99999999999999.x", 2147483647 } };
    for (const auto& [id, expected] : channels)
        EXPECT_EQ (channelOf (id), expected) << id;

    dsp::nonlinear::TriodeParameters tube;
    // The name follows from mu, with each limit belonging to the upper tube: 29.9 is still a
    // 12AU7, 30.0 is a 12AY7.
    const std::pair<double, const char*> names[] = {
        { 29.9, "12AU7" }, { 30.0, "12AY7" }, { 50.0, "12AT7" }, { 79.9, "12AT7" }, { 80.0, "12AX7" }
    };
    for (const auto& [mu, expected] : names)
    {
        tube.mu = mu;
        EXPECT_EQ (tubeNameFor (tube), expected) << mu;
    }
    // mu is still 80.0 here, which would name a 12AX7; the pentode flag takes precedence.
    tube.pentode = true;
    EXPECT_EQ (tubeNameFor (tube), "EF86");
}

// Every producer's invariants: valid indices, each part listed by its own section, unique ids.
TEST (AmpSchematic, SectionsListTheirOwnPartsAndIdsAreUnique)
{
    auto designs = AmpModel::loadBundled();
    designs.push_back (fixtureDesign());
    designs.push_back (withoutPowerTubes());
    for (const auto& design : designs)
        for (int c = 0; c < static_cast<int> (design.channels.size()); ++c)
            for (const bool coupled : { false, true })
            {
                const auto d = describe (design, c, coupled);
                std::set<juce::String> parts, sections;
                std::size_t listed = 0;
                for (const auto& s : d.sections)
                {
                    EXPECT_TRUE (sections.insert (s.id).second) << design.id << " " << s.id;
                    for (const int i : s.components)
                    {
                        // A negative index turns into a huge unsigned number in the cast, so this
                        // one check covers both ends before the access below.
                        ASSERT_LT (static_cast<std::size_t> (i), d.components.size());
                        EXPECT_EQ (d.components[static_cast<std::size_t> (i)].section, s.id);
                        ++listed;
                    }
                }
                // A part that no section lists would leave this count short.
                EXPECT_EQ (listed, d.components.size());
                for (const auto& p : d.components)
                {
                    EXPECT_TRUE (parts.insert (p.id).second) << design.id << " " << p.id;
                    EXPECT_TRUE (p.getter && p.setter) << p.id;
                    if (p.isChoice())
                    {
                        // The value of a choice part is an index, so its range must run from 0 to
                        // the last choice, and the help and warning lists must run parallel to the
                        // choices.
                        EXPECT_EQ (p.minimum, 0.0);
                        EXPECT_EQ (p.maximum, p.choices.size() - 1);
                        EXPECT_EQ (p.choiceHelp.size(), p.choices.size());
                        EXPECT_EQ (p.choiceWarnings.size(), p.choices.size());
                    }
                }
            }
}

TEST (AmpSchematic, DescribesSectionsInSignalOrder)
{
    // A model without channels gives an empty description, even though channel 0 is asked for.
    EXPECT_TRUE (describe (AmpModel {}, 0, true).sections.empty());
    const auto amp = fixtureDesign();
    EXPECT_EQ (sectionIds (describe (amp, 0, false)),
               "in ch0.s0 ch0.gain ch0.s1 ch0.s2 ch0.tone master drv.s0 drv.s1 pi pa psu ot load");
    // A channel number out of range is clamped and not refused: -5 describes channel 0 and 99
    // describes channel 1.
    EXPECT_EQ (describe (amp, -5, false).components.front().id.substring (0, 3), "ch0");
    EXPECT_EQ (describe (amp, 99, false).sections[1].id, "ch1.s0");

    auto noTone = withoutPowerTubes();
    noTone.channels[0].hasToneStack = false;
    EXPECT_EQ (sectionIds (describe (noTone, 0, false)),
               "in ch0.s0 ch0.gain ch0.s1 ch0.s2 drv.s0 drv.s1 pi pa psu ot load");

    // The tone stack moves to directly behind stage 0, yet stays after the gain section. The 34
    // characters compared are exactly the length of the expected beginning.
    auto toneFirst = amp;
    toneFirst.channels[0].toneStackAfterStage = 0;
    EXPECT_EQ (sectionIds (describe (toneFirst, 0, false)).substring (0, 34), "in ch0.s0 ch0.gain ch0.tone ch0.s1");

    const auto d = describe (amp, 0, false);
    // Tube numbers count along the signal path through channel, driver and inverter, so the
    // inverter tube is V6 here. The cathode follower takes no number of its own: it is V3b, the
    // second half of the third stage's tube.
    EXPECT_EQ (d.findSection ("ch0.s0")->title, juce::String::fromUTF8 ("V1 \xc2\xb7 Input stage"));
    EXPECT_EQ (d.findSection ("drv.s1")->title, juce::String::fromUTF8 ("V5 \xc2\xb7 Driver stage"));
    EXPECT_EQ (d.find ("pi.tube")->designator, "V6");
    EXPECT_EQ (d.findSection ("ch0.s2")->subtitle, "With a direct-coupled cathode follower behind it");
    EXPECT_EQ (d.find ("ch0.s2.cf")->designator, "V3b");
    EXPECT_EQ (d.findSection ("pa")->subtitle, "4 x 6L6GC, push-pull");
}

TEST (AmpSchematic, StagePartsFollowTheirConditions)
{
    // The three stages cover different inputs. Stage 0 has only a grid leak, stage 1 a series
    // resistor and a grid leak, and stage 2 a divider whose shunt resistor appears in place of the
    // grid leak.
    const auto d = describe (fixtureDesign(), 0, false);
    EXPECT_EQ (ids (d, "ch0.s0"),
               "ch0.s0.rg ch0.s0.tube ch0.s0.ra ch0.s0.rk ch0.s0.ckOn ch0.s0.ck ch0.s0.rs ch0.s0.vb ch0.s0.cc");
    EXPECT_EQ (
        ids (d, "ch0.s1"),
        "ch0.s1.net.rs ch0.s1.rg ch0.s1.tube ch0.s1.ra ch0.s1.rk ch0.s1.ckOn ch0.s1.ck ch0.s1.ca ch0.s1.vb ch0.s1.cc");
    EXPECT_EQ (ids (d, "ch0.s2"),
               "ch0.s2.net.rs ch0.s2.net.rp ch0.s2.net.cs ch0.s2.tube ch0.s2.ra ch0.s2.rk "
               "ch0.s2.ckOn ch0.s2.ck ch0.s2.cf ch0.s2.vb ch0.s2.cc");
    EXPECT_EQ (d.find ("ch0.s0.rs")->designator, "Rg2");
    // Choice 4 is the pentode. Warnings depend on how the stage is wired: stage 0 is wired for a
    // pentode, so choice 4 has none there while triodes do, and stage 1 is the reverse.
    EXPECT_EQ (d.find ("ch0.s0.tube")->choiceWarnings[4], "");
    EXPECT_TRUE (d.find ("ch0.s0.tube")->choiceWarnings[0].startsWith ("This stage is wired for a pentode"));
    EXPECT_TRUE (d.find ("ch0.s1.tube")->choiceWarnings[4].startsWith ("A pentode needs"));
    EXPECT_EQ (d.find ("ch0.s1.ckOn")->choices.joinIntoString ("|"), "Not fitted|Fitted");
}

TEST (AmpSchematic, CouplingCapacitorWorksIntoTheNextGrid)
{
    // The model stores a corner frequency, and the capacitor follows as C = 1 / (2 pi f R), with R
    // being the load behind the stage. At 20 Hz into 1 MΩ that is about 7.96 nF; into 940 kΩ it is
    // about 8.47 nF.
    auto amp = fixtureDesign();
    // Last stage of the channel: into 1 MΩ.
    EXPECT_NEAR (read (amp, 0, "ch0.s2.cc"), 1.0 / (twoPi * 20.0 * 1e6), 1e-20);
    // Writing goes the other way: 10 nF into 1 MΩ is stored as a corner of about 15.9 Hz.
    written (amp, 0, "ch0.s2.cc", 1e-8);
    EXPECT_NEAR (amp.channels[0].stages[2].design.couplingHz, 1.0 / (twoPi * 1e-8 * 1e6), 1e-9);
    // Into a divider (not into the gain pot): series plus shunt.
    EXPECT_NEAR (read (amp, 0, "ch0.s1.cc"), 1.0 / (twoPi * 20.0 * 940e3), 1e-20);
    // Into a divider that feeds the gain pot: the grid leak.
    EXPECT_NEAR (read (amp, 0, "ch0.s0.cc"), 1.0 / (twoPi * 20.0 * 1e6), 1e-20);
    EXPECT_TRUE (describe (amp, 0, false).find ("ch0.s2.cc")->note.contains ("1 M"));
}

TEST (AmpSchematic, GridLeakKeepsThePreviousCouplingCapacitor)
{
    auto amp = fixtureDesign();
    const double before = read (amp, 0, "ch0.s0.cc");
    // This grid leak is the load of stage 0's coupling capacitor. Were only the resistor changed,
    // the stored 20 Hz would imply a different capacitor, so the corner of the previous stage
    // moves as well: 20 * 1e6 / 470e3 is about 42.6 Hz.
    written (amp, 0, "ch0.s1.rg", 470e3);
    EXPECT_NEAR (amp.channels[0].stages[0].design.couplingHz, 20.0 * 1e6 / 470e3, 1e-9);
    EXPECT_NEAR (read (amp, 0, "ch0.s0.cc"), before, before * 1e-12);

    auto first = fixtureDesign();
    written (first, 0, "ch0.s0.rg", 470e3);
    EXPECT_EQ (first.channels[0].stages[0].design.gridLeakOhms, 470e3);
    EXPECT_EQ (first.channels[0].stages[0].design.couplingHz, 20.0); // no stage before it
}

TEST (AmpSchematic, CathodePartsKeepTheCapacitor)
{
    auto amp = fixtureDesign();
    // A reference into the model, so the checks below see what each write changes.
    auto& d = amp.channels[0].stages[1].design;
    d.cathodeResistorOhms = 1500.0;
    // With the corner at 0 the capacitor is read from the farads field. That is how its value
    // survives when the corner is too low to be kept.
    d.cathodeBypassHz = 0.0;
    d.cathodeBypassFarads = 22e-6;
    EXPECT_DOUBLE_EQ (read (amp, 0, "ch0.s1.ck"), 22e-6);
    written (amp, 0, "ch0.s1.rk", 2700.0);
    EXPECT_DOUBLE_EQ (d.cathodeBypassFarads, 22e-6);
    EXPECT_EQ (d.cathodeBypassHz, 0.0); // 2.68 Hz is below 20 Hz
    written (amp, 0, "ch0.s1.rk", 1500.0);
    // 1 µF across 1500 ohms gives 1 / (2 pi * 1500 * 1e-6), about 106.1 Hz. That is above 20 Hz,
    // so this time the corner is stored.
    written (amp, 0, "ch0.s1.ck", 1e-6);
    EXPECT_NEAR (d.cathodeBypassHz, 106.1, 0.05);
    // Taking the capacitor out also removes its part from the description; only the switch that
    // fits it again remains.
    written (amp, 0, "ch0.s1.ckOn", 0.0);
    EXPECT_FALSE (d.cathodeBypassed);
    EXPECT_EQ (describe (amp, 0, false).find ("ch0.s1.ck"), nullptr);
}

TEST (AmpSchematic, TubeChoicesSwapWholeConstants)
{
    auto amp = fixtureDesign();
    // No stock tube is needed for a reading: a mu of 60 falls in the 12AT7 band from 50 to below
    // 80, which is choice 1.
    amp.channels[0].stages[1].tube.mu = 60.0;
    EXPECT_EQ (read (amp, 0, "ch0.s1.tube"), 1.0);
    // The index is rounded, so 3.4 selects choice 3. The tube is replaced as a whole, and nothing
    // of the altered mu may remain.
    written (amp, 0, "ch0.s1.tube", 3.4);
    EXPECT_EQ (amp.channels[0].stages[1].tube, AmpModel::tubeForName ("12AU7"));
    const auto refused = write (amp, 0, "ch0.s1.tube", 4.0);
    ASSERT_FALSE (refused.has_value());
    EXPECT_EQ (refused.error().message,
               "A pentode needs a screen grid supply and a different socket wiring; this stage is wired for a triode.");
}

TEST (AmpSchematic, GainAndToneSections)
{
    auto amp = fixtureDesign();
    EXPECT_EQ (ids (describe (amp, 0, false), "ch0.gain"), "gain.pot ch0.bright.shelf");
    EXPECT_EQ (ids (describe (amp, 1, false), "ch1.gain"), "gain.pot ch1.bright.c");
    // The id gain.pot carries no channel prefix because both channels share the pot: a write
    // through channel 1 is read back through channel 0.
    written (amp, 1, "gain.pot", 5e5);
    EXPECT_EQ (read (amp, 0, "gain.pot"), 5e5);
    EXPECT_EQ (ids (describe (amp, 0, false), "ch0.tone"),
               "ch0.tone.c1 ch0.tone.r4 ch0.tone.c2 ch0.tone.c3 ch0.tone.r1 ch0.tone.r2 ch0.tone.r3");

    dsp::filters::PassiveNetwork::Topology network;
    using E = dsp::filters::PassiveElement;
    // The sixth value of an element selects the control named in brackets: 1 gives Mid, 2 gives
    // Treble, and the pot with -1 is also named Treble. Designators count per kind, with pots and
    // variable resistors sharing the letter P.
    network.elements = {
        { E::resistor, 1, 2, 0, 1e5, -1, E::linear },   { E::capacitor, 2, 3, 0, 1e-8, -1, E::linear },
        { E::pot, 3, 0, 4, 1e6, 1, E::linear },         { E::variableResistor, 3, 0, 0, 1e6, 2, E::linear },
        { E::capacitor, 3, 0, 0, 1e-9, -1, E::linear }, { E::pot, 3, 0, 4, 1e6, -1, E::linear }
    };
    amp.channels[0].toneNetwork = network;
    const auto d = describe (amp, 0, false);
    juce::StringArray designators, names;
    for (const int i : d.findSection ("ch0.tone")->components)
    {
        designators.add (d.components[static_cast<std::size_t> (i)].designator);
        names.add (d.components[static_cast<std::size_t> (i)].name);
    }
    EXPECT_EQ (designators.joinIntoString (" "), "R1 C1 P1 P2 C2 P3");
    EXPECT_EQ (names.joinIntoString ("|"), "Resistor|Capacitor|Pot (Mid)|Pot (Treble)|Capacitor|Pot (Treble)");
    EXPECT_EQ (d.find ("ch0.tone.e4")->note, "Between nodes 3 and 0 of the network.");
    // Element ids count from 0 across all kinds, so e1 is the first capacitor and maps to
    // elements[1].
    written (amp, 0, "ch0.tone.e1", 2e-8);
    EXPECT_EQ (amp.channels[0].toneNetwork->elements[1].value, 2e-8);
}

TEST (AmpSchematic, InverterValuesMoveItsDrive)
{
    auto amp = fixtureDesign();
    const auto d = describe (amp, 0, false);
    EXPECT_EQ (ids (d, "pi"), "pi.net.rs pi.net.rp pi.tube pi.ra pi.rk pi.rt pi.rl pi.vb");
    EXPECT_EQ (d.findSection ("pi")->subtitle, "Long-tailed pair");

    // The drive expected from a pair is the mean of its two output gains, computed anew from the
    // current values and tube.
    auto mean = [] (const AmpModel& a)
    {
        const auto p = dsp::nonlinear::TriodeStage::longTailedPair (a.powerAmp.inverter, a.powerAmp.inverterTube);
        return 0.5 * (p.gainA + p.gainB);
    };
    written (amp, 0, "pi.rk", 2200.0);
    EXPECT_NEAR (amp.powerAmp.driverGain, mean (amp), 1e-9);
    written (amp, 0, "pi.tube", 1.0);
    EXPECT_EQ (amp.powerAmp.inverterTube, AmpModel::tubeForName ("12AT7"));
    EXPECT_NEAR (amp.powerAmp.driverGain, mean (amp), 1e-9);
    EXPECT_EQ (write (amp, 0, "pi.tube", 4.0).error().message,
               "A long-tailed pair needs a double triode; a pentode does not fit this socket.");

    // A pair fitted around a record's own drive keeps that drive's relation to the pair.
    auto fitted = fixtureDesign();
    // The drive starts at twice the pair's own gain. Changing a plate resistor must scale it and
    // not overwrite it with the plain mean, so the factor of 2 still holds afterwards.
    fitted.powerAmp.driverGain = 2.0 * mean (fitted);
    written (fitted, 0, "pi.ra", 1e5);
    EXPECT_NEAR (fitted.powerAmp.driverGain, 2.0 * mean (fitted), 1e-9);

    // Without power tubes there are no circuit values to show, so inverter and power amp shrink to
    // one number each, with a note.
    auto plain = withoutPowerTubes();
    const auto p = describe (plain, 0, false);
    EXPECT_EQ (ids (p, "pi"), "pi.gain");
    EXPECT_EQ (p.findSection ("pi")->subtitle, "Computed as a gain factor");
    EXPECT_TRUE (p.find ("pi.gain")->note.isNotEmpty());
    EXPECT_EQ (ids (p, "pa"), "pa.swing");
    EXPECT_TRUE (p.find ("pa.swing")->note.isNotEmpty());
    EXPECT_EQ (p.findSection ("pa")->subtitle, "Normalised model without tube curves");
    EXPECT_EQ (ids (p, "ot"), "ot.low ot.high ot.nfb");
}

TEST (AmpSchematic, SupplyPartsByBackEndAndSwitch)
{
    // The two power amp models use different supply parts. The classic one takes only the sag
    // number and shows the rectifier locked; the coupled one works with rectifier, resistance and
    // capacitor, and locks the sag.
    auto amp = fixtureDesign();
    amp.rectifier = "GZ34";
    const auto classic = describe (amp, 0, false);
    EXPECT_EQ (ids (classic, "psu"), "psu.rect psu.sag");
    EXPECT_FALSE (classic.find ("psu.rect")->editable);
    EXPECT_TRUE (classic.find ("psu.rect")->note.startsWith ("Only the power amp model \"Coupled\""));
    EXPECT_TRUE (classic.find ("psu.sag")->editable);
    EXPECT_EQ (classic.find ("psu.sag")->note, "A number of the classic power amp model, not a single part.");

    const auto coupled = describe (amp, 0, true);
    EXPECT_EQ (ids (coupled, "psu"), "psu.rect psu.rw psu.c1 psu.sag");
    EXPECT_TRUE (coupled.find ("psu.rect")->editable);
    EXPECT_TRUE (coupled.find ("psu.rect")->note.isEmpty());
    EXPECT_FALSE (coupled.find ("psu.sag")->editable);
    EXPECT_EQ (read (amp, 0, "psu.rect"), 2.0);
    EXPECT_EQ (read (amp, 0, "psu.rw"), 80.0);
    EXPECT_EQ (read (amp, 0, "psu.c1"), 4e-5);

    // Without a named rectifier the supply values follow from the sag amount: 0.3 reads as 80
    // ohms, 0.1 as 30 ohms and 100 µF.
    amp.rectifier = {};
    amp.powerAmp.sagAmount = 0.3;
    EXPECT_EQ (read (amp, 0, "psu.rect"), 0.0);
    EXPECT_EQ (read (amp, 0, "psu.rw"), 80.0);
    amp.powerAmp.sagAmount = 0.1;
    EXPECT_EQ (read (amp, 0, "psu.rw"), 30.0);
    EXPECT_EQ (read (amp, 0, "psu.c1"), 1e-4);
    // A resistance written by hand wins over the derived one and stays when the rectifier changes.
    written (amp, 0, "psu.rw", 150.0);
    amp.rectifier = "5Y3GT";
    EXPECT_EQ (read (amp, 0, "psu.rw"), 150.0);
    written (amp, 0, "psu.rect", 1.0);
    EXPECT_EQ (amp.rectifier, "silicon");

    amp.hasRectifierSwitch = true;
    // Setting the field to 0 drops the 150 ohms written above, so the resistance is derived again.
    amp.supplyOhms = 0.0;
    const auto withSwitch = describe (amp, 0, true);
    EXPECT_FALSE (withSwitch.find ("psu.rect")->editable);
    EXPECT_TRUE (withSwitch.find ("psu.rect")->note.contains ("rectifier switch"));
    EXPECT_EQ (read (amp, 0, "psu.rw"), 100.0);
    EXPECT_EQ (read (amp, 0, "psu.c1"), 4e-5);
}

TEST (AmpSchematic, PowerTubesBiasAndFeedback)
{
    auto amp = fixtureDesign();
    EXPECT_EQ (ids (describe (amp, 0, false), "pa"), "pa.tube pa.idle pa.vb pa.vg2");
    EXPECT_EQ (ids (describe (amp, 0, false), "ot"), "ot.raa ot.low ot.high ot.nfb");
    EXPECT_EQ (ids (describe (amp, 1, false), "ot"), "ot.raa ot.low ot.high ch1.nfb"); // its own 0 dB

    // 6L6GC at 10 % above its usual idle current becomes an EL34 10 % above its own.
    amp.powerAmp.power.idleAmps = 1.1 * 0.035;
    written (amp, 0, "pa.tube", 1.0);
    EXPECT_NEAR (amp.powerAmp.power.idleAmps, 1.1 * 0.04, 1e-12);
    EXPECT_EQ (amp.powerTube, "EL34");
    EXPECT_NEAR (amp.outputImpedanceRatio,
                 AmpModel::outputImpedanceRatioFor (AmpModel::powerTubeForName ("EL34"), 2, false, 1900.0), 1e-12);
    // Choosing the tube already fitted must change nothing at all, so the whole power amp is
    // compared and not just the idle current.
    const auto before = amp;
    written (amp, 0, "pa.tube", 1.0);
    EXPECT_EQ (amp.powerAmp, before.powerAmp);

    EXPECT_EQ (write (amp, 0, "pa.tube", 2.0).error().message,
               "EL84 has a nine-pin Noval base and stands at most about 350 V: it does not fit this octal socket and "
               "supply.");
    auto el84 = amp;
    el84.powerTube = "EL84";
    EXPECT_EQ (write (el84, 0, "pa.tube", 0.0).error().message,
               "This amp has nine-pin Noval sockets and the supply of an EL84: an octal tube does not fit.");

    // The output impedance ratio depends on tube and load, so a new load must recompute it as the
    // tube swap above did.
    written (amp, 0, "ot.raa", 4000.0);
    EXPECT_NEAR (amp.outputImpedanceRatio,
                 AmpModel::outputImpedanceRatioFor (AmpModel::powerTubeForName ("EL34"), 2, false, 4000.0), 1e-12);
}

// A design biased by voltage stays so: the new tubes draw their usual current scaled by how hot
// the old ones ran against theirs, and the part list does not change.
TEST (AmpSchematic, VoltageBiasedTubeSwapStaysVoltageBiased)
{
    auto amp = fixtureDesign();
    auto& power = amp.powerAmp.power;
    // An idle current of 0 marks a design that is set by its bias voltage instead.
    power.idleAmps = 0.0;
    power.biasVolts = 45.0;
    const dsp::nonlinear::TubeDeviation ideal {};
    // Plate and screen current together. The lambda holds power by reference, so it uses the
    // supply voltages of the moment, while tube and bias are passed in.
    auto current = [&] (const dsp::nonlinear::PentodeParameters& tube, double bias)
    {
        return dsp::nonlinear::PowerTubeTransfer::plateCurrent (-bias, power.plateVolts, power.screenVolts, tube, ideal)
            + dsp::nonlinear::PowerTubeTransfer::screenCurrent (-bias, power.screenVolts, tube, ideal);
    };
    // Must be taken before the write, which replaces power.tube. It tells how hot the old tubes
    // run against their usual 0.035 A.
    const double ratio = current (power.tube, 45.0) / 0.035;
    const auto before = ids (describe (amp, 0, false), "pa");
    written (amp, 0, "pa.tube", 4.0); // KT88
    EXPECT_EQ (power.idleAmps, 0.0);
    EXPECT_GE (power.biasVolts, 5.0);
    EXPECT_LE (power.biasVolts, 90.0);
    // The usual current of the new tube is 0.05 A. The bias is solved for that current times the
    // old ratio, hence a tolerance instead of equality.
    EXPECT_NEAR (current (power.tube, power.biasVolts), 0.05 * ratio, 1e-6);
    EXPECT_EQ (ids (describe (amp, 0, false), "pa"), before);
}

TEST (AmpPartAccess, RefusalsWithCodeAndMessage)
{
    auto amp = fixtureDesign();
    EXPECT_EQ (written (amp, 0, "pa.vb", 420.0), 420.0);
    // Both limits come from the part's range, and the upper one is still allowed; 600.5 is refused
    // and leaves 600 in place.
    EXPECT_EQ (written (amp, 0, "pa.vb", 600.0), 600.0);
    const auto outside = write (amp, 0, "pa.vb", 600.5);
    ASSERT_FALSE (outside.has_value());
    EXPECT_EQ (outside.error().code, core::ErrorCode::invalidInput);
    EXPECT_EQ (outside.error().message, "B+ must be between 200 V and 600 V");
    EXPECT_EQ (read (amp, 0, "pa.vb"), 600.0);

    const auto nan = write (amp, 0, "pa.vb", std::nan (""));
    EXPECT_EQ (nan.error().message, "Not a number");
    // The part is looked up before the value is checked: a missing part given NaN reports the
    // missing part.
    const auto missing = write (amp, 0, "ch5.s0.ra", std::nan (""));
    EXPECT_EQ (missing.error().code, core::ErrorCode::nothingToActOn);
    EXPECT_EQ (missing.error().message, "This circuit has no such part");

    // Choice indices round half to even.
    EXPECT_EQ (written (amp, 0, "ch0.s1.ckOn", 0.5), 0.0);
    // The range is checked after rounding, so -0.4 becomes choice 0 and is accepted, while 1.5
    // below becomes 2, past the last choice of a two-way switch.
    EXPECT_EQ (written (amp, 0, "ch0.s1.ckOn", -0.4), 0.0);
    EXPECT_EQ (written (amp, 0, "psu.rect", 2.5), 2.0);
    EXPECT_EQ (write (amp, 0, "ch0.s1.ckOn", 1.5).error().message, "No such choice");
    EXPECT_EQ (read (amp, 0, "ch1.bright.c"), 0.0); // a part of another channel
}

} // namespace
} // namespace talvik::ampsim::schematic
