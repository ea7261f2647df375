#pragma once

#include "plugins/ui/AssetLibrary.h"

#include <memory>

namespace talvik::ampsim
{

// The process's one artwork library: the embedded manifest, image files from the folder named by
// PELLARO_ASSET_DIR, and built-in vector art for everything else. Holders share it through
// juce::SharedResourcePointer<RigAssetStore>. Message thread only, like the library.
class RigAssetStore
{
public:
    RigAssetStore();

    plugins::ui::AssetLibrary library;
};

// The SVG picture of an asset in a state, or null for an id without a known kind.
std::unique_ptr<juce::XmlElement> createAssetVector (const plugins::ui::AssetLibrary& library, const juce::String& id,
                                                     const juce::String& state);
// The same picture as a drawable, or null.
std::unique_ptr<juce::Drawable> createAssetDrawable (const plugins::ui::AssetLibrary& library, const juce::String& id,
                                                     const juce::String& state);
// The thumbnail asset of a chain module, or empty when a pedal type has none.
juce::String thumbnailAssetId (const plugins::ui::AssetLibrary& library, const juce::String& type,
                               const juce::String& modelId);
// The bytes of an image file from PELLARO_ASSET_DIR or the image resources; empty when none.
juce::MemoryBlock loadAssetImageFile (const juce::String& fileName);

} // namespace talvik::ampsim
