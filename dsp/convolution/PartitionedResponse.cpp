/*
 * Cuts the response into short partitions up to 2L samples and long ones beyond, and runs both
 * through one helper that stores their spectra back to back, a stride apart.
 */
#include "dsp/convolution/PartitionedResponse.h"

#include "dsp/analysis/Fft.h"

#include <algorithm>

namespace talvik::dsp::convolution
{

namespace
{
// Spectra of `count` partitions of `size` samples of `samples` from `from` on, each padded to 2 size.
void transformPartitions (std::span<const float> samples, std::size_t from, std::size_t size, std::size_t count,
                          std::size_t stride, std::vector<float>& re, std::vector<float>& im)
{
    const analysis::Fft fft (2 * size);
    std::vector<float> padded (2 * size);

    for (std::size_t p = 0; p < count; ++p)
    {
        // A short last partition would otherwise keep samples of the one before it in its padding.
        std::ranges::fill (padded, 0.0f);
        const std::size_t start = std::min (from + p * size, samples.size());
        // The last partition takes only what is left, and an empty response takes nothing, so its
        // spectrum is silent.
        const std::size_t taken = std::min (size, samples.size() - start);
        std::ranges::copy (samples.subspan (start, taken), padded.begin());
        fft.forwardReal<float> (padded, std::span (re).subspan (p * stride, stride),
                                std::span (im).subspan (p * stride, stride));
    }
}
} // namespace

PartitionedResponse::PartitionedResponse (std::span<const float> samples, std::size_t requestedPartitionSize)
    : partitionSize (analysis::Fft::nextPowerOfTwo (std::max (requestedPartitionSize, minimumPartitionSize))),
      stride (binStride (partitionSize)),
      length (samples.size())
{
    const std::size_t tailSize = tailFactor * partitionSize;
    // SharedInputConvolver::prepare splits its input history at the same 2L, so both must change
    // together.
    const std::size_t head = std::min (samples.size(), 2 * tailSize);
    // At least one partition, because convolve reads partition 0 without checking the count.
    partitionCount = std::max<std::size_t> (1, (head + partitionSize - 1) / partitionSize);
    re.resize (partitionCount * stride);
    im.resize (partitionCount * stride);
    transformPartitions (samples, 0, partitionSize, partitionCount, stride, re, im);

    if (samples.size() > head)
    {
        tailStride = binStride (tailSize);
        // Rounded up: with B = 64, L = 1024, 5000 samples leave 2952 past the head, hence 3
        // partitions, the last holding 904.
        tailPartitionCount = (samples.size() - head + tailSize - 1) / tailSize;
        tailRe.resize (tailPartitionCount * tailStride);
        tailIm.resize (tailPartitionCount * tailStride);
        transformPartitions (samples, head, tailSize, tailPartitionCount, tailStride, tailRe, tailIm);
    }
}

} // namespace talvik::dsp::convolution
