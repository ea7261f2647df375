#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace talvik::plugins::ui
{

// One tile of the chain view: a device, or an insert tile ("+stomps", "+post") of a group.
struct ChainItem
{
    juce::String id;
    juce::String name;
    juce::String hint;
    juce::RangedAudioParameter* bypass = nullptr; // null where the device has no switch
    bool removable = false;
    bool movable = false;
    bool compact = false; // an insert tile: drawn small, opens the insert menu
    bool selected = false;
    std::function<void (juce::Graphics&, juce::Rectangle<float>)> iconPainter; // may be empty
};

// One entry of the insert menu.
struct ChainOption
{
    juce::String id;
    juce::String name;
};

// What the chain view needs of a rig: the tiles in display order and the edits it offers.
// Message thread only.
class ChainModel
{
public:
    virtual ~ChainModel() = default;

    virtual std::vector<ChainItem> getChainItems() const = 0;
    virtual std::vector<ChainOption> getChainOptions (const juce::String& group) const = 0;
    virtual void addChainItem (const juce::String& group, const juce::String& id) = 0;
    virtual void removeChainItem (const juce::String& id) = 0;
    virtual void moveChainItem (const juce::String& id, int index) = 0;
    virtual void selectChainItem (const juce::String& id) = 0;
};

} // namespace talvik::plugins::ui
