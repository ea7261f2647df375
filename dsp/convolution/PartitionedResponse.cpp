#include "dsp/convolution/PartitionedResponse.h"

#include "dsp/analysis/Fft.h"

#include <algorithm>

namespace talvik::dsp::convolution
{

PartitionedResponse::PartitionedResponse (std::span<const float> samples, std::size_t requestedPartitionSize)
    : partitionSize (analysis::Fft::nextPowerOfTwo (std::max (requestedPartitionSize, minimumPartitionSize))),
      stride (binStride (partitionSize)),
      partitionCount (std::max<std::size_t> (1, (samples.size() + partitionSize - 1) / partitionSize)),
      length (samples.size()),
      re (partitionCount * stride),
      im (partitionCount * stride)
{
    const analysis::Fft fft (2 * partitionSize);
    std::vector<float> padded (2 * partitionSize);

    for (std::size_t p = 0; p < partitionCount; ++p)
    {
        std::ranges::fill (padded, 0.0f);
        const std::size_t start = std::min (p * partitionSize, samples.size());
        const std::size_t count = std::min (partitionSize, samples.size() - start);
        std::ranges::copy (samples.subspan (start, count), padded.begin());
        fft.forwardReal<float> (padded, std::span (re).subspan (p * stride, stride),
                                std::span (im).subspan (p * stride, stride));
    }
}

} // namespace talvik::dsp::convolution
