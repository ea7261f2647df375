#pragma once

#include <juce_core/juce_core.h>

namespace talvik::plugins
{

// Replaces the content of a file the user keeps (a preset, the family settings, a circuit, a
// recovery copy) with text in CR LF line ends, UTF-8 without byte-order mark, so that a failure
// never costs the old content: the text goes to a hidden temporary file in the same folder, every
// write, the flush to the disk and the close are checked, and only then is the temporary file
// renamed over the target in one step. On any failure the temporary file is removed, the target
// is left as it was, and the result names what the system refused. The folder must exist.
// Message thread (any thread that owns the file).
juce::Result replaceFileWithText (const juce::File& target, const juce::String& text);

} // namespace talvik::plugins
