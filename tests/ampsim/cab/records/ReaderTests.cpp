/*
 * Drives the JSON readers of the cabinet, speaker and microphone models through one table of small
 * records. Each row pairs a text with a reader that parses it and reduces the model to a list of
 * doubles, so that a single loop can compare defaults, wrong types, point lists and size bounds
 * across the three model types. A refused record comes back through the same call as an error
 * instead of a list. The second test covers the text fields, which cannot be expressed as numbers.
 */
#include "ampsim/cab/CabModel.h"
#include "ampsim/cab/MicModel.h"
#include "ampsim/cab/SpeakerModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace talvik::ampsim
{
namespace
{
using Values = std::vector<double>;
using Read = std::function<std::expected<Values, core::Error> (const juce::String&)>;

// A reader of one kind that reduces the record to the numbers a case looks at.
template <typename Model, typename Pick>
Read reader (Pick pick)
{
    // pick is captured by copy because the returned function outlives this call: several readers
    // are kept at namespace scope and run later from the table.
    return [pick] (const juce::String& text) -> std::expected<Values, core::Error>
    {
        auto model = Model::fromJson (text);
        // The model's error is handed on unchanged, so the loop can compare its code and message.
        if (! model)
            return std::unexpected (model.error());
        return pick (*model);
    };
}

// Lays points out as consecutive pairs: a response of (100, -2) and (1000, 0) becomes 100, -2,
// 1000, 0. The order of the points is kept, which lets the cases check sorting.
template <typename Points>
Values flatten (const Points& points)
{
    Values values;
    for (const auto& p : points)
    {
        // Frequency points have hz and value, speaker positions x and y. The branch is chosen at
        // compile time, so the members of the other kind need not exist.
        if constexpr (requires { p.hz; })
            values.insert (values.end(), { p.hz, p.value });
        else
            values.insert (values.end(), { p.x, p.y });
    }
    return values;
}

juce::String withIdentity (const std::string& extra)
{
    // extra holds bare JSON members without a leading comma. Given "width": 1 the result is {"id":
    // "t", "name": "T", "width": 1}; given nothing, it is the smallest record the readers accept.
    return juce::String (R"({"id": "t", "name": "T")") + (extra.empty() ? "" : ", ") + extra + "}";
}

juce::String nested (int depth)
{
    // The object itself adds a level to the arrays: depth 8 gives nine levels and depth 200 gives
    // 201. The key "deep" sets no field the cases look at, so an accepted record still shows its
    // defaults.
    return juce::String (R"({"id": "t", "name": "T", "deep": )") + juce::String::repeatedString ("[", depth)
        + juce::String::repeatedString ("]", depth) + "}";
}

// One row of the table. The type of model is hidden inside read, which is what lets cabinets,
// speakers and microphones share a list.
struct ReaderCase
{
    const char* what;
    Read read;
    juce::String text;
    Values expected; // empty with refused = true: the record is refused
    // Needed beside expected because an accepted record can also yield no values: a response that
    // is not an array is read as an empty list.
    bool refused = false;
};

// These readers each look at one field, so a row states just the numbers it is about. In the
// refused rows the pick function never runs, and the choice of field does not matter there.
const auto cabWidth = reader<CabModel> ([] (const CabModel& m) { return Values { m.cabinet.width }; });
const auto cabSpeakers = reader<CabModel> ([] (const CabModel& m) { return flatten (m.cabinet.speakers); });
const auto speakerResponse = reader<SpeakerModel> ([] (const SpeakerModel& m) { return flatten (m.speaker.response); });
const auto micPattern = reader<MicModel> ([] (const MicModel& m) { return flatten (m.mic.pattern); });
const auto micResponse = reader<MicModel> ([] (const MicModel& m) { return flatten (m.mic.response); });

TEST (AcousticRecordReader, KeysDefaultsWrongTypesAndRefusals)
{
    const auto cabDefaults = reader<CabModel> (
        [] (const CabModel& m)
        {
            const auto& c = m.cabinet;
            // Flags are stored as 0 or 1 to fit the list. The last value is 1 when both the
            // description and the default speaker are empty.
            return Values { double (c.openBack),
                            c.width,
                            c.height,
                            c.depth,
                            c.openFraction,
                            c.damping,
                            double (m.description.isEmpty() && m.defaultSpeaker.isEmpty()) };
        });
    const auto speakerDefaults = reader<SpeakerModel> (
        [] (const SpeakerModel& m)
        {
            const auto& s = m.speaker;
            // The order here must match the expected numbers in the rows, since the loop compares
            // by index. The response is counted rather than listed: 0 by default, 1 in the row
            // that gives a single point.
            return Values { s.coneRadius,
                            s.dustCapRadius,
                            s.coneDepth,
                            s.decouplingHz,
                            s.resonanceHz,
                            s.totalQ,
                            s.vasLitres,
                            s.reOhms,
                            s.leHenry,
                            s.mechanicalQ,
                            double (s.response.size()) };
        });
    const auto micDefaults = reader<MicModel> (
        [] (const MicModel& m)
        {
            // The two sizes differ by default: the response has no points, while the pattern has
            // one, the pair 1000, 0.5 that a later row spells out.
            return Values { m.mic.proximity, m.mic.diaphragmRadius, double (m.mic.response.size()),
                            double (m.mic.pattern.size()) };
        });
    // Reads two fields so that a row can show one being rejected while the other keeps its
    // default: "openBack": 1 is a number, not a bool, and gives 0, 0.5.
    const auto cabOpen = reader<CabModel> ([] (const CabModel& m)
                                           { return Values { double (m.cabinet.openBack), m.cabinet.damping }; });

    // Fallbacks differ by list. Speakers without a valid pair become one speaker at 0, 0 and an
    // empty pattern becomes its default point, but an empty response stays empty. Responses and
    // patterns are sorted by frequency; speakers are not. In [[1, 2, 3], [0.1, 0.0]] the triple is
    // dropped and 0.1, 0.0 remains. The bounds are tested from both sides, not at their exact
    // value: a description of 102,400 characters is read and one of 307,200 refused. The accepted
    // one sets the width to 0.7 because the default 0.6 would not prove that it was parsed.
    const std::vector<ReaderCase> cases {
        // Defaults of every field.
        { "cabinet defaults", cabDefaults, withIdentity (""), { 0, 0.6, 0.5, 0.28, 1.0, 0.5, 1 } },
        { "speaker defaults",
          speakerDefaults,
          withIdentity (""),
          { 0.122, 0.022, 0.04, 1200, 75, 1.0, 40, 6.7, 0.0005, 5.0, 0 } },
        { "microphone defaults", micDefaults, withIdentity (""), { 1.0, 0.01, 0, 1 } },
        { "cabinet speaker default", cabSpeakers, withIdentity (""), { 0, 0 } },
        { "microphone pattern default", micPattern, withIdentity (""), { 1000, 0.5 } },

        // Types: integers become doubles, text and other types keep the default.
        { "integer width", cabWidth, withIdentity (R"("width": 1)"), { 1.0 } },
        { "text width", cabWidth, withIdentity (R"("width": "0.5")"), { 0.6 } },
        { "bool width", cabWidth, withIdentity (R"("width": true)"), { 0.6 } },
        { "array width", cabWidth, withIdentity (R"("width": [0.5])"), { 0.6 } },
        { "open back and damping", cabOpen, withIdentity (R"("openBack": true, "damping": 0.1)"), { 1, 0.1 } },
        { "open back as number", cabOpen, withIdentity (R"("openBack": 1)"), { 0, 0.5 } },
        { "speaker numbers",
          speakerDefaults,
          withIdentity (R"("coneRadius": 0.165, "dustCapRadius": 0.03, "coneDepth": 0.055, "decouplingHz": 700,)"
                        R"("resonanceHz": 48.1, "totalQ": 0.751, "vasLitres": 137.69, "reOhms": 3.15,)"
                        R"("leHenry": 0.00047, "mechanicalQ": 2.989, "response": [[100, 90]])"),
          { 0.165, 0.03, 0.055, 700, 48.1, 0.751, 137.69, 3.15, 0.00047, 2.989, 1 } },
        { "microphone numbers",
          micDefaults,
          withIdentity (R"("proximity": 0.25, "diaphragmRadius": 0.018, "response": [[20, -9], [80, 0]])"),
          { 0.25, 0.018, 2, 1 } },

        // No clamps: values outside physical ranges pass the reader unchanged.
        { "negative width kept", cabWidth, withIdentity (R"("width": -2.5)"), { -2.5 } },
        { "damping above one kept", cabOpen, withIdentity (R"("damping": 3)"), { 0, 3.0 } },
        { "zero Q kept",
          reader<SpeakerModel> ([] (auto& m) { return Values { m.speaker.totalQ }; }),
          withIdentity (R"("totalQ": 0)"),
          { 0.0 } },

        // Point lists.
        { "empty speaker list", cabSpeakers, withIdentity (R"("speakers": [])"), { 0, 0 } },
        { "no valid speaker", cabSpeakers, withIdentity (R"("speakers": [[0.3], "x"])"), { 0, 0 } },
        { "speaker list not an array", cabSpeakers, withIdentity (R"("speakers": {"x": 1})"), { 0, 0 } },
        { "only pairs count", cabSpeakers, withIdentity (R"("speakers": [[1, 2, 3], [0.1, 0.0]])"), { 0.1, 0.0 } },
        { "speakers keep their order",
          cabSpeakers,
          withIdentity (R"("speakers": [[0.17, 0], [-0.17, 0]])"),
          { 0.17, 0, -0.17, 0 } },
        { "response sorted by frequency",
          speakerResponse,
          withIdentity (R"("response": [[2000, 3], [100, -2], [1000, 0]])"),
          { 100, -2, 1000, 0, 2000, 3 } },
        { "malformed points skipped",
          speakerResponse,
          withIdentity (R"("response": [[500, 1], [600], 7, [700, 2, 3], [400, 4]])"),
          { 400, 4, 500, 1 } },
        { "response not an array", speakerResponse, withIdentity (R"("response": "flat")"), {} },
        { "empty pattern gives the default", micPattern, withIdentity (R"("pattern": [])"), { 1000, 0.5 } },
        { "pattern replaces the default",
          micPattern,
          withIdentity (R"("pattern": [[8000, 0.3], [125, 0.37]])"),
          { 125, 0.37, 8000, 0.3 } },
        { "empty response stays empty", micResponse, withIdentity (R"("response": [])"), {} },

        // Identity: a record without a non-empty id and name, or no object at all, is refused.
        { "no id", cabWidth, R"({"name": "T"})", {}, true },
        { "empty id", speakerResponse, R"({"id": "", "name": "T"})", {}, true },
        { "empty name", micPattern, R"({"id": "t", "name": ""})", {}, true },
        { "array", cabWidth, R"([{"id": "t", "name": "T"}])", {}, true },
        { "not JSON", cabWidth, R"({"id": "t", "name": )", {}, true },
        { "empty text", micPattern, "", {}, true },

        // Bounds: a text too large or too deep for the recursive parser is refused before parsing,
        // while real records, a few kilobytes and three levels deep, stay well inside.
        { "oversized",
          cabWidth,
          withIdentity (R"("description": ")" + std::string (300 * 1024, 'a') + "\""),
          {},
          true },
        { "large but inside the bound",
          cabWidth,
          withIdentity (R"("width": 0.7, "description": ")" + std::string (100 * 1024, 'a') + "\""),
          { 0.7 } },
        { "deeply nested", cabWidth, nested (200), {}, true },
        { "nested within the bound", cabWidth, nested (8), { 0.6 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = c.read (c.text);
        if (c.refused)
        {
            // Every cause of refusal, from a missing id to excessive nesting, must give this same
            // error. The message is the English source text, so the German table must not be
            // active here.
            EXPECT_EQ (
                result,
                (std::unexpected (core::Error { core::ErrorCode::invalidInput, "Record needs an id and a name" })));
            continue;
        }
        // Every case reports on its own: a failing case does not hide the ones after it.
        EXPECT_TRUE (result.has_value()) << result.error().message;
        // Guards the indexing below, which runs to the size of expected. It is also the whole
        // check for rows that expect an empty list, as the loop then has nothing to compare.
        if (! result.has_value() || result->size() != c.expected.size())
        {
            ADD_FAILURE() << "read " << (result ? result->size() : 0) << " values";
            continue;
        }
        // Tolerates a few units in the last place, so decimals such as 0.1 need not match bit for
        // bit.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_DOUBLE_EQ ((*result)[i], c.expected[i]) << "value " << i;
    }
}

TEST (AcousticRecordReader, TextFieldsAndTheDefaultSpeaker)
{
    // The multiplication sign is outside ASCII, so the text has to be decoded as UTF-8 explicitly,
    // both here and in the expected name.
    const auto cab = CabModel::fromJson (juce::String::fromUTF8 (
        R"({"id": "2x12-closed", "name": "2×12 Closed", "description": "Tight.", "defaultSpeaker": "brit-lead-60"})"));
    ASSERT_TRUE (cab.has_value());
    EXPECT_EQ (cab->id, "2x12-closed");
    EXPECT_EQ (cab->name, juce::String::fromUTF8 ("2×12 Closed"));
    EXPECT_EQ (cab->description, "Tight.");
    EXPECT_EQ (cab->defaultSpeaker, "brit-lead-60");
}

} // namespace
} // namespace talvik::ampsim
