#include "tools/pellaro-gallery/AssetSheet.h"

#include "ampsim/RigAssets.h"

namespace talvik::tools
{

bool writeAssetPictures (const plugins::ui::AssetLibrary& library, const juce::File& folder, juce::String& index)
{
    const auto assetFolder = folder.getChildFile ("assets");
    if (! assetFolder.createDirectory())
        return false;
    bool ok = true;
    for (const auto& id : library.getAssetIds())
    {
        const auto kind = library.kindOf (id);
        if (! kind)
            continue;
        auto states = kind->states;
        if (states.isEmpty())
            states.add ({});
        for (const auto& state : states)
        {
            const auto base = plugins::ui::AssetLibrary::fileNameFor (id, state).upToLastOccurrenceOf (".", false,
                                                                                                       false);
            if (auto svg = ampsim::createAssetVector (library, id, state))
                ok = assetFolder.getChildFile (base + ".svg").replaceWithText (svg->toString()) && ok;

            // Rendered without the cache: all pictures kept would hold hundreds of megabytes.
            juce::Image image;
            if (auto drawable = ampsim::createAssetDrawable (library, id, state))
            {
                image = juce::Image (juce::Image::ARGB, 2 * kind->width, 2 * kind->height, true);
                juce::Graphics g (image);
                drawable->draw (g, 1.0f, juce::AffineTransform::scale (2.0f));
            }
            if (! image.isValid())
                continue;
            const auto file = assetFolder.getChildFile (base + ".png");
            file.deleteFile();
            juce::FileOutputStream stream (file);
            if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
            {
                ok = false;
                continue;
            }
            index << "assets/" << base << ".png " << image.getWidth() << " " << image.getHeight() << "\n";
        }
    }
    return ok;
}

} // namespace talvik::tools
