// PELLARO_ASSET_DIR is outside input: only an absolute, existing folder and regular files inside
// it of at most 16 MiB are read; everything else falls back to the built-in art without a crash.
#include "ampsim/art/RigAssets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace talvik::ampsim
{
namespace
{
namespace fs = std::filesystem;

// Gives each test an empty folder of its own and points PELLARO_ASSET_DIR at it. The variable
// belongs to the whole process, so TearDown unsets it before later tests run.
class AssetFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's folder.
        folder = fs::temp_directory_path() / ("pellaro-assets-" + std::to_string (::getpid()));
        fs::remove_all (folder);
        fs::create_directories (folder);
        setenv ("PELLARO_ASSET_DIR", folder.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv ("PELLARO_ASSET_DIR");
        fs::remove_all (folder);
    }

    fs::path file (const char* name) const { return folder / name; }

    void writePng (const char* name, int w, int h)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        image.clear (image.getBounds(), juce::Colours::red);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        // The temporary stream closes at the end of this statement, so the picture is complete on
        // disk when the function returns.
        std::ofstream (file (name), std::ios::binary)
            .write (static_cast<const char*> (out.getData()), static_cast<std::streamsize> (out.getDataSize()));
    }

    static juce::String manifest()
    {
        return juce::File (PELLARO_SOURCE_DIR).getChildFile ("content/records/assets_manifest.json").loadFileAsString();
    }

    fs::path folder;
};

TEST_F (AssetFolder, ReadsOnlyRegularFilesOfAnAbsoluteExistingFolder)
{
    writePng ("good.png", 4, 4);
    // Shows that the folder itself is accepted, so the empty results below come from the single
    // files.
    EXPECT_GT (loadAssetImageFile ("good.png").getSize(), 0u);

    // Opening a fifo for reading normally blocks until a writer appears, so a loader that did so
    // would hang here.
    mkfifo (file ("fifo.png").c_str(), 0600);
    fs::create_symlink ("/dev/zero", file ("device.png"));
    std::ofstream (file ("big.png"), std::ios::binary).put ('x');
    // One byte over the limit: 16777217 instead of 16777216.
    fs::resize_file (file ("big.png"), 16u * 1024u * 1024u + 1u);
    // A valid picture, so only its place outside the folder can be the reason for refusing the
    // link to it.
    const auto outside = folder.parent_path() / ("pellaro-outside-" + std::to_string (::getpid()) + ".png");
    fs::copy_file (file ("good.png"), outside, fs::copy_options::overwrite_existing);
    fs::create_symlink (outside, file ("escape.png"));

    for (const char* name : { "fifo.png", "device.png", "big.png", "escape.png", "missing.png", "../good.png", "" })
        EXPECT_EQ (loadAssetImageFile (name).getSize(), 0u) << name;
    // It lies beside the test folder, where TearDown does not reach.
    fs::remove (outside);

    // The variable changes between calls, so the loader has to read it anew each time instead of
    // keeping the first folder.
    setenv ("PELLARO_ASSET_DIR", "relative/folder", 1);
    EXPECT_EQ (loadAssetImageFile ("good.png").getSize(), 0u);
    setenv ("PELLARO_ASSET_DIR", (folder / "nowhere").c_str(), 1);
    EXPECT_EQ (loadAssetImageFile ("good.png").getSize(), 0u);
    // Only a shell expands the tilde; here it is an ordinary relative path.
    setenv ("PELLARO_ASSET_DIR", "~", 1);
    EXPECT_EQ (loadAssetImageFile ("good.png").getSize(), 0u);
}

TEST_F (AssetFolder, AGoodPictureReplacesOnlyItsAsset)
{
    writePng ("amp-face_tweed-59@2x.png", 2400, 600);
    writePng ("amp-face_plexi-100@2x.png", 1200, 300); // wrong pixel size
    // JPEG data stored under a .png name.
    juce::Image small (juce::Image::RGB, 2400, 400, true);
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat().writeImageToStream (small, jpeg);
    std::ofstream (file ("amp-back_tweed-59@2x.png"), std::ios::binary)
        .write (static_cast<const char*> (jpeg.getData()), static_cast<std::streamsize> (jpeg.getDataSize()));
    writePng ("amp-face_rectified@2x.png", 2400, 600);
    // The PNG signature and header chunk take 33 bytes, so 60 bytes still state 2400 by 600 while
    // the pixel data is cut off.
    fs::resize_file (file ("amp-face_rectified@2x.png"), 60); // truncated

    plugins::ui::AssetLibrary library (manifest(), loadAssetImageFile,
                                       [&library] (const juce::String& id, const juce::String& state)
                                       { return createAssetDrawable (library, id, state); });
    EXPECT_TRUE (library.hasImage ("amp-face/tweed-59", {}));
    // The centre of the 2400 by 600 picture; red shows that the file was drawn.
    EXPECT_EQ (library.getArtwork ("amp-face/tweed-59", {}).getPixelAt (1200, 300), juce::Colours::red);
    for (const char* id : { "amp-face/plexi-100", "amp-back/tweed-59", "amp-face/rectified", "amp-face/british-800" })
    {
        EXPECT_FALSE (library.hasImage (id, {})) << id;
        EXPECT_TRUE (library.hasArtwork (id, {})) << id << " falls back to the built-in art";
    }
}
} // namespace
} // namespace talvik::ampsim
