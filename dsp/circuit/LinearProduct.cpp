#include "dsp/circuit/LinearProduct.h"

#include <algorithm>
#include <array>

namespace talvik::dsp::circuit
{

namespace
{
// The product for rows of W coefficients: W sums in registers, one pass along each active row.
template <size_t W>
void applyRows (const LinearProduct::Blocks& blocks, const int* ends, const int* sources, const int* places,
                const double* rows, double* out) noexcept
{
    std::array<double, W> sum {};
    int t = 0;
    for (int b = 0; b < LinearProduct::maxBlocks; ++b)
        for (const double* values = blocks[(size_t)b]; t < ends[b]; ++t)
        {
            const double value = values[places[t]];
            const double* row = rows + (size_t)sources[t] * W;
            for (size_t i = 0; i < W; ++i)
                sum[i] += value * row[i];
        }
    std::copy (sum.begin(), sum.end(), out);
}

void applyWide (const LinearProduct::Blocks& blocks, const int* ends, const int* sources, const int* places,
                const double* rows, int width, double* out) noexcept
{
    std::fill_n (out, width, 0.0);
    int t = 0;
    for (int b = 0; b < LinearProduct::maxBlocks; ++b)
        for (const double* values = blocks[(size_t)b]; t < ends[b]; ++t)
        {
            const double value = values[places[t]];
            const double* row = rows + sources[t] * width;
            for (int i = 0; i < width; ++i)
                out[i] += value * row[i];
        }
}
} // namespace

void LinearProduct::resize (BlockSizes blockSizes, int outputs)
{
    blockSize = blockSizes;
    sourceCount = blockSizes[0] + blockSizes[1] + blockSizes[2];
    outputCount = outputs;
    stride = (outputs + 1) & ~1;
    rows.assign ((size_t)(sourceCount * stride), 0.0);
    activeSources.assign ((size_t)sourceCount, 0);
    activePlaces.assign ((size_t)sourceCount, 0);
    activeEnd.fill (0);
}

void LinearProduct::index() noexcept
{
    int count = 0, s = 0;
    for (int b = 0; b < maxBlocks; ++b)
    {
        for (int place = 0; place < blockSize[(size_t)b]; ++place, ++s)
        {
            const double* row = rows.data() + s * stride;
            if (std::any_of (row, row + outputCount, [] (double c) { return c != 0.0; }))
            {
                activeSources[(size_t)count] = s;
                activePlaces[(size_t)count] = place;
                ++count;
            }
        }
        activeEnd[(size_t)b] = count;
    }
}

void LinearProduct::apply (const Blocks& blocks, double* out) const noexcept
{
    const int* ends = activeEnd.data();
    const int* sources = activeSources.data();
    const int* places = activePlaces.data();
    const double* table = rows.data();
    switch (stride)
    {
        case 0: break;
        case 2: applyRows<2> (blocks, ends, sources, places, table, out); break;
        case 4: applyRows<4> (blocks, ends, sources, places, table, out); break;
        case 6: applyRows<6> (blocks, ends, sources, places, table, out); break;
        case 8: applyRows<8> (blocks, ends, sources, places, table, out); break;
        case 10: applyRows<10> (blocks, ends, sources, places, table, out); break;
        case 12: applyRows<12> (blocks, ends, sources, places, table, out); break;
        case 14: applyRows<14> (blocks, ends, sources, places, table, out); break;
        case 16: applyRows<16> (blocks, ends, sources, places, table, out); break;
        default: applyWide (blocks, ends, sources, places, table, stride, out); break;
    }
}

} // namespace talvik::dsp::circuit
