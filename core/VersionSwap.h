#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace talvik::core
{

// Hands objects built on a publishing thread (the message thread, or a renderer) to the audio
// thread by one atomic pointer and frees replaced ones on the publishing thread once the audio
// thread has finished a block with a newer one, so the audio thread never deletes and never waits
// (the idea of JUCE's graph swap). Framework-free, so that the signal library uses it too.
// T must carry a std::uint64_t `version`.
template <typename T>
class VersionSwap
{
public:
    VersionSwap() = default;

    ~VersionSwap()
    {
        delete current.exchange (nullptr);
        retired.clear();
    }

    // Publishing thread: gives the object the next version and makes it the current one.
    void publish (std::unique_ptr<T> object)
    {
        object->version = ++counter;
        if (auto* previous = current.exchange (object.release(), std::memory_order_seq_cst))
            retired.emplace_back (previous);
        collect();
    }

    // Audio thread: the newest object, or null before the first publication.
    T* acquire() const noexcept { return current.load (std::memory_order_acquire); }

    // Audio thread: the block that used this version is done.
    void acknowledge (std::uint64_t version) noexcept { acknowledged.store (version, std::memory_order_release); }

    // Publishing thread: frees what the audio thread can no longer hold. An object whose version equals
    // the acknowledged one may still be in use.
    void collect()
    {
        const auto done = acknowledged.load (std::memory_order_acquire);
        std::erase_if (retired, [done] (const std::unique_ptr<T>& object) { return object->version < done; });
    }

    // Publishing thread, only while the audio callback is not running.
    void freeAllRetired() { retired.clear(); }

    // Publishing thread: the object published last (safe to read there; only this thread frees).
    const T* published() const noexcept { return current.load (std::memory_order_acquire); }
    std::uint64_t acknowledgedVersion() const noexcept { return acknowledged.load (std::memory_order_acquire); }
    std::size_t retiredCount() const noexcept { return retired.size(); }

private:
    std::atomic<T*> current { nullptr };
    std::atomic<std::uint64_t> acknowledged { 0 };
    std::uint64_t counter = 0;
    std::vector<std::unique_ptr<T>> retired;

    VersionSwap (const VersionSwap&) = delete;
    VersionSwap& operator= (const VersionSwap&) = delete;
};

} // namespace talvik::core
