/*
 * Builds a fixed sheet that shows the controls side by side in their enabled, disabled, on, off
 * and ranged states. Host supplies the parameters, whose default values are what the controls
 * show, since nothing here changes them afterwards. The constructor binds each control to its
 * parameter by id and places it by hand, so an id used there must exist in Host::layout. The
 * controls refer to parameters that Host owns and therefore have to be destroyed before it.
 */
#include "tools/pellaro-gallery/ControlSheet.h"

#include "plugins/ParameterStateHost.h"
#include "plugins/ui/Choice.h"
#include "plugins/ui/IconButton.h"
#include "plugins/ui/Knob.h"
#include "plugins/ui/Lcd.h"
#include "plugins/ui/Meter.h"
#include "plugins/ui/ModulePanel.h"
#include "plugins/ui/Switch.h"
#include "plugins/ui/Theme.h"

namespace talvik::tools
{

class ControlSheet::Host : public plugins::ParameterStateHost
{
public:
    Host() : plugins::ParameterStateHost (layout()) {}

    // Static because its result is an argument to the base class constructor, which runs before a
    // Host exists.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout result;
        for (const auto* id : { "gain", "gainOff" })
            result.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID (id, 1), "Gain", juce::NormalisableRange<float> (0.0f, 10.0f), 7.0f));
        // The three values show a two-sided range at its middle, at (6 + 12) / 24 = three quarters
        // and at one quarter.
        for (const auto& [id, value] : { std::pair { "trimZero", 0.0f }, { "trimUp", 6.0f }, { "trimDown", -6.0f } })
            result.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID (id, 1), "Trim", juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f), value,
                juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (
                    [] (float v, int) { return juce::String (v, 1); })));
        for (const auto& [id, on] : { std::pair { "on", true }, { "off", false }, { "disabledOn", true } })
            result.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID (id, 1), "Bright", on));
        // Index 1 makes both choices start on "Crunch".
        for (const auto* id : { "mode", "modeOff" })
            result.add (std::make_unique<juce::AudioParameterChoice> (
                juce::ParameterID (id, 1), "Mode", juce::StringArray { "Clean", "Crunch", "Lead" }, 1));
        return result;
    }
};

ControlSheet::ControlSheet() : host (std::make_unique<Host>())
{
    auto& state = host->state;
    // The sheet keeps a plain child pointer while the vector owns the component; moving the
    // unique_ptr leaves the component where it is, so that pointer stays valid.
    auto add = [this] (std::unique_ptr<juce::Component> component, juce::Rectangle<int> bounds, bool enabled = true)
    {
        component->setBounds (bounds);
        component->setEnabled (enabled);
        addAndMakeVisible (*component);
        controls.push_back (std::move (component));
    };
    using namespace plugins::ui;
    add (std::make_unique<Knob> (*state.getParameter ("gain")), { 10, 30, 72, 100 });
    add (std::make_unique<Knob> (*state.getParameter ("gainOff")), { 90, 30, 72, 100 }, false);
    add (std::make_unique<Knob> (*state.getParameter ("trimZero")), { 170, 30, 72, 100 });
    add (std::make_unique<Knob> (*state.getParameter ("trimUp")), { 250, 30, 72, 100 });
    add (std::make_unique<Knob> (*state.getParameter ("trimDown")), { 330, 30, 72, 100 });

    add (std::make_unique<Switch> (*state.getParameter ("on")), { 10, 150, 100, 30 });
    add (std::make_unique<Switch> (*state.getParameter ("off")), { 120, 150, 100, 30 });
    add (std::make_unique<Switch> (*state.getParameter ("disabledOn")), { 230, 150, 100, 30 }, false);
    // The same parameter as the first switch, in a row 14 high instead of 30.
    add (std::make_unique<Switch> (*state.getParameter ("on")), { 340, 158, 100, 14 });

    // The cast holds because layout creates both mode ids as AudioParameterChoice.
    add (std::make_unique<Choice> (static_cast<juce::AudioParameterChoice&> (*state.getParameter ("mode"))),
         { 10, 200, 104, 60 });
    add (std::make_unique<Choice> (static_cast<juce::AudioParameterChoice&> (*state.getParameter ("modeOff"))),
         { 120, 200, 104, 60 }, false);
    add (std::make_unique<Lcd> ("Power stage clean (42 %)"), { 230, 218, 200, 24 });

    const std::pair<Meter::Style, float> meters[] = {
        { Meter::Style::level, -70.0f }, { Meter::Style::level, -24.0f }, { Meter::Style::level, -12.0f },
        { Meter::Style::level, -3.0f },  { Meter::Style::level, 3.0f },   { Meter::Style::reduction, -12.0f }
    };
    int x = 10;
    for (const auto& [style, value] : meters)
    {
        // The lambda copies the value because the meter calls it long after this loop has ended.
        const float v = value;
        add (std::make_unique<Meter> (style, [v] { return v; }, "In"), { x, 280, 52, 120 });
        // Six meters, 52 wide in steps of 56, end at 10 + 5 * 56 + 52 = 342, short of the buttons
        // at 360.
        x += 56;
    }

    juce::Path loop;
    loop.addEllipse (0.1f, 0.1f, 0.8f, 0.8f);
    auto off = std::make_unique<IconButton> (loop, "Loop", true);
    auto on = std::make_unique<IconButton> (loop, "Loop", true);
    on->setToggleState (true, juce::dontSendNotification);
    add (std::move (off), { 360, 300, 30, 30 });
    add (std::move (on), { 400, 300, 30, 30 });

    auto panel = std::make_unique<ModulePanel> ("Module panel");
    add (std::move (panel), { 440, 30, 200, 100 });
    setSize (660, 420);
}

// Clears the controls while host is still alive. The destructor is defined here because deleting
// Host needs its full definition.
ControlSheet::~ControlSheet() { controls.clear(); }

void ControlSheet::paint (juce::Graphics& g)
{
    g.fillAll (plugins::ui::theme::backgroundBase);
    g.setColour (plugins::ui::theme::textSecondary);
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.drawText ("Controls", 10, 6, 300, 20, juce::Justification::centredLeft);
}

} // namespace talvik::tools
