#pragma once

// Reads the committed cabinet, speaker and microphone records for the tests. The program's own
// readers live with the rig, which these tests cannot link, so a small JSON parser fills the input
// records here by the same keys; a missing key keeps the record's default.

#include "dsp/acoustics/CabinetSpec.h"
#include "dsp/acoustics/MicSpec.h"
#include "dsp/acoustics/RoomSpec.h"
#include "dsp/acoustics/SpeakerSpec.h"

#include <string>
#include <vector>

namespace talvik::dsp::acoustics::test
{

SpeakerSpec readSpeaker (const std::string& id);
CabinetSpec readCabinet (const std::string& id);
MicSpec readMic (const std::string& id);

// The ids of an index file ("cabs", "speakers", "mics"), in order.
std::vector<std::string> readIndex (const std::string& kind);

// The cabinet record's default speaker id.
std::string defaultSpeakerOf (const std::string& cabinetId);

// The program's five rooms (no JSON form), in their order: none, booth, studio, live room, hall.
std::vector<RoomSpec> rooms();

} // namespace talvik::dsp::acoustics::test
