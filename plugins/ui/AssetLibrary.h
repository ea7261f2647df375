#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace talvik::plugins::ui
{

// One kind of artwork in the manifest: its logical size, states and whether it turns.
struct AssetKind
{
    juce::String name;
    juce::String title;
    int width = 0;
    int height = 0;
    bool transparent = false;
    bool rotates = false;
    juce::StringArray states;
};

// The artwork catalogue: reads the asset manifest and hands out a picture per asset id and state,
// from an image file when there is one, else from built-in vector artwork rendered at twice the
// logical size, else it paints a placeholder. Knows nothing of amps or pedals.
//
// Message thread only: the two caches change inside const operations without a lock.
class AssetLibrary
{
public:
    // The file's bytes for a file name; an empty block means no such file.
    using FileLoader = std::function<juce::MemoryBlock (const juce::String& fileName)>;
    // Built-in artwork for an asset id and state, or null.
    using ArtworkFactory =
        std::function<std::unique_ptr<juce::Drawable> (const juce::String& id, const juce::String& state)>;

    AssetLibrary (const juce::String& manifestJson, FileLoader loadFile = {}, ArtworkFactory makeArtwork = {});

    bool contains (const juce::String& id) const;
    std::optional<AssetKind> findKind (const juce::String& name) const;
    std::optional<AssetKind> kindOf (const juce::String& id) const;
    juce::var getAssetInfo (const juce::String& id) const;
    std::pair<int, int> logicalSize (const juce::String& id) const;
    const juce::StringArray& getAssetIds() const { return assetIds; }

    static juce::String fileNameFor (const juce::String& id, const juce::String& state);

    juce::Image getImage (const juce::String& id, const juce::String& state) const;
    bool hasImage (const juce::String& id, const juce::String& state) const { return getImage (id, state).isValid(); }
    juce::Image getArtwork (const juce::String& id, const juce::String& state) const;
    bool hasArtwork (const juce::String& id, const juce::String& state) const
    {
        return getArtwork (id, state).isValid();
    }

    // Paints the asset stretched into the area, turned by angle (radians, clockwise) about its centre.
    void draw (juce::Graphics& g, const juce::String& id, juce::Rectangle<float> area, const juce::String& state = {},
               float angle = 0.0f) const;
    void drawPlaceholder (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& id,
                          const juce::String& state, float angle) const;

private:
    juce::Image decodeFile (const juce::String& id, const juce::MemoryBlock& bytes) const;

    std::map<juce::String, AssetKind> kinds;
    std::map<juce::String, juce::String> kindOfAsset;
    std::map<juce::String, juce::var> entries;
    juce::StringArray assetIds;
    FileLoader loadFile;
    ArtworkFactory makeArtwork;
    mutable std::map<juce::String, juce::Image> imageCache;
    mutable std::map<juce::String, juce::Image> artworkCache;
};

} // namespace talvik::plugins::ui
