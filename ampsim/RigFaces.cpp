/*
 * Turns an amp model into a face description, adding controls only for features the model has.
 * Controls are gathered in left-to-right order first, because their spacing depends on the final
 * count, and are then positioned and moved into the face.
 */
#include "ampsim/RigFaces.h"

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
    // The returned pointer is valid only until the next add, since push_back may reallocate the
    // row. Ids join prefix and name, so "amp" and "gain" give "amp.gain".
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

    if (model.channels.size() > 1)
    {
        auto* channel = add ("channel", FaceControl::selector, model.switchAsset, 24.0f);
        for (const auto& c : model.channels)
            channel->choices.add (juce::translate (c.name));
    }
    add ("gain", FaceControl::knob, model.knob, 80.0f);
    // One channel with a switchable bright is enough to show the toggle.
    if (std::any_of (model.channels.begin(), model.channels.end(), [] (const auto& c) { return c.brightSwitchable; }))
        add ("bright", FaceControl::toggle, model.switchAsset, 24.0f);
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

    // Gain is added unconditionally, so n is at least 1. Each control is centred in an equal share
    // of 850 units: with five, shares are 170 wide and centres run from 385 to 1065.
    const auto n = (float)row.size();
    for (size_t i = 0; i < row.size(); ++i)
    {
        row[i].x = 300.0f + ((float)i + 0.5f) * 850.0f / n;
        row[i].y = 170.0f;
    }
    face.controls = std::move (row);

    // Appended after the layout so it takes no share of the row.
    FaceControl lamp;
    lamp.kind = FaceControl::lamp;
    lamp.x = 1170.0f;
    lamp.y = 170.0f;
    lamp.size = 32.0f;
    lamp.assetId = model.lamp;
    face.controls.push_back (lamp);
    return face;
}

} // namespace talvik::ampsim
