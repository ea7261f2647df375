#include "plugins/i18n/SharedSettings.h"

#include "plugins/BoundedJson.h"
#include "plugins/FileReplacement.h"
#include "plugins/i18n/Format.h"

namespace talvik::plugins::i18n
{
namespace
{
// The file holds a handful of short keys; anything far larger or deeper is not ours and is not
// parsed (the framework's JSON parser recurses without a depth limit).
constexpr juce::int64 maximumFileSize = 64 * 1024;
constexpr int maximumDepth = 32;

} // namespace

SharedSettings::SharedSettings (juce::File settingsFile) : file (std::move (settingsFile)) {}

juce::File SharedSettings::defaultFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Halvora")
        .getChildFile ("common.json");
}

juce::var SharedSettings::load() const { return read().value_or (juce::var()); }

std::optional<juce::var> SharedSettings::read() const
{
    if (! file.existsAsFile())
        return juce::var();
    if (file.getSize() > maximumFileSize)
        return std::nullopt;

    const auto text = file.loadFileAsString();
    if (! jsonNestsWithin (text, maximumDepth))
        return std::nullopt;
    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed())
        return juce::var();
    return parsed;
}

juce::String SharedSettings::getValue (const juce::String& key) const
{
    const auto parsed = load();
    if (auto* object = parsed.getDynamicObject())
        return object->getProperty (juce::Identifier (key)).toString();
    return {};
}

std::expected<void, core::Error> SharedSettings::setValue (const juce::String& key, const juce::String& value) const
{
    // A file beyond the bounds may hold other programs' keys that could not be read: writing
    // only this key would lose them.
    if (const auto parsed = read())
    {
        juce::DynamicObject::Ptr object = parsed->getDynamicObject();
        if (object == nullptr)
            object = new juce::DynamicObject();

        object->setProperty (juce::Identifier (key), value);

        const auto folder = file.getParentDirectory();
        const bool folderReady = folder.createDirectory().wasOk() && folder.isDirectory();
        const auto text = juce::JSON::toString (juce::var (object.get()), false, 15);

        // A failed write leaves the old settings, and the keys of other programs, in place.
        if (folderReady && replaceFileWithText (file, text).wasOk())
            return {};
    }

    return std::unexpected (core::Error {
        core::ErrorCode::fileSystemRefused,
        format (juce::translate ("Could not save settings: {file}"), { { "file", file.getFullPathName() } })
            .toStdString() });
}

} // namespace talvik::plugins::i18n
