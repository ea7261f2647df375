#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace talvik::ampsim
{

// The column of amp building blocks beside an amp's schematic: each entry is clicked to arm it or
// dragged onto the schematic ("block:" and the type). It changes nothing itself: the circuit view
// writes the armed type and each entry's availability, and hears the user through the callbacks
// (each called only when set). Message thread only.
class BlockPalette : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct Entry
    {
        juce::String type;
        juce::String name;
        juce::String description;
        bool available = true;
        juce::Rectangle<int> bounds;
    };

    // One entry per type of the amp circuit catalogue but input and output, in catalogue order.
    BlockPalette();

    // What the palette and the schematic say when a block has no place in the amp as it stands.
    static juce::String noPlaceText();

    std::function<void (const juce::String&)> onBlockClicked;
    std::function<void (const juce::String&)> onBlockDragStarted;
    std::function<void (const juce::String&)> onMessage; // shown as a warning

    juce::String armedType; // drawn highlighted; empty for none

    const std::vector<Entry>& getEntries() const noexcept { return entries; }
    void setAvailable (const juce::String& type, bool available);
    // The entry under a local point, or null.
    const Entry* entryAt (juce::Point<int> p) const;
    // Rows between 30 and 52 px high, whatever the column's height.
    static int pitchFor (int height, int count) noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    void paintDrawing (juce::Graphics& g, const Entry& entry) const;

    std::vector<Entry> entries;
    juce::String pressedType;
    juce::Point<float> pressedAt;
    bool dragStarted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockPalette)
};

} // namespace talvik::ampsim
