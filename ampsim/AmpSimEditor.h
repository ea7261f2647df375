#pragma once

#include "ampsim/RigAssets.h"
#include "plugins/ui/AssetLibrary.h"
#include "plugins/ui/DeviceFaceView.h"
#include "plugins/ui/PanelView.h"
#include "plugins/ui/PluginLookAndFeel.h"
#include "products/ProductPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace talvik::ampsim
{

class AmpSimProcessor;

// The rig's editor: the first amp's face over the amp's and the output's parameter panels, in a
// scrolling area above the product panel. The face and the amp panel are built again (on the
// next timer tick) when the amp model changes. Message thread only.
class AmpSimEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit AmpSimEditor (AmpSimProcessor& rigProcessor);
    ~AmpSimEditor() override;

    plugins::ui::DeviceFaceView* getFaceView() const { return face.get(); }
    plugins::ui::PanelView* getAmpPanel() const { return ampPanel.get(); }
    plugins::ui::PanelView* getOutputPanel() const { return outputPanel.get(); }
    const plugins::ui::AssetLibrary& getAssetLibrary() const { return library; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Tab walks the controls in reading order.
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    static constexpr int productPanelHeight = 104;

private:
    void timerCallback() override;
    void rebuildAmp();
    void layoutContent();
    int requestedModel() const;

    AmpSimProcessor& rig;
    plugins::ui::PluginLookAndFeel lookAndFeel;
    juce::SharedResourcePointer<RigAssetStore> assets;
    const plugins::ui::AssetLibrary& library { assets->library };
    juce::TooltipWindow tooltips { this };
    juce::Viewport viewport;
    juce::Component content;
    std::unique_ptr<plugins::ui::DeviceFaceView> face;
    std::unique_ptr<plugins::ui::PanelView> ampPanel;
    std::unique_ptr<plugins::ui::PanelView> outputPanel;
    products::ProductPanel productPanel;
    int shownModel = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpSimEditor)
};

} // namespace talvik::ampsim
