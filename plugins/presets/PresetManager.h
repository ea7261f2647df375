#pragma once

#include "core/Error.h"
#include "plugins/presets/PresetInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <expected>
#include <vector>

namespace talvik::plugins::presets
{

// The factory presets of one parameter state followed by the user presets found in a folder;
// loads, saves, steps through and deletes them. The current preset is the state's root property
// "presetName", so it travels with the saved state. Message thread only.
class PresetManager
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void presetChanged() = 0;
    };

    PresetManager (juce::AudioProcessorValueTreeState& state, juce::File userDirectory);

    // Parameters whose values a preset load leaves as they are (settings of this instance).
    void setInstanceParameters (juce::StringArray ids);

    void addFactoryPreset (const juce::String& name, const juce::String& category, const juce::String& xml);
    void rescanUserPresets();

    const std::vector<PresetInfo>& getPresets() const { return presets; }
    juce::String getCurrentName() const;
    int getCurrentIndex() const;
    juce::File getUserDirectory() const { return userDirectory; }

    static juce::String fileNameFor (const juce::String& name);
    juce::String captureState() const;

    // A name whose file name comes out empty is refused (code 1), and so is a name whose file
    // would replace the preset of another name (code 1): "A:B" and "AB" share "AB.talvikpreset".
    [[nodiscard]] std::expected<void, core::Error> saveUserPreset (const juce::String& name);
    [[nodiscard]] std::expected<void, core::Error> load (int index);
    [[nodiscard]] std::expected<void, core::Error> loadNext();
    [[nodiscard]] std::expected<void, core::Error> loadPrevious();
    [[nodiscard]] std::expected<void, core::Error> deleteUserPreset (int index);
    [[nodiscard]] std::expected<void, core::Error> applyXml (const juce::String& xml, const juce::String& name);

    // Listeners are told in the order they were added.
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    static constexpr const char* fileExtension = ".talvikpreset";

private:
    void tellListeners();

    juce::AudioProcessorValueTreeState& state;
    juce::StringArray instanceParameters;
    juce::File userDirectory;
    std::vector<PresetInfo> factoryPresets;
    std::vector<PresetInfo> presets;
    std::vector<Listener*> listeners;
    int tellingDepth = 0;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};

} // namespace talvik::plugins::presets
