#include "ampsim/amp/AmpActivity.h"
#include "ampsim/amp/AmpModule.h"
#include "ampsim/amp/AmpPartAccess.h"
#include "ampsim/amp/AmpSchematic.h"
#include "tests/ampsim/GermanTables.h"

#include "AmpHost.h"
#include "TestDesigns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <optional>

using namespace talvik::ampsim;

namespace
{
constexpr double editRate = 48000.0;

// An amp with its own parameters; renders after a fresh prepare, so equal settings give equal
// samples.
struct Bench
{
    explicit Bench (const AmpModel* custom = nullptr)
    {
        if (custom != nullptr)
        {
            amp.setCustomModel (*custom);
            host.set ("amp.model", float (amp.getCustomModelIndex()));
        }
        amp.prepare (editRate, 128);
    }

    std::vector<float> render (std::size_t length = 4800, double amplitude = 0.3)
    {
        amp.prepare (editRate, 128);
        auto x = test::pluck (110.0, editRate, length, amplitude);
        test::run (amp, x, 128);
        return x;
    }

    double levelDb (double hz, double amplitude = 1.0e-3, std::size_t settling = 24000, std::size_t window = 48000)
    {
        amp.prepare (editRate, 128);
        auto x = test::sine (hz, editRate, settling + window, amplitude);
        test::run (amp, x, 128);
        std::span<const float> tail (x.data() + settling, window);
        return 20.0 * std::log10 (test::amplitudeAt (tail, hz, editRate) / amplitude);
    }

    AmpModule amp { 0 };
    test::AmpHost host { &amp };
};

AmpModel linearDesign()
{
    auto design = test::cleanTestDesign();
    design.powerAmp.crossoverVolts = 0.0;
    design.powerAmp.sagAmount = 0.0;
    design.driverStages.resize (1);
    return design;
}

const schematic::Component& partOf (const schematic::Description& d, const char* id)
{
    const auto* part = d.find (id);
    if (part == nullptr)
        throw std::runtime_error (std::string ("no part ") + id);
    return *part;
}
} // namespace

TEST (AmpPartEdits, StockValueDropsTheEditAndCountsRebuilds)
{
    Bench bench;
    auto& amp = bench.amp;
    const double stock = partOf (amp.describeCircuit(), "ch0.s0.ra").stockValue;
    const int version = amp.getEditVersion();
    ASSERT_TRUE (amp.setCircuitValue ("ch0.s0.ra", 150e3).has_value());
    EXPECT_EQ (amp.getEditVersion(), version + 1);
    EXPECT_TRUE (amp.hasCircuitEdits());
    EXPECT_TRUE (partOf (amp.describeCircuit(), "ch0.s0.ra").edited);
    ASSERT_TRUE (amp.setCircuitValue ("ch0.s0.ra", stock).has_value());
    EXPECT_EQ (amp.getEditVersion(), version + 3);
    EXPECT_FALSE (amp.hasCircuitEdits());
    EXPECT_FALSE (partOf (amp.describeCircuit(), "ch0.s0.ra").edited);

    // Relative tolerance 1e-9 of the stock value: 1e-3 off 1e5 stays, 5e-5 off goes.
    ASSERT_TRUE (amp.setCircuitValue ("ch0.s0.ra", stock + 1.0e-3).has_value());
    EXPECT_TRUE (amp.hasCircuitEdits());
    ASSERT_TRUE (amp.setCircuitValue ("ch0.s0.ra", stock + 5.0e-5).has_value());
    EXPECT_FALSE (amp.hasCircuitEdits());
}

TEST (AmpPartEdits, AStockValueOfZeroUsesTheAbsoluteTolerance)
{
    auto design = test::cleanTestDesign();
    design.powerAmp.sagAmount = 0.0;
    Bench bench (&design);
    ASSERT_TRUE (bench.amp.setCircuitValue ("psu.sag", 1e-22).has_value());
    EXPECT_FALSE (bench.amp.hasCircuitEdits());
    ASSERT_TRUE (bench.amp.setCircuitValue ("psu.sag", 1e-20).has_value());
    EXPECT_TRUE (bench.amp.hasCircuitEdits());
}

TEST (AmpPartEdits, RefusalsRecordNothing)
{
    for (const bool german : { false, true })
    {
        talvik::test::useGerman (german);
        Bench bench;
        auto& amp = bench.amp;
        const int version = amp.getEditVersion();
        const struct
        {
            const char* id;
            double value;
            talvik::core::ErrorCode code;
            const char* english;
            const char* deutsch;
        } cases[] = {
            { "ch7.s0.ra", 1e5, talvik::core::ErrorCode::nothingToActOn, "This circuit has no such part",
              "Diese Schaltung hat kein solches Bauteil" },
            // The classic back end plays: the rectifier is a number of its model, not a part.
            { "psu.rect", 1.0, talvik::core::ErrorCode::nothingToActOn, "This part cannot be changed",
              "Dieses Bauteil kann nicht ge\xc3\xa4ndert werden" },
            // Coupled-only parts are not shown either, though write would take them.
            { "psu.rw", 100.0, talvik::core::ErrorCode::nothingToActOn, "This circuit has no such part",
              "Diese Schaltung hat kein solches Bauteil" },
            { "pa.vb", std::numeric_limits<double>::infinity(), talvik::core::ErrorCode::invalidInput, "Not a number",
              "Keine Zahl" },
            { "pa.vb", 700.0, talvik::core::ErrorCode::invalidInput, "B+ must be between 200 V and 600 V",
              "B+ muss zwischen 200 V und 600 V liegen" },
            { "ch0.s0.ckOn", 2.0, talvik::core::ErrorCode::invalidInput, "No such choice", "Keine solche Auswahl" },
        };
        for (const auto& c : cases)
        {
            const auto result = amp.setCircuitValue (c.id, c.value);
            ASSERT_FALSE (result.has_value()) << c.id;
            EXPECT_EQ (result.error().code, c.code) << c.id;
            EXPECT_EQ (juce::String::fromUTF8 (result.error().message.c_str()),
                       juce::String::fromUTF8 (german ? c.deutsch : c.english))
                << c.id;
        }
        EXPECT_EQ (amp.getEditVersion(), version);
        EXPECT_FALSE (amp.hasCircuitEdits());
    }
    talvik::test::useGerman (false);
}

TEST (AmpPartEdits, EachDesignKeepsItsOwnEdits)
{
    Bench bench;
    auto& amp = bench.amp;
    ASSERT_TRUE (amp.setCircuitValue ("pa.vb", 400.0).has_value());
    const auto first = amp.getModels()[0].id;
    bench.host.set ("amp.model", 1.0f);
    EXPECT_FALSE (amp.hasCircuitEdits());
    ASSERT_TRUE (amp.setCircuitValue ("pa.vb", 410.0).has_value());
    bench.host.set ("amp.model", 0.0f);
    EXPECT_TRUE (amp.hasCircuitEdits());
    EXPECT_EQ (partOf (amp.describeCircuit(), "pa.vb").value, 400.0);
    EXPECT_EQ (amp.getPlayingModel (0).powerAmp.power.plateVolts, 400.0);
    amp.resetCircuit();
    EXPECT_FALSE (amp.hasCircuitEdits());
    EXPECT_TRUE (amp.getCircuitEdits().has (amp.getModels()[1].id, "pa.vb"));
    EXPECT_FALSE (amp.getCircuitEdits().has (first, "pa.vb"));
}

TEST (AmpPartEdits, SetCircuitEditsRebuildsOnlyOnChangeAndDropsRefusedValues)
{
    Bench bench;
    auto& amp = bench.amp;
    const auto id = amp.getModels()[0].id;
    CircuitEdits edits;
    edits.set (id, "pa.vb", 420.0);
    edits.set (id, "pa.vg2", 9999.0); // out of range: dropped
    edits.set (id, "ch2.s0.ra", 1e5); // a channel this design lacks: kept for another version
    edits.set (id, "no.such", 1.0); // a part it lacks: kept
    edits.set ("someone-elses", "pa.vb", 1.0); // a design it lacks: kept
    amp.setCircuitEdits (edits);
    const auto stored = amp.getCircuitEdits();
    EXPECT_TRUE (stored.has (id, "pa.vb"));
    EXPECT_FALSE (stored.has (id, "pa.vg2"));
    EXPECT_TRUE (stored.has (id, "ch2.s0.ra"));
    EXPECT_TRUE (stored.has (id, "no.such"));
    EXPECT_TRUE (stored.has ("someone-elses", "pa.vb"));
    EXPECT_EQ (amp.getPlayingModel (0).powerAmp.power.plateVolts, 420.0);

    const int version = amp.getEditVersion();
    amp.setCircuitEdits (stored);
    EXPECT_EQ (amp.getEditVersion(), version);
}

// Compare plays the stock design exactly; undo through a snapshot plays the earlier sound exactly.
TEST (AmpPartEdits, CompareAndUndoPlayExactlyWhatTheyRestore)
{
    Bench plain, edited;
    const auto stock = plain.render();
    const auto snapshot = edited.amp.getCircuitEdits();
    ASSERT_TRUE (edited.amp.setCircuitValue ("ch0.s0.rk", 2700.0).has_value());
    ASSERT_TRUE (edited.amp.setCircuitValue ("pa.vb", 380.0).has_value());
    const auto changed = edited.render();
    EXPECT_NE (changed, stock);
    const auto undoSnapshot = edited.amp.getCircuitEdits();

    const int version = edited.amp.getEditVersion();
    edited.amp.setCircuitCompare (true);
    edited.amp.setCircuitCompare (true);
    EXPECT_EQ (edited.amp.getEditVersion(), version + 1);
    EXPECT_EQ (edited.render(), stock);
    EXPECT_TRUE (edited.amp.hasCircuitEdits());
    EXPECT_EQ (partOf (edited.amp.describeCircuit(), "pa.vb").value, 380.0);
    EXPECT_TRUE (partOf (edited.amp.describeCircuit(), "pa.vb").edited);
    edited.amp.setCircuitCompare (false);
    EXPECT_EQ (edited.render(), changed);

    edited.amp.setCircuitEdits (snapshot);
    EXPECT_EQ (edited.render(), stock);
    edited.amp.setCircuitEdits (undoSnapshot);
    EXPECT_EQ (edited.render(), changed);
    edited.amp.resetCircuitValue ("pa.vb");
    edited.amp.resetCircuitValue ("ch0.s0.rk");
    EXPECT_EQ (edited.render(), stock);
}

TEST (AmpPartEdits, ACustomDesignDropsTheEditsOfTheSlot)
{
    auto design = test::cleanTestDesign();
    Bench bench (&design);
    ASSERT_TRUE (bench.amp.setCircuitValue ("pa.vb", 400.0).has_value());
    const int edit = bench.amp.getEditVersion(), custom = bench.amp.getCustomVersion();
    bench.amp.setCustomModel (design);
    EXPECT_FALSE (bench.amp.hasCircuitEdits());
    EXPECT_EQ (bench.amp.getEditVersion(), edit + 1);
    EXPECT_EQ (bench.amp.getCustomVersion(), custom + 1);
}

TEST (AmpPartEdits, ApplyBeforePrepareBuildsNothing)
{
    AmpModule amp { 0 };
    test::AmpHost host { &amp };
    ASSERT_TRUE (amp.setCircuitValue ("pa.vb", 400.0).has_value());
    amp.applyCircuitNow();
    EXPECT_EQ (amp.getPublishedEngine(), nullptr);
}

TEST (AmpPartEdits, ActivityIntervalsAndSections)
{
    Bench bench;
    auto& amp = bench.amp;
    EXPECT_TRUE (amp.readCircuitActivity().sections.empty()); // off
    amp.setCircuitActivityEnabled (true);
    auto x = test::pluck (110.0, editRate, 2048, 0.3);
    test::run (amp, x, 128);
    const auto activity = amp.readCircuitActivity();
    EXPECT_TRUE (amp.readCircuitActivity().sections.empty()); // no block since
    for (const auto& section : amp.describeCircuit().sections)
        EXPECT_TRUE (activity.sections.contains (section.id)) << section.id;
    for (const auto& [id, level] : activity.sections)
    {
        EXPECT_GE (level.level, 0.0f) << id;
        EXPECT_LE (level.level, 1.0f) << id;
        EXPECT_GE (level.drive, 0.0f) << id;
        EXPECT_LE (level.drive, 1.0f) << id;
    }
    amp.setCircuitActivityEnabled (false);
    test::run (amp, x, 128);
    EXPECT_TRUE (amp.readCircuitActivity().sections.empty());
}

TEST (AmpActivity, LevelsAndDrivesFollowTheTable)
{
    AmpMeters::Readings r;
    EXPECT_TRUE (ampActivity (r, 0, 2).sections.empty()); // no sample
    r.samples = 100;
    r.stageCount = 3;
    r.stages[0] = { 1.0f, -2.0f, 0.02f, -0.05f, 0.00005f, 0.0f, 0.1f, 0.05f };
    r.stages[1].peak = 1.0f;
    r.stages[2].peak = 100.0f;
    r.stages[2].conducting = 0.5f;
    r.tonePeak = 1.0f;
    r.masterPeak = 0.2f;
    r.powerPeak = 1.0f;
    r.sagPeak = 0.1f;
    const auto a = ampActivity (r, 1, 2).sections;
    auto expect = [&] (const char* id, float level, float drive)
    {
        ASSERT_TRUE (a.contains (id)) << id;
        EXPECT_NEAR (a.at (id).level, level, 1e-6f) << id;
        EXPECT_NEAR (a.at (id).drive, drive, 1e-6f) << id;
    };
    const auto l = [] (double x) { return float ((20.0 * std::log10 (x) + 10.0) / 50.0); };
    expect ("ch1.s0", 0.0f, 0.45f); // peak below 1e-4 reads 0
    expect ("ch1.s1", 0.2f, 0.0f);
    expect ("drv.s0", 1.0f, 1.0f);
    expect ("in", l (2.0), 0.0f); // 40 x the larger grid swing, 0.05 V
    expect ("ch1.tone", 0.2f, 0.0f);
    expect ("ch1.gain", 0.0f, 0.45f);
    expect ("master", 0.0f, 0.0f); // 0.2 is below the -10 dB floor
    expect ("pi", l (0.8), 1.0f);
    expect ("pa", 1.0f, 1.0f);
    expect ("ot", 1.0f, 0.0f);
    expect ("load", 1.0f, 0.0f);
    expect ("psu", 0.4f, 0.4f);

    r.powerPeak = 0.75f;
    EXPECT_EQ (ampActivity (r, 1, 2).sections.at ("pa").drive, 0.0f);
    r.stageCount = 12; // never more than eight readable stages
    EXPECT_FALSE (ampActivity (r, 0, 2).sections.contains ("drv.s6"));
    EXPECT_TRUE (ampActivity (r, 0, 2).sections.contains ("drv.s5"));
}

namespace
{
// Koren's triode law (1996): small-signal mu and plate resistance at an operating point, by
// central differences.
std::pair<double, double> muAndPlateResistance (const talvik::dsp::nonlinear::TriodeParameters& t, double vg, double vp)
{
    auto ip = [&t] (double g, double p)
    {
        const double e1 = p / t.kp * std::log1p (std::exp (t.kp * (1.0 / t.mu + g / std::sqrt (t.kvb + p * p))));
        return e1 > 0.0 ? 2.0 * std::pow (e1, t.ex) / t.kG1 : 0.0;
    };
    const double h = 1.0e-3;
    const double gm = (ip (vg + h, vp) - ip (vg - h, vp)) / (2.0 * h);
    const double rp = 2.0 * h / (ip (vg, vp + h) - ip (vg, vp - h));
    return { gm * rp, rp };
}

// The edited over the stock level of a tone. The coupling capacitor behind the last preamp stage
// is the preamp's one-pole high-pass at couplingHz = 1 / (2 pi C R). A driver stage takes the
// same corner for its grid coupling: Cg = 1 / (2 pi couplingHz (Rs + Rg)) between the plate
// resistor Rs before it and its grid leak Rg, loaded by its Miller input Cin = cgk + (A + 1) cgp,
// A = mu Ra / (Ra + rp) with the cathode bypassed. Rs and Cg in series into Rg || Cin give
//   H(s) = s Cg Rg / (1 + s (Cg (Rs + Rg) + Rg Cin) + s^2 Rs Rg Cg Cin),
// a second high-pass near couplingHz whose mid-band level Rg Cg / (Cg (Rs + Rg) + Rg Cin) falls
// with Cg, as Cg and Cin divide: from 7.2 nF to 2.0 nF against about 98 pF that is 0.27 dB, which
// two bare one-pole high-passes leave out. It is the circuit's loss, so it is in the reference.
struct DriverGrid
{
    double sourceOhms, leakOhms, inputFarads;

    double levelDb (double f, double couplingHz) const
    {
        const double rs = sourceOhms, rg = leakOhms, cin = inputFarads;
        const double cg = 1.0 / (2.0 * std::numbers::pi * couplingHz * (rs + rg));
        const std::complex<double> s (0.0, 2.0 * std::numbers::pi * f);
        return 20.0
            * std::log10 (
                   std::abs (s * cg * rg / (1.0 + s * (cg * (rs + rg) + rg * cin) + s * s * rs * rg * cg * cin)));
    }
};

void expectCouplingMoves (AmpModel design, double amplitude)
{
    Bench stock (&design), edited (&design);
    ASSERT_TRUE (edited.amp.setCircuitValue ("ch0.s1.cc", 2.2e-9).has_value());
    const auto& last = design.channels[0].stages[1];
    const double oldHz = last.design.couplingHz;
    const double newHz =
        edited.amp.getPlayingModel (edited.amp.getCustomModelIndex()).channels[0].stages[1].design.couplingHz;
    EXPECT_NEAR (newHz, 1.0 / (2.0 * std::numbers::pi * 2.2e-9 * 1.0e6), 1e-9);
    auto highPassDb = [] (double f, double fc) { return 20.0 * std::log10 (f / std::hypot (f, fc)); };

    std::optional<DriverGrid> grid;
    if (! design.driverStages.empty())
    {
        const auto& driver = design.driverStages[0];
        const auto& stage = stock.amp.getPublishedEngine()->stages[design.channels[0].stages.size()];
        const double vk = stage.getQuiescentCathodeVolts();
        const auto [mu, rp] = muAndPlateResistance (driver.tube, -vk, stage.getQuiescentPlateVolts() - vk);
        const double ra = driver.design.plateResistorOhms;
        grid = DriverGrid { last.design.plateResistorOhms, driver.design.gridLeakOhms,
                            driver.tube.cgk + (mu * ra / (ra + rp) + 1.0) * driver.tube.cgp };
    }
    for (const double hz : { 20.0, 40.0, 80.0, 160.0 })
    {
        double expected = highPassDb (hz, newHz) - highPassDb (hz, oldHz);
        if (grid)
            expected += grid->levelDb (hz, newHz) - grid->levelDb (hz, oldHz);
        EXPECT_NEAR (edited.levelDb (hz, amplitude) - stock.levelDb (hz, amplitude), expected, 0.1) << hz;
    }
}
} // namespace

// 0.1 dB: the chain is linear at 1 mV (the amp tests' bound), the other corners are the same in
// both runs and cancel.
TEST (AmpPartEdits, CouplingCapacitorMovesItsHighPass)
{
    auto design = linearDesign();
    design.driverStages.clear();
    expectCouplingMoves (design, 1.0e-3);
}

// With a driver stage the same capacitor is also the driver grid's coupling. The driver's 35 dB
// more in front of the power stage leave it linear only to 0.1 dB at 1 mV (the stock level rises
// 0.09 dB at 160 Hz from 0.1 to 1 mV), so this runs at 0.1 mV, where the edited/stock ratio is
// that of 0.01 mV within 0.001 dB.
TEST (AmpPartEdits, CouplingCapacitorMovesTheDriverGridToo) { expectCouplingMoves (linearDesign(), 1.0e-4); }

// Without its capacitor the cathode resistor feeds back: gain times (Ra + rp) / (Ra + rp + (mu + 1) Zk)
// with mu and rp at the operating point. 0.5 dB leaves room for the stage's load and Miller
// capacitance, which the closed form leaves out.
TEST (AmpPartEdits, CathodeCapacitorSetsTheStageGain)
{
    const auto design = linearDesign();
    Bench stock (&design), off (&design), small (&design);
    ASSERT_TRUE (off.amp.setCircuitValue ("ch0.s0.ckOn", 0.0).has_value());
    ASSERT_TRUE (small.amp.setCircuitValue ("ch0.s0.ck", 1.0e-6).has_value());

    const auto* engine = stock.amp.getPublishedEngine();
    const auto& stage = engine->stages[0];
    const auto& d = design.channels[0].stages[0].design;
    const auto [mu, rp] = muAndPlateResistance (design.channels[0].stages[0].tube, -stage.getQuiescentCathodeVolts(),
                                                stage.getQuiescentPlateVolts() - stage.getQuiescentCathodeVolts());
    const double ra = d.plateResistorOhms, rk = d.cathodeResistorOhms;
    auto zk = [&] (double hz, double farads)
    { return rk / std::complex<double> (1.0, 2.0 * std::numbers::pi * hz * rk * farads); };
    auto gainDb = [&] (std::complex<double> z)
    { return 20.0 * std::log10 ((ra + rp) / std::abs (ra + rp + (mu + 1.0) * z)); };

    EXPECT_NEAR (off.levelDb (1000.0) - stock.levelDb (1000.0),
                 gainDb (rk) - gainDb (zk (1000.0, d.cathodeBypassFarads)), 0.5);
    EXPECT_NEAR (small.levelDb (30.0) - stock.levelDb (30.0),
                 gainDb (zk (30.0, 1.0e-6)) - gainDb (zk (30.0, d.cathodeBypassFarads)), 0.5);
}

namespace
{
// Another value the part takes: half again or two thirds of the stock value inside the range, the
// next choice without a warning, the other position of a switch.
std::optional<double> otherValue (const schematic::Component& part)
{
    if (part.isChoice())
    {
        for (int k = 1; k < part.choices.size(); ++k)
        {
            const int index = (juce::roundToInt (part.stockValue) + k) % part.choices.size();
            if (part.choiceWarnings[index].isEmpty())
                return double (index);
        }
        return std::nullopt;
    }
    const double stock = part.stockValue;
    for (const double candidate : { stock * 1.5, stock / 1.5, 0.5 * (part.minimum + part.maximum) })
        if (candidate >= part.minimum && candidate <= part.maximum
            && std::abs (candidate - stock) > 1e-9 * std::abs (stock))
            return candidate;
    return std::nullopt;
}
} // namespace

// Every editable part of every design, on each back end that shows it: its stock value leaves no
// edit; another value reads back and changes the sound (the engines are deterministic, so any
// difference is the part's). Shared parts are tried on the first channel only.
TEST (AmpPartEdits, NoPartIsDead)
{
    Bench bench;
    auto& amp = bench.amp;
    bench.host.set ("amp.quality", 0.0f);
    bench.host.set ("amp.bright", 1.0f);
    // Hard enough that the cathode followers' headroom is reached.
    bench.host.set ("amp.gain", 8.0f);
    const int designs = static_cast<int> (amp.getModels().size()) - 1; // the built-in ones
    for (int m = 0; m < designs; ++m)
        for (int backend = 0; backend < 2; ++backend)
            for (int c = 0; c < static_cast<int> (amp.getModels()[static_cast<std::size_t> (m)].channels.size()); ++c)
            {
                bench.host.set ("amp.model", float (m));
                bench.host.set ("amp.powerEngine", float (backend));
                bench.host.set ("amp.channel", float (c));
                const auto stock = bench.render (2400);
                const auto where = (amp.getModels()[static_cast<std::size_t> (m)].id + " ch" + juce::String (c)
                                    + (backend == 1 ? " coupled" : " classic"))
                                       .toStdString();
                for (const auto& part : amp.describeCircuit().components)
                {
                    if (! part.editable || (c > 0 && schematic::channelOf (part.id) < 0))
                        continue;
                    // On the coupled back end only what the classic one does not show.
                    if (backend == 1 && ! part.id.startsWith ("psu."))
                        continue;
                    ASSERT_TRUE (amp.setCircuitValue (part.id, part.stockValue).has_value()) << where << " " << part.id;
                    EXPECT_FALSE (amp.hasCircuitEdits()) << where << " " << part.id;
                    const auto other = otherValue (part);
                    if (! other)
                        continue;
                    ASSERT_TRUE (amp.setCircuitValue (part.id, *other).has_value()) << where << " " << part.id;
                    const auto* shown = amp.describeCircuit().find (part.id);
                    ASSERT_NE (shown, nullptr) << where << " " << part.id;
                    EXPECT_NEAR (shown->value, *other, std::abs (*other) * 1e-9) << where << " " << part.id;
                    EXPECT_NE (bench.render (2400), stock) << where << " " << part.id << " is dead";
                    amp.resetCircuit();
                }
            }
}

// An edit and the compare switch hand over with the 15 ms crossfade: the steps around the swap
// stay within the largest step of the old engine's steady output and of the new engine playing
// the same stretch alone, plus 5 % for the fade's own slope (the bound of the amp's other
// hand-overs).
TEST (AmpPartEdits, EditsAndCompareCrossfade)
{
    enum class Change
    {
        edit,
        compare
    };
    for (const auto change : { Change::edit, Change::compare })
        for (const int backend : { 0, 1 })
        {
            const auto design = test::highGainTestDesign();
            auto setUp = [&] (Bench& b)
            {
                b.host.set ("amp.powerEngine", float (backend));
                b.host.set ("amp.gain", 3.0f);
                if (change == Change::compare)
                {
                    EXPECT_TRUE (b.amp.setCircuitValue ("ch0.s1.ra", 220e3).has_value());
                }
            };
            auto apply = [&] (Bench& b)
            {
                if (change == Change::edit)
                {
                    EXPECT_TRUE (b.amp.setCircuitValue ("ch0.s1.ra", 220e3).has_value());
                }
                else
                {
                    b.amp.setCircuitCompare (true);
                }
            };

            Bench rig (&design);
            setUp (rig);
            rig.amp.prepare (editRate, 128);
            auto tone = test::sine (220.0, editRate, 48000, 0.1);
            std::span<float> all (tone);
            test::run (rig.amp, all.subspan (0, 24000), 128);
            const int before = rig.amp.getPublishedEngine()->serial;
            apply (rig);
            rig.amp.applyCircuitNow();
            ASSERT_NE (rig.amp.getPublishedEngine()->serial, before);
            test::run (rig.amp, all.subspan (24000), 128);

            Bench alone (&design);
            setUp (alone);
            apply (alone);
            alone.amp.prepare (editRate, 128);
            auto fresh = test::sine (220.0, editRate, 48000, 0.1);
            test::run (alone.amp, std::span<float> (fresh).subspan (24000, 2000), 128);

            auto maxStep = [] (const std::vector<float>& x, std::size_t first, std::size_t end)
            {
                float step = 0.0f;
                for (auto i = first + 1; i < end; ++i)
                    step = std::max (step, std::abs (x[i] - x[i - 1]));
                return step;
            };
            const float bound = std::max (maxStep (tone, 12000, 24000), maxStep (fresh, 24000, 26000)) * 1.05f;
            EXPECT_LE (maxStep (tone, 23999, 26000), bound)
                << (change == Change::edit ? "edit" : "compare") << ", back end " << backend;
        }
}

// Every section of every design's description has a reading once a block has played.
TEST (AmpPartEdits, EverySectionOfEveryDesignHasAReading)
{
    Bench bench;
    auto& amp = bench.amp;
    bench.host.set ("amp.quality", 0.0f);
    amp.setCircuitActivityEnabled (true);
    const int designs = static_cast<int> (amp.getModels().size()) - 1;
    for (int m = 0; m < designs; ++m)
        for (int c = 0; c < static_cast<int> (amp.getModels()[static_cast<std::size_t> (m)].channels.size()); ++c)
        {
            bench.host.set ("amp.model", float (m));
            bench.host.set ("amp.channel", float (c));
            amp.prepare (editRate, 128);
            auto x = test::pluck (110.0, editRate, 1024, 0.2);
            test::run (amp, x, 128);
            const auto activity = amp.readCircuitActivity();
            for (const auto& section : amp.describeCircuit().sections)
                EXPECT_TRUE (activity.sections.contains (section.id))
                    << amp.getModels()[static_cast<std::size_t> (m)].id << " " << section.id;
        }
}
