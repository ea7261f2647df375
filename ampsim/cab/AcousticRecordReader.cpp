/*
 * Turns the JSON text of a record into a value and reads single fields from it. parseRecord is the
 * gate and the one step that can fail; the field readers after it report nothing and fall back to
 * a default, so a mistyped key shows up only as an unchanged setting.
 */
#include "ampsim/cab/AcousticRecordReader.h"

#include "plugins/BoundedJson.h"

#include <algorithm>

namespace talvik::ampsim::acousticrecords
{
namespace
{
// The framework's JSON parser recurses once per nesting level, so a huge or deep text is
// refused before parsing. The largest record (a speaker's 120-point curve) is a few kilobytes
// and nests three levels.
constexpr size_t maximumRecordBytes = 256 * 1024;
constexpr int maximumRecordDepth = 16;

// A value that is no object and a key that is absent both give a void value, so the readers below
// need no separate check for either.
juce::var property (const juce::var& object, const char* key)
{
    if (const auto* dynamic = object.getDynamicObject())
        return dynamic->getProperty (juce::Identifier (key));
    return {};
}
} // namespace

std::expected<juce::var, core::Error> parseRecord (const juce::String& jsonText)
{
    const auto refused = []
    {
        return std::unexpected (
            core::Error { core::ErrorCode::invalidInput, TRANS ("Record needs an id and a name").toStdString() });
    };

    if (jsonText.getNumBytesAsUTF8() > maximumRecordBytes || ! plugins::jsonNestsWithin (jsonText, maximumRecordDepth))
        return refused();

    auto json = juce::JSON::parse (jsonText);
    // Text that does not parse gives a void value and a top-level array has no object, so both end
    // here. An id written as the number 5 passes, because text converts it to "5".
    if (json.getDynamicObject() == nullptr || text (json, "id").isEmpty() || text (json, "name").isEmpty())
        return refused();
    return json;
}

juce::String text (const juce::var& object, const char* key) { return property (object, key).toString(); }

double number (const juce::var& object, const char* key, double fallback)
{
    const auto value = property (object, key);
    // Whole numbers arrive as int or int64 depending on their size, so all three types count as a
    // number. The quoted text "12" does not and gives the fallback.
    if (value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<double> (value);
    return fallback;
}

bool boolean (const juce::var& object, const char* key, bool fallback)
{
    const auto value = property (object, key);
    return value.isBool() ? static_cast<bool> (value) : fallback;
}

std::vector<dsp::acoustics::ResponsePoint> responseFromJson (const juce::var& value)
{
    std::vector<dsp::acoustics::ResponsePoint> points;
    if (const auto* elements = value.getArray())
        for (const auto& element : *elements)
            if (const auto* pair = element.getArray(); pair != nullptr && pair->size() == 2)
                points.push_back ({ static_cast<double> ((*pair)[0]), static_cast<double> ((*pair)[1]) });

    // Stable, so points that share a frequency keep their order in the record: 200, 100, 200
    // becomes 100, then the first 200, then the second.
    std::stable_sort (points.begin(), points.end(), [] (const auto& a, const auto& b) { return a.hz < b.hz; });
    return points;
}

} // namespace talvik::ampsim::acousticrecords
