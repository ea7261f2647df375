#pragma once

#include "plugins/ui/AssetLibrary.h"

namespace talvik::tools
{

// Writes every picture of the library, in manifest order and each state, into folder/assets: the
// SVG text of the built-in art (named as the image file would be, ".svg") and the library's own 2x
// render (".png"), listing each PNG in the index; and folder/assets.png, a contact sheet of them
// all on a chequerboard, captioned with id and state. False when a file cannot be written.
bool writeAssetPictures (const plugins::ui::AssetLibrary& library, const juce::File& folder, juce::String& index);

} // namespace talvik::tools
