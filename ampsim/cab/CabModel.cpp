/*
 * Reads a cabinet record into a CabModel, with the shared field readers doing the type checks. A
 * failed identity check is passed on to the caller; past that point nothing fails, and gaps are
 * filled from the defaults of the cabinet specification.
 */
#include "ampsim/cab/CabModel.h"

#include "ampsim/cab/AcousticRecordReader.h"
#include "ampsim/module/BundledContent.h"

namespace talvik::ampsim
{
namespace
{
// Keeps the pairs in the order of the record, unlike responseFromJson, which sorts. Elements that
// are not exactly two long are skipped.
std::vector<dsp::acoustics::CabinetSpec::Point> speakersFromJson (const juce::var& value)
{
    std::vector<dsp::acoustics::CabinetSpec::Point> points;
    if (const auto* elements = value.getArray())
        for (const auto& element : *elements)
            if (const auto* pair = element.getArray(); pair != nullptr && pair->size() == 2)
                points.push_back ({ static_cast<double> ((*pair)[0]), static_cast<double> ((*pair)[1]) });

    // A cabinet without a speaker makes no sound; the baffle centre is the neutral place.
    if (points.empty())
        points.push_back ({});
    return points;
}
} // namespace

std::expected<CabModel, core::Error> CabModel::fromJson (const juce::String& jsonText)
{
    using namespace acousticrecords;
    const auto json = parseRecord (jsonText);
    if (! json)
        return std::unexpected (json.error());

    CabModel model;
    model.id = text (*json, "id");
    model.name = text (*json, "name");
    model.description = text (*json, "description");

    // Each field is passed as its own fallback below, so the defaults stay in one place, the
    // specification itself.
    auto& c = model.cabinet;
    c.openBack = boolean (*json, "openBack", c.openBack);
    c.width = number (*json, "width", c.width);
    c.height = number (*json, "height", c.height);
    c.depth = number (*json, "depth", c.depth);
    c.openFraction = number (*json, "openFraction", c.openFraction);
    c.damping = number (*json, "damping", c.damping);
    // A missing key gives a void value, which has no array, and so ends as a single speaker at the
    // default point.
    c.speakers = speakersFromJson (json->getProperty ("speakers", {}));

    // May stay empty or name an unknown speaker; CabModule::speakerIndexFor then takes the first
    // speaker.
    model.defaultSpeaker = text (*json, "defaultSpeaker");
    return model;
}

std::vector<CabModel> CabModel::loadBundled() { return loadBundledContent<CabModel> ("cabs"); }

} // namespace talvik::ampsim
