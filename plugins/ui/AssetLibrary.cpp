/*
 * Turns a JSON manifest into lookup tables once, in the constructor, and then serves pictures from
 * them. A drawing request goes from draw to getArtwork to getImage: a PNG from the loader wins,
 * then a picture rendered from the artwork factory, and a placeholder is painted if neither gives
 * a valid image. Both picture steps store their result under the file name, failures included, so
 * a file that appears later is not picked up by the same object. Sizes in the manifest are
 * logical, while images hold twice as many pixels each way.
 */
#include "plugins/ui/AssetLibrary.h"

#include "plugins/ui/Theme.h"

namespace talvik::plugins::ui
{
namespace
{
// Width and height from a PNG's IHDR chunk, which the format puts first; nothing for any other
// file. Read before decoding so an oversized or foreign file never reaches a decoder.
std::optional<std::pair<juce::uint32, juce::uint32>> pngSize (const juce::MemoryBlock& bytes)
{
    static constexpr unsigned char signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    // The size fields end at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
    // then 4 each for width and height. That gives the offsets 12, 16 and 20 used below; PNG
    // stores its numbers with the high byte first.
    if (bytes.getSize() < 24)
        return std::nullopt;
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    if (std::memcmp (data, signature, sizeof (signature)) != 0 || std::memcmp (data + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return std::pair { juce::ByteOrder::bigEndianInt (data + 16), juce::ByteOrder::bigEndianInt (data + 20) };
}

// The start of the kind's name decides, with case respected. An unknown kind reaches this as an
// empty name and gets the last colour.
juce::Colour placeholderColour (const juce::String& kindName)
{
    if (kindName.startsWith ("amp"))
        return juce::Colour (0xffc08a3e);
    if (kindName.startsWith ("pedal"))
        return juce::Colour (0xff4f8cff);
    if (kindName.startsWith ("cab"))
        return juce::Colour (0xff8e8e93);
    if (kindName.startsWith ("node") || kindName.startsWith ("builder"))
        return juce::Colour (0xff30c56a);
    return juce::Colour (0xffb070e0);
}
} // namespace

AssetLibrary::AssetLibrary (const juce::String& manifestJson, FileLoader loader, ArtworkFactory factory)
    : loadFile (std::move (loader)), makeArtwork (std::move (factory))
{
    // Text that is not valid JSON parses to a void value, and looking up names in it gives void
    // again, so the library ends up empty without reporting an error.
    const auto manifest = juce::JSON::parse (manifestJson);
    if (auto* kindObject = manifest["kinds"].getDynamicObject())
    {
        for (const auto& property : kindObject->getProperties())
        {
            AssetKind kind;
            kind.name = property.name.toString();
            kind.title = property.value["title"].toString();
            // A missing number becomes 0. A kind with a zero side is neither decoded nor rendered,
            // so its assets show as placeholders.
            kind.width = (int)property.value["width"];
            kind.height = (int)property.value["height"];
            kind.transparent = (bool)property.value["transparent"];
            kind.rotates = (bool)property.value["rotates"];
            if (const auto* states = property.value["states"].getArray())
                for (const auto& state : *states)
                    kind.states.add (state.toString());
            kinds[kind.name] = kind;
        }
    }
    if (const auto* assets = manifest["assets"].getArray())
    {
        for (const auto& asset : *assets)
        {
            // Ids need to be unique in the manifest: for a repeated one the maps keep the last
            // entry, while the id list, which preserves the manifest's order, gets it twice.
            const auto id = asset["id"].toString();
            kindOfAsset[id] = asset["kind"].toString();
            entries[id] = asset;
            assetIds.add (id);
        }
    }
}

bool AssetLibrary::contains (const juce::String& id) const { return kindOfAsset.contains (id); }

std::optional<AssetKind> AssetLibrary::findKind (const juce::String& name) const
{
    if (const auto it = kinds.find (name); it != kinds.end())
        return it->second;
    return std::nullopt;
}

// Empty in two cases: the id is unknown, or its entry names a kind that the manifest does not
// define.
std::optional<AssetKind> AssetLibrary::kindOf (const juce::String& id) const
{
    if (const auto it = kindOfAsset.find (id); it != kindOfAsset.end())
        return findKind (it->second);
    return std::nullopt;
}

juce::var AssetLibrary::getAssetInfo (const juce::String& id) const
{
    // A JSON object inside a var is shared by reference, so a clone is handed out; otherwise a
    // caller's change would reach the catalogue.
    if (const auto it = entries.find (id); it != entries.end())
        return it->second.clone();
    return {};
}

std::pair<int, int> AssetLibrary::logicalSize (const juce::String& id) const
{
    if (const auto kind = kindOf (id))
        return { kind->width, kind->height };
    // Zero by zero stands for no known size, and decodeFile and getArtwork both stop on it.
    return { 0, 0 };
}

juce::String AssetLibrary::fileNameFor (const juce::String& id, const juce::String& state)
{
    auto name = id.replaceCharacter ('/', '_');
    if (state.isNotEmpty())
        name << "-" << state;
    return name + "@2x.png";
}

juce::Image AssetLibrary::decodeFile (const juce::String& id, const juce::MemoryBlock& bytes) const
{
    // Only PNG files of exactly twice the kind's size are decoded.
    const auto size = pngSize (bytes);
    const auto [w, h] = logicalSize (id);
    // A kind of 40 by 30 accepts only a file whose header says 80 by 60.
    if (! size || w <= 0 || h <= 0 || size->first != (juce::uint32)(2 * w) || size->second != (juce::uint32)(2 * h))
        return {};
    juce::PNGImageFormat png;
    // The stream reads the block in place without copying it, which works because the block
    // outlives the decoding.
    juce::MemoryInputStream stream (bytes, false);
    return png.decodeImage (stream);
}

juce::Image AssetLibrary::getImage (const juce::String& id, const juce::String& state) const
{
    const auto name = fileNameFor (id, state);
    if (const auto it = imageCache.find (name); it != imageCache.end())
        return it->second;

    juce::Image image;
    // The loader is optional, and calling an empty std::function would throw.
    if (loadFile)
        if (const auto bytes = loadFile (name); bytes.getSize() > 0)
            image = decodeFile (id, bytes);
    // An invalid image is stored too, so a missing or refused file is asked for only once.
    imageCache[name] = image;
    return image;
}

juce::Image AssetLibrary::getArtwork (const juce::String& id, const juce::String& state) const
{
    if (auto image = getImage (id, state); image.isValid())
        return image;

    // Rendered artwork has its own cache because imageCache already holds an invalid image under
    // this name, and hasImage must go on reporting files only.
    const auto name = fileNameFor (id, state);
    if (const auto it = artworkCache.find (name); it != artworkCache.end())
        return it->second;

    juce::Image image;
    const auto [w, h] = logicalSize (id);
    if (makeArtwork && w > 0 && h > 0)
    {
        if (auto drawable = makeArtwork (id, state))
        {
            // The image starts out fully transparent. The factory's drawable works in logical
            // units, so the scale of 2 makes it fill the doubled pixel size.
            image = juce::Image (juce::Image::ARGB, 2 * w, 2 * h, true);
            juce::Graphics g (image);
            drawable->draw (g, 1.0f, juce::AffineTransform::scale (2.0f));
        }
    }
    artworkCache[name] = image;
    return image;
}

void AssetLibrary::draw (juce::Graphics& g, const juce::String& id, juce::Rectangle<float> area,
                         const juce::String& state, float angle) const
{
    const auto image = getArtwork (id, state);
    if (! image.isValid())
    {
        drawPlaceholder (g, area, id, state, angle);
        return;
    }
    // Restores the resampling quality and the rotation on leaving, so the caller's later drawing
    // is not affected.
    juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (angle != 0.0f)
        g.addTransform (juce::AffineTransform::rotation (angle, area.getCentreX(), area.getCentreY()));
    g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
}

void AssetLibrary::drawPlaceholder (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& id,
                                    const juce::String& state, float angle) const
{
    const auto kind = kindOf (id);
    const auto c = placeholderColour (kind ? kind->name : juce::String());
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    juce::Graphics::ScopedSaveState saved (g);

    // Turning kinds become a disc set in by 8 percent of the width, so a width of 100 leaves a
    // margin of 8. The line from the centre points straight up at angle 0 and shows the rotation;
    // the other shapes ignore the angle.
    if (kind && kind->rotates)
    {
        g.addTransform (juce::AffineTransform::rotation (angle, area.getCentreX(), area.getCentreY()));
        const float d = 0.08f * w;
        const juce::Rectangle<float> disc (x + d, y + d, juce::jmax (0.0f, w - 2.0f * d),
                                           juce::jmax (0.0f, h - 2.0f * d));
        g.setColour (c.withAlpha (0.35f));
        g.fillEllipse (disc);
        g.setColour (c);
        g.drawEllipse (disc, 1.5f);
        g.drawLine (disc.getCentreX(), disc.getCentreY(), disc.getCentreX(), disc.getY() + 2.0f, 2.5f);
        return;
    }

    // Below 60 in either direction there is no room for the labels, so the state is shown by the
    // fill and, for "up" and "down", by a triangle.
    if (w < 60.0f || h < 60.0f)
    {
        const bool full = state == "on" || state == "down";
        const juce::Rectangle<float> box (x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f));
        g.setColour (full ? c : c.withAlpha (0.25f));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (c);
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
        if (state == "up" || state == "down")
        {
            const float cx = area.getCentreX(), cy = area.getCentreY();
            // The sign turns the triangle round. At a width of 40, "up" gives -10: the base lies 5
            // below the centre and the tip 5 above it; "down" gives 10 and the reverse.
            const float s = state == "up" ? -w / 4.0f : w / 4.0f;
            juce::Path triangle;
            triangle.addTriangle (cx - std::abs (s), cy - s / 2.0f, cx + std::abs (s), cy - s / 2.0f, cx,
                                  cy + s / 2.0f);
            g.setColour (theme::textPrimary);
            g.fillPath (triangle);
        }
        return;
    }

    g.setColour (c.withAlpha (0.12f));
    g.fillRoundedRectangle (area, 6.0f);
    // The diagonals below start left of the area and run past its right edge, so they have to be
    // clipped.
    g.reduceClipRegion (
        juce::Rectangle<int> (juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w), juce::roundToInt (h)));
    g.setColour (c.withAlpha (0.18f));
    // Each line rises at 45 degrees from the bottom edge to the top. Starting a full height to the
    // left lets the pattern cover the upper left corner as well.
    for (float xs = x - h; xs < x + w; xs += 14.0f)
        g.drawLine (xs, y + h, xs + h, y, 1.0f);

    juce::Path border, dashed;
    border.addRoundedRectangle (x + 1.0f, y + 1.0f, w - 2.0f, h - 2.0f, 6.0f);
    const float dashes[] = { 6.0f, 4.0f };
    // The dashed stroke comes back as an outline of the dashes, which is why it is filled and not
    // stroked.
    juce::PathStrokeType (1.5f).createDashedStroke (dashed, border, dashes, 2);
    g.setColour (c);
    g.fillPath (dashed);

    const auto [lw, lh] = logicalSize (id);
    // A tenth of the height, held between 9 and 13: a height of 60 gives 9, 100 gives 10, and 130
    // or more gives 13.
    const float fs = juce::jlimit (9.0f, 13.0f, 0.1f * h);
    const juce::Rectangle<float> text (x + 8.0f, y + 4.0f, juce::jmax (0.0f, w - 16.0f), h - 8.0f);
    // The two lines are stacked from the bottom up. For an area 100 high at y 0 with a font size
    // of 10, the size line spans 83 to 96 and the title 69 to 83.
    const auto sizeLine = text.withTop (text.getBottom() - 1.3f * fs);
    const auto titleLine = sizeLine.withY (sizeLine.getY() - 1.4f * fs).withHeight (1.4f * fs);

    g.setFont (juce::Font (fs, juce::Font::bold));
    g.setColour (theme::textPrimary.withAlpha (0.7f));
    g.drawFittedText (state.isNotEmpty() ? id + " (" + state + ")" : id, titleLine.toNearestInt(),
                      juce::Justification::bottomLeft, 1);

    juce::String size;
    if (kind)
        size << kind->title << juce::String::fromUTF8 (" \xc2\xb7 ");
    // Shows the pixel size an image file must have to be accepted, which is twice the logical
    // size; an unknown id shows zeros.
    size << juce::String (2 * lw) << juce::String::fromUTF8 ("\xc3\x97") << juce::String (2 * lh) << " px";
    g.setFont (juce::Font (0.9f * fs));
    g.setColour (theme::textSecondary.withAlpha (0.8f));
    g.drawFittedText (size, sizeLine.toNearestInt(), juce::Justification::bottomLeft, 1);
}

} // namespace talvik::plugins::ui
