#include "plugins/FileReplacement.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace talvik::plugins
{
namespace
{
juce::Result refused (const char* step, int error)
{
    return juce::Result::fail (juce::String (step) + ": " + juce::String (std::strerror (error)));
}

// Writes all bytes; a full disk shows as a short count first and as ENOSPC on the next call.
bool writeAll (int descriptor, const char* data, size_t size, int& error)
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            error = written < 0 ? errno : ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}
} // namespace

juce::Result replaceFileWithText (const juce::File& target, const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    bytes.writeText (text, false, false, "\r\n");

    // Hidden, and ending in ".part" rather than the target's extension, so that no listing of
    // presets or circuits offers a half-written file; the random part keeps two programs that
    // write the same settings file at once from sharing one temporary file.
    const auto temporary = target.getSiblingFile (
        "." + target.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
        + ".part");
    const auto temporaryPath = temporary.getFullPathName().toStdString();

    const int descriptor = ::open (temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return refused ("create", errno);

    int error = 0;
    const char* step = "write";
    bool ok = writeAll (descriptor, static_cast<const char*> (bytes.getData()), bytes.getDataSize(), error);
    if (ok && ::fsync (descriptor) != 0)
    {
        ok = false;
        error = errno;
        step = "flush";
    }
    // close() can report a write that the file system deferred; the descriptor is gone either way.
    if (::close (descriptor) != 0 && ok)
    {
        ok = false;
        error = errno;
        step = "close";
    }
    if (ok && std::rename (temporaryPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ok = false;
        error = errno;
        step = "rename";
    }
    if (! ok)
    {
        ::unlink (temporaryPath.c_str());
        return refused (step, error);
    }
    return juce::Result::ok();
}

} // namespace talvik::plugins
