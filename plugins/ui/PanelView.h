#pragma once

#include "plugins/ui/ModulePanel.h"
#include "plugins/ui/PanelDescription.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvik::plugins::ui
{

// A working parameter panel built once from a description: one framed box per section, laid out
// in rows of at most 900 pixels that wrap, each holding the section's controls bound to the
// parameter state. Message thread only.
class PanelView : public juce::Component
{
public:
    PanelView (juce::AudioProcessorValueTreeState& state, PanelDescription description);
    ~PanelView() override;

    int getPreferredWidth() const;
    int getPreferredHeight() const;

    int getNumControls() const;

    // Parameter controls whose id the state does not hold: a host can tell a stale description.
    int getNumUnresolvedControls() const { return unresolved; }

    // The component of the first control carrying that id, or null.
    juce::Component* findControl (const juce::String& parameterId) const;

    // Row width of a control component, by its type.
    static int widthFor (juce::Component& component);
    static int sectionHeight() { return 124; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    struct BuiltControl
    {
        juce::String parameterId;
        int width = 72;
        std::unique_ptr<juce::Component> component;
    };

    struct BuiltSection
    {
        std::unique_ptr<ModulePanel> panel;
        std::vector<BuiltControl> controls;
        std::unique_ptr<juce::Component> customComponent;
        int customHeight = 0;

        int width() const;
        int height() const;
    };

    struct Layout
    {
        std::vector<juce::Rectangle<int>> bounds;
        int width = 0;
        int height = 0;
    };

    BuiltControl build (const Control& control);
    Layout planLayout() const;

    juce::AudioProcessorValueTreeState& state;
    std::vector<BuiltSection> sections;
    int unresolved = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelView)
};

} // namespace talvik::plugins::ui
