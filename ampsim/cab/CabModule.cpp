/*
 * Plays a mono input through two close microphones and an optional stereo room pair, by
 * convolution with calculated or loaded responses. Parameters are gathered into a Request; when it
 * differs from the last one it is posted with a rising serial, and render works out just the
 * responses that changed and publishes them to the convolver. process mixes the convolver's
 * outputs with ramped gains and applies the cut filters. renderLock keeps render and prepare
 * apart, while ready, roomActive and the serials tell the audio thread what it may use. The
 * parameters must exist before attach, and prepare must precede process.
 */
#include "ampsim/cab/CabModule.h"

#include "ampsim/cab/CabModuleRenderer.h"
#include "ampsim/cab/RoomModel.h"
#include "ampsim/module/DialParameter.h"
#include "ampsim/module/ModuleParameters.h"
#include "ampsim/module/ParameterIndex.h"
#include "dsp/acoustics/CabinetAcoustics.h"
#include "dsp/analysis/Fft.h"
#include "plugins/i18n/Format.h"
#include "plugins/ui/StageView.h"
#include "plugins/ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{
namespace
{
// Microphones count from 0 in code and from 1 in ids: index 0 with "axis" gives "mic1Axis".
// addParameters and attach both build their ids here, so the two cannot drift apart.
juce::String micName (int index, const char* name)
{
    const juce::String text (name);
    return "mic" + juce::String (index + 1) + text.substring (0, 1).toUpperCase() + text.substring (1);
}

// The fallback covers the time before attach and an id the state does not know. Relaxed order is
// enough, as the value is used on its own and announces no other data.
float read (const std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
}

int readIndex (const std::atomic<float>* value, int count, int fallback) noexcept
{
    return value != nullptr ? parameterIndex (value->load (std::memory_order_relaxed), count) : fallback;
}

// Longest response the convolver keeps: the Render quality's room (1.5 s) with its padding.
std::size_t maximumResponseLength (double rate)
{
    // At 48 kHz two seconds are 96,000 samples, which round up to 131,072.
    return dsp::analysis::Fft::nextPowerOfTwo (static_cast<std::size_t> (std::ceil (2.0 * rate)));
}

// Slot 0 of the first cabinet is "cab.irFile1". The value is a path, so it lives as a property of
// the state tree rather than as a parameter.
juce::Identifier irFileProperty (const juce::String& prefix, int slot)
{
    return prefix + ".irFile" + juce::String (slot + 1);
}

// Guarantees at least one record, which the rest of the class relies on when it indexes the lists
// or takes size minus one.
template <typename Record>
void addFallback (std::vector<Record>& records)
{
    if (! records.empty())
        return;
    Record fallback;
    fallback.id = "default";
    fallback.name = TRANS ("Default");
    records.push_back (std::move (fallback));
}
// The cabinet seen from above with its two close microphones: left/right sets a microphone's
// axis, up/down its distance from the grille.
std::unique_ptr<juce::Component> makeStage (juce::AudioProcessorValueTreeState& state, const juce::String& prefix)
{
    auto stage = std::make_unique<plugins::ui::StageView>();
    plugins::ui::StageObject cabinet;
    cabinet.name = TRANS ("Cab");
    cabinet.shape = 0;
    cabinet.colour = plugins::ui::theme::textDisabled;
    cabinet.fallback = { 0.5f, 0.0f };
    stage->addObject (cabinet);

    const juce::Colour colours[] = { plugins::ui::theme::accent, plugins::ui::theme::solo };
    for (int i = 0; i < 2; ++i)
    {
        plugins::ui::StageObject mic;
        mic.name = plugins::i18n::format (TRANS ("Mic {number}"), { { "number", juce::String (i + 1) } });
        mic.shape = 1;
        mic.colour = colours[i];
        // Both pointers belong to the state, so the stage must not outlive it.
        mic.horizontal = state.getParameter (parameterId (prefix, micName (i, "axis")));
        mic.vertical = state.getParameter (parameterId (prefix, micName (i, "distance")));
        mic.hint = TRANS ("Drag: axis (left/right) and distance (up/down)");
        stage->addObject (mic); // microphone 2 last: drawn on top and first under the mouse
    }
    return stage;
}
} // namespace

// Instance 0 has the prefix "cab" and the name "Cab"; instance 1 has "cab2" and "Cab B", since 65
// + 1 is the letter B. The prefix starts every parameter id of the cabinet except the shared
// quality, so several cabinets can live in one state.
CabModule::CabModule (int instance)
    : prefix (instance <= 0 ? juce::String ("cab") : "cab" + juce::String (instance + 1)),
      models (CabModel::loadBundled()),
      speakers (SpeakerModel::loadBundled()),
      mics (MicModel::loadBundled())
{
    info.id = prefix;
    info.kind = "cab";
    info.index = instance;
    info.type = ModuleType::cab;
    info.name = instance <= 0
        ? TRANS ("Cab")
        : TRANS ("Cab") + " " + juce::String::charToString (static_cast<juce::juce_wchar> (65 + instance));
    info.description = TRANS ("Speaker cabinet with two microphones and room microphones, calculated from cabinet, "
                              "speaker, microphone and room");

    // The defaults of the acoustic inputs are the fallback cabinet, speaker and microphone.
    addFallback (models);
    addFallback (speakers);
    addFallback (mics);

    // Started last: the renderer works on this object, so the record lists have to be complete
    // before its thread runs. They are not changed afterwards, which lets render read them without
    // a lock.
    renderer = std::make_unique<Renderer> (*this);
    renderer->startThread (juce::Thread::Priority::low);
}

CabModule::~CabModule()
{
    // Raised first so that a render under way gives up early instead of holding up the shutdown.
    // The renderer has to be gone before the members it works on are destroyed.
    abortRender.store (true);
    renderer->stop();
    renderer.reset();
}

void CabModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    // Prefix, dot and name must match what attach looks up; an id that differs leaves a null
    // pointer there, and the control would silently play its fallback.
    const auto id = [this] (const juce::String& name) { return juce::ParameterID { prefix + "." + name, 1 }; };
    const auto numbered = [] (const char* text, int index)
    { return plugins::i18n::format (juce::translate (text), { { "number", juce::String (index + 1) } }); };

    juce::StringArray modelNames;
    for (const auto& model : models)
        modelNames.add (model.name);
    layout.add (std::make_unique<juce::AudioParameterChoice> (id ("model"), TRANS ("Cab"), modelNames, 0));

    // Choice 0 is the speaker the cabinet is built with, so the records are shifted by one:
    // speakers[0] is choice 1. speakerIndexFor takes the shift back.
    juce::StringArray speakerNames { TRANS ("As built") };
    for (const auto& speaker : speakers)
        speakerNames.add (speaker.name);
    layout.add (choiceParameter (prefix, "speaker", TRANS ("Speaker"), speakerNames, 0));

    juce::StringArray micNames;
    for (const auto& mic : mics)
        micNames.add (juce::translate (mic.name));
    const int micCount = static_cast<int> (mics.size());
    // Microphone 2 starts on the third record when there is one; with two records it gets index 1,
    // with one record index 0. addFallback rules out an empty list, so the result cannot be -1.
    const std::array<int, 2> defaultType { 0, std::min (2, micCount - 1) };
    const std::array<float, 2> defaultAxis { 0.2f, -0.6f };
    const std::array<float, 2> defaultDistance { 3.0f, 20.0f };

    for (int i = 0; i < 2; ++i)
    {
        const auto index = static_cast<std::size_t> (i);
        auto group = std::make_unique<juce::AudioProcessorParameterGroup> (prefix + ".mic" + juce::String (i + 1),
                                                                           numbered ("Mic {number}", i), "|");
        group->addChild (std::make_unique<juce::AudioParameterChoice> (
            id (micName (i, "type")), numbered ("Mic {number}", i), micNames, defaultType[index]));
        group->addChild (floatParameter (prefix, micName (i, "axis"), numbered ("Mic {number} axis", i),
                                         { -1.0f, 1.0f, 0.01f }, defaultAxis[index], ""));
        group->addChild (floatParameter (prefix, micName (i, "distance"), numbered ("Mic {number} distance", i),
                                         { 0.0f, 60.0f, 0.5f }, defaultDistance[index], "cm"));
        group->addChild (floatParameter (prefix, micName (i, "angle"), numbered ("Mic {number} angle", i),
                                         { 0.0f, 60.0f, 1.0f }, 0.0f, juce::String::fromUTF8 ("\xc2\xb0")));
        layout.add (std::move (group));
    }

    layout.add (floatParameter (prefix, "mix", TRANS ("Mix"), { 0.0f, 100.0f, 1.0f }, 30.0f, "%"));
    layout.add (floatParameter (prefix, "width", TRANS ("Width"), { 0.0f, 100.0f, 1.0f }, 50.0f, "%"));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { parameterId (prefix, "phase"), 1 },
                                                            TRANS ("Phase"), false));
    layout.add (floatParameter (prefix, "lowCut", TRANS ("Low cut"), { 20.0f, 400.0f, 1.0f, 0.5f }, 60.0f, "Hz"));
    layout.add (
        floatParameter (prefix, "highCut", TRANS ("High cut"), { 2000.0f, 20000.0f, 1.0f, 0.5f }, 12000.0f, "Hz"));

    // Choice 0 is treated as "no room" by render and renderResponses, so a new room must not be
    // put in front of it.
    juce::StringArray roomNames;
    for (const auto& room : RoomModel::all())
        roomNames.add (juce::translate (room.name));
    layout.add (std::make_unique<juce::AudioParameterChoice> (id ("room"), TRANS ("Room"), roomNames, 0));
    layout.add (floatParameter (prefix, "roomMix", TRANS ("Room level"), { 0.0f, 100.0f, 1.0f }, 25.0f, "%"));
    layout.add (floatParameter (prefix, "roomDistance", TRANS ("Room mic distance"), { 0.5f, 6.0f, 0.1f }, 2.0f, "m"));
}

// Looks the parameters up by name once and keeps the pointers to their live values, so that
// process reads them without a search. The state must hold the parameters from addParameters and
// outlive the module. Until this has run, the pointers are null and the readers use their
// fallbacks.
void CabModule::attach (juce::AudioProcessorValueTreeState& stateToUse)
{
    state = &stateToUse;
    const auto raw = [this] (const juce::String& name) { return state->getRawParameterValue (prefix + "." + name); };
    modelValue = raw ("model");
    speakerValue = raw ("speaker");
    mixValue = raw ("mix");
    widthValue = raw ("width");
    phaseValue = raw ("phase");
    lowCutValue = raw ("lowCut");
    highCutValue = raw ("highCut");
    roomValue = raw ("room");
    roomMixValue = raw ("roomMix");
    roomDistanceValue = raw ("roomDistance");
    // Looked up without the prefix: cabinets attached to the same state share one quality setting.
    qualityValue = state->getRawParameterValue (qualityParameterId());

    for (int i = 0; i < 2; ++i)
    {
        auto& path = micPaths[static_cast<std::size_t> (i)];
        path.typeValue = raw (micName (i, "type"));
        path.axisValue = raw (micName (i, "axis"));
        path.distanceValue = raw (micName (i, "distance"));
        path.angleValue = raw (micName (i, "angle"));
    }
}

// Turns the speaker choice into an index into speakers. With five speakers, choice 3 gives index
// 2, while choice 0 searches for the id named by the cabinet's record.
int CabModule::speakerIndexFor (int model) const
{
    const int count = static_cast<int> (speakers.size());
    if (speakerValue != nullptr)
    {
        // Anything outside 1 to count, 0 included, falls through to the speaker of the cabinet.
        const int k = clampTruncate (static_cast<double> (speakerValue->load()), -1, count + 1);
        if (k >= 1 && k <= count)
            return k - 1;
    }

    const auto& cabinet = models[static_cast<std::size_t> (parameterIndex (model, static_cast<int> (models.size())))];
    for (int i = 0; i < count; ++i)
        if (cabinet.defaultSpeaker.isNotEmpty() && speakers[static_cast<std::size_t> (i)].id == cabinet.defaultSpeaker)
            return i;
    // Reached when the cabinet names no speaker or one that is not in the list; addFallback made
    // sure that index 0 exists.
    return 0;
}

// Takes a snapshot of everything the responses depend on, so that comparing two requests tells
// whether there is anything to render. Mix, width, phase, the cuts and the room level are left out
// because process applies them live; adding them would start a render for each move of those
// knobs. It reads the state tree for the file paths, so it does not belong on the audio thread.
CabModule::Request CabModule::currentRequest() const
{
    Request request;
    request.model = readIndex (modelValue, static_cast<int> (models.size()), 0);
    request.speaker = speakerIndexFor (request.model);
    request.room = readIndex (roomValue, static_cast<int> (RoomModel::all().size()), 0);
    // Offline always uses level 3, which lies above the three levels the parameter offers (0 to
    // 2).
    request.quality = nonRealtime.load() ? 3 : readIndex (qualityValue, 3, 1);

    if (impedanceSource)
    {
        // Rounded to steps of 0.05, because a changed ratio means rendering every response anew:
        // 0.37 times 20 is 7.4, rounds to 7 and becomes 0.35, the same request as 0.36 gives.
        const double ratio = impedanceSource();
        // A ratio that is not a number plays as an ideal source rather than poisoning the render.
        request.sourceImpedance = std::isfinite (ratio) ? static_cast<float> (std::round (ratio * 20.0) / 20.0) : 0.0f;
    }

    request.roomDistance = read (roomDistanceValue, 2.0f);
    // Lets render recognise a request that was made before the rate changed.
    request.sampleRate = sampleRate;

    for (int i = 0; i < 2; ++i)
    {
        const auto& path = micPaths[static_cast<std::size_t> (i)];
        auto& mic = request.mics[static_cast<std::size_t> (i)];
        mic.type = readIndex (path.typeValue, static_cast<int> (mics.size()), 0);
        mic.axis = read (path.axisValue, 0.0f);
        mic.distance = read (path.distanceValue, 3.0f);
        mic.angle = read (path.angleValue, 0.0f);
        if (state != nullptr)
            mic.irFile = state->state.getProperty (irFileProperty (prefix, i)).toString();
    }
    return request;
}

// Maps a quality level to the render settings; each level up raises the cost as well as the
// detail. The clamp leaves level 3 as the only one to reach the default row. The 1.5 there is the
// room length that maximumResponseLength has to have space for, so the two must change together.
dsp::acoustics::RenderSettings CabModule::settingsFor (const Request& request)
{
    dsp::acoustics::RenderSettings settings;
    switch (std::clamp (request.quality, 0, 3))
    {
        case 0: settings = { 0.0, 0.021, 6, 12, 1, 0.25, 0.0 }; break;
        case 1: settings = { 0.0, 0.043, 10, 20, 2, 0.35, 0.0 }; break;
        case 2: settings = { 0.0, 0.085, 14, 28, 3, 0.6, 0.0 }; break;
        default: settings = { 0.0, 0.17, 18, 36, 4, 1.5, 0.0 }; break;
    }
    // These two come from the request, not from the quality level, so they are filled in after the
    // whole structure has been assigned above.
    settings.sampleRate = request.sampleRate;
    settings.sourceImpedance = static_cast<double> (request.sourceImpedance);
    return settings;
}

void CabModule::post (const Request& request)
{
    // fetch_add returns the old value, so the sum is this request's own serial. Later requests
    // have higher serials, which is how render tells that one has been overtaken.
    const int serial = requestedSerial.fetch_add (1) + 1;
    renderer->post (request, serial);
}

// Meant to be called again and again: it posts only when the snapshot differs from the last one
// posted, so an idle cabinet costs just the comparison.
void CabModule::updateOnMessageThread()
{
    if (state == nullptr)
        return;
    const auto request = currentRequest();
    if (request == posted)
        return;
    posted = request;
    post (request);
}

// Takes effect with the next request or prepare; it starts no render itself.
void CabModule::setNonRealtime (bool isNonRealtime) { nonRealtime.store (isNonRealtime); }

// Works out the responses that differ from the last installed request and hands them to the
// convolver. False means it was aborted and installed nothing; true means the request is settled,
// which includes one dropped as outdated. prepare calls it directly when offline, so it must not
// rely on running on the renderer's thread.
bool CabModule::render (const Request& request, int serial)
{
    const juce::ScopedLock scoped (renderLock);
    // Asked once the lock is held: prepare raises the flag before it waits for the lock and lowers
    // it inside.
    if (abortRender.load())
        return false;
    convolver.collect();

    // A request made for another rate, or overtaken by a newer one already installed, is done
    // without rendering.
    if (request.sampleRate != sampleRate || serial <= installedSerial)
        return true;

    // Cabinet, speaker, room, quality and source impedance shape all the responses, so a change in
    // one of them renders everything, as does the first render after prepare.
    const bool full = ! renderedValid || request.model != rendered.model || request.speaker != rendered.speaker
        || request.room != rendered.room || request.quality != rendered.quality
        || request.sourceImpedance != rendered.sourceImpedance;
    const bool roomChosen = request.room != 0;
    // The other changes touch one part each. Moving microphone 2 alone gives false, true, false,
    // and the responses of microphone 1 and the room stay as they are in the convolver. Without a
    // room the third entry is false whatever else changed.
    const std::array<bool, 3> wanted { full || request.mics[0] != rendered.mics[0],
                                       full || request.mics[1] != rendered.mics[1],
                                       roomChosen && (full || request.roomDistance != rendered.roomDistance) };
    std::array<bool, 2> unreadable {};
    const auto responses = renderResponses (request, wanted, &abortRender, &unreadable);
    // An abort during the work may have left responses incomplete, so none of them may be
    // installed.
    if (abortRender.load())
        return false;

    // prepare needs renderLock to change the partition size, so it holds still until the new
    // responses are published.
    const auto partition = convolver.getPartitionSize();
    std::array<std::unique_ptr<dsp::convolution::PartitionedResponse>, slotCount> fresh;
    // An empty response means "not rendered this time": its slot stays null here and is not
    // published below, which keeps the earlier response playing.
    for (std::size_t s = 0; s < slotCount; ++s)
        if (! responses[s].empty())
            fresh[s] = std::make_unique<dsp::convolution::PartitionedResponse> (responses[s], partition);

    // Installed only when every part finished, so an aborted render leaves the last one playing.
    const bool roomRendered = fresh[roomLeftSlot] != nullptr;
    mic1Renders.fetch_add (fresh[mic1Slot] != nullptr ? 1 : 0);
    mic2Renders.fetch_add (fresh[mic2Slot] != nullptr ? 1 : 0);
    roomRenders.fetch_add (roomRendered ? 1 : 0);
    bool published = false;
    for (std::size_t s = 0; s < slotCount; ++s)
        if (fresh[s] != nullptr)
        {
            convolver.publish (s, std::move (fresh[s]));
            published = true;
        }
    if (! ready.load (std::memory_order_acquire))
    {
        // The audio thread keeps out of the convolver until ready is set, and no input has entered
        // it since prepare cleared it: the first responses are taken in here, at once and without
        // the fade, so that the audio thread's first block with them is an ordinary block.
        convolver.process ({}, {});
        convolver.reset();
        takenInSerial = serial;
    }
    // process compares this serial with takenInSerial to see whether newer responses are waiting.
    // The release comes after the publish calls, so a thread that reads the new serial also sees
    // what was published before it. The second condition covers a first render that had nothing to
    // publish.
    if (published || takenInSerial == serial)
        publishedSerial.store (serial, std::memory_order_release);

    // Switched off as soon as no room is chosen, but on only once a room response is there. When a
    // room is chosen and just a microphone was rendered, neither branch runs and the flag keeps
    // its value.
    if (! roomChosen)
        roomActive.store (false);
    else if (roomRendered)
        roomActive.store (true);

    {
        const juce::ScopedLock status (statusLock);
        // A microphone that was not rendered keeps its earlier entry, so the warning about its
        // file does not vanish when the other one is moved.
        for (std::size_t i = 0; i < 2; ++i)
            if (wanted[i])
                unreadableNames[i] = unreadable[i] ? juce::File (request.mics[i].irFile).getFileName() : juce::String();
    }

    // The next render compares against this request, so it may be stored only after all its parts
    // are installed.
    rendered = request;
    renderedValid = true;
    installedSerial = serial;
    // Set after the serials and the room flag, because it is what opens process and reset to the
    // convolver.
    ready.store (true);
    return true;
}

// Calculates the wanted responses without touching the convolver or the module's state; parts not
// asked for come back empty. A close microphone uses its file when one is set and readable, and
// otherwise the calculated recipe. The room needs both its wish and a chosen room.
CabModule::Responses CabModule::renderResponses (const Request& request, std::array<bool, 3> wantMic1Mic2Room,
                                                 const std::atomic<bool>* abort,
                                                 std::array<bool, 2>* unreadableFiles) const
{
    Responses responses;
    const auto settings = settingsFor (request);
    const auto& speaker =
        speakers[static_cast<std::size_t> (parameterIndex (request.speaker, static_cast<int> (speakers.size())))];
    const auto& rooms = RoomModel::all();
    const dsp::acoustics::CabinetAcoustics acoustics (
        speaker.speaker,
        models[static_cast<std::size_t> (parameterIndex (request.model, static_cast<int> (models.size())))].cabinet,
        rooms[static_cast<std::size_t> (parameterIndex (request.room, static_cast<int> (rooms.size())))].room);

    for (std::size_t i = 0; i < 2; ++i)
    {
        if (! wantMic1Mic2Room[i])
            continue;
        const auto& mic = request.mics[i];
        if (mic.irFile.isNotEmpty())
        {
            if (auto loaded = userFiles.load (juce::File (mic.irFile), request.sampleRate))
            {
                // A silent file plays silence, as it says; an empty response would mean "not rendered".
                responses[i] = loaded->empty() ? std::vector<float> (1, 0.0f) : std::move (*loaded);
                continue;
            }
            // Noted for the status text; the code then goes on to the recipe, so the microphone
            // still sounds.
            if (unreadableFiles != nullptr)
                (*unreadableFiles)[i] = true;
        }
        dsp::acoustics::MicPlacement placement;
        placement.speaker = 0;
        // The axis is a share of the cone radius with a sign for the side: -0.6 on a cone of 0.15
        // gives an offset of -0.09. The distance is changed from centimetres to metres, so 20
        // becomes 0.2.
        placement.offset = static_cast<double> (mic.axis) * speaker.speaker.coneRadius;
        placement.distance = static_cast<double> (mic.distance) * 0.01;
        placement.angle = static_cast<double> (mic.angle);
        const auto& micRecord =
            mics[static_cast<std::size_t> (parameterIndex (mic.type, static_cast<int> (mics.size())))];
        responses[i] = acoustics.renderCloseMic (micRecord.mic, placement, settings, abort);
    }

    if (wantMic1Mic2Room[2] && request.room != 0)
    {
        // The room pair uses the second microphone record, or the first if there is just one, and
        // not the types chosen for the close microphones. That is why render need not redo the
        // room when a microphone type changes.
        const auto& roomMic = mics[mics.size() > 1 ? 1 : 0];
        auto pair = acoustics.renderRoomPair (roomMic.mic, static_cast<double> (request.roomDistance), 0.6, settings,
                                              abort);
        responses[roomLeftSlot] = std::move (pair.first);
        responses[roomRightSlot] = std::move (pair.second);
    }
    return responses;
}

// Sizes the buffers and the convolver for a new rate, marks all earlier responses as unusable and
// has the current settings rendered again. It must not run while process does, since it resizes
// buffers that process writes to.
void CabModule::prepare (double newSampleRate, int maximumBlockSize)
{
    // A render under way stops early; prepare then waits for it through renderLock.
    abortRender.store (true);
    {
        const juce::ScopedLock scoped (renderLock);
        // Lowered only with the lock held, when the interrupted render has left. Any sooner, and
        // that render might miss the abort and carry on.
        abortRender.store (false);
        sampleRate = newSampleRate;
        maxBlockSize = std::max (1, maximumBlockSize);
        // mixChunk writes at most maxBlockSize samples at a time, so these never have to grow
        // while audio runs.
        micBuffer.setSize (2, maxBlockSize, false, false, true);
        roomBuffer.setSize (2, maxBlockSize, false, false, true);
        // A rate that is not positive and finite leaves the convolver silent until the next prepare.
        (void)convolver.prepare (sampleRate, static_cast<std::size_t> (maxBlockSize),
                                 maximumResponseLength (sampleRate > 0.0 ? sampleRate : 48000.0));
        // The first makes the next render a full one, the second keeps process silent until it has
        // finished.
        renderedValid = false;
        ready.store (false);
        roomActive.store (false);
    }
    // No cut can be set to -1, so the next block designs both filters for the new rate even when
    // the knobs have not moved.
    lastLowCutHz = -1.0f;
    lastHighCutHz = -1.0f;
    gainsPrimed = false;
    playedSincePrepare = false;

    if (state != nullptr)
    {
        // Remembered as posted so that the next updateOnMessageThread does not request the same
        // render a second time.
        posted = currentRequest();
        if (nonRealtime.load())
        {
            // Offline the first block plays the finished cabinet: nothing waits on the render.
            const int serial = requestedSerial.fetch_add (1) + 1;
            // Runs on the calling thread and returns when done. The serial is then marked as
            // rendered here, because this request never passes through the renderer and
            // waitUntilRendered would otherwise wait for it.
            render (posted, serial);
            renderedSerial.store (serial);
        }
        else
        {
            // A device start must not wait seconds for the responses (the Hall at High at 192 kHz):
            // the cabinet stays silent until the renderer thread has loaded them.
            post (posted);
        }
    }
    reset();
}

// Forgets all past input so that the next block starts as if from silence: the convolver's
// history, the gain ramp and the filters' memory.
void CabModule::reset()
{
    // Responses still waiting are taken in at once, without the fade: with no past input there is
    // nothing to fade between, and the first block must not depend on when a render finished.
    // Until the first render after a prepare has finished, what waits are the responses made for
    // the prepare before (another rate, perhaps): they stay out, and the convolver, still clear
    // from prepare, belongs to the renderer, which takes that render's responses in itself.
    if (ready.load (std::memory_order_acquire))
    {
        convolver.reset();
        convolver.process ({}, {});
        convolver.reset();
        // Counts the two resets above.
        convolverClears.fetch_add (2, std::memory_order_relaxed);
    }
    // Makes the next block begin at its target gains instead of gliding there from old ones.
    gainsPrimed = false;
    for (auto* filters : { &lowCutFilters, &highCutFilters })
        for (auto& filter : *filters)
            filter.reset();
}

// Turns the knobs into the gains that mixChunk ramps towards. Mix 30 and width 50 give 0.7 for
// microphone 1, 0.3 for microphone 2 and a crossfeed of 0.5; with the phase switch on, microphone
// 2 gets -0.3. Width 100 gives no crossfeed, so each microphone stays on its own side, and width 0
// gives full crossfeed, so both sides carry the same close sound.
CabModule::Gains CabModule::targetGains (bool roomUsed) const noexcept
{
    const float m = read (mixValue, 30.0f) * 0.01f;
    const float w = read (widthValue, 50.0f) * 0.01f;
    const bool inverted = phaseValue != nullptr && phaseValue->load (std::memory_order_relaxed) > 0.5f;
    return { 1.0f - m, inverted ? -m : m, 1.0f - w, roomUsed ? read (roomMixValue, 0.0f) * 0.01f : 0.0f };
}

// Runs for each block but designs a filter only when its frequency has changed, which spares the
// cost of the design while the knobs rest.
void CabModule::updateFilters() noexcept
{
    const float lowCut = read (lowCutValue, 60.0f);
    const float highCut = read (highCutValue, 12000.0f);
    if (lowCut != lastLowCutHz)
    {
        lastLowCutHz = lowCut;
        const auto design = dsp::filters::Biquad::highPass (static_cast<double> (lowCut), sampleRate);
        for (auto& filter : lowCutFilters)
            filter.setCoefficients (design);
    }
    if (highCut != lastHighCutHz)
    {
        lastHighCutHz = highCut;
        // Held below half the sample rate, where a low-pass can still be designed: at 44.1 kHz a
        // setting of 20,000 Hz becomes 19,845 Hz.
        const auto design = dsp::filters::Biquad::lowPass (std::min (0.45 * sampleRate, static_cast<double> (highCut)),
                                                           sampleRate);
        for (auto& filter : highCutFilters)
            filter.setCoefficients (design);
    }
}

// Reads only the left channel as input and overwrites both channels with the stereo result. The
// order matters: silence until responses exist, a fresh start on the first block with them, then
// gains, mixing and last the cut filters. A block with fewer than two channels is passed on
// untouched.
void CabModule::process (juce::dsp::AudioBlock<float> block)
{
    if (block.getNumChannels() < 2)
        return;
    const int total = static_cast<int> (block.getNumSamples());
    if (total == 0)
        return;
    if (! ready.load (std::memory_order_acquire))
    {
        // Silence, not the input: an amplifier signal without a cabinet would come through harsh
        // and at a different level.
        block.clear();
        return;
    }
    // The first block after prepare that has responses starts afresh, as after a reset: nothing
    // ran before it, so the same input plays the same whenever the render arrived. The renderer
    // took the first responses in; only ones published after them still wait.
    if (! playedSincePrepare)
    {
        // Set before the reset so that this runs once per prepare.
        playedSincePrepare = true;
        if (publishedSerial.load (std::memory_order_acquire) != takenInSerial)
            reset();
    }

    const bool room = roomActive.load (std::memory_order_acquire);
    // At level 0 the room counts as unused, which lets the convolver skip it once the fade has
    // ended.
    const bool roomUsed = room && roomMixValue != nullptr && roomMixValue->load (std::memory_order_relaxed) > 0.0f;
    const Gains target = targetGains (roomUsed);
    if (! gainsPrimed)
    {
        // With no earlier block to glide from, the first one starts at its target.
        lastGains = target;
        gainsPrimed = true;
    }
    // The room keeps running while its level fades out.
    const bool roomRuns = room && (roomUsed || lastGains.room != 0.0f);

    // A block longer than announced is cut to fit the buffers: 1,200 samples with a maximum of 512
    // go through as 512, 512 and 176. The full length goes along as well, so that the gain ramp
    // spans the whole block and not each piece.
    for (int offset = 0; offset < total; offset += maxBlockSize)
        mixChunk (offset, std::min (maxBlockSize, total - offset), total, block, roomRuns, target);
    // Moved on only after the last piece, since every piece reads both ends of the ramp.
    lastGains = target;

    updateFilters();
    // Both channels' cuts in one pass over filters held in locals: the four recursions overlap,
    // where one filter after the other waited on each sample's result, and no store to the block
    // can be taken for a write to a filter's state.
    auto lowLeft = lowCutFilters[0], lowRight = lowCutFilters[1];
    auto highLeft = highCutFilters[0], highRight = highCutFilters[1];
    float* left = block.getChannelPointer (0);
    float* right = block.getChannelPointer (1);
    for (int i = 0; i < total; ++i)
    {
        left[i] = highLeft.processSample (lowLeft.processSample (left[i]));
        right[i] = highRight.processSample (lowRight.processSample (right[i]));
    }
    // The locals were copies, so their memory has to be written back; without this the filters
    // would start each block from the old state and click.
    lowCutFilters = { lowLeft, lowRight };
    highCutFilters = { highLeft, highRight };
}

// Convolves one piece of the block and mixes the results into it. The count must not exceed
// maxBlockSize, the length of the buffers, and lastGains must still hold the previous block's
// values.
void CabModule::mixChunk (int offset, int count, int total, juce::dsp::AudioBlock<float>& block, bool roomRuns,
                          const Gains& target) noexcept
{
    float* left = block.getChannelPointer (0) + offset;
    float* right = block.getChannelPointer (1) + offset;
    // The convolver writes to separate buffers because both channels are overwritten sample by
    // sample below. The order is that of the slots: microphone 1, microphone 2, room left, room
    // right. The room pointers are null while the room rests, and the loop then leaves them alone.
    const std::array<float*, slotCount> outputs { micBuffer.getWritePointer (0), micBuffer.getWritePointer (1),
                                                  roomRuns ? roomBuffer.getWritePointer (0) : nullptr,
                                                  roomRuns ? roomBuffer.getWritePointer (1) : nullptr };
    convolver.process ({ left, static_cast<std::size_t> (count) }, outputs);

    const float* m1 = outputs[mic1Slot];
    const float* m2 = outputs[mic2Slot];
    // Gains move linearly from the last block's to this block's across the whole block.
    const float step = 1.0f / static_cast<float> (total);
    for (int i = 0; i < count; ++i)
    {
        // Counted from the start of the block, with 1 added so that the last sample lands exactly
        // on the target. In a block of 1,000 the piece at offset 512 begins at 0.513, and the
        // final sample gets 1.
        const float t = static_cast<float> (offset + i + 1) * step;
        const float g1 = lastGains.g1 + t * (target.g1 - lastGains.g1);
        const float g2 = lastGains.g2 + t * (target.g2 - lastGains.g2);
        const float c = lastGains.crossfeed + t * (target.crossfeed - lastGains.crossfeed);
        const float r = lastGains.room + t * (target.room - lastGains.room);
        // With gains of 0.7 and 0.3 and a crossfeed of 0.5, the left side is 0.7 of microphone 1
        // plus 0.15 of microphone 2, and the right side 0.35 of the first plus 0.3 of the second.
        float l = g1 * m1[i] + c * g2 * m2[i];
        float rr = c * g1 * m1[i] + g2 * m2[i];
        if (roomRuns)
        {
            // The room pair is stereo already, so it takes no crossfeed and the width knob does
            // not change it.
            l += r * outputs[roomLeftSlot][i];
            rr += r * outputs[roomRightSlot][i];
        }
        left[i] = l;
        right[i] = rr;
    }
}

// process takes the left channel as its input, so bypass puts that same signal on both sides.
void CabModule::processBypassed (juce::dsp::AudioBlock<float> block)
{
    if (block.getNumChannels() >= 2)
        block.getSingleChannelBlock (1).copyFrom (block.getSingleChannelBlock (0));
}

// Calculated from the current knobs, not from the last finished render, so it can be ahead of what
// is heard. The indices need no further check, as currentRequest has fitted them to the lists.
SpeakerLoadSpec CabModule::getSpeakerLoad() const
{
    const auto request = currentRequest();
    const auto& rooms = RoomModel::all();
    const dsp::acoustics::CabinetAcoustics acoustics (speakers[static_cast<std::size_t> (request.speaker)].speaker,
                                                      models[static_cast<std::size_t> (request.model)].cabinet,
                                                      rooms[static_cast<std::size_t> (request.room)].room);
    const auto load = acoustics.electricalLoad();
    return { load.reOhms, load.leHenry, load.resonanceHz, load.mechanicalQ, load.electricalQ, load.nominalOhms };
}

// The function is called from currentRequest, on whichever thread asks for one, and must stay
// valid as long as it is set here. An empty function leaves the impedance at the request's
// default.
void CabModule::setSourceImpedance (std::function<double()> function) { impedanceSource = std::move (function); }

// Posts any pending change first, so that the wait covers the settings as they are now. It blocks
// the calling thread, looking every 5 ms, and so has no place on the audio thread. False means the
// time ran out; the render itself goes on.
bool CabModule::waitUntilRendered (int timeoutMs)
{
    updateOnMessageThread();
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (std::max (0, timeoutMs));
    while (requestedSerial.load() > renderedSerial.load())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

juce::String CabModule::getRenderStatus() const
{
    // The same comparison waitUntilRendered makes: a higher requested serial means work is still
    // due.
    if (requestedSerial.load() > renderedSerial.load())
        return TRANS ("Calculating cabinet and microphones...");

    juce::StringArray lines;
    {
        const juce::ScopedLock status (statusLock);
        for (std::size_t i = 0; i < 2; ++i)
            if (unreadableNames[i].isNotEmpty())
                lines.add (
                    plugins::i18n::format (TRANS ("Mic {number}: {name} cannot be read; playing the recipe"),
                                           { { "number", juce::String (i + 1) }, { "name", unreadableNames[i] } }));
    }
    return lines.isEmpty() ? TRANS ("Cabinet calculated") : lines.joinIntoString ("\n");
}

// Stores a file path for a microphone, or clears it when given an empty file. It renders nothing:
// the path is part of the request, so the next updateOnMessageThread notices the change and posts
// it.
std::expected<void, core::Error> CabModule::setUserImpulseResponse (int slot, const juce::File& file)
{
    if (state == nullptr || slot < 0 || slot > 1)
        return std::unexpected (UserImpulseResponse::moduleNotConnected());
    // Checked before the property is written, so a refused file leaves the earlier one in place.
    if (file != juce::File())
        if (auto checked = userFiles.check (file); ! checked)
            return std::unexpected (checked.error());
    state->state.setProperty (irFileProperty (prefix, slot),
                              file == juce::File() ? juce::String() : file.getFullPathName(), nullptr);
    return {};
}

juce::String CabModule::getUserImpulseResponseName (int slot) const
{
    if (state == nullptr || slot < 0 || slot > 1)
        return {};
    const auto path = state->state.getProperty (irFileProperty (prefix, slot)).toString();
    return path.isEmpty() ? juce::String() : juce::File (path).getFileName();
}

void CabModule::setImpulseResponseChooser (ImpulseResponseChooser chooser)
{
    impulseResponseChooser = std::move (chooser);
}

// Asks for a file through the chooser that was set, or else through a file dialog, and stores the
// answer by way of setUserImpulseResponse. It returns before the user has chosen, and the callback
// holds this module by pointer, so the module must still exist when the answer comes.
void CabModule::chooseImpulseResponse (int slot)
{
    auto picked = [this, slot] (const juce::File& file)
    {
        // A refused file leaves the slot as it was; the render status tells of unreadable ones.
        if (file != juce::File())
        {
            [[maybe_unused]] const auto stored = setUserImpulseResponse (slot, file);
        }
    };
    if (impulseResponseChooser)
    {
        impulseResponseChooser (std::move (picked));
        return;
    }
    // Kept as a member because the dialog runs on after this method returns and closes when its
    // chooser is destroyed. Cancelling gives an empty file, which the callback ignores, so it does
    // not clear the slot.
    fileChooser = std::make_unique<juce::FileChooser> (TRANS ("Load impulse response (WAV)"), juce::File(),
                                                       "*.wav;*.aif;*.aiff;*.flac", true, false, nullptr);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [picked] (const juce::FileChooser& chooser) { picked (chooser.getResult()); });
}

juce::String CabModule::impulseResponseStatus (int slot, const juce::String& name)
{
    const auto number = juce::String (slot + 1);
    return name.isNotEmpty()
        ? plugins::i18n::format (TRANS ("Mic {number}: {name}"), { { "number", number }, { "name", name } })
        : plugins::i18n::format (TRANS ("Mic {number}: recipe"), { { "number", number } });
}

// The three counters are read one after the other, so a render that finishes in between may show
// in some of them and not yet in others.
CabModule::RenderCounts CabModule::getRenderCounts() const noexcept
{
    return { mic1Renders.load(), mic2Renders.load(), roomRenders.load() };
}

// Lists the panel's sections in the order they appear. Controls refer to parameters by the ids
// made in addParameters, and the status texts and buttons call back into this module, so the panel
// must not outlive it.
plugins::ui::PanelDescription CabModule::describe()
{
    using plugins::ui::Control;
    using plugins::ui::Section;
    auto parameter = [this] (const juce::String& name, const juce::String& help = {})
    {
        Control control;
        control.parameterId = parameterId (prefix, name);
        control.help = help;
        return control;
    };
    auto status = [] (std::function<juce::String()> source)
    {
        Control control;
        control.kind = Control::statusText;
        control.text = std::move (source);
        return control;
    };

    plugins::ui::PanelDescription panel;
    panel.title = info.name;

    Section above;
    above.title = TRANS ("Cab from above");
    // Made on demand, because the stage needs the parameters: before attach there is no state and
    // so no stage.
    above.component = [this]() -> std::unique_ptr<juce::Component>
    { return state != nullptr ? makeStage (*state, prefix) : nullptr; };
    above.componentHeight = 200;
    panel.sections.push_back (above);

    Section cab;
    cab.title = TRANS ("Cab");
    cab.controls = { parameter ("model"),
                     parameter (
                         "speaker",
                         TRANS ("Speaker in the cabinet. As built: the speaker the cabinet comes with. Each "
                                "speaker plays its measured frequency response from the manufacturer data sheet.")),
                     parameter ("lowCut"), parameter ("highCut") };
    cab.controls.push_back (status (
        [this]
        {
            // Taken from the request rather than the parameter, so that "As built" shows the
            // description of the speaker that really plays.
            const auto index = std::clamp (currentRequest().speaker, 0, std::max (0, (int)speakers.size() - 1));
            return speakers.empty() ? juce::String() : juce::translate (speakers[(size_t)index].description);
        }));
    cab.controls.push_back (status ([this] { return getRenderStatus(); }));
    panel.sections.push_back (cab);

    for (int i = 0; i < 2; ++i)
    {
        Section mic;
        mic.title = plugins::i18n::format (TRANS ("Microphone {number}"), { { "number", juce::String (i + 1) } });
        mic.controls = {
            parameter (micName (i, "type")),
            parameter (micName (i, "axis"),
                       TRANS ("Position across the speaker: 0 = dust cap (bright), 1 = edge of the "
                              "cone (darker, more body)")),
            parameter (
                micName (i, "distance"),
                TRANS ("Distance from the grille cloth. Close: more proximity effect on directional microphones")),
            parameter (micName (i, "angle"),
                       TRANS ("Microphone turned towards the centre of the speaker (off-axis: softer highs)")),
        };
        mic.controls.push_back (status (
            [this, i]
            {
                // The request's index is already fitted to the list; the clamp repeats that for
                // the lookup below.
                const auto type = std::clamp (currentRequest().mics[(size_t)i].type, 0,
                                              std::max (0, (int)mics.size() - 1));
                return mics.empty() ? juce::String() : juce::translate (mics[(size_t)type].description);
            }));
        panel.sections.push_back (mic);
    }

    Section room;
    room.title = TRANS ("Room");
    room.controls = { parameter ("room",
                                 TRANS ("Room around the cabinet: adds a stereo pair of room microphones and "
                                        "early reflections to the close microphones")),
                      parameter ("roomDistance"), parameter ("roomMix") };
    panel.sections.push_back (room);

    Section mix;
    mix.title = TRANS ("Mix");
    mix.controls = { parameter ("mix"), parameter ("width"), parameter ("phase") };
    panel.sections.push_back (mix);

    auto button = [] (const juce::String& label, std::function<void()> action)
    {
        Control control;
        control.kind = Control::button;
        control.label = label;
        control.action = std::move (action);
        return control;
    };
    Section files;
    files.title = TRANS ("Custom impulse responses");
    for (int slot = 0; slot < 2; ++slot)
    {
        // The slot is captured by value, because the button is pressed long after this loop has
        // ended.
        files.controls.push_back (button (slot == 0 ? TRANS ("Load IR 1...") : TRANS ("Load IR 2..."),
                                          [this, slot] { chooseImpulseResponse (slot); }));
        files.controls.push_back (
            status ([this, slot] { return impulseResponseStatus (slot, getUserImpulseResponseName (slot)); }));
    }
    // An empty file takes the clearing branch of setUserImpulseResponse, and the next update
    // renders both microphones from the recipe again.
    files.controls.push_back (button (TRANS ("Back to recipe"),
                                      [this]
                                      {
                                          // Both slots are cleared whatever the first answers.
                                          [[maybe_unused]] const auto first = setUserImpulseResponse (0, {});
                                          [[maybe_unused]] const auto second = setUserImpulseResponse (1, {});
                                      }));
    panel.sections.push_back (files);
    return panel;
}

} // namespace talvik::ampsim
