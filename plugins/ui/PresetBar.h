#pragma once

#include "plugins/presets/PresetManager.h"
#include "plugins/ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvik::plugins::ui
{

// The one-line preset control of an editor header: previous and next, a menu by category, the
// user preset folder, and saving under a typed name. Everything goes through the preset manager.
// Message thread only.
class PresetBar : public juce::Component, private presets::PresetManager::Listener, private juce::Timer
{
public:
    explicit PresetBar (presets::PresetManager& manager);
    ~PresetBar() override;

    void refresh();
    void showMenu();
    void beginSave();
    void commitSave();
    void cancelSave();

    // The menu's items: ids from 1 per preset, -1 for the empty list, -2 for the folder.
    static juce::PopupMenu buildMenu (const std::vector<presets::PresetInfo>& presets, int currentIndex);
    void menuPicked (int result);
    // The characters of a name that its preset file name cannot hold, each once.
    static juce::String charactersLostInFileName (const juce::String& name);

    juce::String getDisplayedName() const { return presetButton.getButtonText(); }
    bool isShowingError() const { return showingError; }
    bool isAskingToReplace() const { return pendingReplace.isNotEmpty(); }
    juce::TextEditor& getNameEditor() { return nameEditor; }
    juce::Button& getPreviousButton() { return previousButton; }
    juce::Button& getNextButton() { return nextButton; }
    juce::Button& getSaveButton() { return saveButton; }
    juce::Button& getPresetButton() { return presetButton; }

    void presetChanged() override { refresh(); }
    void timerCallback() override;
    void resized() override;

private:
    void showError (const juce::String& message);

    presets::PresetManager& manager;
    IconButton previousButton;
    IconButton nextButton;
    IconButton saveButton;
    juce::TextButton presetButton;
    juce::TextEditor nameEditor;
    juce::String lastName;
    juce::String pendingReplace; // the name whose replacement waits for a second Enter
    bool showingError = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBar)
};

} // namespace talvik::plugins::ui
