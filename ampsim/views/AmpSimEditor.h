#pragma once

#include "ampsim/art/RigAssets.h"
#include "ampsim/views/CircuitBuilderView.h"
#include "ampsim/views/CircuitView.h"
#include "ampsim/views/DeviceBar.h"
#include "ampsim/views/RoutingView.h"
#include "ampsim/views/TunerView.h"
#include "ampsim/views/ZoomTransition.h"
#include "plugins/ui/AssetLibrary.h"
#include "plugins/ui/ChainView.h"
#include "plugins/ui/DeviceFaceView.h"
#include "plugins/ui/IconButton.h"
#include "plugins/ui/Meter.h"
#include "plugins/ui/PanelView.h"
#include "plugins/ui/PluginLookAndFeel.h"
#include "plugins/ui/PresetBar.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

namespace talvik::ampsim
{

class AmpSimProcessor;
class Module;

// The rig's editor: a fixed header (title, language and About, quality, presets, tuner, input
// meter) over a scrolling area that shows the rig (signal path, the selected device's face and
// panel, or a circuit builder in their place), a device's front panel or its circuit. Moves
// between these levels animate through a zoom transition.
// Threads: message thread only, except parameterChanged, which only raises a flag that a
// message-thread timer picks up.
class AmpSimEditor : public juce::AudioProcessorEditor,
                     private juce::AudioProcessorValueTreeState::Listener,
                     private juce::AsyncUpdater,
                     private juce::Timer
{
public:
    enum class View
    {
        rig = 0,
        frontPanel = 1,
        circuit = 2,
    };

    explicit AmpSimEditor (AmpSimProcessor& rigProcessor);
    ~AmpSimEditor() override;

    static bool isDevice (const Module& module);

    View getView() const { return view; }
    bool isRoutingShown() const { return routingShown; }
    plugins::ui::ChainView& getChainView() { return chainView; }
    RoutingView& getRoutingView() { return routingView; }
    DeviceBar& getDeviceBar() { return deviceBar; }
    juce::TextButton& getOpenDeviceButton() { return openDeviceButton; }
    juce::Button& getRowButton() { return rowButton; }
    juce::Button& getGraphButton() { return graphButton; }
    juce::Button& getLanguageButton() { return languageButton; }
    juce::Button& getAboutButton() { return aboutButton; }
    juce::Label& getLanguageMessage() { return languageMessage; }
    plugins::ui::PresetBar& getPresetBar() { return presetBar; }
    TunerView& getTunerView() { return tunerView; }
    juce::ComboBox& getQualityBox() { return qualityBox; }
    juce::Viewport& getViewport() { return viewport; }
    CircuitView* getCircuitView() const { return circuitView.get(); }
    plugins::ui::DeviceFaceView* getFaceView() const { return faceView.get(); }
    plugins::ui::PanelView* getDetailView() const { return panelView.get(); }
    CircuitBuilderView* getBuilder() const { return builder.get(); }
    ZoomTransition& getZoomTransition() { return zoomTransition; }
    const plugins::ui::AssetLibrary& getAssetLibrary() const { return library; }
    void setTransitionsWithoutWindow (bool allowed) { transitionsWithoutWindow = allowed; }

    // Layout and size.
    int signalPathHeight() const;
    int faceHeight (int width) const;
    int contentHeight (int width) const;
    int maximumHeight() const;
    void updateSize();
    void keepWindowOnScreen();
    void updateSignalPathView();
    void setRoutingShown (bool shown);

    // Levels and navigation.
    void openDevice (const juce::String& moduleId, bool circuit);
    void showRig();
    void navigate (int index);
    void changeLevel (bool zoomIn, const std::function<juce::Rectangle<int>()>& focus,
                      const std::function<void()>& change);
    void applyView (bool unused);
    void rebuildDetail();
    void updateTrail();
    void openBuilder (std::unique_ptr<BuilderDomain> domain);
    void openAmpBuilder();
    void openPedalBuilder();
    void closeBuilder();
    juce::Rectangle<int> moduleBoundsInSignalPath (const juce::String& moduleId) const;
    juce::Rectangle<int> deviceBoundsInEditor() const;

    // The header's language menu: one item per language, ids from 1; and what a pick does.
    static juce::PopupMenu buildLanguageMenu();
    void languagePicked (int result);
    void showLanguageMenu();

    void drawModuleIcon (const juce::String& moduleId, juce::Graphics& g, juce::Rectangle<float> area) const;

    // For tests: runs what the message-thread timer would run now.
    void tick() { timerCallback(); }
    bool isModelChangePending() const { return modelChanged.load(); }

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void parentHierarchyChanged() override;
    // Tab walks the controls in reading order.
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

private:
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void layoutHeader();
    void layoutContent();
    // The open-device button keeps its place over the face; its plate follows what lies around it.
    void updateOpenDeviceColours();
    void showLanguageMessage (const juce::String& text, bool error);
    void post (std::function<void (AmpSimEditor&)> action);
    juce::Image snapshotOfViewport();
    juce::String selectedId() const;
    void watchModelParameters (bool watch);
    void setModuleCallbacks (bool set);

    AmpSimProcessor& processor;
    juce::SharedResourcePointer<RigAssetStore> assets;
    const plugins::ui::AssetLibrary& library { assets->library };
    plugins::ui::PluginLookAndFeel lookAndFeel;
    juce::Label titleLabel;
    // The current language's two-letter code; a click opens the language menu.
    class LanguageButton : public juce::Button
    {
    public:
        explicit LanguageButton (const juce::String& code) : juce::Button (code) {}
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    LanguageButton languageButton;
    plugins::ui::IconButton aboutButton;
    juce::Label qualityLabel;
    juce::ComboBox qualityBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> qualityAttachment;
    plugins::ui::PresetBar presetBar;
    TunerView tunerView;
    plugins::ui::Meter inputMeter;
    juce::Label languageMessage;
    juce::Viewport viewport;
    juce::Component content;
    plugins::ui::ChainView chainView;
    RoutingView routingView;
    plugins::ui::IconButton rowButton;
    plugins::ui::IconButton graphButton;
    bool routingShown = false;
    View view = View::rig;
    DeviceBar deviceBar;
    juce::TextButton openDeviceButton;
    std::unique_ptr<CircuitView> circuitView;
    ZoomTransition zoomTransition;
    bool transitionsWithoutWindow = false;
    std::unique_ptr<plugins::ui::DeviceFaceView> faceView;
    std::unique_ptr<CircuitBuilderView> builder;
    std::unique_ptr<plugins::ui::PanelView> panelView;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    std::atomic<bool> modelChanged { false };
    int languageMessageTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpSimEditor)
};

} // namespace talvik::ampsim
