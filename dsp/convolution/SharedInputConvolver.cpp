#include "dsp/convolution/SharedInputConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvik::dsp::convolution
{

namespace
{
constexpr std::size_t smallestPartition = 64;
constexpr std::size_t largestPartition = 1024;
constexpr double fadeSeconds = 0.05;

// acc += x * h over complex bins in split form. Kept this plain (restrict pointers, a trip count
// that is a whole number of eight, no branch) because GCC 12 at -O2 vectorises only loops its
// cheapest cost model accepts: no alias checks and no scalar remainder.
void multiplyAccumulate (float* __restrict accRe, float* __restrict accIm, const float* __restrict xRe,
                         const float* __restrict xIm, const float* __restrict hRe, const float* __restrict hIm,
                         std::size_t groupsOfEight) noexcept
{
    const std::size_t n = groupsOfEight * 8;

    for (std::size_t k = 0; k < n; ++k)
    {
        accRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
        accIm[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
}

// Two partitions' products in one pass: acc += x1 h1, then acc += x2 h2, each bin's sums in the
// order of two passes of multiplyAccumulate, so the result is theirs to the bit; the accumulator is
// loaded and stored once instead of twice.
void multiplyAccumulateTwo (float* __restrict accRe, float* __restrict accIm, const float* __restrict x1Re,
                            const float* __restrict x1Im, const float* __restrict h1Re, const float* __restrict h1Im,
                            const float* __restrict x2Re, const float* __restrict x2Im, const float* __restrict h2Re,
                            const float* __restrict h2Im, std::size_t groupsOfEight) noexcept
{
    const std::size_t n = groupsOfEight * 8;

    for (std::size_t k = 0; k < n; ++k)
    {
        const float re = accRe[k] + (x1Re[k] * h1Re[k] - x1Im[k] * h1Im[k]);
        const float im = accIm[k] + (x1Re[k] * h1Im[k] + x1Im[k] * h1Re[k]);
        accRe[k] = re + (x2Re[k] * h2Re[k] - x2Im[k] * h2Im[k]);
        accIm[k] = im + (x2Re[k] * h2Im[k] + x2Im[k] * h2Re[k]);
    }
}
} // namespace

SharedInputConvolver::SharedInputConvolver (std::size_t count)
    : slotCount (count), slots (std::make_unique<Slot[]> (count))
{
}

SharedInputConvolver::~SharedInputConvolver() = default;

std::expected<void, core::Error> SharedInputConvolver::prepare (double sampleRate, std::size_t maximumBlockSize,
                                                                std::size_t maximumResponseLength)
{
    prepared = false;

    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return std::unexpected (
            core::Error { core::ErrorCode::invalidInput, "The sample rate must be a positive number" });

    partitionSize = std::clamp (analysis::Fft::nextPowerOfTwo (maximumBlockSize), smallestPartition, largestPartition);
    stride = PartitionedResponse::binStride (partitionSize);
    longSize = PartitionedResponse::tailFactor * partitionSize;
    longStride = PartitionedResponse::binStride (longSize);
    const std::size_t head = std::min (maximumResponseLength, 2 * longSize);
    historyLength = std::max<std::size_t> (1, (head + partitionSize - 1) / partitionSize);
    longPartitionLimit = (maximumResponseLength - head + longSize - 1) / longSize;
    // One step more than the partitions: a voice catching up sums the step before the newest.
    longHistoryLength = longPartitionLimit > 0 ? longPartitionLimit + 1 : 0;
    fadeLength = std::max<std::size_t> (1, static_cast<std::size_t> (std::lround (fadeSeconds * sampleRate)));
    fft.emplace (2 * partitionSize);

    window.assign (2 * partitionSize, 0.0f);
    historyRe.assign (historyLength * stride, 0.0f);
    historyIm.assign (historyLength * stride, 0.0f);
    workRe.assign (stride, 0.0f);
    workIm.assign (stride, 0.0f);
    timeA.assign (2 * partitionSize, 0.0f);
    timeB.assign (2 * partitionSize, 0.0f);

    const bool anyLong = longHistoryLength > 0;
    const auto sized = [anyLong] (std::vector<float>& v, std::size_t n) { v.assign (anyLong ? n : 0, 0.0f); };
    sized (longWindow, 2 * longSize);
    sized (longHistoryRe, longHistoryLength * longStride);
    sized (longHistoryIm, longHistoryLength * longStride);
    sized (longWorkRe, longStride);
    sized (longWorkIm, longStride);

    if (anyLong)
        longFft.emplace (2 * longSize);

    for (std::size_t s = 0; s < slotCount; ++s)
    {
        auto& slot = slots[s];

        for (auto* voice : { &slot.playing, &slot.incoming })
        {
            voice->response = nullptr;
            voice->tailRe.assign (stride, 0.0f);
            voice->tailIm.assign (stride, 0.0f);
            voice->tailBlock = noBlock;
            sized (voice->longRe, longStride);
            sized (voice->longIm, longStride);
            sized (voice->longNext, 2 * longSize);
            sized (voice->longPlaying, 2 * longSize);
            voice->longInStep = false;
            voice->longSummed = 0;
            voice->longLate = false;
            voice->longFinishPending = false;
        }

        // Voices finish their steps in different partition steps, so that no block does the
        // inverse transforms of several, also while a slot fades between two voices.
        slot.playing.longLast = PartitionedResponse::tailFactor - 1 - (2 * s) % 8;
        slot.incoming.longLast = PartitionedResponse::tailFactor - 2 - (2 * s) % 8;

        slot.fading = false;
        slot.fadePosition = 0;
    }

    prepared = true;
    reset();
    return {};
}

void SharedInputConvolver::publish (std::size_t slot, std::unique_ptr<PartitionedResponse> response)
{
    if (slot < slotCount && response != nullptr)
        slots[slot].swap.publish (std::move (response));
}

void SharedInputConvolver::collect()
{
    for (std::size_t s = 0; s < slotCount; ++s)
        slots[s].swap.collect();
}

std::size_t SharedInputConvolver::retiredCount() const noexcept
{
    std::size_t count = 0;

    for (std::size_t s = 0; s < slotCount; ++s)
        count += slots[s].swap.retiredCount();

    return count;
}

void SharedInputConvolver::reset() noexcept
{
    if (! prepared)
        return;

    std::ranges::fill (window, 0.0f);
    std::ranges::fill (historyRe, 0.0f);
    std::ranges::fill (historyIm, 0.0f);
    position = 0;
    historyIndex = 0;
    block = 0;
    std::ranges::fill (longWindow, 0.0f);
    std::ranges::fill (longHistoryRe, 0.0f);
    std::ranges::fill (longHistoryIm, 0.0f);
    longIndex = 0;
    longPhase = 0;
    longSteps = 0;
    longTransformPart = longFft.has_value() ? longFft->forwardRealParts() : 0;

    for (std::size_t s = 0; s < slotCount; ++s)
    {
        auto& slot = slots[s];

        // With no past input there is nothing to fade between.
        if (slot.fading)
            finishFade (slot);

        slot.playing.tailBlock = noBlock;
        slot.incoming.tailBlock = noBlock;
        slot.playing.longInStep = false;
        slot.incoming.longInStep = false;
    }
}

bool SharedInputConvolver::isFading (std::size_t slot) const noexcept { return slot < slotCount && slots[slot].fading; }

std::size_t SharedInputConvolver::usablePartitions (const PartitionedResponse& response) const noexcept
{
    return std::min (response.getPartitionCount(), historyLength);
}

void SharedInputConvolver::takeNewResponse (Slot& slot) noexcept
{
    const auto* newest = slot.swap.acquire();

    if (slot.fading || newest == nullptr || newest == slot.playing.response
        || newest->getPartitionSize() != partitionSize)
        return;

    slot.incoming.response = newest;
    slot.incoming.tailBlock = noBlock;
    slot.incoming.longInStep = false;
    slot.fading = true;
    slot.fadePosition = 0;
}

void SharedInputConvolver::process (std::span<const float> input, std::span<float* const> outputs) noexcept
{
    if (! prepared)
    {
        for (auto* out : outputs)
            if (out != nullptr)
                std::fill_n (out, input.size(), 0.0f);

        return;
    }

    for (std::size_t s = 0; s < slotCount; ++s)
        takeNewResponse (slots[s]);

    for (std::size_t done = 0; done < input.size();)
    {
        const std::size_t count = std::min (partitionSize - position, input.size() - done);
        std::copy_n (input.data() + done, count, window.data() + partitionSize + position);

        // The window is [previous partition | current partition so far]; samples of the current
        // partition not yet received hold stale values, which reach only outputs still to come.
        fft->forwardReal<float> (window, std::span (historyRe).subspan (historyIndex * stride, stride),
                                 std::span (historyIm).subspan (historyIndex * stride, stride));

        for (std::size_t s = 0; s < slotCount; ++s)
        {
            float* out = s < outputs.size() ? outputs[s] : nullptr;

            if (out != nullptr)
                render (slots[s], out + done, count);

            advanceFade (slots[s], count);
        }

        position += count;
        done += count;

        if (position == partitionSize)
        {
            position = 0;
            completeLongStep (outputs);
            ++block;
            historyIndex = historyIndex + 1 == historyLength ? 0 : historyIndex + 1;
            std::copy_n (window.data() + partitionSize, partitionSize, window.data());
        }
    }

    // The oldest response a slot still holds: everything older may be freed.
    for (std::size_t s = 0; s < slotCount; ++s)
    {
        auto& slot = slots[s];

        if (const auto* held = slot.playing.response != nullptr ? slot.playing.response : slot.incoming.response)
            slot.swap.acknowledge (held->version);
    }
}

void SharedInputConvolver::render (Slot& slot, float* out, std::size_t count) noexcept
{
    const std::size_t offset = partitionSize + position;

    if (slot.playing.response != nullptr)
    {
        convolve (slot.playing, timeA);
        addLongTail (slot.playing, timeA.data() + offset, count);
    }
    else
        std::fill_n (timeA.data() + offset, count, 0.0f);

    if (! slot.fading)
    {
        std::copy_n (timeA.data() + offset, count, out);
        return;
    }

    convolve (slot.incoming, timeB);
    addLongTail (slot.incoming, timeB.data() + offset, count);

    // A linear crossfade: both responses see the same input, so their outputs are correlated and
    // equal gains summing to one keep the level.
    const double step = 1.0 / static_cast<double> (fadeLength);

    for (std::size_t i = 0; i < count; ++i)
    {
        const double g = std::min (1.0, static_cast<double> (slot.fadePosition + i + 1) * step);
        const float a = timeA[offset + i];
        out[i] = a + static_cast<float> (g) * (timeB[offset + i] - a);
    }
}

void SharedInputConvolver::convolve (Voice& voice, std::vector<float>& time) noexcept
{
    if (voice.tailBlock != block)
        sumTail (voice);

    const auto& response = *voice.response;
    std::copy_n (voice.tailRe.data(), stride, workRe.data());
    std::copy_n (voice.tailIm.data(), stride, workIm.data());
    multiplyAccumulate (workRe.data(), workIm.data(), historyRe.data() + historyIndex * stride,
                        historyIm.data() + historyIndex * stride, response.real (0), response.imaginary (0),
                        stride / 8);
    fft->inverseReal<float> (workRe, workIm, time);
}

// The older partitions' share of the current partition's output: sum over j >= 1 of
// X[block - j] H[j], once per partition step.
void SharedInputConvolver::sumTail (Voice& voice) noexcept
{
    const auto& response = *voice.response;
    std::ranges::fill (voice.tailRe, 0.0f);
    std::ranges::fill (voice.tailIm, 0.0f);

    const std::size_t partitions = usablePartitions (response);
    std::size_t past = historyIndex;

    std::size_t j = 1;
    for (; j + 1 < partitions; j += 2)
    {
        const std::size_t first = past == 0 ? historyLength - 1 : past - 1;
        past = first == 0 ? historyLength - 1 : first - 1;
        multiplyAccumulateTwo (voice.tailRe.data(), voice.tailIm.data(), historyRe.data() + first * stride,
                               historyIm.data() + first * stride, response.real (j), response.imaginary (j),
                               historyRe.data() + past * stride, historyIm.data() + past * stride,
                               response.real (j + 1), response.imaginary (j + 1), stride / 8);
    }
    if (j < partitions)
    {
        past = past == 0 ? historyLength - 1 : past - 1;
        multiplyAccumulate (voice.tailRe.data(), voice.tailIm.data(), historyRe.data() + past * stride,
                            historyIm.data() + past * stride, response.real (j), response.imaginary (j), stride / 8);
    }

    voice.tailBlock = block;
}

void SharedInputConvolver::advanceFade (Slot& slot, std::size_t count) noexcept
{
    if (! slot.fading)
        return;

    slot.fadePosition += count;

    if (slot.fadePosition >= fadeLength)
        finishFade (slot);
}

void SharedInputConvolver::finishFade (Slot& slot) noexcept
{
    std::swap (slot.playing, slot.incoming);
    slot.incoming.response = nullptr;
    slot.incoming.tailBlock = noBlock;
    slot.incoming.longInStep = false;
    slot.fading = false;
    slot.fadePosition = 0;
}

std::size_t SharedInputConvolver::usableLongPartitions (const PartitionedResponse& response) const noexcept
{
    return std::min (response.getTailPartitionCount(), longPartitionLimit);
}

bool SharedInputConvolver::hasLongTail (const Voice& voice) const noexcept
{
    return voice.response != nullptr && usableLongPartitions (*voice.response) > 0;
}

// Called as each partition of B input samples completes, before the head moves on.
void SharedInputConvolver::completeLongStep (std::span<float* const> outputs) noexcept
{
    if (longHistoryLength == 0)
        return;

    std::copy_n (window.data() + partitionSize, partitionSize,
                 longWindow.data() + longSize + longPhase * partitionSize);

    const auto newestRe = [this] { return std::span (longHistoryRe).subspan (longIndex * longStride, longStride); };
    const auto newestIm = [this] { return std::span (longHistoryIm).subspan (longIndex * longStride, longStride); };

    if (++longPhase == PartitionedResponse::tailFactor)
    {
        longPhase = 0;
        ++longSteps;
        longIndex = longIndex + 1 == longHistoryLength ? 0 : longIndex + 1;
        // The window moves on at once, so the transform reads it now; its stages follow below.
        longTransformPart = 0;
        longFft->forwardRealPart<float> (longTransformPart++, longWindow, newestRe(), newestIm());
        std::copy_n (longWindow.data() + longSize, longSize, longWindow.data());
    }

    // The step's share of the sum: chunk c in the c-th partition step after its input came.
    const std::size_t chunk = longPhase;

    // The newest input step's transform, spread evenly over the first transformChunks partition steps:
    // in one block a transform of 2L would be about 7 % of a whole rig's block, every sixteenth block.
    // Until it is done, no sum reads the newest step: sums start at chunk transformChunks.
    const std::size_t parts = longFft->forwardRealParts();
    if (chunk < transformChunks)
        for (const std::size_t due = (parts * (chunk + 1) + transformChunks - 1) / transformChunks;
             longTransformPart < std::min (due, parts);)
            longFft->forwardRealPart<float> (longTransformPart++, longWindow, newestRe(), newestIm());

    if (longSteps == 0)
        return;

    for (std::size_t s = 0; s < slotCount; ++s)
    {
        auto& slot = slots[s];
        const bool heard = s < outputs.size() && outputs[s] != nullptr;

        for (auto* voice : { &slot.playing, &slot.incoming })
        {
            if (! hasLongTail (*voice) || (voice == &slot.incoming && ! slot.fading))
                continue;

            if (! heard || ! voice->longInStep)
            {
                voice->longInStep = false;
                continue;
            }

            const std::size_t tailFactor = PartitionedResponse::tailFactor;

            if (voice->longLate)
            {
                // Calls left for the late sum: this one, those to the end of the step, the one
                // that ends the step, and the voice's first render in the next step (in this step
                // none before the newest transform is done).
                if (chunk == 0)
                {
                    sumLongShare (*voice, longIndex == 0 ? longHistoryLength - 1 : longIndex - 1, 2);
                    voice->longFinishPending = true;
                }
                else if (chunk >= transformChunks)
                    sumLongShare (*voice, longIndex, tailFactor - chunk + 2);

                continue;
            }

            if (chunk == 0)
            {
                std::swap (voice->longNext, voice->longPlaying);
                std::ranges::fill (voice->longRe, 0.0f);
                std::ranges::fill (voice->longIm, 0.0f);
                voice->longSummed = 0;
            }

            if (chunk < transformChunks || chunk > voice->longLast)
                continue;

            sumLongShare (*voice, longIndex, voice->longLast - chunk + 1);

            if (chunk == voice->longLast)
                longFft->inverseReal<float> (voice->longRe, voice->longIm, voice->longNext);
        }
    }
}

// Adds partitions [first, last) of the long tail against the input steps from `newest` back.
void SharedInputConvolver::sumLongPartitions (const PartitionedResponse& response, std::size_t newest,
                                              std::size_t first, std::size_t last, float* re, float* im) noexcept
{
    for (std::size_t t = first; t < last; ++t)
    {
        const std::size_t past = (newest + longHistoryLength - t) % longHistoryLength; // t < longPartitionLimit
        multiplyAccumulate (re, im, longHistoryRe.data() + past * longStride, longHistoryIm.data() + past * longStride,
                            response.tailReal (t), response.tailImaginary (t), longStride / 8);
    }
}

// Adds the voice's even share of what its sum under way still lacks, with `callsLeft` calls
// (this one included) to go before the sum must be complete.
void SharedInputConvolver::sumLongShare (Voice& voice, std::size_t newest, std::size_t callsLeft) noexcept
{
    const std::size_t count = usableLongPartitions (*voice.response);
    const std::size_t missing = count - std::min (count, voice.longSummed);
    const std::size_t share = (missing + callsLeft - 1) / std::max<std::size_t> (1, callsLeft);
    sumLongPartitions (*voice.response, newest, voice.longSummed, voice.longSummed + share, voice.longRe.data(),
                       voice.longIm.data());
    voice.longSummed += share;
}

// A voice that missed steps (new, reset or skipped) needs at once only the output playing now.
// The sum of the step under way, which the others have partly done, it spreads over the rest of
// the step; its inverse transform waits for the voice's first render in the next step, so that
// even a voice joining in a step's last partition does not do two steps' work in one block.
void SharedInputConvolver::catchUpLongTail (Voice& voice) noexcept
{
    std::ranges::fill (voice.longPlaying, 0.0f);
    std::ranges::fill (voice.longNext, 0.0f);
    std::ranges::fill (voice.longRe, 0.0f);
    std::ranges::fill (voice.longIm, 0.0f);
    voice.longSummed = 0;
    voice.longFinishPending = false;
    voice.longLate = longSteps >= 1;

    if (longSteps >= 2)
    {
        std::ranges::fill (longWorkRe, 0.0f);
        std::ranges::fill (longWorkIm, 0.0f);
        sumLongPartitions (*voice.response, longIndex == 0 ? longHistoryLength - 1 : longIndex - 1, 0,
                           usableLongPartitions (*voice.response), longWorkRe.data(), longWorkIm.data());
        longFft->inverseReal<float> (longWorkRe, longWorkIm, voice.longPlaying);
    }

    voice.longInStep = true;
}

// The late voice's first render in a new step: the rest of the previous step's sum, its inverse
// transform (the output of this step), and the start of the sum of the step under way.
void SharedInputConvolver::finishLateSum (Voice& voice) noexcept
{
    sumLongShare (voice, longIndex == 0 ? longHistoryLength - 1 : longIndex - 1, 1);
    longFft->inverseReal<float> (voice.longRe, voice.longIm, voice.longPlaying);
    std::ranges::fill (voice.longRe, 0.0f);
    std::ranges::fill (voice.longIm, 0.0f);
    voice.longSummed = 0;
    voice.longLate = false;
    voice.longFinishPending = false;
}

void SharedInputConvolver::addLongTail (Voice& voice, float* time, std::size_t count) noexcept
{
    if (! hasLongTail (voice))
        return;

    if (! voice.longInStep)
        catchUpLongTail (voice);
    else if (voice.longFinishPending)
        finishLateSum (voice);

    const float* played = voice.longPlaying.data() + longSize + longPhase * partitionSize + position;

    for (std::size_t i = 0; i < count; ++i)
        time[i] += played[i];
}

} // namespace talvik::dsp::convolution
