#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace talvik::dsp::convolution
{

/** An impulse response cut into partitions of B samples, each stored as the spectrum of the
    partition padded to 2B (bins 0 .. B, real and imaginary parts in separate arrays, scaled for the
    convolver's inverse transform). Beyond 2L samples, L = tailFactor B, the rest is cut into tail
    partitions of L samples, padded to 2L, which the convolver computes a step ahead, spread over
    the blocks of the step (Gardner, "Efficient convolution without input-output delay", JAES 1995). Built on the
   caller's thread (it allocates), then immutable and handed to the audio thread by SharedInputConvolver::publish. */
class PartitionedResponse
{
public:
    /** Thread: any but the audio thread. The partition size is rounded up to a power of two of at
        least minimumPartitionSize; an empty response is one silent partition. */
    PartitionedResponse (std::span<const float> samples, std::size_t partitionSize);

    static constexpr std::size_t minimumPartitionSize = 8;
    static constexpr std::size_t tailFactor = 16;

    /** Floats from one partition's spectrum to the next: B + 1 bins rounded up to a whole number of
        eight, so that the spectral loops need no remainder. */
    static std::size_t binStride (std::size_t partitionSize) noexcept { return partitionSize + 8; }

    std::size_t getPartitionSize() const noexcept { return partitionSize; }
    std::size_t getPartitionCount() const noexcept { return partitionCount; }
    std::size_t getLength() const noexcept { return length; }
    const float* real (std::size_t partition) const noexcept { return re.data() + partition * stride; }
    const float* imaginary (std::size_t partition) const noexcept { return im.data() + partition * stride; }

    /** The partitions of L = tailFactor B samples from 2L on; none for a response of up to 2L. */
    std::size_t getTailPartitionCount() const noexcept { return tailPartitionCount; }
    const float* tailReal (std::size_t partition) const noexcept { return tailRe.data() + partition * tailStride; }
    const float* tailImaginary (std::size_t partition) const noexcept { return tailIm.data() + partition * tailStride; }

    /** Set by the hand-over when the response is published. */
    std::uint64_t version = 0;

private:
    std::size_t partitionSize = minimumPartitionSize;
    std::size_t stride = 0;
    std::size_t partitionCount = 1;
    std::size_t length = 0;
    std::vector<float> re, im;
    std::size_t tailStride = 0;
    std::size_t tailPartitionCount = 0;
    std::vector<float> tailRe, tailIm;
};

} // namespace talvik::dsp::convolution
