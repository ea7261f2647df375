/*
 * Supplies the rig's pictures, either as stored image bytes or as vector drawings made on demand.
 * RigAssetStore builds its library from the embedded manifest and hands it two callbacks, one that
 * loads an image file by name and one that draws an asset by id and state. Loading tries a folder
 * named by an environment variable first and falls back to the images built into the program.
 * Drawing looks up the kind of the id, reads its style, lets the matching draw function fill a
 * document, and turns the resulting XML into a drawable. The random source is seeded from the id,
 * so an asset looks the same each time it is drawn.
 */
#include "ampsim/art/RigAssets.h"

#include "PellaroContent.h"
#include "PellaroImages.h"
#include "ampsim/art/RigVectors.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <zlib.h>

namespace talvik::ampsim
{
namespace
{
using namespace vectors;

const juce::Colour white = juce::Colours::white;
const juce::Colour black = juce::Colours::black;

// A user picture is at most a few megabytes at twice the largest kind; more is not ours.
constexpr std::uintmax_t maxImageFileBytes = 16u * 1024u * 1024u;

juce::String embeddedManifest()
{
    // The lookup fills in size, which is needed because the data is passed on with an explicit
    // length. If the resource is missing the result is an empty string, not an error.
    int size = 0;
    const auto* data = PellaroContent::getNamedResource ("assets_manifest_json", size);
    return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
}

std::uint32_t bigEndian32 (const juce::uint8* p)
{
    // PNG stores its numbers with the highest byte first. Putting them together byte by byte gives
    // the same value on any processor and needs no alignment, but the caller must make sure that
    // four bytes are there.
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8)
        | std::uint32_t (p[3]);
}

// JUCE 7 with the system's libpng crashes on a PNG cut short (its error jump lands in a dead
// frame), so a file from the folder reaches the decoder only when every chunk is whole, its CRC
// right, and IEND closes it.
bool isWholePng (const juce::MemoryBlock& bytes)
{
    static constexpr juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    const size_t size = bytes.getSize();
    if (size < sizeof (signature) || std::memcmp (data, signature, sizeof (signature)) != 0)
        return false;
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, so 12 bytes is the smallest
    // one. An IHDR with 13 data bytes takes 25, which moves at from 8 to 33.
    for (size_t at = sizeof (signature); at + 12 <= size;)
    {
        const size_t length = bigEndian32 (data + at);
        // Written as a subtraction because the loop condition already ensures size - at is at
        // least 12, so it can't wrap. Adding a huge length from the file to at could overflow
        // where size_t has 32 bits.
        if (length > size - at - 12)
            return false;
        const auto* type = data + at + 4;
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // starting at type. The stored value follows directly after them.
        if (crc32 (0, type, static_cast<uInt> (length + 4)) != bigEndian32 (type + 4 + length))
            return false;
        if (std::memcmp (type, "IEND", 4) == 0)
            return true;
        at += length + 12;
    }
    // The data ran out before an IEND chunk was met, so the file was cut off even though each
    // chunk up to there was whole.
    return false;
}

// The folder is outside input: only an absolute path of an existing directory, and only a regular
// file directly inside it (a FIFO or device would block the message thread on read).
juce::MemoryBlock readFromAssetFolder (const juce::String& fileName)
{
    // The variable is read on every call. When it is unset, or a check below fails, the result is
    // an empty block, which loadAssetImageFile takes as the sign to use the built-in image.
    const char* folderText = std::getenv ("PELLARO_ASSET_DIR");
    if (folderText == nullptr || folderText[0] != '/' || fileName.isEmpty() || fileName.containsChar ('/')
        || fileName == "." || fileName == "..")
        return {};
    std::error_code error;
    const std::filesystem::path folder (folderText);
    if (! std::filesystem::is_directory (folder, error))
        return {};
    const auto file = folder / fileName.toStdString();
    // canonical follows symbolic links, so a link that leads out of the folder ends up with
    // another parent and is refused. If both canonical calls failed, they would return empty paths
    // that compare equal; the test of error at the end catches that case.
    if (! std::filesystem::is_regular_file (file, error)
        || std::filesystem::canonical (file, error).parent_path() != std::filesystem::canonical (folder, error)
        || error)
        return {};
    // The size is checked before reading so that an oversized file is not pulled into memory, and
    // again on the loaded block, because the file can grow between the two steps.
    const auto size = std::filesystem::file_size (file, error);
    if (error || size > maxImageFileBytes)
        return {};
    juce::MemoryBlock bytes;
    if (! juce::File (juce::String (file.string())).loadFileAsData (bytes) || bytes.getSize() > maxImageFileBytes)
        return {};
    if (fileName.endsWithIgnoreCase (".png") && ! isWholePng (bytes))
        return {};
    return bytes;
}

void drawAmpFace (Document& document, Canvas& canvas, const Style& style, juce::Random& random)
{
    const float w = document.width(), h = document.height();
    const auto covering = style.pattern == "tweed" ? "tweed" : "tolex";
    // The covering forms a 24 unit strip along the top and the bottom, and the panel fills the h -
    // 48 between them. All three calls draw on the same random source, so changing their order can
    // change the grain for the same id.
    drawMaterial (canvas, { 0, 0, w, 24 }, covering, style.colour, style.colour.darker (0.4f), random);
    drawMaterial (canvas, { 0, h - 24, w, 24 }, covering, style.colour, style.colour.darker (0.4f), random);
    drawMaterial (canvas, { 0, 24, w, h - 48 }, style.material, style.panel, style.accent, random);
    canvas.rect (0, 24, w, 3, 0).fill (black.withAlpha (0.35f));
    canvas.rect (0, h - 27, w, 3, 0).fill (white.withAlpha (0.12f));
    // The accent lines run at 25.5 from each edge, the middle of the 3 unit shadow and highlight
    // bands just painted, and so have to come after them.
    canvas.line (0, 25.5f, w, 25.5f).stroke (style.accent.withAlpha (0.8f), 1.5f);
    canvas.line (0, h - 25.5f, w, h - 25.5f).stroke (style.accent.withAlpha (0.8f), 1.5f);
    // The rule runs above the control row the face places at y = 170.
    canvas.line (300, 112, 1150, 112).stroke (style.accent.withAlpha (0.45f), 1.5f);
    screw (canvas, 14, 44);
    screw (canvas, 14, h - 44);
    screw (canvas, w - 14, 44);
    screw (canvas, w - 14, h - 44);
}

// Takes only the colour and the accent from the style: the covering is tolex and the plate a fixed
// grey metal, whatever material or panel the style names.
void drawAmpBack (Document& document, Canvas& canvas, const Style& style, juce::Random& random)
{
    const float w = document.width(), h = document.height();
    drawMaterial (canvas, { 0, 0, w, 16 }, "tolex", style.colour, style.colour, random);
    drawMaterial (canvas, { 0, h - 16, w, 16 }, "tolex", style.colour, style.colour, random);
    drawMaterial (canvas, { 0, 16, w, h - 32 }, "metal", juce::Colour (0xff7a7e84), style.accent, random);
    // Slots 16 wide with gaps of 12. Their heights are fixed numbers and do not follow h, unlike
    // the lower strip and the screws.
    for (float x = 40; x < w - 40; x += 28)
    {
        canvas.rect (x, 24, 16, 26, 4).fill (black.withAlpha (0.75f));
        canvas.rect (x, 166, 16, 12, 4).fill (black.withAlpha (0.75f));
    }
    screw (canvas, 12, h / 2);
    screw (canvas, w - 12, h / 2);
}

void drawCabThumb (Canvas& canvas, const Style& style)
{
    const auto c = style.colour;
    // The side and the top are slanted faces that share their edges with the front, which spans x
    // 6 to 76 and y 14 to 90. Moving the front means moving these corners too.
    canvas.polygon ({ { 76, 14 }, { 90, 6 }, { 90, 82 }, { 76, 90 } }).fill (c.darker (0.5f));
    canvas.polygon ({ { 6, 14 }, { 20, 6 }, { 90, 6 }, { 76, 14 } }).fill (c.brighter (0.2f));
    canvas.rect (6, 14, 70, 76, 4).fill (c);
    canvas.rect (12, 20, 58, 64, 2).fill (style.panel);
    // Speakers sit in the 600 x 600 front whose baffle spans 44 to 556; that span maps onto the grille.
    for (const auto& speaker : style.speakers)
    {
        const auto x = static_cast<float> (static_cast<double> (speaker[0]));
        const auto y = static_cast<float> (static_cast<double> (speaker[1]));
        const auto r = static_cast<float> (static_cast<double> (speaker[2]));
        // A speaker at 300, 300 with radius 120 lands at 12 + 29 = 41 and 20 + 32 = 52, the middle
        // of the grille, with a radius of about 13.6. Height is scaled by 64 and width by 58; the
        // radius uses the smaller of the two so that the circle stays round.
        canvas.circle (12 + 58 * (x - 44) / 512, 20 + 64 * (y - 44) / 512, 58 * r / 512).fill (black.withAlpha (0.25f));
    }
    shade (canvas, { 6, 14, 70, 76 }, 4, 1);
}

// The product's lettering: a monogram with a string's wave in the accent, the rest of the name
// in the body colour, as round-capped strokes only.
void drawBrand (Canvas& canvas, const Style& style)
{
    canvas.path ("M20 48 L20 16 L34 16 A9 9 0 0 1 34 34 L20 34").stroke (style.accent, 8).rounded();
    // T continues with the control point mirrored about 57, 32, which puts it at 63, 46, so the
    // wave passes through that point without a kink.
    canvas.path ("M44 40 Q51 18 57 32 T68 26").stroke (style.accent, 8).rounded();

    canvas.path ("M101 41 L114 41 A6.5 6.5 0 1 0 112 46.5 M119 15 L119 52 M127 15 L127 52")
        .stroke (style.colour, 5)
        .rounded();
    canvas.path ("M147 34 A7 9 0 1 0 147 48 M148 31 L148 52").stroke (style.colour, 5).rounded();
    canvas
        .path ("M155 52 L155 31 M155 38 Q158 31 162 31 M168 35 A5 8 0 1 1 168 51 A5 8 0 1 1 168 35 "
               "M99 61 Q136 57 173 61")
        .stroke (style.colour, 5)
        .rounded();
    canvas.circle (140, 17, 3.5f).fill (style.colour);
}

} // namespace

// A file in the asset folder wins over the built-in image of the same name. The built-in list is
// searched by original file name, and the resource name at the same index then fetches the data.
// An empty block means that neither place has the image.
juce::MemoryBlock loadAssetImageFile (const juce::String& fileName)
{
    if (auto bytes = readFromAssetFolder (fileName); bytes.getSize() > 0)
        return bytes;
    for (int i = 0; i < PellaroImages::namedResourceListSize; ++i)
        if (fileName == PellaroImages::originalFilenames[i])
        {
            int size = 0;
            if (const auto* data = PellaroImages::getNamedResource (PellaroImages::namedResourceList[i], size))
                return juce::MemoryBlock (data, static_cast<size_t> (size));
        }
    return {};
}

RigAssetStore::RigAssetStore()
    : library (embeddedManifest(), loadAssetImageFile, [this] (const juce::String& id, const juce::String& state)
               { return createAssetDrawable (library, id, state); })
{
}

// Returns null only when the library doesn't know the id. A known kind without a branch below
// still yields a finished document, just an empty one. The state matters to the switch, lamp, led
// and footswitch kinds and is ignored by the rest.
std::unique_ptr<juce::XmlElement> createAssetVector (const plugins::ui::AssetLibrary& library, const juce::String& id,
                                                     const juce::String& state)
{
    const auto kind = library.kindOf (id);
    if (! kind)
        return nullptr;
    const auto style = readStyle (library.getAssetInfo (id));
    auto random = seededRandom (id);
    Document document (static_cast<float> (kind->width), static_cast<float> (kind->height));
    Canvas canvas (document);
    const auto& name = kind->name;

    if (name == "amp-face")
        drawAmpFace (document, canvas, style, random);
    else if (name == "amp-back")
        drawAmpBack (document, canvas, style, random);
    else if (name == "amp-thumb")
        drawAmpThumb (document, style, random);
    else if (name == "cab-face")
        drawCabFace (document, style, random);
    else if (name == "cab-thumb")
        drawCabThumb (canvas, style);
    else if (name.startsWith ("pedal-face") || name == "pedal-template")
        drawPedalFace (document, name, style, random);
    else if (name == "pedal-thumb")
        drawPedalThumb (document, style);
    else if (name == "knob")
        drawKnob (document, style);
    else if (name == "knob-shadow")
        drawKnobShadow (document);
    else if (name == "switch")
        drawSwitch (document, style, state);
    else if (name == "lamp")
        drawLamp (document, style, state);
    else if (name == "led")
        drawLed (document, style, state);
    else if (name == "footswitch")
        drawFootswitch (document, style, state);
    else if (name == "texture")
        drawTexture (document, id, style);
    else if (name == "builder-background")
        drawBuilderBackground (document, id, style);
    else if (name == "node-icon")
        drawNodeIcon (document, id);
    else if (name == "brand")
        drawBrand (canvas, style);
    return document.finish();
}

std::unique_ptr<juce::Drawable> createAssetDrawable (const plugins::ui::AssetLibrary& library, const juce::String& id,
                                                     const juce::String& state)
{
    auto picture = createAssetVector (library, id, state);
    if (picture == nullptr)
        return nullptr;
    // Changes the XML in place, so it has to run before the SVG is parsed into a drawable.
    adaptForJuce (*picture);
    return juce::Drawable::createFromSVG (*picture);
}

// Amp and cab ids are put together without asking the library, so such an id may name nothing it
// holds. A pedal id is built from the type alone, leaving modelId unused, and is checked: an empty
// string means there is no thumbnail for it.
juce::String thumbnailAssetId (const plugins::ui::AssetLibrary& library, const juce::String& type,
                               const juce::String& modelId)
{
    if (type == "amp")
        return "amp-thumb/" + modelId;
    if (type == "cab")
        return "cab-thumb/" + modelId;
    const auto id = "pedal-thumb/" + type;
    return library.contains (id) ? id : juce::String();
}

} // namespace talvik::ampsim
