/*
 * Overlays the values of a JSON text on a default microphone, and passes a parse error on
 * unchanged.
 */
#include "ampsim/cab/MicModel.h"

#include "ampsim/cab/AcousticRecordReader.h"
#include "ampsim/module/BundledContent.h"

namespace talvik::ampsim
{

std::expected<MicModel, core::Error> MicModel::fromJson (const juce::String& jsonText)
{
    using namespace acousticrecords;
    const auto json = parseRecord (jsonText);
    if (! json)
        return std::unexpected (json.error());

    MicModel model;
    model.id = text (*json, "id");
    model.name = text (*json, "name");
    model.description = text (*json, "description");

    auto& m = model.mic;
    // An empty result leaves the default pattern standing, while the response further down is
    // assigned even when it comes back empty.
    if (auto pattern = responseFromJson (json->getProperty ("pattern", {})); ! pattern.empty())
        m.pattern = std::move (pattern);
    // The current value goes in as the fallback.
    m.proximity = number (*json, "proximity", m.proximity);
    m.diaphragmRadius = number (*json, "diaphragmRadius", m.diaphragmRadius);
    m.response = responseFromJson (json->getProperty ("response", {}));
    return model;
}

std::vector<MicModel> MicModel::loadBundled() { return loadBundledContent<MicModel> ("mics"); }

} // namespace talvik::ampsim
