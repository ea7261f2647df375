/*
 * Shows the preset manager's current preset on a button and turns clicks, menu picks and typed
 * names into calls on the manager. Display flows back through refresh, run by the manager's
 * listener call and by a timer that compares names. Saving lays a text editor over the preset
 * button: beginSave opens it, commitSave checks the name and saves or first asks about replacing,
 * and cancelSave closes it on each way out. Errors take the place of the preset name until the
 * next refresh.
 */
#include "plugins/ui/PresetBar.h"

#include "plugins/i18n/Format.h"
#include "plugins/ui/FolderOpener.h"
#include "plugins/ui/Theme.h"

namespace talvik::plugins::ui
{

namespace
{
// An open arrow in a unit square, with x given for the point and for the two ends. A tip left of
// the back, as in (0.3, 0.65), points left.
juce::Path chevron (float tip, float back)
{
    juce::Path p;
    p.startNewSubPath (back, 0.15f);
    p.lineTo (tip, 0.5f);
    p.lineTo (back, 0.85f);
    return p;
}

} // namespace

PresetBar::PresetBar (presets::PresetManager& presetManager)
    : manager (presetManager),
      previousButton (chevron (0.3f, 0.65f), juce::translate ("Previous preset"), false),
      nextButton (chevron (0.7f, 0.35f), juce::translate ("Next preset"), false),
      saveButton (IconButton::saveIcon(), juce::translate ("Save as your own preset (enter a name, then Enter)"), false)
{
    previousButton.setTitle (juce::translate ("Previous preset"));
    nextButton.setTitle (juce::translate ("Next preset"));
    saveButton.setTitle (juce::translate ("Save as your own preset (enter a name, then Enter)"));
    presetButton.setTooltip (juce::translate ("Choose preset"));
    nameEditor.setTextToShowWhenEmpty (juce::translate ("Preset name"), theme::textSecondary);

    previousButton.onClick = [this] { (void)manager.loadPrevious(); };
    nextButton.onClick = [this] { (void)manager.loadNext(); };
    saveButton.onClick = [this] { beginSave(); };
    presetButton.onClick = [this] { showMenu(); };
    nameEditor.onReturnKey = [this] { commitSave(); };
    nameEditor.onEscapeKey = [this] { cancelSave(); };
    nameEditor.onFocusLost = [this] { cancelSave(); };

    addAndMakeVisible (previousButton);
    addAndMakeVisible (presetButton);
    addAndMakeVisible (nextButton);
    addAndMakeVisible (saveButton);
    addChildComponent (nameEditor);
    manager.addListener (this);
    refresh();
    // Four checks a second pick up a name change that arrives without a listener call.
    startTimerHz (4);
}

PresetBar::~PresetBar()
{
    stopTimer();
    // The manager is held by reference and used here, so it must outlive the bar.
    manager.removeListener (this);
}

void PresetBar::refresh()
{
    // Kept without the " *" that marks a name with no current index, so the timer compares like
    // with like.
    lastName = manager.getCurrentName();
    showingError = false;
    presetButton.removeColour (juce::TextButton::textColourOffId);
    if (lastName.isEmpty())
        presetButton.setButtonText (juce::translate ("(no preset)"));
    else
        presetButton.setButtonText (manager.getCurrentIndex() < 0 ? lastName + " *" : lastName);
}

void PresetBar::showError (const juce::String& message)
{
    // lastName stays as it is, so the timer does not wipe the message while the preset name is
    // unchanged.
    showingError = true;
    presetButton.setColour (juce::TextButton::textColourOffId, theme::meterHigh);
    presetButton.setButtonText (message);
}

void PresetBar::timerCallback()
{
    if (manager.getCurrentName() != lastName)
        refresh();
}

juce::PopupMenu PresetBar::buildMenu (const std::vector<presets::PresetInfo>& list, int currentIndex)
{
    juce::PopupMenu menu;
    juce::String category;
    for (size_t i = 0; i < list.size(); ++i)
    {
        // A header appears whenever the category differs from the previous row, so the list must
        // come grouped: Bass, Bass, Lead gives two headers, but Bass, Lead, Bass gives three.
        if (list[i].category != category)
        {
            menu.addSectionHeader (juce::translate (list[i].category));
            category = list[i].category;
        }
        // Ids are the index plus one, because the menu reports 0 when dismissed; menuPicked takes
        // the one off again.
        menu.addItem (static_cast<int> (i) + 1, list[i].name, true, static_cast<int> (i) == currentIndex);
    }
    if (list.empty())
        menu.addItem (-1, juce::translate ("No presets yet"), false);
    menu.addSeparator();
    menu.addItem (-2, juce::translate ("Open preset folder..."));
    return menu;
}

void PresetBar::menuPicked (int result)
{
    if (result > 0)
    {
        (void)manager.load (result - 1);
        return;
    }
    if (result != -2)
        return;
    const auto folder = manager.getUserDirectory();
    if (! folder.isDirectory())
        (void)folder.createDirectory();
    if (auto opened = FolderOpener::open (folder); ! opened)
        showError (juce::String::fromUTF8 (opened.error().message.c_str()));
}

void PresetBar::showMenu()
{
    buildMenu (manager.getPresets(), manager.getCurrentIndex())
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                        [safe = juce::Component::SafePointer<PresetBar> (this)] (int result)
                        {
                            // A menu whose bar died reports 0 as well.
                            if (safe != nullptr && result != 0)
                                safe->menuPicked (result);
                        });
}

void PresetBar::beginSave()
{
    nameEditor.setText (manager.getCurrentName(), false);
    nameEditor.setVisible (true);
    // Only a showing component can take the keyboard focus, so the editor is made visible first.
    nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
}

juce::String PresetBar::charactersLostInFileName (const juce::String& name)
{
    juce::String lost;
    for (auto c : name.trim())
    {
        const auto one = juce::String::charToString (c);
        // Each character is tried alone: one that leaves an empty file name is one that gets
        // removed. "A/B:C/D" yields "/:".
        if (juce::File::createLegalFileName (one).isEmpty() && ! lost.contains (one))
            lost += one;
    }
    return lost;
}

void PresetBar::commitSave()
{
    if (pendingReplace.isNotEmpty())
    {
        // Copied first, because cancelSave clears pendingReplace. The editor holds the question at
        // this point, so the name cannot be read from there.
        const auto confirmed = pendingReplace;
        cancelSave();
        if (auto saved = manager.saveUserPreset (confirmed); ! saved)
            showError (juce::String::fromUTF8 (saved.error().message.c_str()));
        return;
    }

    const auto name = nameEditor.getText();
    // Saved under a shortened file name, the preset would list under another name and every
    // later save of this name would be refused as a clash: refuse before writing.
    if (const auto lost = charactersLostInFileName (name);
        lost.isNotEmpty() && juce::File::createLegalFileName (name.trim()).isNotEmpty())
    {
        cancelSave();
        showError (i18n::format (juce::translate ("A preset name cannot hold these characters: {characters}"),
                                 { { "characters", lost } }));
        return;
    }

    // Another user preset of this name is replaced only when the user confirms.
    for (const auto& preset : manager.getPresets())
        if (! preset.factory && preset.name == name.trim())
        {
            // From here the next Enter takes the branch at the top of commitSave, while Esc or
            // losing focus drops the request. Read-only keeps the question from being edited as if
            // it were a name.
            pendingReplace = preset.name;
            nameEditor.setReadOnly (true);
            nameEditor.setText (
                i18n::format (juce::translate ("Replace the preset {name}? Enter replaces it, Esc keeps it"),
                              { { "name", preset.name } }),
                false);
            return;
        }

    cancelSave();
    if (auto saved = manager.saveUserPreset (name); ! saved)
        showError (juce::String::fromUTF8 (saved.error().message.c_str()));
}

void PresetBar::cancelSave()
{
    // Puts back all that the replace question changed, so the next save starts editable. Running
    // it twice does no harm, which matters as hiding a focused editor can call it again through
    // onFocusLost.
    pendingReplace = {};
    nameEditor.setReadOnly (false);
    nameEditor.setVisible (false);
}

void PresetBar::resized()
{
    auto b = getLocalBounds();
    // Each button takes at most what is left, so a narrow bar loses the preset button first, then
    // next, then save. At 200 px wide, the preset button spans 30 to 144.
    previousButton.setBounds (b.removeFromLeft (juce::jmin (26, b.getWidth())));
    saveButton.setBounds (b.removeFromRight (juce::jmin (26, b.getWidth())));
    nextButton.setBounds (b.removeFromRight (juce::jmin (26, b.getWidth())));
    presetButton.setBounds (b.getX() + 4, b.getY(), juce::jmax (0, b.getWidth() - 8), b.getHeight());
    nameEditor.setBounds (presetButton.getBounds());
}

} // namespace talvik::plugins::ui
