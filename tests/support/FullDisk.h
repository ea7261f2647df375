#pragma once

// A file system that runs full, for tests of what we save. Include in exactly one source file of
// a test executable: it replaces the C library's write, fsync and close for the whole program
// (as a full disk would be met by any code, the framework's file streams included). They pass
// every call through unchanged unless a FullDisk lives and the descriptor is a file inside its
// folder.

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace talvik::test
{

class FullDisk
{
public:
    enum class Failure
    {
        space, // writes past the budget come back short, then fail with ENOSPC
        flush, // writes succeed; the flush to the disk fails with EIO
        close, // writes and the flush succeed; the close reports a deferred EIO (as NFS may)
    };

    // Only one lives at a time; `folder` must exist.
    FullDisk (const std::string& folder, size_t budgetBytes, Failure kind = Failure::space)
        : failure (kind), budget (budgetBytes)
    {
        char resolved[PATH_MAX];
        prefix = (::realpath (folder.c_str(), resolved) != nullptr ? std::string (resolved) : folder) + "/";
        active.store (this);
    }
    ~FullDisk() { active.store (nullptr); }
    FullDisk (const FullDisk&) = delete;
    FullDisk& operator= (const FullDisk&) = delete;

    // How many calls it refused or cut short: a test proves with it that the disk was met.
    int refusals() const { return refused.load(); }

    static ssize_t write (int descriptor, const void* data, size_t size)
    {
        auto* disk = inside (descriptor);
        if (disk == nullptr || disk->failure != Failure::space)
            return static_cast<ssize_t> (::syscall (SYS_write, descriptor, data, size));
        if (disk->budget == 0)
        {
            ++disk->refused;
            errno = ENOSPC;
            return -1;
        }
        const auto allowed = size < disk->budget ? size : disk->budget;
        if (allowed < size)
            ++disk->refused;
        const auto written = static_cast<ssize_t> (::syscall (SYS_write, descriptor, data, allowed));
        if (written > 0)
            disk->budget -= static_cast<size_t> (written);
        return written;
    }

    static int fsync (int descriptor)
    {
        if (auto* disk = inside (descriptor); disk != nullptr && disk->failure == Failure::flush)
        {
            ++disk->refused;
            errno = EIO;
            return -1;
        }
        return static_cast<int> (::syscall (SYS_fsync, descriptor));
    }

    static int close (int descriptor)
    {
        auto* disk = inside (descriptor);
        const auto result = static_cast<int> (::syscall (SYS_close, descriptor));
        if (disk != nullptr && disk->failure == Failure::close && result == 0)
        {
            ++disk->refused;
            errno = EIO;
            return -1;
        }
        return result;
    }

private:
    // The living disk when the descriptor names a file inside its folder, else null.
    static FullDisk* inside (int descriptor)
    {
        auto* disk = active.load();
        if (disk == nullptr || descriptor < 0)
            return nullptr;
        char path[PATH_MAX];
        const auto link = "/proc/self/fd/" + std::to_string (descriptor);
        const auto length = ::readlink (link.c_str(), path, sizeof (path) - 1);
        if (length <= 0)
            return nullptr;
        return std::string (path, static_cast<size_t> (length)).starts_with (disk->prefix) ? disk : nullptr;
    }

    static inline std::atomic<FullDisk*> active { nullptr };
    Failure failure;
    size_t budget;
    std::string prefix;
    std::atomic<int> refused { 0 };
};

} // namespace talvik::test

extern "C" ssize_t write (int descriptor, const void* data, size_t size)
{
    return talvik::test::FullDisk::write (descriptor, data, size);
}

extern "C" int fsync (int descriptor) { return talvik::test::FullDisk::fsync (descriptor); }

extern "C" int close (int descriptor) { return talvik::test::FullDisk::close (descriptor); }
