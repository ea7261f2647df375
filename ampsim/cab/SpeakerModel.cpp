/*
 * Builds a speaker value from a JSON text by laying the record's numbers over the defaults of a
 * fresh SpeakerModel. A text that parseRecord refuses ends the work before any field is read, and
 * its error goes to the caller as it is.
 */
#include "ampsim/cab/SpeakerModel.h"

#include "ampsim/cab/AcousticRecordReader.h"
#include "ampsim/module/BundledContent.h"

namespace talvik::ampsim
{

std::expected<SpeakerModel, core::Error> SpeakerModel::fromJson (const juce::String& jsonText)
{
    using namespace acousticrecords;
    const auto json = parseRecord (jsonText);
    if (! json)
        return std::unexpected (json.error());

    SpeakerModel model;
    model.id = text (*json, "id");
    model.name = text (*json, "name");
    model.description = text (*json, "description");

    auto& s = model.speaker;
    // Each number passes the member's present value as its own fallback, so a key and its member
    // have to stay paired.
    s.coneRadius = number (*json, "coneRadius", s.coneRadius);
    s.dustCapRadius = number (*json, "dustCapRadius", s.dustCapRadius);
    s.coneDepth = number (*json, "coneDepth", s.coneDepth);
    s.decouplingHz = number (*json, "decouplingHz", s.decouplingHz);
    s.resonanceHz = number (*json, "resonanceHz", s.resonanceHz);
    s.totalQ = number (*json, "totalQ", s.totalQ);
    s.vasLitres = number (*json, "vasLitres", s.vasLitres);
    s.reOhms = number (*json, "reOhms", s.reOhms);
    s.leHenry = number (*json, "leHenry", s.leHenry);
    s.mechanicalQ = number (*json, "mechanicalQ", s.mechanicalQ);
    s.response = responseFromJson (json->getProperty ("response", {}));
    return model;
}

std::vector<SpeakerModel> SpeakerModel::loadBundled() { return loadBundledContent<SpeakerModel> ("speakers"); }

} // namespace talvik::ampsim
