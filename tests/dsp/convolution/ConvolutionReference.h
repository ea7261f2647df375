#pragma once

// References and drivers shared by the convolution tests.

#include "dsp/convolution/SharedInputConvolver.h"

#include "tests/dsp/TestSignals.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace pellaro_test
{
// Direct convolution in double precision, as long as the input: the independent reference.
// Only samples [from, to) are computed (to 0: the end); the others stay 0.
inline std::vector<double> directConvolution (std::span<const float> x, std::span<const float> h, std::size_t from = 0,
                                              std::size_t to = 0)
{
    std::vector<double> y (x.size());

    for (std::size_t n = from; n < (to == 0 ? x.size() : to); ++n)
    {
        double sum = 0.0;
        const std::size_t taps = std::min (h.size(), n + 1);

        for (std::size_t k = 0; k < taps; ++k)
            sum += double (h[k]) * double (x[n - k]);

        y[n] = sum;
    }

    return y;
}

// Noise under an exponential decay to -60 dB at its end, like a measured cabinet or room.
inline std::vector<float> decayingResponse (std::size_t length, unsigned seed)
{
    auto h = uniformNoise (length, seed);

    for (std::size_t i = 0; i < length; ++i)
        h[i] *= float (std::pow (10.0, -3.0 * double (i) / double (std::max<std::size_t> (length, 1))));

    return h;
}

inline std::unique_ptr<talvik::dsp::convolution::PartitionedResponse> partitioned (
    const std::vector<float>& h, const talvik::dsp::convolution::SharedInputConvolver& convolver)
{
    return std::make_unique<talvik::dsp::convolution::PartitionedResponse> (h, convolver.getPartitionSize());
}

// Host block sizes: a fixed size, or (size 0) random sizes from 1 to 700.
class BlockSizes
{
public:
    BlockSizes (std::size_t fixedSize, unsigned seed = 3) : fixed (fixedSize), rng (seed) {}
    std::size_t next() { return fixed > 0 ? fixed : std::uniform_int_distribution<std::size_t> (1, 700) (rng); }

private:
    std::size_t fixed;
    std::mt19937 rng;
};

// Runs every slot over the whole input in host blocks; before each block `beforeBlock` gets the
// index of the block's first sample (to publish or switch slots off) and may null out entries of
// the output pointers to skip slots. Returns one output per slot.
inline std::vector<std::vector<float>> runSlots (
    talvik::dsp::convolution::SharedInputConvolver& convolver, std::span<const float> input, BlockSizes sizes,
    const std::function<void (std::size_t, std::vector<float*>&)>& beforeBlock = {})
{
    std::vector<std::vector<float>> outputs (convolver.getSlotCount(), std::vector<float> (input.size(), 0.0f));

    for (std::size_t start = 0; start < input.size();)
    {
        const std::size_t count = std::min (sizes.next(), input.size() - start);
        std::vector<float*> pointers;

        for (auto& out : outputs)
            pointers.push_back (out.data() + start);

        if (beforeBlock)
            beforeBlock (start, pointers);

        convolver.process (input.subspan (start, count), pointers);
        start += count;
    }

    return outputs;
}

// The largest |y - reference| over [from, to), relative to the reference's peak over the same span.
inline double errorRelativeToPeak (std::span<const float> y, std::span<const double> reference, std::size_t from,
                                   std::size_t to)
{
    double error = 0.0, peak = 0.0;

    for (std::size_t n = from; n < to; ++n)
    {
        error = std::max (error, std::abs (double (y[n]) - reference[n]));
        peak = std::max (peak, std::abs (reference[n]));
    }

    return error / peak;
}
} // namespace pellaro_test
