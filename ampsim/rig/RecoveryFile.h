#pragma once

#include "core/Error.h"

#include <juce_core/juce_core.h>

#include <expected>

namespace talvik::ampsim
{

// A circuit the user has neither applied nor saved, kept beside the saved circuits so that a
// preset load, a crash or a quit loses nothing. Written to a hidden sibling and renamed over the
// old copy, so a kill in the middle of a write or a full disk leaves the previous copy whole.
// Message thread only.
class RecoveryFile
{
public:
    // Fixed, untranslated names: after a change of language the file must still be found.
    static constexpr const char* unsavedAmp = "Unsaved amp";
    static constexpr const char* unsavedPedal = "Unsaved pedal";
    static constexpr const char* unfinishedAmp = "Unfinished amp";

    // `extension` with its leading full stop.
    RecoveryFile (const juce::File& folder, const juce::String& name, const juce::String& extension);

    // Writes the text (CR LF line ends, no byte-order mark); code 3 when it could not be written,
    // with the old copy left as it was.
    [[nodiscard]] std::expected<void, core::Error> keep (const juce::String& text);
    // Removes the file; nothing happens when there is none.
    void remove();
    const juce::File& getFile() const { return file; }

private:
    juce::File file;
    juce::String kept; // what this object wrote last, so an unchanged board is not written again
};

} // namespace talvik::ampsim
