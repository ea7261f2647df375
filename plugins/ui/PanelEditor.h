#pragma once

#include "plugins/ui/PanelView.h"
#include "plugins/ui/PluginLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvik::plugins::ui
{

// The generic editor of a plug-in of the foundation library: a title strip over one panel view,
// sized to that view. Message thread only.
class PanelEditor : public juce::AudioProcessorEditor
{
public:
    PanelEditor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& state,
                 PanelDescription description);
    ~PanelEditor() override;

    int getNumControls() const { return view.getNumControls(); }
    int getNumUnresolvedControls() const { return view.getNumUnresolvedControls(); }
    juce::Component* findControl (const juce::String& parameterId) const { return view.findControl (parameterId); }

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Tab walks the controls in reading order.
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    static constexpr int titleHeight = 32;

private:
    PluginLookAndFeel lookAndFeel;
    juce::String title;
    PanelView view;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelEditor)
};

} // namespace talvik::plugins::ui
