/*
 * Turns an amp model or an effect module into a list of placed controls, each tied to a parameter
 * by its id. Both builders first gather the controls that exist in panel order and only then
 * compute positions, since spacing depends on the final count. Nothing is kept between calls: each
 * call returns a fresh description by value. Coordinates are in artwork units, fixed numbers for
 * amps and derived from the artwork's width for pedals.
 */
#include "ampsim/art/RigFaces.h"

#include "ampsim/module/Module.h"

#include <algorithm>

namespace talvik::ampsim
{

plugins::ui::FaceDescription ampFace (const AmpModel& model, const juce::String& paramPrefix)
{
    using plugins::ui::FaceControl;
    plugins::ui::FaceDescription face;
    face.artworkId = "amp-face/" + model.id;
    face.title = model.name;
    face.custom = model.id == "custom";
    face.titleZone = { 30.0f, 110.0f, 260.0f, 80.0f };
    face.labelColour = model.labelColour;

    std::vector<FaceControl> row;
    // The returned pointer lasts only until the next add, because push_back may move the row's
    // storage. Finish changing a control before adding another.
    auto add = [&] (const char* name, int kind, const juce::String& asset, float size)
    {
        FaceControl control;
        control.kind = kind;
        control.parameterId = paramPrefix + "." + name;
        control.size = size;
        control.assetId = asset;
        control.showLabel = true;
        row.push_back (control);
        return &row.back();
    };

    // With a single channel there is nothing to choose, so the selector is left out and the gain
    // knob comes first.
    if (model.channels.size() > 1)
    {
        auto* channel = add ("channel", FaceControl::selector, model.switchAsset, 24.0f);
        for (const auto& c : model.channels)
            channel->choices.add (juce::translate (c.name));
    }
    add ("gain", FaceControl::knob, model.knob, 80.0f);
    if (std::any_of (model.channels.begin(), model.channels.end(), [] (const auto& c) { return c.brightSwitchable; }))
        add ("bright", FaceControl::toggle, model.switchAsset, 24.0f);
    // The order here is the left-to-right order on the panel.
    const std::pair<bool, const char*> knobs[] = {
        { model.hasBass, "bass" },           { model.hasMid, "mid" },
        { model.hasTreble, "treble" },       { model.hasPresence, "presence" },
        { model.hasResonance, "resonance" }, { model.hasMaster, "master" }
    };
    for (const auto& [present, name] : knobs)
        if (present)
            add (name, FaceControl::knob, model.knob, 80.0f);
    if (model.hasRectifierSwitch)
        add ("rectifier", FaceControl::selector, model.switchAsset, 24.0f);

    const auto n = (float)row.size();
    // Each control sits in the middle of an equal share of the span from x 300 to 1150. Five
    // controls get 170 units each, with centres at 385, 555, 725, 895 and 1065. Gain is added
    // unconditionally, so n is at least 1.
    for (size_t i = 0; i < row.size(); ++i)
    {
        row[i].x = 300.0f + ((float)i + 0.5f) * 850.0f / n;
        row[i].y = 170.0f;
    }
    face.controls = std::move (row);

    // Added after the spacing loop so that the lamp takes no share of the row; it stays at x 1170,
    // right of the span.
    FaceControl lamp;
    lamp.kind = FaceControl::lamp;
    lamp.x = 1170.0f;
    lamp.y = 170.0f;
    lamp.size = 32.0f;
    lamp.assetId = model.lamp;
    face.controls.push_back (lamp);
    return face;
}

plugins::ui::FaceDescription pedalFace (const plugins::ui::AssetLibrary& library, Module& module,
                                        juce::AudioProcessorValueTreeState& state)
{
    using plugins::ui::FaceControl;
    const auto& info = module.getInfo();
    plugins::ui::FaceDescription face;
    face.artworkId = module.getFaceAssetId();
    // A module without a face of its own falls back to one named after its kind, or its id when
    // the kind is empty.
    if (face.artworkId.isEmpty())
        face.artworkId = "pedal-face/" + (info.kind.isNotEmpty() ? info.kind : info.id);
    if (! library.contains (face.artworkId))
        return {};

    const auto kind = library.kindOf (face.artworkId);
    const float w = kind ? (float)kind->width : 200.0f;
    const bool treadle = kind && kind->name == "pedal-face-treadle";
    face.title = info.name;
    face.titleZone = { 10.0f, 175.0f, w - 20.0f, 50.0f };

    std::vector<FaceControl> candidates;
    for (const auto& section : module.describe().sections)
        for (const auto& control : section.controls)
        {
            auto* parameter = control.parameterId.isNotEmpty() ? state.getParameter (control.parameterId) : nullptr;
            // Controls with no matching parameter are skipped, and so are on/off parameters.
            if (parameter == nullptr || dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
                continue;
            FaceControl candidate;
            const bool choice = dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr;
            candidate.kind = choice ? FaceControl::selector : FaceControl::knob;
            candidate.assetId = choice ? "switch/toggle-chrome" : "knob/davies-black";
            candidate.parameterId = control.parameterId;
            candidate.label = control.label;
            candidate.showLabel = true;
            candidate.size = 48.0f;
            candidates.push_back (candidate);
        }

    auto bypassLed = [&] (float x, float y)
    {
        FaceControl led;
        led.kind = FaceControl::led;
        led.x = x;
        led.y = y;
        led.size = 16.0f;
        led.assetId = "led/red";
        led.parameterId = info.id + ".bypass";
        led.showLabel = true;
        led.inverted = true; // bypass off: the device plays and the LED is lit
        return led;
    };

    // Only the first candidate reaches a treadle face; the others are dropped and no footswitch is
    // added. A treadle module with no candidates falls through to the ordinary layout below.
    if (treadle && ! candidates.empty())
    {
        FaceControl rocker;
        rocker.kind = FaceControl::treadle;
        rocker.parameterId = candidates.front().parameterId;
        rocker.area = { 20.0f, 40.0f, w - 40.0f, 300.0f };
        rocker.size = 48.0f;
        rocker.showLabel = true;
        face.controls = { rocker, bypassLed (w - 24.0f, 24.0f) };
        // Moves the title under the treadle, whose area ends at y 340.
        face.titleZone = { 10.0f, 345.0f, w - 20.0f, 30.0f };
        return face;
    }

    const int perRow = w > 250.0f ? 4 : 3;
    // Controls beyond two full rows are cut from the end: a 200-wide face keeps the first six.
    if ((int)candidates.size() > 2 * perRow)
        candidates.resize ((size_t)(2 * perRow));
    const int n = (int)candidates.size();
    const bool twoRows = n > perRow;
    const float knobSize = twoRows ? 46.0f : 60.0f;
    for (int i = 0; i < n; ++i)
    {
        auto& c = candidates[(size_t)i];
        const int row = i / perRow;
        const int column = i % perRow;
        // A short last row is spread over the full width. With five controls at w 200, the first
        // row has centres at 40, 100 and 160, the second at 55 and 145.
        const int inRow = std::min (n - row * perRow, perRow);
        c.x = 10.0f + ((float)column + 0.5f) * (w - 20.0f) / (float)inRow;
        c.y = ! twoRows ? 80.0f : (row == 0 ? 48.0f : 116.0f);
        c.size = c.kind == FaceControl::knob ? knobSize : 20.0f;
    }
    face.controls = std::move (candidates);
    face.controls.push_back (bypassLed (w / 2.0f, 258.0f));
    FaceControl footswitch;
    footswitch.kind = FaceControl::footswitch;
    footswitch.x = w / 2.0f;
    footswitch.y = 300.0f;
    footswitch.size = 56.0f;
    footswitch.assetId = "footswitch/chrome";
    // Same parameter and inversion as the LED, so the two show the same state.
    footswitch.parameterId = info.id + ".bypass";
    footswitch.showLabel = true;
    footswitch.inverted = true;
    face.controls.push_back (footswitch);
    return face;
}

} // namespace talvik::ampsim
