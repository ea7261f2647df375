/*
 * Keeps one list of presets: the factory ones in the order they were added, then those read from
 * the user folder, sorted by name. Adding, saving and deleting end in rescanUserPresets, which
 * rebuilds the list and tells the listeners, so an index held across such a call may mean another
 * preset. The load calls all end in applyXml, which swaps the whole parameter state, puts the
 * instance parameters back and records the preset's name. That recorded name is the only link
 * between the state and the list; the current index is searched for on each request.
 */
#include "plugins/presets/PresetManager.h"

#include "plugins/BoundedXml.h"
#include "plugins/FileReplacement.h"
#include "plugins/ParameterStateXml.h"
#include "plugins/i18n/Format.h"

#include <algorithm>

namespace talvik::plugins::presets
{
namespace
{
const juce::Identifier presetNameProperty { "presetName" };

// The English text is looked up as the translation key first and the placeholders are filled in
// afterwards, so the names in braces must match those in the list and must survive translation.
std::unexpected<core::Error> failure (core::ErrorCode code, const char* englishText,
                                      std::initializer_list<i18n::Placeholder> placeholders = {})
{
    return std::unexpected (
        core::Error { code, i18n::format (juce::translate (englishText), placeholders).toStdString() });
}
} // namespace

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& parameterState, juce::File folder)
    : state (parameterState), userDirectory (std::move (folder))
{
    rescanUserPresets();
}

void PresetManager::setInstanceParameters (juce::StringArray ids) { instanceParameters = std::move (ids); }

void PresetManager::addFactoryPreset (const juce::String& name, const juce::String& category, const juce::String& xml)
{
    // A factory preset carries its XML in memory and has no file; a user preset is the reverse,
    // and load picks its source by that flag.
    factoryPresets.push_back ({ name, category, true, {}, xml });
    rescanUserPresets();
}

void PresetManager::rescanUserPresets()
{
    // Starting from the factory list keeps factory indexes equal to their order of adding,
    // whatever the folder holds.
    presets = factoryPresets;

    std::vector<PresetInfo> user;
    if (userDirectory.isDirectory())
    {
        for (const auto& file : userDirectory.findChildFiles (
                 juce::File::findFiles, false, juce::String ("*") + fileExtension, juce::File::FollowSymlinks::yes))
        {
            // ".talvikpreset" alone would be a preset without a name.
            if (file.getFileNameWithoutExtension().isNotEmpty())
                user.push_back ({ file.getFileNameWithoutExtension(), "User", false, file, {} });
        }
    }

    // Only the user part is sorted, so "bass", "Clean" and "drive" stand in that order behind all
    // factory presets.
    std::sort (user.begin(), user.end(),
               [] (const PresetInfo& a, const PresetInfo& b) { return a.name.compareIgnoreCase (b.name) < 0; });
    presets.insert (presets.end(), user.begin(), user.end());

    tellListeners();
}

juce::String PresetManager::getCurrentName() const { return state.state.getProperty (presetNameProperty).toString(); }

// Gives -1 when no listed name equals the recorded one, for example once the only preset of that
// name has been deleted. loadNext and loadPrevious both accept that value.
int PresetManager::getCurrentIndex() const
{
    const auto current = getCurrentName();
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name == current)
            return (int)i;
    return -1;
}

juce::String PresetManager::fileNameFor (const juce::String& name)
{
    return juce::File::createLegalFileName (name) + fileExtension;
}

juce::String PresetManager::captureState() const
{
    // copyState returns a separate copy with the current parameter values, so dropping the name
    // below leaves the live state alone. The name is left out because applyXml is given it by its
    // caller.
    auto copy = state.copyState();
    copy.removeProperty (presetNameProperty, nullptr);
    if (auto xml = copy.createXml())
        return xml->toString();
    return {};
}

// All checks come before the write, and the name is recorded only after the write succeeded, so a
// refused save leaves the current preset as it was.
std::expected<void, core::Error> PresetManager::saveUserPreset (const juce::String& name)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
        return failure (core::ErrorCode::invalidInput, "The preset needs a name");

    // A name of removed characters only (":" or "???") would write the hidden file
    // ".talvikpreset", which lists as a preset without a name.
    if (juce::File::createLegalFileName (trimmed).isEmpty())
        return failure (core::ErrorCode::invalidInput, "The preset name has no characters that a file name can hold");

    if (! userDirectory.createDirectory().wasOk() || ! userDirectory.isDirectory())
        return failure (core::ErrorCode::fileSystemRefused, "Cannot create preset folder: {folder}",
                        { { "folder", userDirectory.getFullPathName() } });

    // Saving "AB" again finds its own file, passes the name comparison below and replaces it.
    const auto file = userDirectory.getChildFile (fileNameFor (trimmed));

    // "A:B" and "AB" share one file; replacing it would silently lose the other preset.
    if (file.exists() && file.getFileNameWithoutExtension() != trimmed)
        return failure (core::ErrorCode::invalidInput, "Another preset already uses the file {file}",
                        { { "file", file.getFullPathName() } });

    if (replaceFileWithText (file, captureState()).failed())
        return failure (core::ErrorCode::fileSystemRefused, "Cannot write preset: {file}",
                        { { "file", file.getFullPathName() } });

    // Must come before the rescan, which tells the listeners: they then read the new name together
    // with the new list.
    state.state.setProperty (presetNameProperty, trimmed, nullptr);
    rescanUserPresets();
    return {};
}

std::expected<void, core::Error> PresetManager::applyXml (const juce::String& xml, const juce::String& name)
{
    // Text that does not parse, or whose root tag is not the state's type, is refused before
    // anything changes, so the old state stays and no listener is told.
    auto element = parseBoundedXml (xml);
    if (element == nullptr || ! element->getTagName().equalsIgnoreCase (state.state.getType().toString()))
        return failure (core::ErrorCode::fileSystemRefused, "Cannot read preset: {name}", { { "name", name } });

    // The values have to be read before replaceState overwrites them. They are normalised, which
    // is the form setValueNotifyingHost takes back. Ids without a parameter are skipped.
    std::vector<std::pair<juce::RangedAudioParameter*, float>> kept;
    for (const auto& id : instanceParameters)
        if (auto* parameter = state.getParameter (id))
            kept.emplace_back (parameter, parameter->getValue());

    state.replaceState (parameterStateFromXml (*element, state));

    for (auto& [parameter, value] : kept)
        parameter->setValueNotifyingHost (value);

    // Set after replaceState, because the tree that held the former name has been swapped out, and
    // before the listeners are told.
    state.state.setProperty (presetNameProperty, name, nullptr);
    tellListeners();
    return {};
}

std::expected<void, core::Error> PresetManager::load (int index)
{
    if (index < 0 || index >= (int)presets.size())
        return failure (core::ErrorCode::invalidInput, "No preset at this position");

    // A copy, since applyXml holds references to its text and name while listeners run, and a
    // rescan started by one of them would replace the list's elements.
    const auto preset = presets[(size_t)index];
    if (preset.factory)
        return applyXml (preset.xml, preset.name);

    // The size is checked before reading, so a file above the limit is not loaded into memory. For
    // such a file, or one that is gone, applyXml receives empty text to judge.
    juce::String text;
    if (preset.file.existsAsFile() && preset.file.getSize() <= maximumXmlBytes)
        text = preset.file.loadFileAsString();
    return applyXml (text, preset.name);
}

std::expected<void, core::Error> PresetManager::loadNext()
{
    if (presets.empty())
        return failure (core::ErrorCode::nothingToActOn, "No presets");
    // With five presets, index 4 wraps to 0, and -1 for no current preset also becomes 0. The test
    // for an empty list above keeps the divisor from being zero.
    return load ((getCurrentIndex() + 1) % (int)presets.size());
}

std::expected<void, core::Error> PresetManager::loadPrevious()
{
    if (presets.empty())
        return failure (core::ErrorCode::nothingToActOn, "No presets");
    const int current = getCurrentIndex();
    // With five presets, 3 steps to 2, while both 0 and -1 go to 4.
    return load (current <= 0 ? (int)presets.size() - 1 : current - 1);
}

std::expected<void, core::Error> PresetManager::deleteUserPreset (int index)
{
    if (index < 0 || index >= (int)presets.size())
        return failure (core::ErrorCode::invalidInput, "No preset at this position");

    const auto& preset = presets[(size_t)index];
    if (preset.factory)
        return failure (core::ErrorCode::notSupported, "Factory presets cannot be deleted");

    // A file that has already gone counts as deleted; the rescan then drops its entry. The
    // reference to the preset must not be used after that rescan.
    if (preset.file.exists() && ! preset.file.deleteFile())
        return failure (core::ErrorCode::fileSystemRefused, "Cannot delete preset");

    rescanUserPresets();
    return {};
}

void PresetManager::addListener (Listener* listener)
{
    // Null and repeated pointers are ignored, so each listener is told once per change. The
    // pointers are not owned: a listener must be removed before it is destroyed.
    if (listener != nullptr && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void PresetManager::removeListener (Listener* listener)
{
    auto found = std::find (listeners.begin(), listeners.end(), listener);
    if (found == listeners.end())
        return;

    // While listeners are being told the slot is only cleared, so the loop's positions hold.
    if (tellingDepth > 0)
        *found = nullptr;
    else
        listeners.erase (found);
}

void PresetManager::tellListeners()
{
    // In the order they were added; listeners added while telling are told next time.
    ++tellingDepth;
    // Positions are used instead of iterators because a listener may add another and make the
    // vector reallocate. If B of A, B, C removes itself when told, the list becomes A, null, C and
    // C is still reached.
    const auto count = listeners.size();
    for (size_t i = 0; i < count && i < listeners.size(); ++i)
        if (auto* listener = listeners[i])
            listener->presetChanged();

    // A listener may cause a further round of telling from inside this one. Only the outermost
    // round removes the cleared slots, as an inner one would shift the positions of the loops
    // around it.
    if (--tellingDepth == 0)
        listeners.erase (std::remove (listeners.begin(), listeners.end(), nullptr), listeners.end());
}

} // namespace talvik::plugins::presets
