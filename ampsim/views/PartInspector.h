#pragma once

#include "ampsim/schematic/Description.h"
#include "plugins/ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talvik::ampsim
{

// The side panel of the circuit view: explains the clicked part and edits it by slider, typed
// value or choice buttons; with no part, an overview of the section or circuit with its changed
// parts. It changes nothing itself: every edit leaves through a callback (each called only when
// set), and the owner shows it the fresh description. Message thread only.
class PartInspector : public juce::Component
{
public:
    // One choice of a part (a tube type, a switch position), blocked with its reason when the
    // choice does not fit the circuit.
    class ChoiceButton : public juce::Button
    {
    public:
        ChoiceButton (const juce::String& name, const juce::String& detail, bool blocked);
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

        const juce::String detail;
        const bool blocked;
    };

    PartInspector();

    std::function<void()> onEditStart;
    std::function<void (double)> onLiveValue;
    std::function<void (double)> onValue;
    std::function<void()> onEditEnd;
    std::function<void()> onReset;
    std::function<void (const juce::String&)> onShowPart;
    std::function<void (const juce::String&)> onMessage;

    void show (const schematic::Description& description, const juce::String& partId, const juce::String& sectionId);
    void showOverview (const schematic::Description& description, const juce::String& sectionId);

    // Slider position 0..1 of a part value: logarithmic when min > 0 and max / min > 20.
    static double sliderPosition (const schematic::Component& part, double value);
    // The part value at a slider position, to three significant digits inside the limits.
    static double valueAt (const schematic::Component& part, double position);
    // The choice name at the rounded value (halves to even), else the value with its unit.
    static juce::String valueText (const schematic::Component& part, double value);

    // What the panel shows now, for the owner and for tests.
    const std::optional<schematic::Component>& getShownPart() const noexcept { return shownPart; }
    const juce::String& getTitle() const noexcept { return title; }
    juce::TextEditor& getEntry() noexcept { return entry; }
    juce::Slider& getSlider() noexcept { return slider; }
    juce::Button& getResetButton() noexcept { return resetButton; }
    const juce::Label& getFactoryLabel() const noexcept { return factoryLabel; }
    const juce::TextEditor& getDescriptionText() const noexcept { return description; }
    const std::vector<std::unique_ptr<ChoiceButton>>& getChoiceButtons() const noexcept { return choiceButtons; }
    const std::vector<std::unique_ptr<juce::TextButton>>& getChangedButtons() const noexcept { return changedButtons; }

    void buildChoices();
    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void refreshControls();
    void confirmEntry();

    std::optional<schematic::Component> shownPart;
    juce::String title, secondTitle, subtitle;
    juce::Label factoryLabel;
    juce::TextEditor entry;
    juce::Slider slider;
    plugins::ui::IconButton resetButton;
    juce::TextEditor description;
    juce::TextEditor note;
    std::vector<std::unique_ptr<ChoiceButton>> choiceButtons;
    std::vector<std::unique_ptr<juce::TextButton>> changedButtons;
    bool updating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PartInspector)
};

} // namespace talvik::ampsim
