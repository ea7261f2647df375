/*
 * Checks the embedded cabinet, speaker and microphone records and the room list against known ids,
 * counts, values and limits. The loaded lists are compared with the ids read straight from the
 * embedded index, so a record dropped in loading or loaded out of order shows as a difference.
 * Fixed positions such as cabs.at (1) rely on that order. The range test runs over whatever was
 * loaded and would pass on an empty list; the counts are asserted in the first record test.
 */
#include "ampsim/cab/CabModel.h"
#include "ampsim/cab/MicModel.h"
#include "ampsim/cab/RoomModel.h"
#include "ampsim/cab/SpeakerModel.h"
#include "ampsim/module/BundledContent.h"

#include "PellaroContent.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim
{
namespace
{
using dsp::acoustics::ResponsePoint;

// Reads the ids from "<kind>_index_json" without going through the model loaders, which makes it
// an independent reference. A resource that is not found gives an empty var, getArray() then
// returns null, and the result is an empty list.
juce::StringArray indexIds (const char* kind)
{
    int size = 0;
    // The pointer from toRawUTF8() belongs to the temporary string, which lives until the end of
    // this statement, long enough for the lookup.
    const auto* bytes = PellaroContent::getNamedResource ((juce::String (kind) + "_index_json").toRawUTF8(), size);
    juce::StringArray ids;
    const auto index = bytes == nullptr ? juce::var() : juce::JSON::parse (juce::String::fromUTF8 (bytes, size));
    if (const auto* array = index.getArray())
        for (const auto& id : *array)
            ids.add (id.toString());
    return ids;
}

// Keeps the order of the models, because the comparison of two StringArrays depends on order as
// well as content.
template <typename Model>
juce::StringArray idsOf (const std::vector<Model>& models)
{
    juce::StringArray ids;
    for (const auto& m : models)
        ids.add (m.id);
    return ids;
}

// The twelfth-octave grid every speaker curve is drawn on.
double gridHz (int i) { return std::round (200.0 * std::pow (2.0, i / 12.0)) / 10.0; }

// True for an empty list too, which a microphone without a response table needs.
bool finite (const std::vector<ResponsePoint>& points)
{
    return std::all_of (points.begin(), points.end(),
                        [] (auto& p) { return std::isfinite (p.hz) && std::isfinite (p.value); });
}

TEST (BundledAcousticRecords, EveryKindLoadsAllItsRecordsInIndexOrder)
{
    const auto cabs = CabModel::loadBundled();
    const auto speakers = SpeakerModel::loadBundled();
    const auto mics = MicModel::loadBundled();
    // The counts are asserted, not just expected, so that front() and back() below never run on an
    // empty list.
    ASSERT_EQ (cabs.size(), 12u);
    ASSERT_EQ (speakers.size(), 15u);
    ASSERT_EQ (mics.size(), 7u);
    EXPECT_EQ (idsOf (cabs), indexIds ("cabs"));
    EXPECT_EQ (idsOf (speakers), indexIds ("speakers"));
    EXPECT_EQ (idsOf (mics), indexIds ("mics"));
    EXPECT_EQ (cabs.front().id, "1x12-open");
    EXPECT_EQ (cabs.back().id, "4x12-straight");
    EXPECT_EQ (speakers.back().id, "bass-15-300");
    EXPECT_EQ (mics.back().id, "measurement");

    // Every cabinet is built with a speaker that exists.
    const auto speakerIds = idsOf (speakers);
    for (const auto& cab : cabs)
        EXPECT_TRUE (speakerIds.contains (cab.defaultSpeaker)) << cab.id;
}

TEST (BundledAcousticRecords, MissingRecordIsSkippedAndTheRestKeepTheirOrder)
{
    // An index naming a record that is not embedded, between two that are.
    static const char index[] = R"(["2x12-closed", "no-such-cab", "1x8-open"])";
    // Only the index is replaced; each record named in it is still looked up in the real embedded
    // content. The index array is static, so the lambda can use it without a capture.
    const ResourceLookup lookup = [] (const char* name, int& size) -> const char*
    {
        if (juce::String (name) == "cabs_index_json")
        {
            // Leaves out the terminating zero, which is not part of the JSON text.
            size = (int)sizeof (index) - 1;
            return index;
        }
        return PellaroContent::getNamedResource (name, size);
    };
    const auto cabs = loadBundledContent<CabModel> ("cabs", lookup);
    ASSERT_EQ (cabs.size(), 2u);
    EXPECT_EQ (cabs[0].id, "2x12-closed");
    EXPECT_EQ (cabs[1].id, "1x8-open");
}

TEST (BundledAcousticRecords, TabledValuesArriveInTheRecords)
{
    const auto cabs = CabModel::loadBundled();
    const auto& closed = cabs.at (1);
    // The name holds a non-ASCII character, so it must be decoded as UTF-8 explicitly.
    EXPECT_EQ (closed.name, juce::String::fromUTF8 ("2×12 Closed"));
    EXPECT_FALSE (closed.cabinet.openBack);
    EXPECT_DOUBLE_EQ (closed.cabinet.width, 0.72);
    EXPECT_DOUBLE_EQ (closed.cabinet.openFraction, 1.0); // closed cabinets carry no open fraction
    EXPECT_DOUBLE_EQ (closed.cabinet.damping, 0.3);
    // Positions are measured from the centre of the baffle: 0.17 to either side lies within half
    // the width, 0.36. The vector comparison also fixes the order of the speakers.
    EXPECT_EQ (closed.cabinet.speakers,
               (std::vector<dsp::acoustics::CabinetSpec::Point> { { -0.17, 0.0 }, { 0.17, 0.0 } }));
    const auto& stack = cabs.at (2);
    EXPECT_EQ (stack.cabinet.speakers,
               (std::vector<dsp::acoustics::CabinetSpec::Point> {
                   { -0.17, 0.17 }, { 0.17, 0.17 }, { -0.17, -0.17 }, { 0.17, -0.17 } }));
    EXPECT_TRUE (cabs.at (0).cabinet.openBack);
    EXPECT_DOUBLE_EQ (cabs.at (0).cabinet.openFraction, 0.6);

    const auto speakers = SpeakerModel::loadBundled();
    EXPECT_EQ (speakers.front().name, juce::String::fromUTF8 ("12″ Brit Lead 60"));
    EXPECT_DOUBLE_EQ (speakers.front().speaker.reOhms, 7.3);
    // Stops before the last speaker, which has its own value below. Writing i + 1 < size() avoids
    // the unsigned wrap that size() - 1 would give on an empty list.
    for (size_t i = 0; i + 1 < speakers.size(); ++i)
        EXPECT_DOUBLE_EQ (speakers[i].speaker.mechanicalQ, 5.0) << speakers[i].id;
    EXPECT_DOUBLE_EQ (speakers.back().speaker.mechanicalQ, 2.989);
    EXPECT_DOUBLE_EQ (speakers.back().speaker.vasLitres, 137.69);

    const auto mics = MicModel::loadBundled();
    const auto points = [&mics] (size_t i) { return mics.at (i).mic.response.size(); };
    EXPECT_EQ (points (0), 105u); // i = 12..116
    EXPECT_EQ (points (1), 120u);
    EXPECT_EQ (points (2), 118u);
    EXPECT_EQ (points (3), 108u);
    EXPECT_EQ (points (4), 108u); // i = 12..119
    EXPECT_EQ (points (5), 9u);
    EXPECT_EQ (points (6), 0u);
    // Step 12 of the twelfth-octave grid is one octave above 20 Hz, hence 40 Hz.
    EXPECT_DOUBLE_EQ (mics.at (4).mic.response.front().hz, 40.0);
    EXPECT_DOUBLE_EQ (mics.at (5).mic.proximity, 0.25);
    EXPECT_EQ (mics.at (0).mic.pattern.size(), 5u);
    EXPECT_EQ (mics.at (6).mic.pattern, (std::vector<ResponsePoint> { { 125, 1.0 }, { 16000, 1.0 } }));
}

TEST (BundledAcousticRecords, EveryValueIsFiniteAndPhysical)
{
    for (const auto& cab : CabModel::loadBundled())
    {
        const auto& c = cab.cabinet;
        // A NaN fails both comparisons and an infinity fails the upper one, so no separate finite
        // check is needed here.
        for (const auto v : { c.width, c.height, c.depth })
            EXPECT_TRUE (v > 0.1 && v < 1.0) << cab.id;
        EXPECT_TRUE (c.openFraction > 0.0 && c.openFraction <= 1.0) << cab.id;
        EXPECT_TRUE (c.damping >= 0.0 && c.damping <= 1.0) << cab.id;
        EXPECT_FALSE (cab.description.isEmpty()) << cab.id;
        for (const auto& p : c.speakers)
            EXPECT_TRUE (std::abs (p.x) < c.width / 2 && std::abs (p.y) < c.height / 2) << cab.id;
    }

    for (const auto& record : SpeakerModel::loadBundled())
    {
        const auto& s = record.speaker;
        // These values have no upper limit, so isfinite is what rejects an infinity.
        for (const auto v : { s.coneRadius, s.dustCapRadius, s.coneDepth, s.decouplingHz, s.resonanceHz, s.totalQ,
                              s.vasLitres, s.reOhms, s.leHenry, s.mechanicalQ })
            EXPECT_TRUE (std::isfinite (v) && v > 0.0) << record.id;
        EXPECT_LT (s.dustCapRadius, s.coneRadius) << record.id;
        // Mechanical and electrical losses combine as 1/total = 1/mechanical + 1/electrical, so
        // the total must be the smaller. Mechanical 5 with electrical 1 gives about 0.83.
        EXPECT_GT (s.mechanicalQ, s.totalQ) << record.id;
        EXPECT_FALSE (record.description.isEmpty()) << record.id;

        // Must hold before the loop below indexes 0 to 119. A failure ends the whole test, leaving
        // later records unchecked.
        ASSERT_EQ (s.response.size(), 120u) << record.id;
        ASSERT_TRUE (finite (s.response)) << record.id;
        for (int i = 0; i < 120; ++i)
        {
            // The grid is rounded to a tenth of a hertz: step 0 is 20.0, step 1 is 21.2, and step
            // 119 is about 19.3 kHz.
            EXPECT_DOUBLE_EQ (s.response[(size_t)i].hz, gridHz (i)) << record.id;
            EXPECT_TRUE (s.response[(size_t)i].value >= 55.0 && s.response[(size_t)i].value <= 110.0) << record.id;
        }
    }

    for (const auto& record : MicModel::loadBundled())
    {
        const auto& m = record.mic;
        EXPECT_TRUE (m.proximity >= 0.0 && m.proximity <= 1.0) << record.id;
        EXPECT_TRUE (m.diaphragmRadius > 0.0 && m.diaphragmRadius < 0.03) << record.id;
        EXPECT_TRUE (finite (m.pattern) && finite (m.response)) << record.id;
        for (const auto& p : m.pattern)
            EXPECT_TRUE (p.value >= 0.0 && p.value <= 1.0) << record.id;
        // dB relative to 1 kHz: near 0 there, and no wild excursions anywhere.
        for (const auto& p : m.response)
        {
            EXPECT_TRUE (p.value >= -20.0 && p.value <= 10.0) << record.id << " " << p.hz;
            // On the twelfth-octave grid this covers 718.4 Hz to 1356.1 Hz. A response without
            // points in the band passes.
            if (p.hz > 700.0 && p.hz < 1400.0)
            {
                EXPECT_LE (std::abs (p.value), 1.0) << record.id << " " << p.hz;
            }
        }
    }
}

// Each speaker must sound like itself: two curves closer than 1 dB RMS where the ear is most
// sensitive to a guitar speaker's character would be a duplicate in the choice list.
TEST (BundledAcousticRecords, SpeakersDifferByAtLeastOneDecibelRmsFromOneToFiveKilohertz)
{
    const auto speakers = SpeakerModel::loadBundled();
    ASSERT_EQ (speakers.size(), 15u);
    // Starting b at a + 1 compares each pair once and no speaker with itself: 105 pairs for 15
    // speakers.
    for (size_t a = 0; a < speakers.size(); ++a)
        for (size_t b = a + 1; b < speakers.size(); ++b)
        {
            double sum = 0.0;
            int count = 0;
            const auto& ra = speakers[a].speaker.response;
            const auto& rb = speakers[b].speaker.response;
            // Points are paired by index and only the first curve's frequency is tested, which
            // relies on both curves sharing the grid checked above.
            for (size_t i = 0; i < ra.size() && i < rb.size(); ++i)
                if (ra[i].hz >= 1000.0 && ra[i].hz <= 5000.0)
                {
                    // No mean is removed, so a plain level offset between two curves counts as a
                    // difference too.
                    const auto d = ra[i].value - rb[i].value;
                    sum += d * d;
                    ++count;
                }
            // The grid has 28 points in this range, from 1015.9 Hz to 4832.6 Hz. The check also
            // keeps the division below away from zero.
            ASSERT_GT (count, 20);
            EXPECT_GE (std::sqrt (sum / count), 1.0) << speakers[a].id << " vs " << speakers[b].id;
        }
}

TEST (Rooms, TheFiveRoomsAreBuiltOnceWithTheirValues)
{
    const auto& rooms = RoomModel::all();
    // Equal addresses show that both calls return the same list.
    EXPECT_EQ (&rooms, &RoomModel::all());
    ASSERT_EQ (rooms.size(), 5u);
    const char* names[] = { "No room", "Vocal booth", "Studio, dry", "Live room", "Hall" };
    for (size_t i = 0; i < rooms.size(); ++i)
    {
        EXPECT_EQ (rooms[i].name, names[i]);
        // Only the first entry, "No room", is disabled.
        EXPECT_EQ (rooms[i].room.enabled, i != 0);
        // Every room centres the cabinet across its width.
        EXPECT_DOUBLE_EQ (rooms[i].room.sourceX, rooms[i].room.width / 2) << names[i];
    }
    const auto& booth = rooms[1].room;
    EXPECT_DOUBLE_EQ (booth.height, 2.4);
    EXPECT_DOUBLE_EQ (booth.length, 1.8);
    EXPECT_EQ (booth.absorption, (std::array<double, 3> { 0.4, 0.7, 0.8 }));
    EXPECT_EQ (booth.floorAbsorption, (std::array<double, 3> { 0.05, 0.25, 0.5 }));
    EXPECT_DOUBLE_EQ (booth.sourceZ, 0.5);
    EXPECT_EQ (rooms[2].room.floorAbsorption, (std::array<double, 3> { 0.15, 0.1, 0.1 }));
    EXPECT_EQ (rooms[3].room.absorption, (std::array<double, 3> { 0.1, 0.15, 0.2 }));
    const auto& hall = rooms[4].room;
    // Together with the centring check in the loop, this width puts sourceX at 10.
    EXPECT_DOUBLE_EQ (hall.width, 20.0);
    EXPECT_DOUBLE_EQ (hall.length, 30.0);
    EXPECT_DOUBLE_EQ (hall.sourceZ, 3.0);
}

} // namespace
} // namespace talvik::ampsim
