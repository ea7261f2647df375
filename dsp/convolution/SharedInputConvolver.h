#pragma once

#include "core/Error.h"
#include "core/VersionSwap.h"
#include "dsp/analysis/Fft.h"
#include "dsp/convolution/PartitionedResponse.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace talvik::dsp::convolution
{

/** Convolves one mono input with one response per slot (a cabinet's two microphones and its room
    pair), with no latency, by partitioned overlap-save (Wefers, "Partitioned convolution
    algorithms for real-time auralization", 2015, ch. 5). The slots share the input's spectrum
    history and its one forward transform per partition step.

    Any host block size works: within a partition the current, still incomplete partition is
    transformed anew for every call and convolved with the response's first partition, while the
    older partitions' part of the output is summed once per partition step.

    Responses longer than 2L, L = 16 B, hold their part from 2L on in partitions of L, convolved
    with L-sample steps of the input: a step's sum is spread over the 16 partition steps after its
    input is complete (its transform over the first seven, its inverse in the last) and played in the
    step after, so every block does about the same work at no latency (Gardner, JAES 1995).

    A newly published response fades in over 50 ms against the one it replaces, and it convolves
    the same input history, so it starts with the past already in it. One fade runs per slot at a
    time; responses published meanwhile wait, the newest replacing an older waiting one.

    Threads: the constructor, prepare and the destructor on the message thread while the audio
    thread does not call in; publish and collect on one publishing thread that is not the audio
    thread (never together with prepare); reset and process on the audio thread, which neither
    allocates, locks nor waits. */
class SharedInputConvolver
{
public:
    explicit SharedInputConvolver (std::size_t slotCount);
    ~SharedInputConvolver();

    /** Sizes everything for responses of up to maximumResponseLength samples (longer ones are cut at
        the end of the partition, of B or of L samples, holding that sample) and clears the history.
        Published responses stay, and fade in afresh. The partition size is the power of two at or above the block size,
        kept between 64 and 1024. Fails, leaving the convolver silent, for a rate that is not a
        positive finite number. */
    [[nodiscard]] std::expected<void, core::Error> prepare (double sampleRate, std::size_t maximumBlockSize,
                                                            std::size_t maximumResponseLength);

    /** The partition size responses must be built with (0 before prepare). */
    std::size_t getPartitionSize() const noexcept { return partitionSize; }
    std::size_t getSlotCount() const noexcept { return slotCount; }
    std::size_t getFadeLength() const noexcept { return fadeLength; }

    /** Publishing thread: makes the response the slot's next one. A response built for another
        partition size is never played; a null response or a slot out of range is ignored. */
    void publish (std::size_t slot, std::unique_ptr<PartitionedResponse> response);

    /** Publishing thread: frees the responses the audio thread has let go of. */
    void collect();

    /** Publishing thread: how many replaced responses still wait to be freed. */
    std::size_t retiredCount() const noexcept;

    /** Audio thread: clears the input history; a fade under way ends at once. */
    void reset() noexcept;

    /** Audio thread: outputs[s] receives input.size() samples of slot s, or is null to skip that
        slot's work (its history is kept, so it plays correctly again when asked). Slots beyond
        outputs.size() are skipped too. */
    void process (std::span<const float> input, std::span<float* const> outputs) noexcept;

    /** Audio thread: whether the slot is fading between two responses. */
    bool isFading (std::size_t slot) const noexcept;

private:
    struct Voice
    {
        const PartitionedResponse* response = nullptr;
        std::vector<float> tailRe, tailIm;
        std::uint64_t tailBlock = noBlock;
        // The long tail: the sum under way, the output it gives (2L, the second half played in the
        // next step) and the output playing now. Out of step after a skipped block or a new response.
        std::vector<float> longRe, longIm, longNext, longPlaying;
        bool longInStep = false;
        std::size_t longLast = 15; // the partition step of a long step that ends its sum
        std::size_t longSummed = 0; // partitions of the sum under way already added
        // Joined in the middle of a long step: the sum under way is spread over the rest of the
        // step and finished (with its inverse transform) in the next one, before the voice plays.
        bool longLate = false, longFinishPending = false;
    };

    struct Slot
    {
        core::VersionSwap<PartitionedResponse> swap;
        Voice playing, incoming;
        bool fading = false;
        std::size_t fadePosition = 0;
    };

    static constexpr std::uint64_t noBlock = ~std::uint64_t { 0 };

    void takeNewResponse (Slot& slot) noexcept;
    void render (Slot& slot, float* out, std::size_t count) noexcept;
    void convolve (Voice& voice, std::vector<float>& time) noexcept;
    void sumTail (Voice& voice) noexcept;
    void advanceFade (Slot& slot, std::size_t count) noexcept;
    static void finishFade (Slot& slot) noexcept;
    std::size_t usablePartitions (const PartitionedResponse& response) const noexcept;
    std::size_t usableLongPartitions (const PartitionedResponse& response) const noexcept;
    bool hasLongTail (const Voice& voice) const noexcept;
    void completeLongStep (std::span<float* const> outputs) noexcept;
    void sumLongPartitions (const PartitionedResponse& response, std::size_t newest, std::size_t first,
                            std::size_t last, float* re, float* im) noexcept;
    void catchUpLongTail (Voice& voice) noexcept;
    void sumLongShare (Voice& voice, std::size_t newest, std::size_t callsLeft) noexcept;
    void finishLateSum (Voice& voice) noexcept;
    void addLongTail (Voice& voice, float* time, std::size_t count) noexcept;

    std::size_t slotCount = 0;
    std::unique_ptr<Slot[]> slots;

    bool prepared = false;
    std::size_t partitionSize = 0, stride = 0, historyLength = 0, fadeLength = 1;
    std::optional<analysis::Fft> fft;
    std::vector<float> window, historyRe, historyIm, workRe, workIm, timeA, timeB;
    std::size_t position = 0, historyIndex = 0;
    std::uint64_t block = 0;

    // The newest input step's transform runs in parts over the first partition steps of a step; every
    // voice's sum ends in a later one (longLast is at least tailFactor - 8).
    static constexpr std::size_t transformChunks = 7;
    static_assert (transformChunks <= PartitionedResponse::tailFactor - 8);

    std::size_t longSize = 0, longStride = 0, longPartitionLimit = 0, longHistoryLength = 0, longIndex = 0,
                longPhase = 0, longTransformPart = 0;
    std::uint64_t longSteps = 0;
    std::optional<analysis::Fft> longFft;
    std::vector<float> longWindow, longHistoryRe, longHistoryIm, longWorkRe, longWorkIm;
};

} // namespace talvik::dsp::convolution
