/*
 * Turns the JSON records under the source tree's content/records folder into the spec structs that
 * the acoustics tests render with. A reader builds the file name from kind and id, loads the whole
 * text and has Parser turn it into a tree of Json nodes. Small helpers then copy values by key
 * into a default-constructed spec. Nothing is cached, so a repeated call reads its file again.
 */
#include "RecordFiles.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace talvik::dsp::acoustics::test
{

namespace
{
// One parsed value: kind tells which of the fields below holds it, and the others keep their
// defaults.
struct Json
{
    enum class Kind
    {
        null,
        boolean,
        number,
        text,
        array,
        object
    } kind = Kind::null;
    bool flag = false;
    double number = 0.0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    const Json* find (const std::string& key) const
    {
        const auto it = members.find (key);
        return it == members.end() ? nullptr : &it->second;
    }
};

class Parser
{
public:
    explicit Parser (std::string textIn) : text (std::move (textIn)) {}

    // Recursive descent: a call consumes one value and leaves pos just past it, so the container
    // branches can call it again for their elements.
    Json value()
    {
        skip();

        // Cut-off containers end here too: text[pos] at the end reads as a null character, not a
        // closing bracket, so the loops below call value() again and it throws.
        if (pos >= text.size())
            throw std::runtime_error ("unexpected end of JSON");

        const char c = text[pos];
        Json v;

        if (c == '{')
        {
            v.kind = Json::Kind::object;
            ++pos;

            while (skip(), text[pos] != '}')
            {
                // The key is itself a JSON string, so value() reads it and only its text is used.
                const auto key = value().text;
                skip();
                ++pos; // ':'
                v.members[key] = value();
                skip();

                if (text[pos] == ',')
                    ++pos;
            }

            ++pos;
        }
        else if (c == '[')
        {
            v.kind = Json::Kind::array;
            ++pos;

            while (skip(), text[pos] != ']')
            {
                v.items.push_back (value());
                skip();

                if (text[pos] == ',')
                    ++pos;
            }

            ++pos;
        }
        else if (c == '"')
        {
            v.kind = Json::Kind::text;
            const auto end = text.find ('"', pos + 1);
            v.text = text.substr (pos + 1, end - pos - 1);
            pos = end + 1;
        }
        else if (text.compare (pos, 4, "true") == 0 || text.compare (pos, 5, "false") == 0)
        {
            v.kind = Json::Kind::boolean;
            v.flag = text[pos] == 't';
            pos += v.flag ? 4 : 5;
        }
        else
        {
            v.kind = Json::Kind::number;
            std::size_t used = 0;
            // stod reports how many characters it used, so "0.76, 0.5" advances pos by 4, up to
            // the comma. It throws if no number starts here.
            v.number = std::stod (text.substr (pos, 32), &used);
            pos += used;
        }

        return v;
    }

private:
    void skip()
    {
        // isspace is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        while (pos < text.size() && std::isspace (static_cast<unsigned char> (text[pos])))
            ++pos;
    }

    std::string text;
    std::size_t pos = 0;
};

Json readRecord (const std::string& kind, std::string id)
{
    // File names use underscores: cabinet 2x12-closed is read from cabs_2x12_closed.json.
    std::replace (id.begin(), id.end(), '-', '_');
    std::ifstream in (std::string (PELLARO_SOURCE_DIR) + "/content/records/" + kind + "_" + id + ".json");

    if (! in)
        throw std::runtime_error ("no record " + kind + " " + id);

    std::stringstream buffer;
    buffer << in.rdbuf();
    return Parser (buffer.str()).value();
}

// Leaves target untouched when the key is absent or holds another kind, which is how a spec's
// defaults survive.
void number (const Json& record, const char* key, double& target)
{
    if (const auto* v = record.find (key); v != nullptr && v->kind == Json::Kind::number)
        target = v->number;
}

std::vector<ResponsePoint> pairs (const Json& record, const char* key)
{
    std::vector<ResponsePoint> result;

    // A missing key gives an empty list, and items without exactly two elements are skipped.
    // Record order is kept.
    if (const auto* v = record.find (key); v != nullptr && v->kind == Json::Kind::array)
        for (const auto& item : v->items)
            if (item.items.size() == 2)
                result.push_back ({ item.items[0].number, item.items[1].number });

    return result;
}

// For curves over frequency: the points come back in ascending hz, whatever order the record has.
std::vector<ResponsePoint> points (const Json& record, const char* key)
{
    auto result = pairs (record, key);
    std::sort (result.begin(), result.end(), [] (const auto& a, const auto& b) { return a.hz < b.hz; });
    return result;
}
} // namespace

SpeakerSpec readSpeaker (const std::string& id)
{
    const auto r = readRecord ("speakers", id);
    SpeakerSpec s;
    number (r, "coneRadius", s.coneRadius);
    number (r, "dustCapRadius", s.dustCapRadius);
    number (r, "coneDepth", s.coneDepth);
    number (r, "decouplingHz", s.decouplingHz);
    number (r, "resonanceHz", s.resonanceHz);
    number (r, "totalQ", s.totalQ);
    number (r, "vasLitres", s.vasLitres);
    number (r, "reOhms", s.reOhms);
    number (r, "leHenry", s.leHenry);
    number (r, "mechanicalQ", s.mechanicalQ);
    s.response = points (r, "response");
    return s;
}

CabinetSpec readCabinet (const std::string& id)
{
    const auto r = readRecord ("cabs", id);
    CabinetSpec c;

    if (const auto* v = r.find ("openBack"); v != nullptr && v->kind == Json::Kind::boolean)
        c.openBack = v->flag;

    number (r, "width", c.width);
    number (r, "height", c.height);
    number (r, "depth", c.depth);
    number (r, "openFraction", c.openFraction);
    number (r, "damping", c.damping);
    // Drops the default speakers, so that the record's list replaces them instead of being
    // appended.
    c.speakers.clear();

    // Here hz and value merely carry a position's two coordinates. pairs() is used rather than
    // points(), whose sort would renumber the speakers by their first coordinate.
    for (const auto& p : pairs (r, "speakers"))
        c.speakers.push_back ({ p.hz, p.value });

    if (c.speakers.empty())
        c.speakers.push_back ({});

    return c;
}

MicSpec readMic (const std::string& id)
{
    const auto r = readRecord ("mics", id);
    MicSpec m;
    m.pattern = points (r, "pattern");

    if (m.pattern.empty())
        m.pattern = { ResponsePoint { 1000.0, 0.5 } };

    number (r, "proximity", m.proximity);
    number (r, "diaphragmRadius", m.diaphragmRadius);
    m.response = points (r, "response");
    return m;
}

std::vector<std::string> readIndex (const std::string& kind)
{
    std::ifstream in (std::string (PELLARO_SOURCE_DIR) + "/content/records/" + kind + "_index.json");
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::vector<std::string> ids;

    // An index that cannot be opened leaves the buffer empty, so the parser throws rather than
    // returning no ids.
    for (const auto& item : Parser (buffer.str()).value().items)
        ids.push_back (item.text);

    return ids;
}

std::string defaultSpeakerOf (const std::string& cabinetId)
{
    const auto r = readRecord ("cabs", cabinetId);
    const auto* v = r.find ("defaultSpeaker");
    return v != nullptr ? v->text : std::string {};
}

std::vector<RoomSpec> rooms()
{
    // The program's room table, copied: name, enabled, w h l, walls 125/1k/8k, floor, source x, z.
    return {
        RoomSpec { false, 6.0, 3.0, 5.0, { 0.2, 0.3, 0.4 }, { 0.02, 0.03, 0.05 }, 3.0, 1.0 }, // No room
        RoomSpec { true, 2.0, 2.4, 1.8, { 0.4, 0.7, 0.8 }, { 0.05, 0.25, 0.5 }, 1.0, 0.5 }, // Vocal booth
        RoomSpec { true, 5.0, 3.0, 4.0, { 0.3, 0.5, 0.6 }, { 0.15, 0.1, 0.1 }, 2.5, 1.0 }, // Studio, dry
        RoomSpec { true, 8.0, 4.0, 7.0, { 0.1, 0.15, 0.2 }, { 0.02, 0.03, 0.04 }, 4.0, 1.5 }, // Live room
        RoomSpec { true, 20.0, 10.0, 30.0, { 0.15, 0.2, 0.25 }, { 0.02, 0.03, 0.05 }, 10.0, 3.0 }, // Hall
    };
}

} // namespace talvik::dsp::acoustics::test
