/*
 * Renders the pictures of an asset library into PNG files, adds an SVG where a vector exists, and
 * gathers them on one contact sheet. picturesOf flattens the library into a list, and a picture's
 * place in that list is also its cell on the sheet. writeAssetPictures walks the list once and
 * saves the sheet after the last cell is drawn. A file that fails to write turns the result false,
 * but the walk goes on.
 */
#include "tools/pellaro-gallery/AssetSheet.h"

#include "PellaroContent.h"
#include "ampsim/art/RigAssets.h"

#include <vector>

namespace talvik::tools
{
namespace
{
struct Picture
{
    juce::String id;
    juce::String state;
};

std::vector<Picture> picturesOf (const plugins::ui::AssetLibrary& library)
{
    std::vector<Picture> pictures;
    for (const auto& id : library.getAssetIds())
        if (const auto kind = library.kindOf (id))
        {
            // A kind without states still gets one entry, with an empty state; the loop below then
            // adds nothing.
            if (kind->states.isEmpty())
                pictures.push_back ({ id, {} });
            for (const auto& state : kind->states)
                pictures.push_back ({ id, state });
        }
    return pictures;
}

// One sheet cell: the picture fitted into a box above a two-line caption.
constexpr int columns = 16;
// A cell is 208 + 2 * 8 = 224 wide and 136 + 30 + 2 * 8 = 182 high, which makes the sheet 16 * 224
// = 3584 wide.
constexpr int boxWidth = 208, boxHeight = 136, captionHeight = 30, margin = 8;
constexpr int cellWidth = boxWidth + 2 * margin, cellHeight = boxHeight + captionHeight + 2 * margin;

class ContactSheet
{
public:
    // The row count rounds up: 400 pictures need (400 + 15) / 16 = 25 rows, 401 need 26.
    explicit ContactSheet (size_t count)
        : image (juce::Image::RGB, columns * cellWidth, static_cast<int> ((count + columns - 1) / columns) * cellHeight,
                 true),
          g (image)
    {
        g.fillAll (juce::Colour (0xfff4f4f4));
        g.setFont (11.0f);
    }

    // The picture comes from a library of its own that ends with the call: all four hundred
    // renders kept in one library would hold about half a gigabyte.
    void add (size_t index, const Picture& picture, const plugins::ui::AssetLibrary& scratch)
    {
        // Index 17 is column 1 of row 1, so its box starts at x = 224 + 8 = 232 and y = 182 + 8 =
        // 190.
        const int x = static_cast<int> (index % columns) * cellWidth + margin;
        const int y = static_cast<int> (index / columns) * cellHeight + margin;
        const auto [w, h] = scratch.logicalSize (picture.id);
        const auto box = juce::Rectangle<float> (static_cast<float> (x), static_cast<float> (y), boxWidth, boxHeight);
        // The picture is taken at twice its logical size and shrunk if it is too big, never
        // enlarged: 200 x 100 becomes 400 x 200 and is scaled by 0.52 to 208 x 104.
        const auto fitted =
            juce::RectanglePlacement (juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize)
                .appliedTo (juce::Rectangle<float> (0, 0, static_cast<float> (2 * w), static_cast<float> (2 * h)), box)
                .getSmallestIntegerContainer();
        g.fillCheckerBoard (fitted.toFloat(), 8.0f, 8.0f, juce::Colour (0xffd0d0d0), juce::Colour (0xff9a9a9a));
        scratch.draw (g, picture.id, fitted.toFloat(), picture.state);
        g.setColour (juce::Colour (0xff202020));
        g.drawFittedText (picture.id, x, y + boxHeight + 2, boxWidth, 14, juce::Justification::centredLeft, 1, 0.8f);
        g.setColour (juce::Colour (0xff606060));
        g.drawText (picture.state.isEmpty() ? juce::String ("-") : "state " + picture.state, x, y + boxHeight + 16,
                    boxWidth, 12, juce::Justification::centredLeft);
    }

    // Must stay declared before g, which is constructed on it.
    const juce::Image image;

private:
    juce::Graphics g;
};

juce::String embeddedManifest()
{
    int size = 0;
    const auto* data = PellaroContent::getNamedResource ("assets_manifest_json", size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // A FileOutputStream appends to an existing file, so an old picture would stay in front of the
    // new one.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}
} // namespace

bool writeAssetPictures (const plugins::ui::AssetLibrary& library, const juce::File& folder, juce::String& index)
{
    const auto assetFolder = folder.getChildFile ("assets");
    if (! assetFolder.createDirectory())
        return false;
    const auto manifest = embeddedManifest();
    const auto pictures = picturesOf (library);
    ContactSheet sheet (pictures.size());
    bool ok = true;
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        const auto& [id, state] = pictures[i];
        const auto base = plugins::ui::AssetLibrary::fileNameFor (id, state).upToLastOccurrenceOf (".", false, false);
        // A picture without a vector is no failure. The write stands before "&& ok" so that it
        // still runs after an earlier failure.
        if (auto svg = ampsim::createAssetVector (library, id, state))
            ok = assetFolder.getChildFile (base + ".svg").replaceWithText (svg->toString()) && ok;

        const plugins::ui::AssetLibrary scratch (manifest, ampsim::loadAssetImageFile,
                                                 [&library] (const juce::String& assetId, const juce::String& s)
                                                 { return ampsim::createAssetDrawable (library, assetId, s); });
        const auto image = scratch.getArtwork (id, state);
        sheet.add (i, { id, state }, scratch);
        if (! image.isValid())
            continue;
        if (! writePng (image, assetFolder.getChildFile (base + ".png")))
        {
            ok = false;
            continue;
        }
        index << "assets/" << base << ".png " << image.getWidth() << " " << image.getHeight() << "\n";
    }
    ok = writePng (sheet.image, folder.getChildFile ("assets.png")) && ok;
    index << "assets.png " << sheet.image.getWidth() << " " << sheet.image.getHeight() << "\n";
    return ok;
}

} // namespace talvik::tools
